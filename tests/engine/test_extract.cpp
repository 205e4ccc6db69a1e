// Reading entries, saving them to files, and extracting beside the pak.
#include "testutil.h"

#include <filesystem>
#include <sys/stat.h>
#include <random>

using namespace pakfiles;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder, fake services that record logs, questions and progress,
// and an archive bound to those services.
struct ExtractFixture : ::testing::Test {
    TempDir dir;
    FakeServices services;
    PakArchive pak{services};
    std::string pakPath;

    // Writes the built pak under the temporary folder at rel, opens it, rebuilds its tree and
    // clears the log, so checks see only lines from the calls under test. A rel with a folder in
    // it makes extraction targets land in that folder.
    void Open(const PakBuilder& b, const std::string& rel = "p.pak")
    {
        pakPath = dir / rel;
        b.WriteTo(pakPath);
        ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
        pak.RebuildTree();
        services.Log.clear();
    }

    // Names of the skipped entries, in the order the result holds them.
    static std::vector<std::string> SkippedNames(const ExtractResult& r)
    {
        std::vector<std::string> out;
        for (const SkippedEntry& s : r.Skipped)
            out.push_back(s.Name);
        return out;
    }

    // Every regular file below the temporary folder except the pak itself.
    std::vector<std::string> FilesWritten() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            if (e.is_regular_file() && e.path().string() != pakPath)
                out.push_back(e.path().string().substr(dir.Path().size() + 1));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A packed stream of several megabytes using every command, with the bytes
// it must unpack to, worked out command by command.
std::pair<Bytes, Bytes> BigStream()
{
    // A fixed seed makes the same stream on every run.
    std::mt19937 rng(7);
    Bytes in, out;
    while (out.size() < 3 * 1024 * 1024 + 17) {
        // Each round starts with a count byte n below 64 and n + 1 literal bytes, which the output
        // repeats as they are.
        uint8_t n = uint8_t(rng() % 64);
        in.push_back(n);
        for (int i = 0; i <= n; ++i) {
            uint8_t v = uint8_t(rng());
            in.push_back(v);
            out.push_back(v);
        }
        // For these four fixed bytes the output side appends 65 zero bytes and 65 bytes of 0x42.
        in.insert(in.end(), {0x7F, 0xBF, 0x42, 0xFE});
        out.insert(out.end(), 65, 0);
        out.insert(out.end(), 65, 0x42);
        uint8_t dist = uint8_t(rng() % 200); // 2..201 back, always within the output
        uint8_t len = uint8_t(192 + rng() % 62);
        in.push_back(len);
        in.push_back(dist);
        // A length byte of 192..253 copies len - 190 bytes, 2 to 63 of them, from dist + 2 back.
        // The copy goes one byte at a time, so it may reread bytes it has just written.
        for (int i = 0; i < len - 190; ++i)
            out.push_back(out[out.size() - (dist + 2)]);
    }
    // 0xFF ends the stream, as in the small streams of the other tests.
    in.push_back(0xFF);
    return {in, out};
}

} // namespace

TEST_F(ExtractFixture, ReadsStoredAndPackedEntries)
{
    int32_t pos = 0;
    PakBuilder b;
    // p.bin unpacks to seven bytes. 0x01 gives the two literals "ab". 0xC3 with distance 0x00
    // copies 195 - 190 = 5 bytes from 2 back, giving "ababa". 0xFF then ends the stream.
    b.Stored("s.txt", "stored bytes").Packed("p.bin", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, 7).Stored("empty", "");
    // Data writes raw bytes that have no record of their own and reports their position, so "zp"
    // can point at the first four of them.
    b.Data(B("zeroPacked"), &pos);
    b.Raw({"zp", pos, 4, 0, 0}); // stored with PackedLen 0, as other tools write
    // Empty entries whose position lies past the end: no byte to read.
    b.Raw({"empty far", 1 << 20, 0, 0, 0}).Raw({"empty packed far", 1 << 20, 0, 0, 1});
    Open(b);

    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {{"s.txt", B("stored bytes")}, {"p.bin", B("abababa")}, {"empty", {}}, {"zp", B("zero")},
                 {"empty far", {}}, {"empty packed far", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to a wrong value, so the check proves that ReadEntryData sets the size, even for
        // empty entries.
        int32_t size = -5;
        auto data = pak.ReadEntryData(c.name, size);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(*data, c.data);
        EXPECT_EQ(size, int32_t(c.data.size()));

        const std::string dest = dir / (std::string("out-") + c.name);
        EXPECT_EQ(pak.SaveEntryAs(c.name, dest), kResultOk);
        EXPECT_EQ(ReadFile(dest), c.data);
        EXPECT_TRUE(fs::exists(dest)); // also the empty one
    }

    int32_t size = 99;
    // Names are matched with case, so the upper-case name finds nothing.
    EXPECT_FALSE(pak.ReadEntryData("S.TXT", size).has_value());
    EXPECT_EQ(pak.SaveEntryAs("missing", dir / "none"), kResultMissing);
    // A missing entry creates no destination file.
    EXPECT_FALSE(fs::exists(dir / "none"));

    DiskFile f;
    int32_t fp = 0, fl = 0, pl = 0, cp = 0;
    // For a missing name OpenEntry returns true, sets the position and the two other outputs to -1
    // and leaves the file closed. For a found name it returns false with the file open.
    EXPECT_TRUE(pakfiles::PakArchiveInternals::OpenEntry(pak, f, "missing", fp, fl, pl, cp));
    EXPECT_EQ(fp, -1);
    EXPECT_EQ(pl, -1);
    EXPECT_EQ(cp, -1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(pakfiles::PakArchiveInternals::OpenEntry(pak, f, "p.bin", fp, fl, pl, cp));
    EXPECT_TRUE(f.IsOpen());
    // "s.txt" fills bytes 12..24, so "p.bin" starts at 24, with fl 7 and pl 6 as built, and cp 1.
    EXPECT_EQ(fp, 24);
    EXPECT_EQ(fl, 7);
    EXPECT_EQ(pl, 6);
    EXPECT_EQ(cp, 1);
}

TEST_F(ExtractFixture, LargeEntriesStreamToDisk)
{
    auto [stream, contents] = BigStream();
    Bytes stored(2 * 1024 * 1024 + 3);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = uint8_t(i * 7 + (i >> 9));
    // The same stream recorded one byte longer fails only at its very end,
    // after many buffers of output went to disk.
    Open(PakBuilder()
             .Packed("big/packed", stream, int32_t(contents.size()))
             .Stored("big/stored", stored)
             .Packed("big/damaged", stream, int32_t(contents.size() + 1)));

    EXPECT_EQ(pak.SaveEntryAs("big/packed", dir / "packed.out"), kResultOk);
    // The unpacked output spans many buffers, so this checks the streamed write byte for byte.
    EXPECT_EQ(ReadFile(dir / "packed.out"), contents);
    EXPECT_EQ(pak.SaveEntryAs("big/stored", dir / "stored.out"), kResultOk);
    EXPECT_EQ(ReadFile(dir / "stored.out"), stored);
    int32_t size = 0;
    EXPECT_EQ(pak.ReadEntryData("big/packed", size), contents);
    // The throw must also remove what was already written: FilesWritten lists no damaged.out.
    EXPECT_THROW(pak.SaveEntryAs("big/damaged", dir / "damaged.out"), PakError);
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"packed.out", "stored.out"}));
}

TEST_F(ExtractFixture, DamagedEntriesThrowAndLeaveNoPartialFile)
{
    PakBuilder b;
    // "short" unpacks two literals and then meets 0xFF, but claims five bytes.
    b.Packed("short", {0x01, 'a', 'b', 0xFF}, 5);
    // "before" has one byte of output when 0xC5 asks to copy from 0x07 + 2 = 9 bytes back.
    b.Packed("before", {0x00, 'a', 0xC5, 0x07, 0xFF}, 8);
    b.Packed("overflow", {0x7F, 0x7F, 0xFF}, 100);
    // "reads on" asks for 0x3F + 1 = 64 literals and finds only one.
    b.Packed("reads on", {0x3F, 'x'}, 64);
    int32_t pos = 0;
    b.Data(B("0123456789"), &pos);
    b.Raw({"past end", pos, 4000, 4000, 0});
    b.Raw({"packed past end", pos, 10, 4000, 1});
    b.Raw({"negative pos", -5, 3, 3, 0});
    b.Raw({"negative len", pos, -1, 3, 0});
    b.Raw({"negative packed", pos, 3, -3, 1});
    b.Raw({"negative packed, stored", pos, 3, -3, 0});
    // The FileLen of two thousand million bytes is to come from ten packed bytes.
    b.Raw({"cannot make that much", pos, 2000000000, 10, 1});
    Open(b);

    for (const char* name : {"short", "before", "overflow", "reads on", "past end", "packed past end",
                             "negative pos", "negative len", "negative packed", "negative packed, stored",
                             "cannot make that much"}) {
        SCOPED_TRACE(name);
        // Every message for these entries starts with this prefix. rfind at position 0 checks it
        // as a prefix.
        const std::string want = std::string("Corrupt entry ") + name + ": ";
        int32_t size = 0;
        try {
            pak.ReadEntryData(name, size);
            ADD_FAILURE() << "no error";
        } catch (const PakError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
        }

        // An existing destination survives a failed save untouched.
        const std::string dest = dir / "keep.txt";
        WriteFile(dest, "previous");
        try {
            pak.SaveEntryAs(name, dest);
            ADD_FAILURE() << "no error";
        } catch (const PakError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
        }
        // The earlier content survives, and FilesWritten shows that no temporary file is left
        // beside it.
        EXPECT_EQ(ReadFile(dest), B("previous"));
        EXPECT_EQ(FilesWritten(), std::vector<std::string>{"keep.txt"});

        // Extraction leaves the entry out with the same reason and writes
        // nothing either.
        services.OptOverwrite = false;
        services.Log.clear();
        // A single extraction reports the refusal in its result instead of throwing.
        const ExtractResult r = pak.ExtractEntry(name);
        EXPECT_EQ(r.Extracted, 0);
        ASSERT_EQ(SkippedNames(r), std::vector<std::string>{name});
        EXPECT_EQ(r.Skipped[0].Reason.rfind("the entry is corrupt: ", 0), 0u) << r.Skipped[0].Reason;
        EXPECT_TRUE(services.Logged(std::string("Refused to extract ") + name + ": " + r.Skipped[0].Reason));
        EXPECT_EQ(FilesWritten(), std::vector<std::string>{"keep.txt"});
    }
}

TEST_F(ExtractFixture, ACorruptEntryIsLeftOutAndTheRunGoesOn)
{
    services.OptOverwrite = false;
    PakBuilder b;
    b.Stored("good1", "1");
    b.Packed("bad", {0x01, 'a', 'b', 0xFF}, 5);  // ends before its length
    b.Raw({"d/outside", 1000, 10, 10, 0});        // data past the end of the file
    b.Stored("d/good2", "2");
    Open(b, "in/p.pak");
    for (bool byFolder : {false, true}) {
        SCOPED_TRACE(byFolder);
        bool cancelled = false;
        // Both a whole-pak run and a folder walk from the root must give the same result.
        const ExtractResult r = byFolder ? pak.ExtractDirectory("", cancelled) : pak.ExtractAllEntries(cancelled);
        EXPECT_EQ(r.Extracted, 2);
        // Corrupt entries are listed in directory order, each with the reason from reading its
        // data.
        EXPECT_EQ(SkippedNames(r), (std::vector<std::string>{"bad", "d/outside"}));
        EXPECT_EQ(r.Skipped[0].Reason,
                  "the entry is corrupt: the packed stream ends before the file length is reached");
        // Extraction lands beside the pak, under in/, with the entry's folders made below it.
        EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"in/d/good2", "in/good1"}));
        // Removed so the second pass writes both files afresh.
        fs::remove(dir / "in/good1");
        fs::remove(dir / "in/d/good2");
    }
}

// A pak of many bad records names the first hundred of each kind, in the
// log and in the result, and counts the rest in one line at the end of the
// run.
TEST_F(ExtractFixture, AKindOfRefusalIsNamedAHundredTimesAndTheRestCounted)
{
    PakBuilder b;
    for (int i = 0; i < 150; ++i) {
        // 150 names that lead outside, and at i = 0, 50 and 100 a name with a control byte, each
        // right after the outside name of the same i.
        b.Stored("../bad" + std::to_string(i), "x");
        if (i % 50 == 0)
            b.Stored("ctl\x01" + std::to_string(i), "x");
    }
    b.Stored("good", "g");
    Open(b, "in/p.pak");
    bool cancelled = false;
    const ExtractResult r = pak.ExtractAllEntries(cancelled);
    EXPECT_EQ(r.Extracted, 1);
    // 153 refusals: 100 outside names listed, 50 only counted, and the three control-byte names,
    // which stay under their own limit.
    EXPECT_EQ(r.SkippedCount(), 153);
    EXPECT_EQ(r.More(ExtractProblem::Outside), 50);
    EXPECT_EQ(r.More(ExtractProblem::ControlBytes), 0);
    ASSERT_EQ(r.Skipped.size(), 103u);
    // The order bad0, ctl0, bad1..bad50, ctl50, bad51..bad97 puts bad97 at index 99.
    EXPECT_EQ(r.Skipped[99].Name, "../bad97");  // two control-byte names came before it
    // bad100 is the 101st outside name and is only counted, so the last listed refusal is ctl100,
    // which comes after it.
    EXPECT_EQ(r.Skipped.back().Name, "ctl\x01" "100");

    std::vector<std::string> refused;
    for (const std::string& l : services.Log)
        if (l.starts_with("Refused to extract "))
            refused.push_back(l);
    ASSERT_EQ(refused.size(), 103u);
    EXPECT_EQ(refused[99], "Refused to extract ../bad97: the name leads outside the folder of the pak");
    // The count line is the last line of the run's log.
    EXPECT_EQ(services.Log.back(), "... and 50 more entries with the same problem");

    // Entries extracted one by one outside a run are each named.
    services.Log.clear();
    for (int i = 0; i < 120; ++i)
        pak.ExtractEntry("../bad" + std::to_string(i));
    // No limit applies outside a run: 120 calls give 120 lines.
    EXPECT_EQ(services.Log.size(), 120u);
    EXPECT_TRUE(services.Logged("Refused to extract ../bad119: the name leads outside the folder of the pak"));
}

TEST_F(ExtractFixture, ExtractEntryMakesFoldersAndAsksBeforeOverwriting)
{
    Open(PakBuilder().Stored("top.txt", "top").Stored("a/b/c/deep.wal", "deep").Stored("a/b/c/two.wal", "two"));

    pak.ExtractEntry("top.txt");
    // The pak's own folder already exists, so only the file line is logged.
    EXPECT_EQ(services.Log, std::vector<std::string>{"Extracting file to " + dir / "top.txt"});
    EXPECT_EQ(ReadFile(dir / "top.txt"), B("top"));

    services.Log.clear();
    pak.ExtractEntry("a/b/c/deep.wal");
    // Only the deepest folder is logged, though a and a/b must be made for the file to land there.
    EXPECT_EQ(services.Log, (std::vector<std::string>{"Making directory " + dir / "a/b/c",
                                                      "Extracting file to " + dir / "a/b/c/deep.wal"}));
    EXPECT_EQ(ReadFile(dir / "a/b/c/deep.wal"), B("deep"));

    // Existing file: No keeps it and logs nothing; Yes replaces it.
    WriteFile(dir / "top.txt", "mine");
    services.Log.clear();
    services.Answers = {false};
    pak.ExtractEntry("top.txt");
    // The question names the full target path.
    EXPECT_EQ(services.Questions, std::vector<std::string>{dir / "top.txt" + " already exists. Overwrite?"});
    EXPECT_TRUE(services.Log.empty());
    EXPECT_EQ(ReadFile(dir / "top.txt"), B("mine"));
    services.Answers = {true};
    pak.ExtractEntry("top.txt");
    EXPECT_EQ(ReadFile(dir / "top.txt"), B("top"));

    // Option off: replaced without a question.
    WriteFile(dir / "top.txt", "mine");
    services.Questions.clear();
    services.OptOverwrite = false;
    pak.ExtractEntry("top.txt");
    EXPECT_TRUE(services.Questions.empty());
    EXPECT_EQ(ReadFile(dir / "top.txt"), B("top"));
}

TEST_F(ExtractFixture, NamesThatLeaveThePakFolderAreRefused)
{
    PakBuilder b;
    // Parent steps, absolute paths with either slash, and a drive prefix all count as leading
    // outside.
    const char* outside[] = {"../escape", "a/../../escape", "a\\..\\..\\escape", "/abs/escape",
                             "\\abs", "c:escape", "..", "a/.."};
    // Names that end in a folder step leave no file name to write.
    const char* noFile[] = {"dir/", "dir\\", "dir/."};
    for (const char* n : outside)
        b.Stored(n, "x");
    for (const char* n : noFile)
        b.Stored(n, "x");
    // A backslash splits folders as a slash does, and "." steps are dropped, so these two land at
    // a/b and ok/fine.
    b.Stored("a\\b", "backslash").Stored("ok/./fine", "fine");
    Open(b, "inner/p.pak");

    bool cancelled = false;
    const ExtractResult r = pak.ExtractAllEntries(cancelled);
    EXPECT_EQ(r.Extracted, 2);
    std::vector<std::string> refused(std::begin(outside), std::end(outside));
    refused.insert(refused.end(), std::begin(noFile), std::end(noFile));
    // Refusals follow directory order: the outside names first, since they were stored first.
    EXPECT_EQ(SkippedNames(r), refused);
    EXPECT_EQ(r.Skipped.front().Reason, "the name leads outside the folder of the pak");
    for (const char* n : outside)
        EXPECT_TRUE(services.Logged(std::string("Refused to extract ") + n +
                                    ": the name leads outside the folder of the pak"))
            << n;
    for (const char* n : noFile)
        EXPECT_TRUE(services.Logged(std::string("Refused to extract ") + n + ": the name names no file")) << n;
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"inner/a/b", "inner/ok/fine"}));
    EXPECT_EQ(ReadFile(dir / "inner/a/b"), B("backslash"));
    // ExtractTarget gives no path for a refused name.
    EXPECT_FALSE(pak.ExtractTarget("../escape").has_value());
    EXPECT_FALSE(cancelled);
}

TEST(ExtractTarget, FolderOfThePakOrTheExtractionRoot)
{
    FakeServices services;
    PakArchive pak(services);
    struct Case {
        std::string pakFile, root, name, target;
    } cases[] = {
        {"/games/base/p.pak", "", "maps/e1m1.bsp", "/games/base/maps/e1m1.bsp"},
        {"/x.pak", "", "name", "/name"},
        {"x.pak", "", "name", "./name"},
        {"rel/x.pak", "", "a\\b", "rel/a/b"},
        {"/games/p.pak", "/out", "a/b", "/out/a/b"},
        {"/games/p.pak", "/out/", "a", "/out/a"},
    };
    for (const Case& c : cases) {
        // Sets the pak file name directly, so no pak has to be opened. An empty root means the
        // pak's folder, which is "." for a bare file name. A root that is set replaces that
        // folder, and its trailing slash is not doubled.
        pakfiles::PakArchiveInternals::SetPakFileName(pak, c.pakFile);
        pak.SetExtractRoot(c.root);
        EXPECT_EQ(pak.ExtractTarget(c.name), c.target) << c.pakFile << " " << c.name;
    }
}

TEST_F(ExtractFixture, ExtractAllReportsProgressAndStopsOnEsc)
{
    Open(PakBuilder().Stored("one", "1").Stored("d/two", "2").Stored("three", "3"));

    services.Answers = {false}; // skips only the one entry it answers
    WriteFile(dir / "one", "old");
    // Preset to true to show that the call clears it.
    bool cancelled = true;
    const ExtractResult r = pak.ExtractAllEntries(cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(r.Extracted, 2);
    // A declined question is counted in Declined, not in Skipped.
    EXPECT_EQ(r.Declined, 1);
    EXPECT_TRUE(r.Skipped.empty());
    EXPECT_EQ(ReadFile(dir / "one"), B("old"));
    EXPECT_EQ(ReadFile(dir / "d/two"), B("2"));
    EXPECT_EQ(ReadFile(dir / "three"), B("3"));
    // One progress call after each entry, counting up to the three entries.
    EXPECT_EQ(services.ProgressCalls, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
    // Esc is polled once per entry.
    EXPECT_EQ(services.EscPolls, 3);

    // Esc already down: the first entry is still extracted, then the loop stops.
    fs::remove_all(dir / "d");
    fs::remove(dir / "one");
    fs::remove(dir / "three");
    services.EscAlways = true;
    pak.ExtractAllEntries(cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(FilesWritten(), std::vector<std::string>{"one"});
}

TEST_F(ExtractFixture, ExtractDirectoryWalksFoldersDepthFirst)
{
    Open(PakBuilder()
             .Stored("readme.txt", "r")
             .Stored("maps/e1m1.bsp", "1")
             .Stored("pics/a.wal", "a")
             .Stored("maps/sub/x.bsp", "x")
             .Stored("maps/e1m2.bsp", "2"));

    bool cancelled = false;
    // Only entries under maps/, sub-folders included, are extracted. pics/ and readme.txt stay
    // out.
    pak.ExtractDirectory("maps/", cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"maps/e1m1.bsp", "maps/e1m2.bsp", "maps/sub/x.bsp"}));
    EXPECT_EQ(services.Log.front(), "Extracting directory maps/");
    EXPECT_TRUE(services.Logged("Extracting directory maps/sub/"));
    // Progress counts only the three entries of the folder.
    EXPECT_EQ(services.ProgressCalls, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));

    // The empty path is the whole pak; Esc held down stops after the first
    // entry reached depth first, and the flag tells the caller.
    fs::remove_all(dir / "maps");
    services.EscAlways = true;
    // The walk reaches the top-level readme.txt before any entry in a folder.
    pak.ExtractDirectory("", cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(FilesWritten(), std::vector<std::string>{"readme.txt"});

    // Esc inside a sub-folder stops the folders above it too.
    fs::remove(dir / "readme.txt");
    cancelled = false;
    services.EscAlways = false;
    // The third poll answers Esc: e1m1.bsp and sub/x.bsp are written, e1m2.bsp is not.
    services.EscScript = {false, false, true};
    pak.ExtractDirectory("maps/", cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"maps/e1m1.bsp", "maps/sub/x.bsp"}));

    // A path that names no folder extracts nothing.
    fs::remove_all(dir / "maps");
    cancelled = false;
    pak.ExtractDirectory("nope/", cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(FilesWritten().empty());
}

TEST_F(ExtractFixture, ExtractDirectorySkipsAFolderHiddenByASameNamedFile)
{
    // The folder's path finds the file "maps" first, as the file list does.
    // Every entry so left out is in the result.
    Open(PakBuilder()
             .Stored("top/maps", "file")
             .Stored("top/maps/x", "x")
             .Stored("top/maps/deeper/y", "y")
             .Stored("top/after", "a"));
    bool cancelled = false;
    ExtractResult r = pak.ExtractDirectory("", cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"top/after", "top/maps"}));
    EXPECT_TRUE(services.Logged("Extracting directory top/maps/"));
    // top/maps is a file, so the folder of the same name is not walked. Progress ends at the two
    // files that were written.
    EXPECT_TRUE(services.Logged("Error: Empty dir"));
    EXPECT_EQ(services.ProgressCalls.back(), (std::pair<int64_t, int64_t>{2, 2}));
    EXPECT_EQ(r.Extracted, 2);
    // Both entries below the hidden folder are reported, with the hiding folder as the reason.
    EXPECT_EQ(SkippedNames(r), (std::vector<std::string>{"top/maps/x", "top/maps/deeper/y"}));
    EXPECT_EQ(r.Skipped[0].Reason, "its folder top/maps/ is hidden by a file of the same name");

    // Asked for by its own path (or one below it), the folder is not found
    // either, and its entries are named just the same.
    for (const char* path : {"top/maps/", "top/maps/deeper/"}) {
        services.Log.clear();
        r = pak.ExtractDirectory(path, cancelled);
        EXPECT_TRUE(services.Logged("Error: Empty dir")) << path;
        EXPECT_EQ(r.Extracted, 0) << path;
        EXPECT_EQ(r.Skipped.back().Name, "top/maps/deeper/y") << path;
        EXPECT_EQ(r.Skipped.back().Reason, "its folder top/maps/ is hidden by a file of the same name") << path;
    }
}

TEST_F(ExtractFixture, AnEntryNamedLikeThePakNeverReplacesIt)
{
    services.OptOverwrite = false; // no question would stop it
    Open(PakBuilder().Stored("p.pak", "not a pak").Stored("other.txt", "other"));
    const Bytes before = ReadFile(pakPath);

    bool cancelled = false;
    // An entry named "p.pak" in the pak's own folder would target the pak itself. It is refused
    // while other.txt is still written.
    pak.ExtractAllEntries(cancelled);
    EXPECT_EQ(ReadFile(pakPath), before);
    EXPECT_TRUE(services.Logged("Refused to extract p.pak: it would overwrite the pak file itself"));
    EXPECT_EQ(ReadFile(dir / "other.txt"), B("other"));
}

namespace {

mode_t ModeOf(const std::string& path)
{
    // lstat describes a link itself, not its target, so a link that was replaced shows as a
    // regular file.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

} // namespace

TEST_F(ExtractFixture, ReplacingAFileTouchesNothingElse)
{
    services.OptOverwrite = false;
    // a.vnxpart lies beside "a" to show that replacing "a" leaves its neighbour alone. On disk,
    // "a" starts as a link to outside/victim.
    Open(PakBuilder().Stored("a.vnxpart", "neighbour").Stored("a", "new").Stored("ro.txt", "ro").Stored("x.sh", "x"),
         "in/p.pak");
    WriteFile(dir / "outside/victim", "victim");
    WriteFile(dir / "in/ro.txt", "old");
    WriteFile(dir / "in/x.sh", "old");
    // A read-only file and a file with execute bits must keep their modes when they are replaced.
    fs::permissions(dir / "in/ro.txt", fs::perms(0440));
    fs::permissions(dir / "in/x.sh", fs::perms(0750));
    fs::create_symlink("../outside/victim", dir / "in/a");

    // Twice: the second run replaces every file the first one wrote.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        bool cancelled = false;
        pak.ExtractAllEntries(cancelled);
        EXPECT_EQ(ReadFile(dir / "in/a.vnxpart"), B("neighbour"));
        EXPECT_EQ(ReadFile(dir / "in/a"), B("new"));
        // The link's target keeps its content below, so the write replaced the link instead of
        // going through it.
        EXPECT_TRUE(S_ISREG(ModeOf(dir / "in/a"))); // the link itself was replaced
        EXPECT_EQ(ReadFile(dir / "outside/victim"), B("victim"));
        EXPECT_EQ(ReadFile(dir / "in/ro.txt"), B("ro"));
        EXPECT_EQ(ModeOf(dir / "in/ro.txt") & 07777, 0440u);
        EXPECT_EQ(ModeOf(dir / "in/x.sh") & 07777, 0750u);
        EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"in/a", "in/a.vnxpart", "in/ro.txt", "in/x.sh",
                                                            "outside/victim"}));
    }

    // A destination that cannot be replaced (a folder) fails and leaves
    // nothing behind.
    fs::create_directories(dir / "in/folder");
    // A folder at the destination makes the save throw. The folder stays, and no sixth file
    // appears.
    EXPECT_THROW(pak.SaveEntryAs("a", dir / "in/folder"), PakError);
    EXPECT_TRUE(fs::is_directory(dir / "in/folder"));
    EXPECT_EQ(FilesWritten().size(), 5u);
}

TEST_F(ExtractFixture, ALinkOnTheWayRefusesTheEntryAndTheRunGoesOn)
{
    services.OptOverwrite = false;
    Open(PakBuilder()
             .Stored("maps/x.bsp", "new x")
             .Stored("maps/new.bsp", "new")
             .Stored("a/b/c/deep.txt", "deep")
             .Stored("other.txt", "other"),
         "in/p.pak");
    WriteFile(dir / "outside/x.bsp", "keep");
    // in/maps links straight to outside, and in/a/b links there from one level deeper, so entries
    // under either would be written outside in/.
    fs::create_symlink("../outside", dir / "in/maps");
    fs::create_directories(dir / "in/a");
    fs::create_symlink("../../outside", dir / "in/a/b");

    for (bool byFolder : {false, true}) {
        SCOPED_TRACE(byFolder);
        services.Log.clear();
        bool cancelled = false;
        const ExtractResult r = byFolder ? pak.ExtractDirectory("", cancelled) : pak.ExtractAllEntries(cancelled);
        // Only other.txt is written. The three entries that pass through a link are all skipped.
        EXPECT_EQ(r.Extracted, 1);
        std::vector<std::string> skipped = SkippedNames(r);
        // Sorted, since the two ways may reach the skipped entries in different orders.
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, (std::vector<std::string>{"a/b/c/deep.txt", "maps/new.bsp", "maps/x.bsp"}));
        EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"in/other.txt", "outside/x.bsp"}));
        EXPECT_EQ(ReadFile(dir / "outside/x.bsp"), B("keep"));
        EXPECT_TRUE(services.Logged("Refused to extract maps/x.bsp: " + dir / "in/maps" + " is a symbolic link"));
        EXPECT_TRUE(services.Logged("Refused to extract a/b/c/deep.txt: " + dir / "in/a/b" +
                                    " is a symbolic link"));
        // Removed so the folder pass writes it again.
        fs::remove(dir / "in/other.txt");
    }
}

TEST_F(ExtractFixture, AFileAndAFolderOfOneNameClash)
{
    services.OptOverwrite = false;
    struct Case {
        std::vector<const char*> names;  // in directory order
        std::string skipped, reason;
        std::vector<std::string> written;
    } cases[] = {
        {{"a", "a/b", "c"}, "a/b", "a is not a folder", {"a", "c"}},
        {{"a/b", "a", "c"}, "a", "a is a folder", {"a/b", "c"}},
        {{"d/s", "d/s/y/z", "e"}, "d/s/y/z", "d/s is not a folder", {"d/s", "e"}},
    };
    // Whichever of a file and a folder of one name comes first in the directory wins. The later
    // entry is refused, with the clashing path in the reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skipped);
        PakBuilder b;
        for (const char* n : c.names)
            b.Stored(n, n);
        Open(b, "in/p.pak");
        bool cancelled = false;
        const ExtractResult r = pak.ExtractAllEntries(cancelled);
        EXPECT_EQ(SkippedNames(r), std::vector<std::string>{c.skipped});
        EXPECT_EQ(r.Extracted, 2);
        std::vector<std::string> want;
        for (const auto& w : c.written)
            want.push_back("in/" + w);
        EXPECT_EQ(FilesWritten(), want);
        EXPECT_TRUE(services.Logged("Refused to extract " + c.skipped + ": " + dir / "in/" + c.reason)) << c.reason;
        // Clears in/, except the pak, before the next case.
        for (const auto& e : fs::directory_iterator(dir / "in"))
            if (e.path().filename() != "p.pak")
                fs::remove_all(e.path());
    }
}

TEST_F(ExtractFixture, EntriesLeadingToOneFileAreWrittenOncePerRun)
{
    services.OptOverwrite = false;
    struct Case {
        const char* first;
        const char* second;
        const char* file;  // where both land
    } cases[] = {{"f", "./f", "f"}, {"g//h", "g/h", "g/h"}, {"d\\e", "d/e", "d/e"}};
    // Each pair leads to one target: "./f" drops the dot step, "g//h" the empty step, and "d\e"
    // uses a backslash.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        Open(PakBuilder().Stored(c.first, "first").Stored(c.second, "second").Stored("other", "o"), "in/p.pak");
        const std::string reason = std::string("it extracts to the same file as ") + c.first;
        // Three ways: a whole-pak run, a folder run from the root, and several ExtractEntry calls
        // inside one ExtractRun scope.
        for (int how = 0; how < 3; ++how) {
            bool cancelled = false;
            ExtractResult r;
            if (how == 0) {
                r = pak.ExtractAllEntries(cancelled);
            } else if (how == 1) {
                r = pak.ExtractDirectory("", cancelled);
            } else {
                // Several selections of one command, the same entry among them twice.
                PakArchive::ExtractRun run(pak);
                // Within the scope of run, an entry of another name with c.first's target is
                // refused, but repeating c.first itself is not, which makes three extracted in
                // all.
                r.Add(pak.ExtractEntry(c.first));
                r.Add(pak.ExtractEntry(c.first));
                r.Add(pak.ExtractEntry(c.second));
                r.Add(pak.ExtractEntry("other"));
            }
            EXPECT_EQ(SkippedNames(r), std::vector<std::string>{c.second}) << how;
            EXPECT_EQ(r.Extracted, how == 2 ? 3 : 2) << how;
            ASSERT_FALSE(r.Skipped.empty());
            EXPECT_EQ(r.Skipped[0].Reason, reason);
            EXPECT_TRUE(services.Logged(std::string("Refused to extract ") + c.second + ": " + reason));
            // In every way the file keeps the first entry's bytes.
            EXPECT_EQ(ReadFile(dir / "in" + "/" + c.file), B("first")) << how;
        }
        // Outside a run, each extraction stands alone and replaces the file.
        EXPECT_EQ(pak.ExtractEntry(c.second).Extracted, 1);
        EXPECT_EQ(ReadFile(dir / "in" + "/" + c.file), B("second"));
        for (const auto& e : fs::directory_iterator(dir / "in"))
            if (e.path().filename() != "p.pak")
                fs::remove_all(e.path());
    }
}

TEST_F(ExtractFixture, NamesWithControlBytesAreRefused)
{
    // Tab, newline, escape, DEL and a 0x01 byte in a folder part each count as control bytes.
    const std::string names[] = {"tab\there", "new\nline", "esc\x1b[31m",
                                 "del\x7f", "dir\x01/f"};
    PakBuilder b;
    for (const std::string& n : names)
        b.Stored(n, "x");
    // Bytes of 0x80 and above are not control bytes, so this name is written.
    b.Stored("fine \x80\xff", "fine");
    Open(b);
    bool cancelled = false;
    const ExtractResult r = pak.ExtractAllEntries(cancelled);
    EXPECT_EQ(r.Extracted, 1);
    EXPECT_EQ(SkippedNames(r), std::vector<std::string>(std::begin(names), std::end(names)));
    for (const std::string& n : names)
        EXPECT_TRUE(services.Logged("Refused to extract " + n + ": the name holds control bytes"));
    EXPECT_EQ(FilesWritten(), std::vector<std::string>{"fine \x80\xff"});
}
