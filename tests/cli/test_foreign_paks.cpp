// Paks as other tools write them: each quirk must list, cat, extract and
// check like a pak of our own.
#include "clirun.h"
#include "packstream.h"

#include <filesystem>
#include <functional>

using namespace testutil;
using clitest::RunCli;
using clitest::Str;

namespace {

// label names the case in failures; name and contents are what list, cat and extract must show for
// the entry that add writes.
struct Quirk {
    const char* label;
    std::string name;
    Bytes contents;
    // Writes the entry into the builder; the pak also holds "other.txt" in
    // front of it and "last.txt" behind it.
    std::function<void(PakBuilder&, const Bytes&)> add;
};

// Fills exactly n bytes with a fixed mix of zero runs of 5 to 34 bytes, 3-byte literals, and
// 20-byte repeats of earlier bytes from 2 to 251 back.
Bytes Structured(size_t n)
{
    Bytes b;
    uint32_t s = 7;
    while (b.size() < n) {
        // A linear congruential step from seed 7, so every call gives the same bytes.
        s = s * 1103515245u + 12345u;
        uint32_t r = s >> 16;
        if (r % 3 == 0)
            b.insert(b.end(), 5 + r % 30, 0);
        else if (r % 3 == 1)
            b.insert(b.end(), {uint8_t(r), uint8_t(r >> 3), uint8_t(r >> 6)});
        else if (b.size() > 10)
            for (size_t k = 0, back = 2 + r % std::min<size_t>(b.size() - 1, 250); k < 20; ++k)
                b.push_back(b[b.size() - back]);
    }
    // The last step may overshoot n by up to 34 bytes; the extra is cut off here.
    b.resize(n);
    return b;
}

std::vector<Quirk> Quirks()
{
    // 22 × "abc" is 66 bytes, the FileLen given to the overlap case below.
    Bytes repeated;
    for (int i = 0; i < 22; ++i)
        repeated.insert(repeated.end(), {'a', 'b', 'c'});
    Bytes big = Structured(300000);
    return {
        {"stored entry with PackedLen 0", "maps/zero.bsp", B("stored by another tool"),
         [](PakBuilder& pb, const Bytes& c) {
             int32_t pos = 0;
             // Data writes the bytes and reports their position; Raw then writes a bare record
             // with the size and a trailing zero field.
             pb.Data(c, &pos);
             pb.Raw({"maps/zero.bsp", pos, int32_t(c.size()), 0, 0});
         }},
        {"empty entry whose position lies past the end", "maps/empty.bsp", Bytes{},
         [](PakBuilder& pb, const Bytes&) { pb.Raw({"maps/empty.bsp", 1 << 20, 0, 0, 0}); }},
        {"skips before, between and after commands", "skip.bsp", B("abababa"),
         [](PakBuilder& pb, const Bytes&) {
             pb.Packed("skip.bsp", Bytes{0xFE, 0xFE, 0x01, 'a', 'b', 0xFE, 0xC3, 0x00, 0xFE, 0xFE, 0xFF}, 7);
         }},
        {"254 as literal and run data is data", "data254.bin", Bytes{0xFE, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE},
         [](PakBuilder& pb, const Bytes&) {
             pb.Packed("data254.bin", Bytes{0x01, 0xFE, 0xFF, 0xFE, 0x82, 0xFE, 0xFF}, 6);
         }},
        {"back copies that overlap their own output", "overlap.bsp", repeated,
         [](PakBuilder& pb, const Bytes&) {
             // "abc", then 63 bytes from three places back.
             pb.Packed("overlap.bsp", Bytes{0x02, 'a', 'b', 'c', 0xFD, 0x01, 0xFF}, 66);
         }},
        {"no end byte when FileLen is reached", "noend.bsp", B("abababa"),
         [](PakBuilder& pb, const Bytes&) { pb.Packed("noend.bsp", Bytes{0x01, 'a', 'b', 0xC3, 0x00}, 7); }},
        {"a large stream with skips and no end byte", "big/level.bsp", big,
         [big](PakBuilder& pb, const Bytes&) {
             // The test packer packs 300000 bytes with no end byte and with skips, matching the
             // label.
             pb.Packed("big/level.bsp", packstream::Pack(big, {.EndByte = false, .SkipEvery = 5}), int32_t(big.size()));
         }},
    };
}

} // namespace

TEST(ForeignPaks, EveryQuirkListsCatsExtractsAndChecks)
{
    // Each quirk gets its own dir and pak; a misread length for the quirk entry would show up as
    // wrong data in last.txt.
    for (const Quirk& q : Quirks()) {
        SCOPED_TRACE(q.label);
        TempDir t;
        std::string pak = t / "p.pak";
        PakBuilder pb;
        pb.Stored("other.txt", "other");
        q.add(pb, q.contents);
        pb.Stored("last.txt", "last");
        pb.WriteTo(pak);

        auto r = RunCli({"list", pak});
        EXPECT_EQ(r.code, 0) << r.err;
        // The leading "\n" requires the entry to follow another line, since other.txt is listed
        // first.
        EXPECT_NE(r.out.find("\n" + q.name + "\t" + std::to_string(q.contents.size()) + "\t"), std::string::npos) << r.out;

        r = RunCli({"cat", pak, q.name});
        EXPECT_EQ(r.code, 0) << r.err;
        // Only the size goes into the failure message, so binary data is never printed.
        EXPECT_TRUE(r.out == Str(q.contents)) << "cat gave " << r.out.size() << " bytes";

        r = RunCli({"extract", pak, "-C", t / "out"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ReadFile(t / ("out/" + q.name)), q.contents);
        EXPECT_EQ(Str(ReadFile(t / "out/last.txt")), "last");

        r = RunCli({"check", pak});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
}

TEST(ForeignPaks, DeletingAZeroPackedLenEntryLeavesNoDeadBytes)
{
    TempDir t;
    std::string pak = t / "p.pak";
    PakBuilder pb;
    int32_t pos = 0;
    pb.Data(B("0123456789"), &pos);
    pb.Raw({"zero.bin", pos, 10, 0, 0});
    pb.Stored("after.txt", "after");
    pb.WriteTo(pak);
    const size_t before = ReadFile(pak).size();

    auto r = RunCli({"delete", pak, "zero.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The pak shrinks by the 10 data bytes plus a fixed 72, so nothing of the zero-PackedLen entry
    // stays behind.
    EXPECT_EQ(ReadFile(pak).size(), before - 10 - 72);
    EXPECT_EQ(RunCli({"cat", pak, "after.txt"}).out, "after");
    EXPECT_EQ(RunCli({"check", pak}).code, 0);

    // An update of such an entry replaces exactly its FileLen bytes.
    PakBuilder pb2;
    // pb2.Data writes pos again, building the same pak as before.
    pb2.Data(B("0123456789"), &pos);
    pb2.Raw({"zero.bin", pos, 10, 0, 0});
    pb2.Stored("after.txt", "after");
    pb2.WriteTo(pak);
    WriteFile(t / "new/zero.bin", "new");
    // Without -p, the file is stored by its last name, so it meets the existing zero.bin.
    r = RunCli({"add", pak, t / "new/zero.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The 10 old bytes give way to 3 new ones, 10 - 3 = 7, with the entry count unchanged.
    EXPECT_EQ(ReadFile(pak).size(), before - 7);
    EXPECT_EQ(RunCli({"cat", pak, "zero.bin"}).out, "new");
    EXPECT_EQ(RunCli({"cat", pak, "after.txt"}).out, "after");
    EXPECT_EQ(RunCli({"check", pak}).code, 0);
}
