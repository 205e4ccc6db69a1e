// Adding disk files, replacing stored entries, and importing a disk folder
// tree.
#include "testutil.h"

#include <csignal>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pakfiles;
using namespace testutil;

namespace {

// Makes writes past Limit bytes fail as on a full disk, for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t Limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal is ignored before the limit is lowered. Its default action ends the process,
        // but while it is ignored a write past the limit fails with an error instead, which the
        // code under test must handle as a full disk.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise
        // the soft limit back to its old value.
        rlimit r = old_;
        r.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Puts back the limit first and the handler second, the reverse of the constructor, so the
    // signal is never restored to its default while the low limit still holds.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    // The limits found at construction. The destructor restores them whole.
    rlimit old_{};
    // The SIGXFSZ handler that was in place before construction. The destructor puts it back.
    void (*oldHandler_)(int) = nullptr;
};

// PakFixture supplies pak, services, dir and pakPath. Disk writes a source file under the
// temporary folder and returns its full path, ready to pass to the add calls.
struct AddFixture : PakFixture {
    std::string Disk(const std::string& rel, const Bytes& data)
    {
        std::string p = dir / rel;
        WriteFile(p, data);
        return p;
    }
};

using Contents = std::vector<std::pair<std::string, Bytes>>;

// Removes a file just as a folder walk announces it, which ends the walk.
struct Vanishing : FakeServices {
    // The full path of the file to delete when its announcement is logged.
    std::string victim;
    void LogMessage(const std::string& line) override
    {
        FakeServices::LogMessage(line);
        // rfind at position 0 is a prefix test. The trailing space stops a sibling such as "b2"
        // from matching "b". The file is unlinked after the walk has listed it, so opening it
        // fails and the walk ends.
        if (line.rfind("Adding file " + victim + " ", 0) == 0)
            ::unlink(victim.c_str());
    }
};

} // namespace

// ---------------------------------------------------------------------------
// New entries

TEST_F(AddFixture, NewFilesGoWhereTheDirectoryWasAndSaveWritesItBehindThem)
{
    // A new pak is a 12-byte header only, so the first data go at offset 12, where the empty
    // directory stood.
    pak.CreatePak(pakPath);
    const Bytes ten = Pattern(10), twenty = Pattern(20, 9);
    const std::string a = Disk("in/ten.bin", ten), b = Disk("in/twenty.bin", twenty);
    pak.AddFileToPak(a, "x/ten.bin");
    pak.AddFileToPak(b, "twenty.bin");
    EXPECT_TRUE(services.Logged("Adding " + a + " in pack as x/ten.bin"));
    EXPECT_TRUE(services.Logged("Adding " + b + " in pack as twenty.bin"));
    pak.SavePakDir();

    // 186 = 12 header + 10 + 20 data + 2 records of 72 bytes. The directory offset is 12 + 10 + 20
    // = 42.
    EXPECT_EQ(ReadFile(pakPath).size(), 186u);
    EXPECT_EQ(pak.Header().DirOffset, 42);
    ASSERT_EQ(pak.RecordCount(), 2u);
    EXPECT_EQ(pak.PakDir()[0].FilePos, 12);
    EXPECT_EQ(pak.PakDir()[1].FilePos, 22);
    // Byte for byte what the format says, contents stored plainly.
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("x/ten.bin", ten).Stored("twenty.bin", twenty).Build());
}

// An empty file takes no bytes, so its FilePos is the directory offset at that moment (12). The
// next file's data start at that same position.
TEST_F(AddFixture, EmptyFileGetsTheDirectoryOffsetAndTheNextFileSharesIt)
{
    pak.CreatePak(pakPath);
    pak.AddFileToPak(Disk("empty", {}), "empty");
    pak.AddFileToPak(Disk("one", B("1")), "one");
    ASSERT_EQ(pak.RecordCount(), 2u);
    EXPECT_EQ(pak.PakDir()[0].FilePos, 12);
    EXPECT_EQ(pak.PakDir()[0].FileLen, 0);
    EXPECT_EQ(pak.PakDir()[0].PackedLen, 0);
    EXPECT_EQ(pak.PakDir()[1].FilePos, 12);
    // No SavePakDir has run yet, but the header already points past the one stored byte: 12 + 1 =
    // 13.
    EXPECT_EQ(pak.Header().DirOffset, 13);
}

// Record bytes 56 on hold FilePos (see the sparse pak below), so a name of 56 bytes or more cannot
// be written. 55 is the longest name accepted.
TEST_F(AddFixture, NewNamesOfFiftySixBytesOrMoreAreRefusedWithoutChange)
{
    OpenBuilt(PakBuilder().Stored("keep", "k"));
    const Bytes before = ReadFile(pakPath);
    const std::string file = Disk("f", B("data"));
    // Each refusal gives exactly one error box. The list is cleared each round, so the count stays
    // at one per name.
    for (size_t len : {56u, 57u, 200u}) {
        const std::string name(len, 'n');
        pak.AddFileToPak(file, name);
        ASSERT_EQ(services.Errors.size(), 1u);
        EXPECT_EQ(services.Errors[0], "Filename to long " + name);
        services.Errors.clear();
    }
    // No "Adding" line appears, so the refusal comes before anything is announced or written.
    EXPECT_TRUE(services.Log.empty());
    EXPECT_EQ(pak.RecordCount(), 1u);
    EXPECT_EQ(ReadFile(pakPath), before);

    const std::string ok(55, 'n');
    pak.AddFileToPak(file, ok);
    pak.SavePakDir();
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("keep", "k").Stored(ok, "data").Build());
}

// With the update option on, the answer decides whether the entry is updated. With the option off,
// the update goes ahead and no question is asked.
TEST_F(AddFixture, AnExistingNameIsUpdatedAfterTheQuestionOrWithoutOne)
{
    struct Case {
        bool option, answer;
        bool updated;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " answer " << c.answer);
        // Fresh services for each case, so questions, answers and log lines from the previous case
        // are not counted.
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", "old").Stored("b", "bb"));
        const Bytes before = ReadFile(pakPath);
        services.OptUpdate = c.option;
        services.Answers = {c.answer};
        const std::string file = Disk("new", B("newer"));
        pak.AddFileToPak(file, "a");

        // A question is asked only when the option is on.
        EXPECT_EQ(services.Questions.size(), c.option ? 1u : 0u);
        if (c.option) {
            EXPECT_EQ(services.Questions[0], "a is already part of the pak file. Do you want to uptdate it?");
        }
        if (c.updated) {
            EXPECT_TRUE(services.Logged("Updating a from " + file));
            // Like an addition, the update is part of the batch that
            // SavePakDir ends.
            pak.SavePakDir();
            EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("a", "newer").Stored("b", "bb").Build());
        } else {
            EXPECT_TRUE(services.Log.empty());
            EXPECT_EQ(ReadFile(pakPath), before);
        }
    }
}

TEST_F(AddFixture, BatchBrokenByAFailingFileLeavesTheEarlierEntriesReadable)
{
    // Three ways a file fails: it is gone, it is a folder, or it gives fewer
    // bytes than its size promised.
    std::vector<std::string> failing = {dir / "gone.bin", dir.Path()};
    // The short-read case needs a file whose stat size is larger than what a read returns. It is
    // added only when this kernel file behaves that way, so on some machines only two cases run.
    struct stat st;
    if (::stat("/sys/kernel/profiling", &st) == 0 && st.st_size > 16 &&
        ReadFile("/sys/kernel/profiling").size() < size_t(st.st_size))
        failing.push_back("/sys/kernel/profiling");
    for (const std::string& bad : failing) {
        SCOPED_TRACE(bad);
        OpenBuilt(PakBuilder().Stored("old", Pattern(300)));
        const std::string first = Disk("first", Pattern(50, 3));
        pak.AddFileToPak(first, "first");
        // The failing file throws. What was added before it must already be on disk with a
        // directory that describes it.
        EXPECT_THROW(pak.AddFileToPak(bad, "bad"), PakError);

        EXPECT_FALSE(pak.EntryExists("bad"));
        EXPECT_EQ(pak.RecordCount(), 2u);
        // On disk exactly what saving before the failing file would have made.
        EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("old", Pattern(300)).Stored("first", Pattern(50, 3)).Build());

        // The batch may go on and be saved as usual.
        pak.AddFileToPak(Disk("last", B("L")), "last");
        // After the throw the same PakArchive takes further files, and saving ends the batch as
        // usual.
        pak.SavePakDir();
        EXPECT_EQ(Reopened(), (Contents{{"old", Pattern(300)}, {"first", Pattern(50, 3)}, {"last", B("L")}}));
    }
}

TEST_F(AddFixture, BatchBrokenByAFullDiskLeavesTheEarlierEntriesReadable)
{
    OpenBuilt(PakBuilder().Stored("old", Pattern(100)));
    const std::string first = Disk("first", Pattern(1000, 5));
    const std::string big = Disk("big", Pattern(300000, 6));
    pak.AddFileToPak(first, "first");
    {
        // The old entry and "first" fit under 200000 bytes, but the 300000-byte file cannot. The
        // block lifts the limit right after the failing add.
        FileSizeLimit limit(200000);
        EXPECT_THROW(pak.AddFileToPak(big, "big"), PakError);
    }
    EXPECT_EQ(pak.RecordCount(), 2u);
    EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("old", Pattern(100)).Stored("first", Pattern(1000, 5)).Build());
}

TEST_F(AddFixture, AFileThatVanishesDuringATreeImportEndsItWithThePakConsistent)
{
    // A separate archive runs on the vanishing services. Reopened still reads the same pakPath.
    Vanishing vs;
    PakArchive p(vs);
    const std::string root = dir / "tree";
    WriteFile(root + "/a", B("A"));
    WriteFile(root + "/b", B("B"));
    WriteFile(root + "/c", B("C"));
    vs.victim = root + "/b";
    p.CreatePak(pakPath);
    EXPECT_THROW(p.AddDirTree(root, "t/"), PakError);
    // The walk goes in name order a, b, c. The throw at b means c is never announced.
    EXPECT_FALSE(vs.Logged("Adding file " + root + "/c as t/c"));
    EXPECT_EQ(Reopened(), (Contents{{"t/a", B("A")}}));
}

TEST_F(AddFixture, ABatchKeepsWhatAWalkDidBeforeAFileErrorEndedIt)
{
    Vanishing vs;
    PakArchive p(vs);
    const std::string root = dir / "tree";
    WriteFile(root + "/.h", B("h"));
    WriteFile(root + "/a", B("A"));
    WriteFile(root + "/b", B("B"));
    vs.victim = root + "/b";
    p.CreatePak(pakPath);

    // The batch's Result outlives the throw, so what it counted before the error can still be
    // read.
    PakArchive::AddBatch batch(p);
    batch.AddFile(Disk("single", B("S")), "single");
    batch.AddFile(pakPath, "itself");
    EXPECT_THROW(batch.AddTree(root, "t/"), PakError);
    // "single" is done first. pakPath is skipped as the pak itself. In the tree, ".h" is skipped
    // as hidden, "a" is done, and "b" throws.
    EXPECT_EQ(batch.Result().Done, 2); // "single" and "t/a"
    EXPECT_EQ(batch.Result().Skipped,
              (std::vector<SkippedItem>{{pakPath, SkipReason::PakItself}, {root + "/.h", SkipReason::Hidden}}));
}

TEST_F(AddFixture, ChangesThatWouldPassTwoGigabytesAreRefusedBeforeAnythingIsWritten)
{
    // A sparse pak whose directory lies just below the limit.
    const int32_t dirOffset = 0x7FFFFF00;
    // Header: "PACK", the directory offset at byte 4, and a directory length of 72 at byte 8 (one
    // record).
    Bytes head(12);
    std::copy_n("PACK", 4, head.begin());
    PutLE32(head, 4, uint32_t(dirOffset));
    PutLE32(head, 8, 72);
    // Record: name "e", FilePos 12 at byte 56, FileLen 4 at byte 60, PackedLen 4 at byte 64.
    Bytes rec(72, 0);
    std::copy_n("e", 1, rec.begin());
    PutLE32(rec, 56, 12);
    PutLE32(rec, 60, 4);
    PutLE32(rec, 64, 4);
    {
        // Only the header is written whole. Writing the record far out leaves a hole, so the file
        // is sparse. The block closes the DiskFile before OpenPak reads it.
        WriteFile(pakPath, head);
        DiskFile f(pakPath, DiskFile::Mode::ReadWrite);
        f.WriteAt(12, "data", 4);
        f.WriteAt(dirOffset, rec.data(), rec.size());
    }
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    const int64_t sizeBefore = int64_t(dirOffset) + 72;
    const std::string file = Disk("f", Pattern(200));
    const std::string expectedBox =
        "Cannot store " + file + ": the pak file would grow beyond 2147483647 bytes";

    pak.AddFileToPak(file, "new");
    // Exactly one box, and the directory offset has not moved.
    EXPECT_EQ(services.Errors, std::vector<std::string>{expectedBox});
    EXPECT_EQ(pak.RecordCount(), 1u);
    EXPECT_EQ(pak.Header().DirOffset, dirOffset);

    services.Errors.clear();
    // Updating "e" with 200 bytes grows the data by 196. The directory would end at 2147483588 +
    // 72 = 2147483660, past the limit, so the update is refused the same way.
    EXPECT_EQ(pak.UpdateEntry("e", file), kResultRefused);
    EXPECT_EQ(services.Errors, std::vector<std::string>{expectedBox});
    EXPECT_EQ(pak.PakDir()[0].FileLen, 4);

    // The size and the record bytes at dirOffset are unchanged: neither refusal wrote anything.
    DiskFile f(pakPath, DiskFile::Mode::Read);
    EXPECT_EQ(f.Size(), sizeBefore);
    Bytes tail(72);
    f.ReadExactAt(dirOffset, tail.data(), 72);
    EXPECT_EQ(tail, rec);

    // Within the limit the same pak still takes a small file.
    const std::string small = Disk("s", Pattern(100));
    // 100 bytes put the directory at 2147483492, which ends at 2147483636 with two records, within
    // the limit.
    pak.AddFileToPak(small, "small");
    EXPECT_EQ(pak.Header().DirOffset, dirOffset + 100);
}

// Sixteen bytes without the "PACK" header do not open as a pak.
TEST_F(AddFixture, NothingIsWrittenToAFileThatDidNotOpenAsAPak)
{
    WriteFile(pakPath, B("JUNKJUNKJUNKJUNK"));
    ASSERT_EQ(pak.OpenPak(pakPath), kResultRefused);
    // On a pak that did not open, both calls throw rather than show a box, and the file is left
    // untouched.
    EXPECT_THROW(pak.AddFileToPak(Disk("f", B("x")), "f"), PakError);
    EXPECT_THROW(pak.UpdateEntry("f", dir / "f"), PakError);
    EXPECT_EQ(ReadFile(pakPath), B("JUNKJUNKJUNKJUNK"));
}

TEST_F(AddFixture, TheOpenPakIsNeverImportedIntoItself)
{
    // However the pak is reached, it is skipped with a log line naming it,
    // before any question; the rest of the batch goes on.
    const std::string link = dir / "link.pak", hard = dir / "hard.pak";
    // OpenBuilt rewrites pakPath each round. Hard links share its inode only while it is written
    // in place; a new file put in its place would leave them pointing to the old one.
    PakBuilder().WriteTo(pakPath); // rewritten in place below, so the links stay
    std::filesystem::create_symlink(pakPath, link);
    std::filesystem::create_hard_link(pakPath, hard);
    const std::string other = Disk("walk/other.txt", B("other"));
    // A hard link inside the walked folder, so the walk meets the pak under another name.
    std::filesystem::create_hard_link(pakPath, dir / "walk/inside.pak");
    struct Case {
        const char* what;
        std::function<OpResult()> run;
        std::vector<std::string> skipped;
        Contents after;
        // When false, the case's run returns no OpResult worth comparing, so its Skipped list is
        // not checked.
        bool reports = true;  // the call's result names the skip too
    };
    const Contents plain{{"a", B("AAA")}};
    const Contents walked{{"a", B("AAA")}, {"w/other.txt", B("other")}};
    // Wraps a call that returns nothing so it fits std::function<OpResult()>, giving an empty
    // OpResult.
    const auto noResult = [](std::function<void()> f) {
        return [f] {
            f();
            return OpResult{};
        };
    };
    // The CopyFileIntoPak case appends an empty record first. After the skip, that record stays as
    // an entry with an empty name and no data, as its expected contents show.
    const Case cases[] = {
        {"by its name", [&] { return pak.AddFileToPak(pakPath, "copy.pak"); }, {pakPath}, plain},
        {"through a symbolic link", [&] { return pak.AddFileToPak(link, "copy.pak"); }, {link}, plain},
        {"through a hard link", [&] { return pak.AddFileToPak(hard, "copy.pak"); }, {hard}, plain},
        {"as the update of a stored entry", [&] { return pak.AddFileToPak(pakPath, "a"); }, {pakPath}, plain},
        {"by UpdateEntry", noResult([&] { EXPECT_EQ(pak.UpdateEntry("a", pakPath), kResultRefused); }), {pakPath},
         plain, false},
        {"by CopyFileIntoPak", noResult([&] { pakfiles::PakArchiveInternals::CopyFileIntoPak(pak, pakPath, pakfiles::PakArchiveInternals::AppendDirEntry(pak, PakEntry{})); }),
         {pakPath}, Contents{{"a", B("AAA")}, {"", {}}}, false},
        {"met in a folder walk", [&] { return pak.AddDirTree(dir / "walk", "w/"); }, {dir / "walk/inside.pak"},
         walked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", "AAA"));
        const OpResult result = c.run();
        // Saving before Reopened, so the check reads what is on disk.
        pak.SavePakDir();
        std::vector<SkippedItem> named;
        for (const std::string& path : c.skipped) {
            EXPECT_TRUE(services.Logged("Skipped " + path + ": it is the pak file itself"));
            // Only the skip is told: no addition is announced first.
            for (const std::string& line : services.Log)
                EXPECT_FALSE(line.starts_with("Adding file " + path)) << line;
            named.push_back({path, SkipReason::PakItself});
        }
        if (c.reports) {
            EXPECT_EQ(result.Skipped, named);
        }
        // The skip happens before any update question, even for the case whose name "a" is already
        // stored.
        EXPECT_TRUE(services.Questions.empty());
        EXPECT_TRUE(services.Errors.empty());
        EXPECT_EQ(Reopened(), c.after);
    }
}

TEST_F(AddFixture, OnlyRegularFilesAreStoredAndNothingElseIsOpened)
{
    const std::string fifo = dir / "fifo", sock = dir / "sock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocketFile(sock));
    FifoUnblocker unblock(fifo); // turns a wrong open into a failure, not a hang
    struct Case {
        std::string path, kind;
    } cases[] = {{fifo, "a named pipe"}, {sock, "a socket"}, {"/dev/null", "a device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", "AAA"));
        const Bytes before = ReadFile(pakPath);
        // The pak has to be checked for a new name, an existing name and UpdateEntry, and each
        // must give the same single box: three in all.
        pak.AddFileToPak(c.path, "new");
        pak.AddFileToPak(c.path, "a");
        EXPECT_EQ(pak.UpdateEntry("a", c.path), kResultRefused);
        const std::string box = "Cannot store " + c.path + ": it is " + c.kind + ", not a regular file";
        EXPECT_EQ(services.Errors, (std::vector<std::string>{box, box, box}));
        // Saving after the refusals leaves the file byte for byte as it was.
        pak.SavePakDir();
        EXPECT_EQ(ReadFile(pakPath), before);
    }
}

// A path looked at as a regular file may be swapped for a pipe before it is
// opened: the open must still return at once rather than wait for a writer.
TEST_F(AddFixture, OpeningAPipeForReadingNeverWaitsForAWriter)
{
    const std::string fifo = dir / "late-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A thread joined before the test ends, not std::async: a thread still
    // winding down when the process exits upsets the leak checker.
    std::promise<bool> result;
    std::future<bool> opened = result.get_future();
    // The open runs on its own thread so a blocking open cannot hang the test; the promise carries
    // its result back.
    std::thread opener([&] {
        DiskFile f(fifo, DiskFile::Mode::Read);
        result.set_value(f.IsOpen());
    });
    // Ten seconds without a result counts as having waited.
    const bool waited = opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (waited) {
        // Releases a stuck open so the thread can finish and be joined before the test ends.
        FifoUnblocker unblock(fifo);
        opened.wait();
    }
    opener.join();
    EXPECT_FALSE(waited) << "opening a pipe waited for a writer";
    // Beyond returning at once, the open must also succeed.
    EXPECT_TRUE(opened.get());
}

// The rules of RenameEntry hold for a new entry too: nothing check or
// extraction would flag is stored.
TEST_F(AddFixture, NoNewEntryGetsANameThatCheckOrExtractionWouldFlag)
{
    // "m" exists only as a folder, through "m/n", and "a" as a file. That sets up the two clashes
    // at the end of the table.
    OpenBuilt(PakBuilder().Stored("a", "AAA").Stored("m/n", "N"));
    const Bytes before = ReadFile(pakPath);
    const std::string file = Disk("f", B("data"));
    struct Case {
        std::string name, why;
    } cases[] = {
        {"", "the name is empty"},
        {"../up", "the name has a \"..\" level"},
        {"maps/./..\\x", "the name has a \"..\" level"},
        {"c:x", "the name holds a colon"},
        {"/abs", "the name begins with \"/\""},
        {"dir/", "the name has an empty or \".\" level"},
        {"maps//x", "the name has an empty or \".\" level"},
        {"./x", "the name has an empty or \".\" level"},
        {"two\nlines", "the name holds control bytes"},
        {"esc\x1b[31m", "the name holds control bytes"},
        {"del\x7f", "the name holds control bytes"},
        {"m", "m is a folder"},
        {"a/x", "a is stored as a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.Errors.clear();
        // Each bad name is skipped with BadName and one box naming both the disk file and the
        // refused name.
        const OpResult r = pak.AddFileToPak(file, c.name);
        EXPECT_EQ(r.Skipped, (std::vector<SkippedItem>{{file, SkipReason::BadName}}));
        EXPECT_EQ(services.Errors, std::vector<std::string>{"Cannot store " + file + " as " + c.name + ": " + c.why});
    }
    pak.SavePakDir();
    // None of the refusals changed the file.
    EXPECT_EQ(ReadFile(pakPath), before);
}

TEST_F(AddFixture, NewDataGoBehindEntriesThatLieBehindTheDirectory)
{
    // Another tool's layout: "front" in front of the directory, "back"
    // behind it. New data must not land on the old directory and "back".
    PakBuilder b;
    b.Stored("front", "FFFF");
    // "back" starts at 12 + 4 + 2 × 72 = 160, right after the directory of two records. Its five
    // bytes are appended below, so the file ends at 165.
    b.Raw({"back", 12 + 4 + 2 * 72, 5, 5, 0});
    Bytes file = b.Build();
    for (char ch : std::string("BBBBB"))
        file.push_back(uint8_t(ch));
    WriteFile(pakPath, file);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);

    // end is 165. n1 goes at 165, n2 at 165 + 300 = 465, and the directory at 465 + 20 = 485.
    const int32_t end = int32_t(file.size());
    pak.AddFileToPak(Disk("n1", Pattern(300)), "n1");
    pak.AddFileToPak(Disk("n2", Pattern(20, 2)), "n2");
    EXPECT_EQ(pak.FindEntry("n1")->FilePos, end);
    EXPECT_EQ(pak.FindEntry("n2")->FilePos, end + 300);
    EXPECT_EQ(pak.Header().DirOffset, end + 320);
    pak.SavePakDir();
    EXPECT_EQ(Reopened(), (Contents{{"front", B("FFFF")}, {"back", B("BBBBB")}, {"n1", Pattern(300)},
                                    {"n2", Pattern(20, 2)}}));
    // The next batch, in the usual layout now, goes where the directory is.
    pak.AddFileToPak(Disk("n3", B("3")), "n3");
    // After the save the directory is last in the file, so n3 takes its position, 485.
    EXPECT_EQ(pak.FindEntry("n3")->FilePos, end + 320);
}

// ---------------------------------------------------------------------------
// Updates

TEST_F(AddFixture, UpdateReplacesInPlaceAndMovesEverythingBehindByTheChange)
{
    // Each case replaces "b" and must end byte for byte like a pak built
    // directly with the new contents.
    struct Case {
        const char* what;
        size_t oldSize, newSize;
    } cases[] = {
        {"same size", 5, 5}, {"grow", 5, 700000}, {"shrink", 700000, 3}, {"to empty", 5, 0}, {"from empty", 0, 9},
    };
    // Fresh services each case, so Logged sees only this update's lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", Pattern(7)).Stored("b", Pattern(c.oldSize, 2)).Stored("c", Pattern(30, 4)));
        const int64_t oldEnd = int64_t(ReadFile(pakPath).size());
        const std::string file = Disk("new-b", Pattern(c.newSize, 8));
        EXPECT_EQ(pak.UpdateEntry("b", file), kResultOk);

        // delta is how far everything behind b moves. For the grow case that is 699995.
        const int64_t delta = int64_t(c.newSize) - int64_t(c.oldSize);
        EXPECT_EQ(ReadFile(pakPath),
                  PakBuilder().Stored("a", Pattern(7)).Stored("b", Pattern(c.newSize, 8)).Stored("c", Pattern(30, 4)).Build());
        EXPECT_EQ(int64_t(ReadFile(pakPath).size()), oldEnd + delta);
        // Offsets: 12 header + 7 for a + b's new size + 30 for c.
        EXPECT_EQ(pak.Header().DirOffset, 12 + 7 + int32_t(c.newSize) + 30);
        EXPECT_EQ(pak.PakDir()[2].FilePos, 12 + 7 + int32_t(c.newSize));
        // Moved are c's 30 data bytes and the 3 records (30 + 216 = 246), from the end of the old
        // b (19 + old size) to the end of the new one. For the grow case, from 24 to 700019.
        const std::string move = "moving " + std::to_string(30 + 3 * 72) + " bytes from " +
                                 std::to_string(19 + c.oldSize) + " to " + std::to_string(19 + c.newSize);
        // A same-size update moves nothing and logs no move.
        EXPECT_EQ(services.Logged(move), delta != 0);
    }
}

TEST_F(AddFixture, UpdateStoresPlainlyWhatWasPackedOrRecordedWithoutPackedLength)
{
    // A packed entry, and a stored one that another tool wrote with PackedLen
    // 0: both occupy their bytes, and both are replaced by plain contents
    // with no dead bytes left behind.
    struct Case {
        const char* what;
        PakBuilder pak;
    };
    PakBuilder packed;
    packed.Stored("a", "AA").Packed("b", Pattern(40, 3), 100).Stored("c", "CCC");
    PakBuilder noPackedLen;
    noPackedLen.Stored("a", "AA").Stored("b", Pattern(40, 3)).Stored("c", "CCC");
    // The data are still the 40 stored bytes; only the record says PackedLen 0.
    noPackedLen.Records()[1].packedLen = 0;
    // Stored entries whose PackedLen is neither 0 nor FileLen take up their
    // PackedLen bytes.
    PakBuilder packedShorter = noPackedLen, packedLonger = noPackedLen;
    // Both variants keep PackedLen 40 to match the 40 bytes on disk and differ only in FileLen.
    // This checks that the occupied span is taken from PackedLen.
    packedShorter.Records()[1].packedLen = 40;
    packedShorter.Records()[1].fileLen = 50;
    packedLonger.Records()[1].packedLen = 40;
    packedLonger.Records()[1].fileLen = 30;
    Case cases[] = {{"packed", packed},
                    {"PackedLen 0", noPackedLen},
                    {"stored, PackedLen below FileLen", packedShorter},
                    {"stored, PackedLen above FileLen", packedLonger}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenBuilt(c.pak);
        // The 25-byte replacement is stored plainly: Compressed 0 and both lengths 25. The result
        // matches a freshly built pak, so no stale bytes remain.
        EXPECT_EQ(pak.UpdateEntry("b", Disk("nb", Pattern(25, 6))), kResultOk);
        EXPECT_EQ(pak.PakDir()[1].Compressed, 0);
        EXPECT_EQ(pak.PakDir()[1].FileLen, 25);
        EXPECT_EQ(pak.PakDir()[1].PackedLen, 25);
        EXPECT_EQ(ReadFile(pakPath), PakBuilder().Stored("a", "AA").Stored("b", Pattern(25, 6)).Stored("c", "CCC").Build());
    }
}

TEST_F(AddFixture, GrowingAnEmptyEntryMovesTheEntryThatSharesItsPosition)
{
    PakBuilder b;
    b.Stored("a", "AA");
    // a fills 12 and 13, so the empty entry sits at 14. c's data also begin at 14.
    b.Raw({"empty", 14, 0, 0, 0});
    b.Stored("c", "CCCC"); // its data start at 14 too
    OpenBuilt(b);
    EXPECT_EQ(pak.UpdateEntry("empty", Disk("e", B("eee"))), kResultOk);
    EXPECT_EQ(pak.PakDir()[1].FilePos, 14);
    // The empty entry keeps 14, and c moves by the three new bytes to 17.
    EXPECT_EQ(pak.PakDir()[2].FilePos, 17);
    EXPECT_EQ(Reopened(), (Contents{{"a", B("AA")}, {"empty", B("eee")}, {"c", B("CCCC")}}));
}

TEST_F(AddFixture, UpdateWithinABatchCarriesTheEntriesAddedBeforeIt)
{
    OpenBuilt(PakBuilder().Stored("a", "AAAA").Stored("b", "BB"));
    pak.AddFileToPak(Disk("n1", B("new1")), "n1");
    // a shrinks from 4 bytes to 1. n1, already added behind b in this batch, must move back along
    // with the rest.
    pak.AddFileToPak(Disk("a2", B("A")), "a"); // an update, within the same batch
    pak.AddFileToPak(Disk("n2", B("new2")), "n2");
    pak.SavePakDir();
    EXPECT_EQ(ReadFile(pakPath),
              PakBuilder().Stored("a", "A").Stored("b", "BB").Stored("n1", "new1").Stored("n2", "new2").Build());
}

TEST_F(AddFixture, UpdateThatCannotGetTheRoomOnDiskLeavesThePakAsItWas)
{
    OpenBuilt(PakBuilder().Stored("a", Pattern(100)).Stored("b", Pattern(5000, 2)));
    const Bytes before = ReadFile(pakPath);
    const std::string file = Disk("big", Pattern(400000, 3));
    {
        // The pak may grow only by 1000 bytes, far less than the roughly 400000 the update needs.
        FileSizeLimit limit(before.size() + 1000);
        EXPECT_THROW(pak.UpdateEntry("a", file), PakError);
    }
    EXPECT_EQ(ReadFile(pakPath), before);
    EXPECT_EQ(pak.PakDir()[0].FileLen, 100);
    // b still starts at 12 + 100 = 112, so the in-memory directory was not shifted either.
    EXPECT_EQ(pak.PakDir()[1].FilePos, 112);
}

TEST_F(AddFixture, UpdateRefusesAnEntryWhoseDataLieBehindTheDirectory)
{
    // Another tool's layout: directory in front of the data.
    Bytes file(12);
    std::copy_n("PACK", 4, file.begin());
    // The directory is at 12 and the record's data at 84 (12 + 72), behind it.
    PutLE32(file, 4, 12);
    PutLE32(file, 8, 72);
    Bytes rec(72, 0);
    rec[0] = 'x';
    PutLE32(rec, 56, 84);
    PutLE32(rec, 60, 3);
    PutLE32(rec, 64, 3);
    file.insert(file.end(), rec.begin(), rec.end());
    for (char ch : std::string("XYZ"))
        file.push_back(uint8_t(ch));
    WriteFile(pakPath, file);
    ASSERT_EQ(pak.OpenPak(pakPath), kResultOk);
    // Growing x would need the data behind the directory to move, and the update is refused with a
    // throw.
    EXPECT_THROW(pak.UpdateEntry("x", Disk("n", B("longer"))), PakError);
    EXPECT_EQ(ReadFile(pakPath), file);
}

TEST_F(AddFixture, ImportGrowingAnEmptyEntryMovesTheRecordsFromItsPositionOnButItself)
{
    // Within an import the update moves the tail as it does alone: the
    // records before it stay, those whose data start where the empty entry
    // stands move with the tail, and the entry itself keeps its position.
    PakBuilder b;
    b.Stored("a", "AA");
    b.Raw({"empty", 14, 0, 0, 0});
    b.Stored("c", "CCCC"); // its data start at 14 too
    b.Stored("d", "DDD");
    OpenBuilt(b);
    PakArchive::Import import(pak);
    const std::string file = Disk("e", B("eeeee"));
    // The Import runs the callback with a batch and returns the combined result.
    const OpResult result = import.Run([&](PakArchive::AddBatch& batch) { batch.AddFile(file, "empty"); });
    EXPECT_EQ(result.Done, 1);
    EXPECT_EQ(pak.PakDir()[0].FilePos, 12);
    EXPECT_EQ(pak.PakDir()[1].FilePos, 14);
    // c moves from 14 to 14 + 5 = 19, and d from 18 to 23. The empty entry keeps 14.
    EXPECT_EQ(pak.PakDir()[2].FilePos, 19);
    EXPECT_EQ(pak.PakDir()[3].FilePos, 23);
    EXPECT_EQ(Reopened(), (Contents{{"a", B("AA")}, {"empty", B("eeeee")}, {"c", B("CCCC")}, {"d", B("DDD")}}));
}

// ---------------------------------------------------------------------------
// Importing a folder tree

TEST_F(AddFixture, TreeImportStoresVisibleFilesDepthFirstInNameOrder)
{
    const std::string root = dir / "art";
    WriteFile(root + "/a.tga", B("A"));
    WriteFile(root + "/Zed.txt", B("Z"));
    WriteFile(root + "/sub/b.wal", B("BB"));
    WriteFile(root + "/sub/deeper/c.txt", B("C"));
    WriteFile(root + "/.hidden", B("h"));
    WriteFile(root + "/.hid/x.txt", B("x"));
    WriteFile(root + "/sub/.h", B("h"));
    std::filesystem::create_directories(root + "/empty");
    std::filesystem::create_symlink(root + "/a.tga", root + "/link-file");
    // The loop points back at the root. Following it would never end; it is neither entered nor
    // logged.
    std::filesystem::create_directory_symlink(root, root + "/sub/loop"); // never entered
    std::filesystem::create_symlink(root + "/nowhere", root + "/dangling");
    // The fifo, the dangling link and the hidden entries appear nowhere in the expected log: they
    // are skipped silently.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);

    pak.CreatePak(pakPath);
    services.Log.clear();
    pak.AddDirTree(root, "maps/art/");
    // Each stored file gives two lines: the walk's announcement, then the add itself.
    auto file = [&](const std::string& rel) {
        return std::vector<std::string>{"Adding file " + root + "/" + rel + " as maps/art/" + rel,
                                        "Adding " + root + "/" + rel + " in pack as maps/art/" + rel};
    };
    std::vector<std::string> want;
    // Byte order puts "Zed.txt" before "a.tga". The empty folder is announced even though nothing
    // comes of it. The link to a file is stored as the file's contents.
    for (auto part : {file("Zed.txt"), file("a.tga"), std::vector<std::string>{"Adding dir " + root + "/empty/*"},
                      file("link-file"), std::vector<std::string>{"Adding dir " + root + "/sub/*"}, file("sub/b.wal"),
                      std::vector<std::string>{"Adding dir " + root + "/sub/deeper/*"}, file("sub/deeper/c.txt")})
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(services.Log, want);

    pak.SavePakDir();
    EXPECT_EQ(Reopened(), (Contents{{"maps/art/Zed.txt", B("Z")},
                                    {"maps/art/a.tga", B("A")},
                                    {"maps/art/link-file", B("A")},
                                    {"maps/art/sub/b.wal", B("BB")},
                                    {"maps/art/sub/deeper/c.txt", B("C")}}));
}

TEST_F(AddFixture, TreeImportOfAMissingOrEmptyFolderStoresNothingAndLogsNothing)
{
    pak.CreatePak(pakPath);
    services.Log.clear();
    std::filesystem::create_directories(dir / "empty");
    // A missing folder and an empty root log nothing, not even an "Adding dir" line.
    pak.AddDirTree(dir / "missing", "");
    pak.AddDirTree(dir / "empty", "");
    EXPECT_TRUE(services.Log.empty());
    EXPECT_EQ(pak.RecordCount(), 0u);
}

TEST_F(AddFixture, TreeImportRefusesTooLongNamesOneByOneAndStoresTheRest)
{
    const std::string root = dir / "t";
    // With the "pre/" prefix the name is 56 bytes, one past the limit. Under "zz/" it is 59.
    const std::string longName(52, 'l');
    WriteFile(root + "/" + longName, B("L"));
    WriteFile(root + "/ok", B("K"));
    WriteFile(root + "/zz/" + longName, B("L"));
    pak.CreatePak(pakPath);
    pak.AddDirTree(root + "/", "pre/");
    // The boxes name the pak name that was refused, not the disk path.
    EXPECT_EQ(services.Errors, (std::vector<std::string>{"Filename to long pre/" + longName,
                                                         "Filename to long pre/zz/" + longName}));
    // A folder path with a trailing "/" gives no doubled separator.
    EXPECT_TRUE(services.Logged("Adding file " + root + "/ok as pre/ok"));
    pak.SavePakDir();
    // Only "ok" was stored. The two long names were refused one by one, and the walk went on after
    // each.
    EXPECT_EQ(Reopened(), (Contents{{"pre/ok", B("K")}}));
}
