// Deleting entries: one at a time, and a batch that moves the file's tail once.
#include "testutil.h"

#include <cstring>
#include <filesystem>

using namespace pakfiles;
using namespace testutil;

namespace {

using DeleteFixture = PakFixture;

using Strings = std::vector<std::string>;

// True for log lines that begin with "moving "; rfind starting at position 0 can only match at the
// start, so it works as a prefix test.
bool IsMoveLine(const std::string& l) { return l.rfind("moving ", 0) == 0; }

} // namespace

TEST_F(DeleteFixture, DeleteClosesTheGapAndCutsTheFileBehindTheDirectory)
{
    struct Case {
        std::string name;
        std::string moving; // the one move expected, if any
    } cases[] = {
        {"a", "moving 247 bytes from 19 to 12"},
        {"b", "moving 246 bytes from 20 to 19"}, // one byte: "c" moves down by one
        {"c", "moving 216 bytes from 50 to 20"}, // the last data: only the directory moves
    };
    // With the 12-byte header, "a" fills bytes 12..19, "b" byte 19 and "c" bytes 20..50, and the
    // three 72-byte records fill 50..266. Deleting "a" moves b, c and the directory, 1 + 30 + 216
    // = 247 bytes, from 19 down to 12. Deleting "c" moves only the 216 directory bytes.
    const Bytes a = Pattern(7), b = B("B"), c = Pattern(30, 4);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case rebuilds the pak from scratch, so every delete starts from the same
        // three-entry layout.
        OpenBuilt(PakBuilder().Stored("a", a).Stored("b", b).Stored("c", c));
        EXPECT_EQ(pak.DeleteEntry(k.name), kResultOk);
        // The expected file is a fresh build of the two surviving entries. The delete must
        // therefore leave no gap, no stale record and no byte past the new end of the directory.
        PakBuilder want;
        for (auto& [n, d] : std::vector<std::pair<std::string, Bytes>>{{"a", a}, {"b", b}, {"c", c}})
            if (n != k.name)
                want.Stored(n, d);
        EXPECT_EQ(ReadFile(pakPath), want.Build());
        EXPECT_EQ(services.Log, (std::vector<std::string>{"Deleting " + k.name + " from pack", k.moving}));
        EXPECT_FALSE(pak.EntryExists(k.name));
        // Two 72-byte records remain, so the directory is 144 bytes long.
        EXPECT_EQ(pak.Header().DirLength, 144u);
    }
}

TEST_F(DeleteFixture, DeletingTheOnlyEntryLeavesAnEmptyPak)
{
    OpenBuilt(PakBuilder().Stored("only", "data"));
    EXPECT_EQ(pak.DeleteEntry("only"), kResultOk);
    Bytes want = B("PACK");
    // An empty pak is the magic followed by two little-endian 32-bit words: a directory offset of
    // 12, pointing just past the header, and a directory length of 0. Nothing follows them.
    want.insert(want.end(), {12, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadFile(pakPath), want);
}

TEST_F(DeleteFixture, EntriesWithoutPackedLengthLeaveNoDeadBytes)
{
    // An empty entry moves nothing; a stored entry that another tool wrote
    // with PackedLen 0 still takes its FileLen bytes along.
    PakBuilder b;
    b.Stored("a", "AAA");
    b.Raw({"empty", 15, 0, 0, 0});
    b.Stored("odd", "12345");
    b.Stored("z", "Z");
    // Index 2 is "odd", after "a" and the raw "empty" record, so the builder keeps its records in
    // the order they were added.
    b.Records()[2].packedLen = 0;
    const size_t size = b.Build().size();

    OpenBuilt(b);
    EXPECT_EQ(pak.DeleteEntry("empty"), kResultOk);
    EXPECT_EQ(services.Log, std::vector<std::string>{"Deleting empty from pack"});
    // The file shrinks by exactly one 72-byte record. The empty entry frees no data bytes, and the
    // log holds no move line.
    EXPECT_EQ(ReadFile(pakPath).size(), size - 72);

    EXPECT_EQ(pak.DeleteEntry("odd"), kResultOk);
    // Deleting "odd" frees its 5 data bytes by its FileLen, leaving the layout a fresh builder
    // makes from the two survivors.
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("a", "AAA").Stored("z", "Z").Build());
}

TEST_F(DeleteFixture, StoredEntriesWithAPackedLengthOfTheirOwnFreeThatMany)
{
    // A stored entry whose PackedLen is neither 0 nor FileLen takes up its
    // PackedLen bytes: all of them go, and nothing of its neighbour.
    struct Case {
        const char* what;
        int32_t fileLen;
    } cases[] = {{"FileLen above PackedLen", 10}, {"FileLen below PackedLen", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PakBuilder b;
        b.Stored("a", "AA").Stored("odd", "12345").Stored("z", "ZZZ");
        // "12345" keeps a PackedLen of 5 while FileLen becomes 10 or 2. The result must equal a
        // pak of only "a" and "z", so exactly those 5 bytes go, whichever way FileLen differs.
        b.Records()[1].fileLen = c.fileLen;
        OpenBuilt(b);
        EXPECT_EQ(pak.DeleteEntry("odd"), kResultOk);
        EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("a", "AA").Stored("z", "ZZZ").Build());
    }
}

TEST_F(DeleteFixture, AMissingNameChangesNothing)
{
    OpenBuilt(PakBuilder().Stored("a", "AAA").Stored("B", "b"));
    const Bytes before = ReadFile(pakPath);
    // Lookups are exact. "A" and "b" differ only in case from the stored names, "a/" adds a slash,
    // and the empty and the 80-character names match nothing.
    for (const std::string& name : Strings{"A", "b", "", "a/", std::string(80, 'a')})
        EXPECT_EQ(pak.DeleteEntry(name), kResultMissing) << name;
    // A missing name writes no log line and leaves every byte of the file as it was.
    EXPECT_TRUE(services.Log.empty());
    EXPECT_EQ(ReadFile(pakPath), before);
}

TEST_F(DeleteFixture, DuplicateNamesAreDeletedFirstRecordFirst)
{
    // Two records share the name "d". Each delete removes the first one still left, so "second"
    // survives the first call and the third call finds none.
    OpenBuilt(PakBuilder().Stored("d", "first").Stored("x", "X").Stored("d", "second"));
    EXPECT_EQ(pak.DeleteEntry("d"), kResultOk);
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("x", "X").Stored("d", "second").Build());
    EXPECT_EQ(pak.DeleteEntry("d"), kResultOk);
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("x", "X").Build());
    EXPECT_EQ(pak.DeleteEntry("d"), kResultMissing);
}

TEST_F(DeleteFixture, DataBehindTheDirectoryAreNeitherMovedWronglyNorCutAway)
{
    // Another tool's layout: "front" lies in front of the directory, "back"
    // behind it.
    Bytes file(12);
    std::copy_n("PACK", 4, file.begin());
    for (char ch : std::string("FFFF"))
        file.push_back(uint8_t(ch));
    // The header is set by hand. The directory offset at byte 4 is 16, right after the four data
    // bytes of "front", and the length at byte 8 is 144, room for two records.
    PutLE32(file, 4, 16);
    PutLE32(file, 8, 144);
    // Each record is 72 zero bytes with the name at the start, the position at byte 56 and the
    // same length written at bytes 60 and 64.
    auto rec = [&](const char* name, uint32_t pos, uint32_t len) {
        Bytes r(72, 0);
        std::copy(name, name + std::strlen(name), r.begin());
        PutLE32(r, 56, pos);
        PutLE32(r, 60, len);
        PutLE32(r, 64, len);
        file.insert(file.end(), r.begin(), r.end());
    };
    rec("front", 12, 4);
    // "back" starts at 160 = 16 + 144, the first byte after the directory.
    rec("back", 160, 3);
    for (char ch : std::string("BBB"))
        file.push_back(uint8_t(ch));
    WriteFile(pakPath, file);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);

    // Deleting the entry behind the directory throws. The unchanged file shows that the throw
    // comes before anything is written.
    EXPECT_THROW(pak.DeleteEntry("back"), PakError);
    EXPECT_EQ(ReadFile(pakPath), file);

    EXPECT_EQ(pak.DeleteEntry("front"), kResultOk);
    // After "front" goes, reopening finds "back" still reading "BBB", so whatever the delete
    // moved, its record still points at its data.
    EXPECT_EQ(Reopened(), (std::vector<std::pair<std::string, Bytes>>{{"back", B("BBB")}}));
}

TEST_F(DeleteFixture, NothingIsDeletedFromAFileThatDidNotOpenAsAPak)
{
    const Bytes junk = B("JUNKJUNKJUNKJUNK");
    WriteFile(pakPath, junk);
    // The open is refused, so both the single and the batch delete throw instead of touching the
    // file.
    ASSERT_EQ(pak.OpenPak(pakPath), kResultRefused);
    EXPECT_THROW(pak.DeleteEntry("x"), PakError);
    EXPECT_THROW(pak.DeleteEntries({"x"}), PakError);
    EXPECT_EQ(ReadFile(pakPath), junk);
}

// ---------------------------------------------------------------------------
// Batches

// A pak from another tool: "a" and "b" in front of the directory, the data
// of "behind" after it.
static Bytes DataBehindTheDirectory()
{
    PakBuilder b;
    b.Stored("a", "AAA").Stored("b", "BB");
    // Its position is 12 + 5 + 3 * 72: past the header, the five data bytes of "a" and "b" and the
    // three records. That is exactly where "XYZ" is appended below.
    b.Raw({"behind", 12 + 5 + 3 * 72, 3, 3, 0});
    Bytes f = b.Build();
    for (char ch : std::string("XYZ"))
        f.push_back(uint8_t(ch));
    return f;
}

TEST_F(DeleteFixture, BatchEndsExactlyAsDeletingOneByOne)
{
    struct Case {
        const char* what;
        Bytes pak;
        std::vector<std::string> names;
        bool onePass; // false: the layout makes the batch work out one by one's result
    };
    std::vector<Case> cases;
    // Five stored entries, "a" to "e", of 10, 13, 16, 19 and 22 bytes, each built from a different
    // pattern.
    auto five = [] {
        PakBuilder b;
        for (int i = 0; i < 5; ++i)
            b.Stored(std::string(1, char('a' + i)), Pattern(size_t(10 + i * 3), uint8_t(i)));
        return b.Build();
    };
    cases.push_back({"adjacent entries", five(), {"b", "c"}, true});
    cases.push_back({"the last data and the first", five(), {"e", "a"}, true});
    cases.push_back({"every entry", five(), {"c", "a", "e", "b", "d"}, true});
    cases.push_back({"missing names are skipped", five(), {"zz", "b", "B", "d", ""}, true});
    cases.push_back({"nothing to delete", five(), {"q"}, true});
    cases.push_back({"no names", five(), {}, true});
    {
        PakBuilder b;
        b.Stored("d", "one").Stored("x", "XX").Stored("d", "three").Stored("y", "Y");
        // "d" is listed three times but stored only twice, so the third "d" is missing and must
        // land in Skipped on both sides.
        cases.push_back({"a name twice deletes two records", b.Build(), {"d", "y", "d", "d"}, true});
    }
    {
        // Empty records sharing the positions of the data around them.
        PakBuilder b;
        b.Stored("a", "AAAA");
        // With "a" at 12..16, "b" at 16..18 and "c" at 18..21, e1 and e2 sit where "b" starts, e3
        // where "c" starts and e4 where the directory starts.
        b.Raw({"e1", 16, 0, 0, 0});
        b.Stored("b", "BB");
        b.Raw({"e2", 16, 0, 0, 0});
        b.Raw({"e3", 18, 0, 0, 0});
        b.Stored("c", "CCC");
        b.Raw({"e4", 21, 0, 0, 0});
        cases.push_back({"empty records on shared positions", b.Build(), {"b", "e2", "c"}, true});
        cases.push_back({"only empty records", b.Build(), {"e4", "e1"}, true});
    }
    {
        PakBuilder b;
        b.Stored("a", "AAAA").Stored("odd", "12345").Stored("c", "CC");
        b.Records()[1].packedLen = 0;
        // PackedLen 0 first, then a PackedLen of 5 over a FileLen of 3: the two stored-length
        // cases the single delete handles above.
        cases.push_back({"stored entry without PackedLen", b.Build(), {"odd", "c"}, true});
        b.Records()[1].packedLen = 5;
        b.Records()[1].fileLen = 3;
        cases.push_back({"stored entry with a PackedLen of its own", b.Build(), {"odd", "c"}, true});
    }
    {
        PakBuilder b;
        b.Stored("big1", Pattern(600000, 1)).Stored("s1", "s").Stored("big2", Pattern(700000, 2));
        b.Stored("s2", "t").Stored("big3", Pattern(500000, 3));
        cases.push_back({"entries larger than the move buffer", b.Build(), {"big2", "big1"}, true});
    }
    {
        // Hostile: two records over the same bytes, and one starting inside
        // another's data.
        auto overlapping = [](std::vector<PakBuilder::Rec> recs) {
            PakBuilder b;
            // Ten data bytes at 12..22 belong to no stored entry. Raw records then let "whole"
            // cover them all, "same" cover them again and "inner" start at 16, inside them.
            b.Data(B("0123456789"));
            for (const auto& r : recs)
                b.Raw(r);
            b.Stored("tail", "TT");
            return b.Build();
        };
        cases.push_back({"two deleted records over the same bytes",
                         overlapping({{"whole", 12, 10, 10, 0}, {"same", 12, 10, 10, 0}}), {"whole", "same"}, false});
        cases.push_back({"a kept record inside a deleted one",
                         overlapping({{"whole", 12, 10, 10, 0}, {"inner", 16, 3, 3, 0}}), {"whole", "tail"}, false});
    }
    {
        // Another tool's layout: data behind the directory.
        const Bytes f = DataBehindTheDirectory();
        cases.push_back({"data behind the directory", f, {"a"}, false});
        // Each delete leaves a record of the directory before it behind the
        // new one.
        cases.push_back({"data behind the directory, deleted one after another", f, {"b", "zz", "a"}, false});
        // "behind" is refused, as in the single-delete test above, so one by one throws there and
        // never reaches the "b" after it. The batch must match that, file bytes included.
        cases.push_back({"a refused name ends the row", f, {"a", "behind", "b"}, false});
        cases.push_back({"data behind the directory, a name not stored", f, {"gone", "a"}, false});
    }

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refPath = dir / "ref.pak";
        // The same bytes go to two files. The reference is changed by DeleteEntry calls, the other
        // by one DeleteEntries call.
        WriteFile(pakPath, c.pak);
        WriteFile(refPath, c.pak);

        FakeServices refServices;
        PakArchive ref(refServices);
        ASSERT_EQ(ref.OpenPak(refPath), kResultOk);
        // Clears what the open logged, so only the lines of the deletes are compared.
        refServices.Log.clear();
        size_t refDeleted = 0;
        std::vector<SkippedItem> refSkipped;
        bool refThrew = false; // a hostile layout can make one by one refuse
        try {
            for (const std::string& n : c.names) {
                // One by one logs no skip line of its own, so the reference adds the line the
                // batch is expected to write for a missing name and builds the Skipped list the
                // batch should return.
                int r = ref.DeleteEntry(n);
                if (r == kResultOk)
                    ++refDeleted;
                else if (r == kResultMissing)
                    refServices.Log.push_back(n + " is not in the pack, skipped");
                if (r == kResultMissing)
                    refSkipped.push_back({n, SkipReason::Missing});
            }
        } catch (const PakError&) {
            refThrew = true;
        }

        ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
        // Resets the batch side's log and progress after its own open, to match the cleared
        // reference log.
        services = FakeServices();
        // The old directory offset bounds the one-pass check below, since only bytes in front of
        // it count there.
        const int64_t tailStart = pak.Header().DirOffset;
        OpResult result;
        bool threw = false;
        try {
            result = pak.DeleteEntries(c.names);
        } catch (const PakError&) {
            threw = true;
        }
        // A refusal must happen on both sides. Done and Skipped are compared only when the batch
        // returned normally.
        EXPECT_EQ(threw, refThrew);
        if (!threw) {
            EXPECT_EQ(size_t(result.Done), refDeleted);
            EXPECT_EQ(result.Skipped, refSkipped);
        }
        EXPECT_EQ(ReadFile(pakPath), ReadFile(refPath));
        EXPECT_EQ(pak.Header().DirOffset, ref.Header().DirOffset);
        EXPECT_EQ(pak.Header().DirLength, ref.Header().DirLength);
        for (const std::string& n : c.names)
            EXPECT_EQ(pak.EntryExists(n), ref.EntryExists(n)) << n;

        // Move lines are left out because the two ways may move data in different steps. Every
        // other line must match, in order.
        std::vector<std::string> lines, refLines;
        std::copy_if(services.Log.begin(), services.Log.end(), std::back_inserter(lines),
                     [](const std::string& l) { return !IsMoveLine(l); });
        std::copy_if(refServices.Log.begin(), refServices.Log.end(), std::back_inserter(refLines),
                     [](const std::string& l) { return !IsMoveLine(l); });
        EXPECT_EQ(lines, refLines);
        if (!c.onePass)
            continue;
        // One pass: every byte in front of the old directory moves at most
        // once, and the old directory is not carried along.
        int64_t moved = 0;
        for (const std::string& l : services.Log)
            if (IsMoveLine(l))
                moved += std::stoll(l.substr(7));
        EXPECT_LE(moved, tailStart);
    }
}

TEST_F(DeleteFixture, BatchReportsProgressWhileTheTailMoves)
{
    // "big" and "x" move down in chunks of the move buffer, then the
    // directory and the header are written: progress counts those bytes.
    const size_t bigLen = 2 * kMoveBufferSize + 300000;
    OpenBuilt(PakBuilder().Stored("gone", Pattern(1000)).Stored("big", Pattern(bigLen, 7)).Stored("x", "0123456789"));
    ASSERT_EQ(pak.DeleteEntries({"gone"}).Done, 1);
    EXPECT_EQ(Reopened(), (std::vector<std::pair<std::string, Bytes>>{{"big", Pattern(bigLen, 7)}, {"x", B("0123456789")}}));

    // After "gone" is removed, the bytes written are "big", the 10 bytes of "x", two 72-byte
    // records and the 12-byte header. The 1000 deleted bytes do not count.
    const int64_t total = int64_t(bigLen) + 10 + 2 * 72 + 12;
    const auto& calls = services.ProgressCalls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), (std::pair<int64_t, int64_t>{0, total}));
    EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{total, total}));
    int between = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, total);
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        // Counts updates that come before the whole of "big" has moved. bigLen is two buffers plus
        // 300000, so at least two updates are expected while it moves.
        between += calls[i].first < int64_t(bigLen);
    }
    EXPECT_GE(between, 2); // the bar moves during the big entry's move

    // A layout that the batch works out one by one reports its one pass too.
    WriteFile(pakPath, DataBehindTheDirectory());
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    services.ProgressCalls.clear();
    // "nope" is skipped while "a" and "b" are deleted. The total depends on this layout, so only
    // the first and last calls are pinned to 0 and to the total.
    EXPECT_EQ(pak.DeleteEntries({"a", "nope", "b"}).Done, 2);
    ASSERT_GE(services.ProgressCalls.size(), 2u);
    const int64_t oddTotal = services.ProgressCalls.front().second;
    EXPECT_EQ(services.ProgressCalls.front(), (std::pair<int64_t, int64_t>{0, oddTotal}));
    EXPECT_EQ(services.ProgressCalls.back(), (std::pair<int64_t, int64_t>{oddTotal, oddTotal}));
}
