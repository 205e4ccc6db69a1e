// The record layouts: told apart from a pak's bytes, edited in place through
// the journal, converted; each pak here is written byte by byte by the
// tests' builder.
#include "paklayout.h"
#include "testutil.h"

#include <cstdio>
#include <future>
#include <sys/file.h>
#include <sys/wait.h>

using namespace pakfiles;
using namespace testutil;

namespace {

constexpr int kLayouts[] = {72, 64, 128};

PakBuilder Small(int Bits)
{
    PakBuilder b;
    b.Layout(Bits).Stored("maps/a.bsp", "aaaa").Stored("b.txt", "bb").Stored("maps/sub/c.wav", Pattern(300, 3));
    return b;
}

// A directory of 576 bytes (eight 72-byte records, nine 64-byte ones) whose
// every record reads plausibly both ways: ints are zero where either layout
// has them, names are "n" runs ending in a NUL, and the bytes where a name
// of one layout begins inside an int of the other hold a value that is both
// a name's first byte and a sound int.
Bytes BothWaysPlausible()
{
    const size_t dataLen = 65;
    Bytes dir(576, 'n');
    for (size_t j = 0; j < 8; ++j)
        std::fill(dir.begin() + long(72 * j + 56), dir.begin() + long(72 * j + 72), 0);
    for (size_t k = 0; k < 9; ++k)
        std::fill(dir.begin() + long(64 * k + 56), dir.begin() + long(64 * k + 64), 0);
    for (size_t j = 0; j < 8; ++j)
        dir[72 * j + 55] = 0;
    for (size_t k = 0; k < 9; ++k)
        dir[64 * k + 55] = 0;
    // 72-byte record 0: packed, 65 ('A') stored bytes at 12; its PackedLen
    // is where 64-byte record 1's name begins ("A").
    PutLE32(dir, 56, 12);
    PutLE32(dir, 64, 'A');
    PutLE32(dir, 68, 1);
    // 72-byte record 1 stores nothing at 'B', where 64-byte record 2's name begins.
    PutLE32(dir, 128, 'B');
    // 72-byte record 7's name begins in 64-byte record 7's FilePos ("hnnn":
    // a position, with nothing stored).
    dir[504] = 'h';
    Bytes pak(12, 0);
    std::copy_n("PACK", 4, pak.begin());
    pak.resize(12 + dataLen, 'x');
    PutLE32(pak, 4, uint32_t(pak.size()));
    PutLE32(pak, 8, 576);
    pak.insert(pak.end(), dir.begin(), dir.end());
    return pak;
}

LayoutChoice ChoiceOf(const Bytes& Pak)
{
    const PakHeader h = DecodeHeader(Pak.data());
    return ChooseLayout(h, int64_t(Pak.size()),
                        [&](int64_t At, uint8_t* Buf, size_t Len) { std::copy_n(Pak.begin() + At, Len, Buf); });
}

struct LayoutFixture : PakFixture {
    std::string Src(const std::string& Name, const Bytes& Data)
    {
        const std::string p = dir / ("src/" + Name);
        WriteFile(p, Data);
        return p;
    }
};

} // namespace

TEST_F(LayoutFixture, EachLayoutIsToldFromItsBytesAndReadWhole)
{
    for (int bits : kLayouts) {
        SCOPED_TRACE(bits);
        // The file name says nothing: an SPAK pak named .pak is still 128.
        Small(bits).WriteTo(pakPath);
        ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
        EXPECT_EQ(pak.Codec().Bits, bits);
        EXPECT_EQ(pak.Header().DirLength, 3u * pak.Codec().RecordSize);
        EXPECT_TRUE(services.Logged("Loaded " + pakPath + " with 3 entrys"));
        const auto entries = EntriesOf(pak);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], std::make_pair(std::string("maps/a.bsp"), B("aaaa")));
        EXPECT_EQ(entries[2].second, Pattern(300, 3));
        services.Log.clear();
    }
}

TEST(LayoutDetection, ADirectoryOf576BytesIsReadAsTheLayoutWhoseRecordsArePlausible)
{
    // Eight 72-byte records: read as 64-byte ones, names run into the ints.
    PakBuilder eight;
    for (int i = 0; i < 8; ++i)
        eight.Stored("f" + std::to_string(i), Pattern(size_t(5 + i), uint8_t(i)));
    LayoutChoice c = ChoiceOf(eight.Build());
    EXPECT_TRUE(c.Ambiguous);
    EXPECT_EQ(c.Codec->Bits, 72);
    ASSERT_EQ(c.Plausible.size(), 1u);

    // Nine 64-byte records: read as 72-byte ones, they are not plausible.
    PakBuilder nine;
    nine.Layout(64);
    for (int i = 0; i < 9; ++i)
        nine.Stored("g" + std::to_string(i), Pattern(size_t(7 + i), uint8_t(i)));
    c = ChoiceOf(nine.Build());
    EXPECT_EQ(c.Codec->Bits, 64);
    ASSERT_EQ(c.Plausible.size(), 1u);

    // Every name of nine 64-byte records holds a control byte: neither layout
    // reads plausibly, but only 64 does with control bytes allowed.
    PakBuilder odd;
    odd.Layout(64);
    for (int i = 0; i < 9; ++i)
        odd.Stored("\x1B" + std::to_string(i), Pattern(size_t(7 + i), uint8_t(i)));
    c = ChoiceOf(odd.Build());
    EXPECT_EQ(c.Codec->Bits, 64);
    EXPECT_TRUE(c.Plausible.empty());

    // Both plausible: 72, and the choice is said.
    const Bytes both = BothWaysPlausible();
    c = ChoiceOf(both);
    ASSERT_EQ(c.Plausible.size(), 2u);
    EXPECT_EQ(c.Codec->Bits, 72);
    EXPECT_NE(ChoiceText("p.pak", DecodeHeader(both.data()), c).find("read as 72-byte records"), std::string::npos);

    TempDir t;
    FakeServices s;
    PakArchive pak(s);
    WriteFile(t / "both.pak", both);
    ASSERT_EQ(pak.OpenPak(t / "both.pak"), kResultOk);
    EXPECT_EQ(pak.Codec().Bits, 72);
    EXPECT_EQ(pak.RecordCount(), 8u);
    EXPECT_TRUE(s.Logged(t / "both.pak" + ": its directory of 576 bytes holds records that read plausibly as "
                                          "72-byte records, 64-byte records; read as 72-byte records"));
    s.Log.clear();
    WriteFile(t / "nine.pak", nine.Build());
    ASSERT_EQ(pak.OpenPak(t / "nine.pak"), kResultOk);
    EXPECT_EQ(pak.Codec().Bits, 64);
    EXPECT_EQ(pak.RecordCount(), 9u);
    EXPECT_EQ(s.Log.size(), 1u) << "only the Loaded line: there was no choice to report";
}

TEST(LayoutDetection, APakThatFitsNoLayoutIsRefusedNamingTheLayoutsTried)
{
    TempDir t;
    FakeServices s;
    PakArchive pak(s);
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"PACK, 100 bytes of directory", [] {
             Bytes b = PakBuilder().Stored("a", "abc").Build();
             PutLE32(b, 8, 100);
             b.resize(12 + 3 + 100);
             return b;
         }(),
         "its directory length 100 is not a multiple of 72 or 64 (layouts tried: 72-byte records, 64-byte records)"},
        {"SPAK, 72 bytes of directory", [] {
             Bytes b = PakBuilder().Stored("a", "abc").Build("SPAK");
             return b;
         }(),
         "its directory length 72 is not a multiple of 128 (layouts tried: 128-byte records)"},
        {"SPAK, directory past the end", [] {
             Bytes b = PakBuilder().Layout(128).Stored("a", "abc").Build();
             PutLE32(b, 8, 256);
             return b;
         }(),
         "(offset 15, 256 bytes) lies outside the file of 143 bytes (layouts tried: 128-byte records)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(t / "bad.pak", c.file);
        try {
            pak.OpenPak(t / "bad.pak");
            ADD_FAILURE() << "opened";
        } catch (const PakError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(pak.IsOpen());
    }
    // Neither "PACK" nor "SPAK": not a pak at all.
    WriteFile(t / "bad.pak", PakBuilder().Layout(128).Stored("a", "abc").Build("SPAX"));
    EXPECT_EQ(pak.OpenPak(t / "bad.pak"), kResultRefused);
}

// add, update, delete, rename and move on each layout: the pak then is byte
// for byte the one the builder writes for the resulting entries.
TEST_F(LayoutFixture, EditsOnEveryLayoutLeaveThePakTheBuilderWritesForTheResult)
{
    for (int bits : kLayouts) {
        SCOPED_TRACE(bits);
        OpenBuilt(Small(bits));
        const std::string d = Src("d.txt", B("dddddd"));
        EXPECT_EQ(pak.AddFileToPak(d, "new/d.txt").Done, 1);
        pak.SavePakDir();
        EXPECT_EQ(ReadFile(pakPath), Small(bits).Stored("new/d.txt", "dddddd").Build());

        EXPECT_EQ(pak.DeleteEntry("b.txt"), kResultOk);
        EXPECT_TRUE(pak.RenameEntry("maps/a.bsp", "maps/z.bsp").Done);
        EXPECT_EQ(pak.RenameDirectory("maps/sub/", "snd/").Done, 1);
        pak.SavePakDir();
        PakBuilder want;
        want.Layout(bits).Stored("maps/z.bsp", "aaaa").Stored("snd/c.wav", Pattern(300, 3)).Stored("new/d.txt", "dddddd");
        EXPECT_EQ(ReadFile(pakPath), want.Build());

        // An update grows the entry in place; the data behind it move.
        EXPECT_EQ(pak.UpdateEntry("maps/z.bsp", Src("z", B("zzzzzzzz"))), kResultOk);
        PakBuilder updated;
        updated.Layout(bits).Stored("maps/z.bsp", "zzzzzzzz").Stored("snd/c.wav", Pattern(300, 3)).Stored("new/d.txt", "dddddd");
        EXPECT_EQ(ReadFile(pakPath), updated.Build());
        EXPECT_EQ(Reopened(), EntriesOf(pak));
        EXPECT_FALSE(FileExists(JournalPath(pakPath)));
    }
}

TEST_F(LayoutFixture, NameLimitsAreTheLayoutsAndSoAreTheirMessages)
{
    struct Case {
        int bits;
        size_t newMax, renameMax;
    } cases[] = {{72, 55, 56}, {64, 55, 56}, {128, 119, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        OpenBuilt(Small(c.bits));
        const std::string src = Src("x", B("x"));
        const std::string longest(c.newMax, 'n');
        EXPECT_EQ(pak.AddFileToPak(src, longest).Done, 1);
        const OpResult tooLong = pak.AddFileToPak(src, longest + "n");
        ASSERT_EQ(tooLong.Skipped.size(), 1u);
        EXPECT_EQ(tooLong.Skipped[0].Why, SkipReason::TooLong);
        pak.SavePakDir();

        const std::string renamed(c.renameMax, 'r');
        EXPECT_TRUE(pak.RenameEntry(longest, renamed).Done);
        const RenameResult refused = pak.RenameEntry(renamed, renamed + "r");
        EXPECT_FALSE(refused.Done);
        EXPECT_EQ(refused.Reason, "the name is longer than " + std::to_string(c.renameMax) + " bytes");
        pak.SavePakDir();
        // Read back whole: a name of the full field has no NUL behind it.
        PakArchive other(services);
        ASSERT_EQ(other.OpenPak(pakPath), kResultOk);
        EXPECT_TRUE(other.EntryExists(renamed));
        EXPECT_EQ(EntryName(other.PakDir().back()), renamed);
    }
}

TEST_F(LayoutFixture, ACreatedPakKeepsItsLayoutUntilItIsOpenedAgain)
{
    for (int bits : kLayouts) {
        SCOPED_TRACE(bits);
        pak.CreatePak(pakPath, CodecForBits(bits)->Format);
        EXPECT_EQ(ReadFile(pakPath).size(), 12u);
        EXPECT_EQ(pak.AddFileToPak(Src("a", B("abc")), "a").Done, 1);
        pak.SavePakDir();
        EXPECT_EQ(ReadFile(pakPath), PakBuilder().Layout(bits).Stored("a", "abc").Build());
    }
}

// A crash in the middle of a change on each layout: the next open finds the
// entries as they were or as the change leaves them.
TEST_F(LayoutFixture, AChangeStoppedAtAnyWriteIsFinishedOrUndoneOnEveryLayout)
{
    using Op = std::function<void(PakArchive&)>;
    const std::pair<const char*, Op> ops[] = {
        {"add", [&](PakArchive& p) { p.AddFileToPak(Src("n", Pattern(5000, 9)), "n.bin"); p.SavePakDir(); }},
        {"update", [&](PakArchive& p) { p.UpdateEntry("b.txt", Src("u", Pattern(700, 4))); }},
        {"delete", [&](PakArchive& p) { p.DeleteEntries({"maps/a.bsp", "b.txt"}); }},
        {"rename", [&](PakArchive& p) { p.RenameDirectory("maps/", "m/"); p.SavePakDir(); }},
    };
    for (int bits : kLayouts) {
        for (const auto& op : ops) {
            SCOPED_TRACE(testing::Message() << bits << " " << op.first);
            Small(bits).WriteTo(pakPath);
            const auto before = EntriesOf(pakPath);
            std::vector<std::pair<std::string, Bytes>> after;
            {
                FakeServices s;
                PakArchive p(s);
                ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
                faults::Arm(faults::Plan{});
                op.second(p);
                const int64_t writes = faults::Count();
                faults::Disarm();
                after = EntriesOf(p);
                ASSERT_NE(after, before);
                for (int64_t at = 1; at <= writes; ++at) {
                    SCOPED_TRACE(at);
                    Small(bits).WriteTo(pakPath);
                    {
                        FakeServices s2;
                        PakArchive q(s2);
                        ASSERT_EQ(q.OpenPak(pakPath), kResultOk);
                        faults::Arm({at, faults::Action::Stop, 28, {}, false});
                        try {
                            op.second(q);
                        } catch (const faults::MachineStopped&) {
                        } catch (const PakError&) {
                        }
                        faults::Disarm();
                    }
                    std::vector<std::string> log;
                    const auto found = EntriesOf(pakPath, &log);
                    EXPECT_TRUE(found == before || found == after);
                    EXPECT_FALSE(FileExists(JournalPath(pakPath)));
                    PakArchive check(services);
                    ASSERT_EQ(check.OpenPak(pakPath), kResultOk);
                    EXPECT_EQ(check.Codec().Bits, bits);
                }
            }
        }
    }
}

// A journal records the layout it was written for; recovery leaves alone
// one whose layout the pak cannot have.
TEST_F(LayoutFixture, RecoveryRefusesAJournalOfAnotherLayout)
{
    const std::string jp = JournalPath(pakPath);
    // The last write that stops the rename with its journal whole beside
    // the pak.
    for (int64_t at = 20; at > 0 && !FileExists(jp); --at) {
        Small(64).WriteTo(pakPath);
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        faults::Arm({at, faults::Action::Stop, 28, {}, false});
        try {
            p.RenameEntry("b.txt", "c.txt");
            p.SavePakDir();
        } catch (const faults::MachineStopped&) {
        }
        faults::Disarm();
        if (FileExists(jp) && ReadFile(jp).size() < 200)
            RemoveFile(jp);
    }
    ASSERT_TRUE(FileExists(jp));
    Bytes j = ReadFile(jp);
    // The record behind the journal's header: type 4, length 4, the size.
    const size_t nameLen = GetLE32(j, 8 + 4 + 8 + 12);
    const size_t rec = 8 + 4 + 8 + 12 + 4 + nameLen + 4;
    ASSERT_EQ(GetLE32(j, rec), 4u);
    ASSERT_EQ(GetLE32(j, rec + 12), 64u);
    // Written for 128-byte records, with a sound checksum.
    PutLE32(j, rec + 12, 128);
    PutLE32(j, rec + 16, Crc32(j.data() + rec, 16));
    WriteFile(jp, j);
    const Bytes pakBytes = ReadFile(pakPath);

    FakeServices s;
    PakArchive p(s);
    ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
    ASSERT_EQ(s.Errors.size() + s.Log.size() > 0, true);
    bool said = false;
    for (const auto& line : s.Errors)
        said = said || line.find("it was written for 128-byte records, and the pak holds 64-byte records") !=
                           std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_TRUE(FileExists(jp));
    EXPECT_EQ(ReadFile(pakPath), pakBytes);
    EXPECT_THROW(
        {
            p.RenameEntry("maps/a.bsp", "q");
            p.SavePakDir();
        },
        PakError);
}

TEST_F(LayoutFixture, ConvertWritesTheSameEntriesInTheNewLayout)
{
    // A packed entry of the game's layout: literal "abc".
    PakBuilder src;
    src.Stored("a.txt", "aaaa").Packed("p.bsp", Bytes{0x02, 'a', 'b', 'c', 0xFF}, 3).Stored(std::string(56, 'l'), "l");
    src.WriteTo(pakPath);
    const Bytes original = ReadFile(pakPath);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);

    struct Case {
        int bits;
        int64_t unpacked;
    } cases[] = {{64, 1}, {128, 1}, {72, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string out = dir / ("out" + std::to_string(c.bits) + ".pak");
        const ConvertResult r = ConvertPak(pak, out, CodecForBits(c.bits)->Format, {});
        EXPECT_EQ(r.Written, 3);
        EXPECT_EQ(r.Unpacked, c.unpacked);
        PakBuilder want;
        want.Layout(c.bits).Stored("a.txt", "aaaa");
        if (c.bits == 72)
            want.Packed("p.bsp", Bytes{0x02, 'a', 'b', 'c', 0xFF}, 3);
        else
            want.Stored("p.bsp", "abc");
        want.Stored(std::string(56, 'l'), "l");
        EXPECT_EQ(ReadFile(out), want.Build());
    }
    EXPECT_EQ(ReadFile(pakPath), original);

    // Back from 128 with a name 72 cannot hold: nothing written unless asked.
    PakBuilder wide;
    wide.Layout(128).Stored("short", "s").Stored(std::string(100, 'w'), "w").Stored("tail", "t");
    wide.WriteTo(dir / "wide.sin");
    ASSERT_EQ(pak.OpenPak(dir / "wide.sin"), kResultOk);
    const std::string out = dir / "narrow.pak";
    ConvertResult r = ConvertPak(pak, out, PakFormat::Records72, {});
    EXPECT_EQ(r.TooLong, std::vector<std::string>{std::string(100, 'w')});
    EXPECT_EQ(r.Written, 0);
    EXPECT_FALSE(FileExists(out));
    r = ConvertPak(pak, out, PakFormat::Records72, {true, false});
    EXPECT_EQ(r.Written, 2);
    EXPECT_EQ(ReadFile(out), PakBuilder().Stored("short", "s").Stored("tail", "t").Build());

    // OUT exists: refused without Force, replaced whole with it.
    EXPECT_THROW(ConvertPak(pak, out, PakFormat::Records64, {true, false}), PakError);
    EXPECT_EQ(ReadFile(out), PakBuilder().Stored("short", "s").Stored("tail", "t").Build());
    ConvertPak(pak, out, PakFormat::Records64, {true, true});
    EXPECT_EQ(ReadFile(out), PakBuilder().Layout(64).Stored("short", "s").Stored("tail", "t").Build());
    // The source itself is never the target.
    EXPECT_THROW(ConvertPak(pak, dir / "wide.sin", PakFormat::Records72, {true, true}), PakError);
}

TEST_F(LayoutFixture, AConversionThatFailsAtAnyWriteLeavesTheTargetAsItWas)
{
    Small(72).WriteTo(pakPath);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    const std::string out = dir / "out.sin";
    WriteFile(out, B("old contents"));
    faults::Arm(faults::Plan{});
    ConvertPak(pak, out, PakFormat::Records128, {false, true});
    const int64_t writes = faults::Count();
    faults::Disarm();
    const Bytes converted = ReadFile(out);
    EXPECT_EQ(converted, Small(128).Build());
    for (int64_t at = 1; at <= writes; ++at) {
        SCOPED_TRACE(at);
        WriteFile(out, B("old contents"));
        faults::Arm({at, faults::Action::Fail, 28, {}, false});
        bool threw = false;
        try {
            ConvertPak(pak, out, PakFormat::Records128, {false, true});
        } catch (const PakError&) {
            threw = true;
        }
        faults::Disarm();
        const Bytes now = ReadFile(out);
        // Whole or not at all: a failure past the rename (the folder's
        // flush) leaves the new pak, reported as not made durable.
        EXPECT_TRUE(now == B("old contents") || now == converted);
        if (!threw) {
            EXPECT_EQ(now, converted);
        }
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 2u) << "a file was left beside the target";
    }
}

// 64-byte paks of 9 and 18 records have directories that 72 divides too. A
// name of any length up to the whole field, put there by any change, must
// leave a pak that reads back as 64-byte records with the names written.
TEST_F(LayoutFixture, A64BytePakWithNamesOfEveryLengthReadsBackAsWritten)
{
    enum class Op { Rename, Delete, Add, Convert };
    const std::pair<Op, const char*> ops[] = {
        {Op::Rename, "rename"}, {Op::Delete, "delete"}, {Op::Add, "add"}, {Op::Convert, "convert"}};
    const std::string added = Src("added", B("added bytes"));
    for (size_t records : {size_t(9), size_t(18)}) {
        for (size_t len = 1; len <= 56; ++len) {
            for (const auto& [op, title] : ops) {
                SCOPED_TRACE(std::string(title) + ", " + std::to_string(records) + " records, name of " +
                             std::to_string(len) + " bytes");
                const std::string name(len, 'x');
                // What the pak must hold afterwards, in directory order.
                std::vector<std::pair<std::string, Bytes>> want;
                for (size_t i = 0; i < records; ++i)
                    want.emplace_back("f" + std::to_string(i), Pattern(3 + i, uint8_t(i)));
                PakBuilder before;
                before.Layout(op == Op::Convert ? 72 : 64);
                auto build = [&](const std::vector<std::pair<std::string, Bytes>>& Entries) {
                    for (const auto& [n, data] : Entries)
                        before.Stored(n, data);
                    before.WriteTo(pakPath);
                    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
                };
                std::string path = pakPath;
                switch (op) {
                case Op::Rename:
                    build(want);
                    want[4].first = name;
                    ASSERT_TRUE(pak.RenameEntry("f4", name).Done);
                    pak.SavePakDir();
                    break;
                case Op::Delete: {
                    auto more = want;
                    more[2].first = name;
                    want[2].first = name;
                    more.insert(more.begin() + 5, {"gone", B("gone")});
                    build(more);
                    ASSERT_EQ(pak.DeleteEntry("gone"), kResultOk);
                    break;
                }
                case Op::Add: {
                    // The name stands in the pak already (a new entry's
                    // name keeps a NUL behind it); the addition comes last.
                    want[2].first = name;
                    want.back().second = B("added bytes");
                    build({want.begin(), want.end() - 1});
                    ASSERT_EQ(pak.AddFileToPak(added, want.back().first).Done, 1);
                    pak.SavePakDir();
                    break;
                }
                case Op::Convert:
                    want[records - 1].first = name;
                    build(want);
                    path = dir / "converted.pak";
                    std::filesystem::remove(path);
                    ASSERT_EQ(ConvertPak(pak, path, PakFormat::Records64, {}).Written, int64_t(records));
                    break;
                }
                FakeServices s;
                PakArchive again(s);
                ASSERT_EQ(again.OpenPak(path), kResultOk);
                EXPECT_EQ(again.Codec().Bits, 64);
                EXPECT_EQ(EntriesOf(again), want);
                EXPECT_EQ(s.Log.size(), 1u) << "only the open's line: the layout was not in doubt";
            }
        }
    }
}

// A writer that waits for the lock of the pak a forced conversion replaces
// gets the lock of the file the path names when it is done, not of the file
// it opened before: held at the rename, the conversion lets one start
// waiting, and once it is through, no third program can lock the new pak
// while the writer holds it.
TEST_F(LayoutFixture, AWriterWaitingThroughAForcedConversionLocksTheNewPak)
{
    Small(72).WriteTo(pakPath);
    const std::string out = dir / "out.pak";
    Small(64).WriteTo(out);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);

    FakeServices ws;
    PakArchive writer(ws);
    std::string writerError;
    std::promise<void> waiting, locked, checked;
    std::atomic<bool> started{false}, told{false};
    std::thread t;
    faults::SetPauseHook([&](std::string_view Where, const std::string& Path) {
        if (Path != out)
            return;
        if (Where == "lock wait" && !told.exchange(true))
            waiting.set_value();
        if (Where == "rename" && !started.exchange(true)) {
            t = std::thread([&] {
                try {
                    writer.HoldLock(out, true);
                } catch (const std::exception& e) {
                    writerError = e.what();
                }
                locked.set_value();
                checked.get_future().wait();
                writer.ReleaseLock();
            });
            ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
    });
    EXPECT_EQ(ConvertPak(pak, out, PakFormat::Records128, {false, true}).Written, 3);
    faults::SetPauseHook({});
    ASSERT_TRUE(started);
    ASSERT_EQ(locked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(writerError, "");
    EXPECT_EQ(ReadFile(out), Small(128).Build());
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the new pak was not locked by the waiting writer";
    ::close(fd);
    checked.set_value();
    t.join();
}

// What a forced conversion replaces: a journal beside it is dealt with
// first (finished or undone, or the conversion is refused); the file's mode
// stays; a link, even a dangling one, is replaced only with Force.
TEST_F(LayoutFixture, AForcedConversionDealsWithWhatItReplaces)
{
    Small(72).WriteTo(pakPath);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    const Bytes converted = Small(64).Build();
    const std::string out = dir / "out.pak";
    const std::string journal = JournalPath(out);
    // Leaves the journal of a delete in out, killed at its At-th changing
    // call; true when a journal whose header is whole was left.
    auto killedDelete = [&](int64_t At) {
        std::filesystem::remove(journal);
        Small(72).WriteTo(out);
        FakeServices s;
        PakArchive p(s);
        EXPECT_EQ(p.OpenPak(out), kResultOk);
        faults::Plan plan;
        plan.At = At;
        plan.Do = faults::Action::Stop;
        faults::Arm(plan);
        EXPECT_THROW(p.DeleteEntry("maps/a.bsp"), faults::MachineStopped);
        faults::Disarm();
        return FileExists(journal) && ReadFile(journal).size() >= 64;
    };
    int64_t at = 1;
    while (at < 50 && !killedDelete(at))
        ++at;
    ASSERT_LT(at, 50);
    at += 2;  // past the journal's first write and its flush: a whole journal
    auto crashedDelete = [&] { ASSERT_TRUE(killedDelete(at)); };

    // A journal of ours: the change is put right, then the pak replaced.
    crashedDelete();
    ConvertPak(pak, out, PakFormat::Records64, {false, true});
    EXPECT_EQ(ReadFile(out), converted);
    EXPECT_FALSE(FileExists(journal));

    // One that cannot be applied: refused, and both stay as they were.
    crashedDelete();
    Bytes j = ReadFile(journal);
    j[20] ^= 0x40;
    WriteFile(journal, j);
    const Bytes outBefore = ReadFile(out);
    try {
        ConvertPak(pak, out, PakFormat::Records64, {false, true});
        ADD_FAILURE() << "a pak with a journal that cannot be applied was replaced";
    } catch (const PakError& e) {
        EXPECT_NE(std::string(e.what()).find(journal + " lies beside " + out), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(out), outBefore);
    EXPECT_EQ(ReadFile(journal), j);
    std::filesystem::remove(journal);

    // A private pak stays private.
    ::chmod(out.c_str(), 0600);
    ConvertPak(pak, out, PakFormat::Records64, {false, true});
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(out), converted);

    // A dangling link is something there.
    const std::string link = dir / "link.pak";
    ASSERT_EQ(::symlink("nowhere.pak", link.c_str()), 0);
    EXPECT_THROW(ConvertPak(pak, link, PakFormat::Records64, {false, false}), PakError);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    ConvertPak(pak, link, PakFormat::Records64, {false, true});
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(link), converted);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.pak"));
}

// The file written beside OUT: its name fits beside the longest OUT name;
// a failure names OUT, not it; and those a killed conversion left are
// removed by the next conversion or open once their writer is gone.
TEST_F(LayoutFixture, TheFileAConversionWritesBesideOutIsNeverInTheWay)
{
    Small(72).WriteTo(pakPath);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    for (size_t len : {size_t(240), size_t(241), size_t(255)}) {
        SCOPED_TRACE(len);
        const std::string out = dir / std::string(len, 'o');
        ConvertPak(pak, out, PakFormat::Records64, {false, true});
        EXPECT_EQ(ReadFile(out), Small(64).Build());
        std::filesystem::remove(out);
    }

    const std::string out = dir / "out.pak";
    faults::Arm({2, faults::Action::Fail, 28, {}, false});
    try {
        ConvertPak(pak, out, PakFormat::Records64, {false, true});
        ADD_FAILURE() << "a failed write was not reported";
    } catch (const PakError& e) {
        EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(".convert-"), std::string::npos) << e.what();
    }
    faults::Disarm();
    EXPECT_FALSE(FileExists(out));

    // A process that is gone, for the names of files it left.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), live = std::to_string(::getppid());
    const std::string stale = out + ".convert-" + dead + "-abc123";
    const std::string busy = out + ".convert-" + live + "-abc123";
    const std::string linked = out + ".convert-" + dead + "-link00";
    const std::string other = out + ".convert-x";
    const std::string longStale = dir / std::string(255 - 16 - dead.size(), 'o') + ".convert-" + dead + "-abc123";
    ASSERT_EQ(longStale.size() - dir.Path().size() - 1, 255u);
    WriteFile(dir / "target", "t");
    for (const std::string& p : {stale, busy, other, longStale})
        WriteFile(p, "left");
    ASSERT_EQ(::symlink((dir / "target").c_str(), linked.c_str()), 0);
    Small(72).WriteTo(out);
    ASSERT_EQ(pak.OpenPak(out), kResultOk);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(FileExists(busy));
    EXPECT_TRUE(FileExists(other));
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_TRUE(FileExists(longStale)) << "beside another pak";
    ConvertPak(pak, dir / std::string(255, 'o'), PakFormat::Records64, {false, true});
    EXPECT_FALSE(std::filesystem::exists(longStale));
    WriteFile(stale, "left");
    ConvertPak(pak, pakPath, PakFormat::Records64, {false, true});
    EXPECT_TRUE(FileExists(stale)) << "beside another pak";
}
