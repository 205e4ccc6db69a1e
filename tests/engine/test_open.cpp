// Opening, creating, saving and closing paks, including files that are not paks.
#include "testutil.h"

using namespace pakfiles;
using namespace testutil;

namespace {

// Members are built in declaration order, so services exists before pak is constructed with it;
// each test gets a fresh temp folder, log and tree-rebuild count.
struct OpenFixture : ::testing::Test {
    TempDir dir;
    FakeServices services;
    PakArchive pak{services};
};

} // namespace

TEST_F(OpenFixture, CreatedPakIsTwelveBytesAndOpensWithNoEntries)
{
    // A "%" in the path must reach the log as it is.
    const std::string path = dir / "100%s%d.pak";
    // The path holds %s and %d, so a log line built by formatting the path would not match the
    // check below.
    pak.CreatePak(path);
    EXPECT_TRUE(services.Logged("Creating " + path));
    EXPECT_EQ(services.TreeRebuilds, 1);
    EXPECT_TRUE(pak.IsOpen());

    Bytes want = B("PACK");
    // Ident, then directory offset 12 (just past the header) and directory length 0, both
    // little-endian 32-bit.
    want.insert(want.end(), {12, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadFile(path), want);

    pak.ClosePak();
    EXPECT_EQ(pak.OpenPak(path), kResultOk);
    // The expected text must match the log line byte for byte, including the count.
    EXPECT_TRUE(services.Logged("Loaded " + path + " with 0 entrys"));
    EXPECT_TRUE(pak.IsOpen());
    EXPECT_EQ(pak.RecordCount(), 0u);
}

TEST_F(OpenFixture, CreateEmptiesAnExistingFile)
{
    const std::string path = dir / "old.pak";
    PakBuilder().Stored("a", "data").WriteTo(path);
    // Creating over an existing pak cuts it back to the bare 12-byte header and drops its records.
    pak.CreatePak(path);
    EXPECT_EQ(ReadFile(path).size(), 12u);
    EXPECT_EQ(pak.RecordCount(), 0u);
}

TEST_F(OpenFixture, LoadsRecordsAndLooksNamesUpExactly)
{
    const std::string path = dir / "a.pak";
    const std::string longName(56, 'n');
    PakBuilder b;
    // The 56-byte name, which an addition refuses as too long, still loads and reads back whole;
    // the last record repeats the first name.
    b.Stored("maps/e1m1.bsp", "bsp").Stored(longName, "x").Stored("Readme", "r").Stored("maps/e1m1.bsp", "dup");
    b.WriteTo(path);

    ASSERT_EQ(pak.OpenPak(path), kResultOk);
    EXPECT_TRUE(services.Logged("Loaded " + path + " with 4 entrys"));
    ASSERT_EQ(pak.RecordCount(), 4u);
    // Four records of 72 bytes give a directory of 288 bytes.
    EXPECT_EQ(pak.Header().DirLength, 4u * 72);
    EXPECT_EQ(EntryName(pak.PakDir()[1]), longName);

    EXPECT_TRUE(pak.EntryExists(longName));
    EXPECT_EQ(pak.FindEntry("maps/e1m1.bsp"), &pak.PakDir()[0]); // the first of two wins
    // Lookups compare whole names byte for byte: a case change, a shorter prefix and a longer name
    // all miss.
    EXPECT_EQ(pak.FindEntry("readme"), nullptr);                // case matters
    EXPECT_EQ(pak.FindEntry("maps/e1m1.bs"), nullptr);
    EXPECT_EQ(pak.FindEntry(longName + "x"), nullptr);
    // Opening does not build the tree; the caller does.
    EXPECT_EQ(services.TreeRebuilds, 0);
}

TEST_F(OpenFixture, MissingFileReturnsOneAndLogsNothing)
{
    const std::string path = dir / "none.pak";
    EXPECT_EQ(pak.OpenPak(path), kResultMissing);
    // The path is kept even though the open failed and no pak is open.
    EXPECT_EQ(pak.PakFileName(), path);
    EXPECT_FALSE(pak.IsOpen());
    EXPECT_TRUE(services.Log.empty());
}

TEST_F(OpenFixture, WrongIdentLogsItsCountButLeavesNoPakOpen)
{
    const std::string path = dir / "fake.pak";
    PakBuilder().Stored("a", "1").Stored("b", "2").Stored("c", "3").WriteTo(path, "PACX");
    EXPECT_EQ(pak.OpenPak(path), kResultRefused);
    // The directory of the wrong-Ident file is still read and its count logged before the open is
    // refused and the records dropped.
    EXPECT_TRUE(services.Logged("Loaded " + path + " with 3 entrys"));
    EXPECT_FALSE(pak.IsOpen());
    EXPECT_TRUE(pak.PakDir().empty());

    // Even a wrong Ident with an absurd directory is just "not a pak".
    Bytes junk = B("JUNKxxxxxxxx");
    // The length at bytes 8 to 11 would fail the bounds checks, but the wrong Ident makes the
    // answer kResultRefused rather than a PakError.
    PutLE32(junk, 8, 0xFFFFFFF0u);
    WriteFile(path, junk);
    EXPECT_EQ(pak.OpenPak(path), kResultRefused);
    EXPECT_TRUE(pak.PakDir().empty());
}

TEST_F(OpenFixture, HostileHeadersThrowAndLeaveNoPakOpen)
{
    const std::string good = dir / "good.pak";
    PakBuilder().Stored("x/y", "data").WriteTo(good);
    const Bytes valid = PakBuilder().Stored("a", "abc").Build(); // 12 + 3 + 72 bytes

    // Patches a copy of the valid 87-byte pak: bytes 4 to 7 take the directory offset, bytes 8 to
    // 11 its length.
    auto withHeader = [&](uint32_t offset, uint32_t length) {
        Bytes b = valid;
        PutLE32(b, 4, offset);
        PutLE32(b, 8, length);
        return b;
    };
    // Worked bounds: offset 16 plus 72 ends at 88, one past the 87 bytes; 72 × 59652323 =
    // 4294967256 is the largest multiple of 72 a uint32 holds, and 15 plus it still fits in 32
    // bits, so the size check itself must reject it.
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"empty file", Bytes{}, "shorter than the 12-byte header"},
        {"eleven bytes", B("PACK1234567"), "shorter than the 12-byte header"},
        {"negative offset", withHeader(0x80000000u, 72), "lies outside the file of 87 bytes"},
        {"offset in header", withHeader(4, 72), "lies inside the 12-byte header"},
        {"length not a record multiple", withHeader(15, 71), "not a multiple of 72"},
        {"range one byte past the end", withHeader(16, 72), "(offset 16, 72 bytes) lies outside the file of 87 bytes"},
        {"absurd length", withHeader(15, 72u * 59652323u), "lies outside the file"},
        {"offset past the end", withHeader(1000, 0), "lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good pak with a built tree is opened before each case, so the checks after the throw
        // show that a failed open clears what the previous pak left.
        ASSERT_EQ(pak.OpenPak(good), kResultOk);
        pak.RebuildTree();
        ASSERT_NE(pak.DirTree().SubItems, nullptr);

        const std::string path = dir / "bad.pak";
        WriteFile(path, c.file);
        try {
            pak.OpenPak(path);
            ADD_FAILURE() << "no error";
        } catch (const PakError& e) {
            EXPECT_NE(std::string(e.what()).find(path + " is not a valid pak: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(pak.IsOpen());
        EXPECT_TRUE(pak.PakDir().empty());
        EXPECT_EQ(pak.DirTree().SubItems, nullptr);
        EXPECT_EQ(pak.FindEntry("a"), nullptr);
    }
}

TEST_F(OpenFixture, SaveWritesHeaderAndDirectoryAndRebuildsTree)
{
    const std::string path = dir / "s.pak";
    pak.CreatePak(path);
    EXPECT_EQ(pak.Header().DirLength, 0u);

    // Data for one new record where the directory stood, as adding does
    // (the pak changed behind the engine's back would be refused).
    PakEntry rec;
    SetEntryName(rec, "dir/new.txt");
    WriteFile(dir / "new.txt", "hello");
    // Appending grows DirLength to one record and returns a pointer into the in-memory directory.
    PakEntry* added = pakfiles::PakArchiveInternals::AppendDirEntry(pak, rec);
    EXPECT_EQ(pak.Header().DirLength, 72u);
    EXPECT_EQ(added, &pak.PakDir()[0]);
    // The five data bytes land at offset 12, where the empty directory stood, so the directory
    // moves to 12 + 5 = 17.
    pakfiles::PakArchiveInternals::CopyFileIntoPak(pak, dir / "new.txt", added);
    EXPECT_EQ(added->FilePos, 12);
    EXPECT_EQ(pak.Header().DirOffset, 17);

    const int rebuildsBefore = services.TreeRebuilds;
    // Saving writes the header and the directory at offset 17, logs, and rebuilds the tree once.
    pak.SavePakDir();
    EXPECT_TRUE(services.Logged("Saving pack to " + path));
    EXPECT_EQ(services.TreeRebuilds, rebuildsBefore + 1);
    ASSERT_NE(pak.DirTree().SubItems, nullptr);
    // The tree's first level comes from the first part of "dir/new.txt".
    EXPECT_EQ(pak.DirTree().SubItems->Name, "dir");

    // 17 bytes of header and data plus one 72-byte record.
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 17u + 72u);
    EXPECT_EQ(GetLE32(file, 4), 17u);
    EXPECT_EQ(GetLE32(file, 8), 72u);

    // A second archive on the same services reopens the saved file to check the round trip of
    // name, length and data.
    PakArchive again(services);
    ASSERT_EQ(again.OpenPak(path), kResultOk);
    ASSERT_EQ(again.RecordCount(), 1u);
    EXPECT_EQ(EntryName(again.PakDir()[0]), "dir/new.txt");
    EXPECT_EQ(again.PakDir()[0].FileLen, 5);
    int32_t size = 0;
    EXPECT_EQ(again.ReadEntryData("dir/new.txt", size), B("hello"));
}

TEST_F(OpenFixture, CloseForgetsTheDirectory)
{
    const std::string path = dir / "c.pak";
    PakBuilder().Stored("a/b", "1").WriteTo(path);
    ASSERT_EQ(pak.OpenPak(path), kResultOk);
    pak.RebuildTree();
    pak.ClosePak();
    EXPECT_FALSE(pak.IsOpen());
    EXPECT_TRUE(pak.PakDir().empty());
    EXPECT_EQ(pak.DirTree().SubItems, nullptr);
    EXPECT_FALSE(pak.EntryExists("a/b"));
    // With no pak open, saving throws instead of writing.
    EXPECT_THROW(pak.SavePakDir(), PakError);
    EXPECT_EQ(ReadFile(path), PakBuilder().Stored("a/b", "1").Build()); // nothing written
}

namespace {

// The records ReadPakDirectory hands on, one 72-byte block each.
std::vector<Bytes> ReadRecords(PakArchive& Pak, const std::string& Path, int* Result = nullptr)
{
    std::vector<Bytes> records;
    // The callback may run several times, each with Count consecutive records; each record is
    // copied out, so the vector ends in directory order.
    const int r = Pak.ReadPakDirectory(Path, [&](const uint8_t* Records, size_t Count) {
        for (size_t i = 0; i < Count; ++i)
            records.emplace_back(Records + i * kEntrySize, Records + (i + 1) * kEntrySize);
    });
    if (Result)
        *Result = r;
    return records;
}

// Re-encodes the open pak's records with EncodeEntry so they can be compared byte for byte with
// the blocks ReadPakDirectory passed on.
std::vector<Bytes> EncodedDir(const PakArchive& Pak)
{
    std::vector<Bytes> records;
    for (const PakEntry& e : Pak.PakDir()) {
        Bytes b(kEntrySize);
        EncodeEntry(e, b.data());
        records.push_back(b);
    }
    return records;
}

} // namespace

TEST_F(OpenFixture, ReadingTheDirectoryAloneSeesWhatOpeningSeesAndKeepsNothing)
{
    // More records than one block of the reader, so they come in pieces.
    PakBuilder big;
    for (int i = 0; i < 2500; ++i)
        big.Stored("d" + std::to_string(i % 7) + "/e" + std::to_string(i), std::to_string(i));
    const std::string bigPath = dir / "big.pak";
    big.WriteTo(bigPath);
    const std::string open = dir / "open.pak";
    PakBuilder().Stored("a", "1").WriteTo(open);
    ASSERT_EQ(pak.OpenPak(open), kResultOk);

    // Cleared so that the check below sees only the line logged by the read.
    services.Log.clear();
    int result = -1;
    const std::vector<Bytes> records = ReadRecords(pak, bigPath, &result);
    EXPECT_EQ(result, kResultOk);
    // Exactly one log line: reading alone logs as opening does and nothing more.
    EXPECT_EQ(services.Log, std::vector<std::string>{"Loaded " + bigPath + " with 2500 entrys"});
    // The open pak is untouched.
    EXPECT_TRUE(pak.IsOpen());
    EXPECT_EQ(pak.PakFileName(), open);
    EXPECT_TRUE(pak.EntryExists("a"));
    EXPECT_FALSE(pak.EntryExists("d0/e0"));

    PakArchive other(services);
    ASSERT_EQ(other.OpenPak(bigPath), kResultOk);
    // The raw blocks must equal the re-encoded records of a real open of the same file.
    EXPECT_EQ(records, EncodedDir(other));

    // The same answers as opening for what is not a pak.
    ReadRecords(pak, dir / "missing.pak", &result);
    EXPECT_EQ(result, kResultMissing);
    PakBuilder().Stored("a", "1").WriteTo(dir / "kcap.pak", "KCAP");
    // A wrong Ident gives kResultRefused and hands on no records.
    EXPECT_TRUE(ReadRecords(pak, dir / "kcap.pak", &result).empty());
    EXPECT_EQ(result, kResultRefused);
    Bytes bad = PakBuilder().Stored("a", "1").Build();
    // A length of 360 bytes (five records) overruns the 85-byte file, so the read throws.
    PutLE32(bad, 8, 72 * 5);
    WriteFile(dir / "bad.pak", bad);
    // The open pak still holds its entry after the throw.
    EXPECT_THROW(ReadRecords(pak, dir / "bad.pak"), PakError);
    EXPECT_TRUE(pak.EntryExists("a"));
}

TEST_F(OpenFixture, ReadingTheDirectoryAloneFinishesOrUndoesAChangeCutShort)
{
    const std::string path = dir / "p.pak";
    // Data of 3000, 4000 and 1 bytes, so the delete of "a" has data to move.
    PakBuilder().Stored("a", Pattern(3000, 1)).Stored("b", Pattern(4000, 2)).Stored("c", "c").WriteTo(path);
    // A delete killed part-way leaves its journal beside the pak.
    {
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(path), kResultOk);
        // The fault plan stops the machine at the eighth recorded call of the delete, leaving the
        // pak and journal as they were then.
        faults::Plan plan;
        plan.At = 8;
        plan.Do = faults::Action::Stop;
        faults::Arm(plan);
        EXPECT_THROW(p.DeleteEntry("a"), faults::MachineStopped);
        faults::Disarm();
    }
    ASSERT_TRUE(FileExists(JournalPath(path)));

    // Reading the directory alone first finishes or undoes the cut change, logs it as the first
    // line and removes the journal.
    const std::vector<Bytes> records = ReadRecords(pak, path);
    ASSERT_FALSE(services.Log.empty());
    EXPECT_EQ(services.Log[0].rfind("Recovered " + path + ": the interrupted change was ", 0), 0u) << services.Log[0];
    EXPECT_FALSE(FileExists(JournalPath(path)));
    // A full open then agrees with the recovered read, and the untouched entries b and c are
    // present either way.
    ASSERT_EQ(pak.OpenPak(path), kResultOk);
    EXPECT_EQ(records, EncodedDir(pak));
    EXPECT_TRUE(pak.EntryExists("b") && pak.EntryExists("c"));
}
