// varnex-cli killed at random instants of a change, and two programs on one
// pak at once: the next run always finds a whole pak, and no entry that the
// change was not about is ever lost.
#include "clirun.h"

#include <csignal>
#include <chrono>
#include <random>
#include <thread>

using namespace clitest;
using namespace testutil;
using namespace pakfiles;

namespace {

using Contents = std::vector<std::pair<std::string, Bytes>>;

// A varnex-cli run in the background.
struct Background {
    // Holds -1 until SpawnCli returns; Wait and the kill in the first test both use this id.
    pid_t pid = -1;
    TempDir io;

    // The child starts as soon as the object is built, and its stdout and stderr go to files in
    // its own temp dir, so they can be read after Wait.
    explicit Background(const std::vector<std::string>& Args) { pid = SpawnCli(Args, io / "out", io / "err"); }
    // The exit code, or 128 + the signal.
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A run killed with SIGKILL returns 128 + 9 = 137, so callers can tell a kill from the
        // CLI's own exit codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads the whole stderr file at once, so it is called after Wait, once the child has stopped
    // writing.
    std::string Err() { return Str(ReadFile(io / "err")); }
};

// Gives the entries in the order EntriesOf returns them, so two results compare equal only when
// names, data and order all match.
Contents Entries(const std::string& Pak) { return EntriesOf(Pak); }

struct CrashFixture : ::testing::Test {
    TempDir dir;
    // base is built once per test and never changed; pak is the working copy, which is copied over
    // from base before every run.
    std::string base = dir / "base.pak";
    std::string pak = dir / "work.pak";

    void SetUp() override
    {
        // 300 entries of 1 to 40 KiB in a few folders: big enough that a
        // change takes a while, small enough for many trials.
        PakBuilder b;
        // A fixed seed gives the same sizes on every run: 1024 + rng() % 40000 lies between 1024
        // and 41023 bytes.
        std::mt19937 rng(7);
        for (int i = 0; i < 300; ++i)
            b.Stored("f" + std::to_string(i % 5) + "/e" + std::to_string(i), Pattern(1024 + rng() % 40000, uint8_t(i)));
        b.WriteTo(base);
        // 3 << 20 is 3 MiB; "grown" is 5 MiB and "shrunk/e6" is 100 bytes, which under the f1/
        // prefix meets the stored f1/e6 (6 % 5 = 1) with less data.
        WriteFile(dir / "in/big1", Pattern(3 << 20, 1));
        WriteFile(dir / "in/big2", Pattern(2 << 20, 2));
        WriteFile(dir / "grown", Pattern(5 << 20, 3));
        WriteFile(dir / "shrunk/e6", Pattern(100, 4));
    }
};

} // namespace

TEST_F(CrashFixture, KilledAtRandomInstantsTheNextRunFindsTheOldOrTheNewPak)
{
    std::vector<std::string> doomed;
    // i = 3, 10, …, 297 gives 43 names, and the step of 7 spreads them over all five folders:
    // f3/e3, f0/e10, f2/e17.
    for (int i = 3; i < 300; i += 7)
        doomed.push_back("f" + std::to_string(i % 5) + "/e" + std::to_string(i));
    struct Op {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Op> ops = {
        {"add", {"add", pak, dir / "in/big1", dir / "in/big2"}},
        {"update", {"add", pak, "-p", "f1/", dir / "grown"}},
        {"delete", {}},
        {"rename", {"rename", pak, "f2/", "moved/"}},
        // New names and stored ones in one run: one change, grown and shrunk.
        {"mixed", {"add", pak, "-p", "f1/", dir / "in/big1", dir / "grown", dir / "shrunk/e6", dir / "in/big2"}},
    };
    // The delete arguments are filled in here because they need the doomed names appended after
    // the pak path.
    ops[2].args = {"delete", pak};
    ops[2].args.insert(ops[2].args.end(), doomed.begin(), doomed.end());

    // A fixed seed makes the kill instants the same on every run.
    std::mt19937 rng(12345);
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        // For "update", "grown" is stored small first, so that the run replaces it.
        auto fresh = [&] {
            // Every trial starts from the same bytes; for "update" and "mixed", f1/grown is stored
            // at 1000 bytes, and then the input file is set back to 5 MiB for the run under test.
            WriteFile(pak, ReadFile(base));
            if (std::string(op.name) == "update" || std::string(op.name) == "mixed") {
                WriteFile(dir / "grown", Pattern(1000, 9));
                ASSERT_EQ(RunCli({"add", pak, "-p", "f1/", dir / "grown"}).code, 0);
                WriteFile(dir / "grown", Pattern(5 << 20, 3));
            }
        };
        fresh();
        const Contents before = Entries(pak);
        const auto t0 = std::chrono::steady_clock::now();
        // An uninterrupted run yields both the time range for the kill delays and the "after"
        // state.
        RunResult whole = RunCli(op.args);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        ASSERT_EQ(whole.code, 0) << whole.err;
        // The exact bytes are kept so that a trial ending in the new state must match byte for
        // byte, not just in its entry list.
        const Bytes afterFile = ReadFile(pak);
        const Contents after = Entries(pak);
        // Without a real change, found == before || found == after would pass whatever the kill
        // did.
        ASSERT_NE(before, after);

        for (int trial = 0; trial < 10; ++trial) {
            fresh();
            Background run(op.args);
            // The delay is uniform in [0, took] microseconds; the + 1 keeps the modulus valid when
            // took is 0, since rng() % 1 is 0.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (took.count() + 1)));
            ::kill(run.pid, SIGKILL);
            // Reaping the child ensures nothing is still writing the pak when check runs.
            run.Wait();
            // The next run finds a whole pak: check recovers it first.
            RunResult check = RunCli({"check", pak});
            EXPECT_EQ(check.code, 0) << check.out << check.err;
            // After check, the journal left by the killed run must have been replayed or dropped,
            // not kept.
            EXPECT_FALSE(FileExists(JournalPath(pak)));
            const Contents found = Entries(pak);
            EXPECT_TRUE(found == before || found == after) << "trial " << trial << ": the pak holds a state in between";
            if (found == after) {
                EXPECT_EQ(ReadFile(pak), afterFile);
            }
        }
    }
}

TEST_F(CrashFixture, TwoWritersNeverLoseData)
{
    WriteFile(pak, ReadFile(base));
    const Contents before = Entries(pak);
    // The inputs sit in different folders but are stored by their last name, as "x" and "y".
    WriteFile(dir / "one/x", Pattern(3 << 20, 4));
    WriteFile(dir / "two/y", Pattern(3 << 20, 5));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WriteFile(pak, ReadFile(base));
        // Both runs start at once, so scheduling decides which one gets the pak first; the other
        // either waits its turn or reports the pak as busy.
        Background a({"add", pak, dir / "one/x"});
        Background b({"add", pak, dir / "two/y"});
        const int ca = a.Wait(), cb = b.Wait();
        // Each run either did its whole work or said the pak was busy.
        for (auto [code, err] : {std::pair{ca, a.Err()}, std::pair{cb, b.Err()}})
            EXPECT_TRUE(code == 0 || err.find("is in use by another program") != std::string::npos) << err;
        // Only runs that exited with 0 may add their entry; a refused run must leave the entries
        // from base untouched.
        Contents want = before;
        if (ca == 0)
            want.emplace_back("x", Pattern(3 << 20, 4));
        if (cb == 0)
            want.emplace_back("y", Pattern(3 << 20, 5));
        Contents found = Entries(pak);
        // Sorting removes the dependence on which writer finished first.
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want);
    }
}

TEST_F(CrashFixture, ADeleteWaitsForAnExtractionOrFailsAsBusy)
{
    WriteFile(pak, ReadFile(base));
    const Contents before = Entries(pak);
    std::vector<std::string> names;
    // i = 0, 3, …, 297 gives 100 names.
    for (int i = 0; i < 300; i += 3)
        names.push_back("f" + std::to_string(i % 5) + "/e" + std::to_string(i));
    // The extraction starts in the background and the delete at once in the foreground, so either
    // one may reach the pak first.
    Background extract({"extract", pak, "-C", dir / "out"});
    std::vector<std::string> del{"delete", pak};
    del.insert(del.end(), names.begin(), names.end());
    RunResult d = RunCli(del);
    EXPECT_EQ(extract.Wait(), 0) << extract.Err();
    EXPECT_TRUE(d.code == 0 || d.err.find("is in use by another program") != std::string::npos) << d.err;
    // Every file extracted has the contents the entry had.
    for (const auto& [name, data] : before)
        if (FileExists(dir / ("out/" + name))) {
            EXPECT_EQ(ReadFile(dir / ("out/" + name)), data) << name;
        }
}

TEST_F(CrashFixture, APakThatCannotBeWrittenIsCheckedAndReadAsItsJournalWillLeaveIt)
{
    // A delete of an entry near the front, cut off in the middle of its tail
    // move; the finished delete on a copy is what the pak must read as.
    const std::string name = "f1/e1";
    const std::string done = dir / "done.pak";
    WriteFile(done, ReadFile(base));
    // An empty plan is armed so that Count afterwards gives the number of calls a full delete of
    // f1/e1 makes.
    faults::Arm(faults::Plan{});
    {
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(done), kResultOk);
        ASSERT_EQ(p.DeleteEntry(name), kResultOk);
    }
    const int64_t calls = faults::Count();
    faults::Disarm();
    const Contents after = Entries(done);

    WriteFile(pak, ReadFile(base));
    {
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pak), kResultOk);
        faults::Plan plan;
        // The stop comes halfway through; for example, if the full delete made 40 calls, it stops
        // at call 20.
        plan.At = calls / 2;
        plan.Do = faults::Action::Stop;
        faults::Arm(plan);
        // The stop is thrown out of DeleteEntry, which leaves the pak half changed with its
        // journal beside it.
        EXPECT_THROW(p.DeleteEntry(name), faults::MachineStopped);
        faults::Disarm();
    }
    ASSERT_TRUE(FileExists(JournalPath(pak)));
    const Bytes pakNow = ReadFile(pak);
    // While ro exists the pak cannot be written, so check cannot replay the journal into it and
    // must read the pak through the journal.
    Unwritable ro(pak);
    if (!ro.Ok())
        GTEST_SKIP() << "cannot make a file unwritable here";
    RunResult check = RunCli({"check", pak});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    // Every seventh entry: some that moved, some that did not.
    for (size_t i = 0; i < after.size(); i += 7) {
        const auto& [entry, data] = after[i];
        RunResult cat = RunCli({"cat", pak, entry});
        ASSERT_EQ(cat.code, 0) << entry << ": " << cat.err;
        EXPECT_EQ(Bytes(cat.out.begin(), cat.out.end()), data) << entry;
    }
    // The read-only pak was left byte for byte as it was.
    EXPECT_EQ(ReadFile(pak), pakNow);
    // The journal stays, because it could not be applied.
    EXPECT_TRUE(FileExists(JournalPath(pak)));
}

TEST(ForeignJournal, IsReportedForWhatItIsReadingSucceedsAndChangesAreRefused)
{
    TempDir dir;
    const std::string pak = dir / "p.pak";
    PakBuilder b;
    b.Stored("a", Pattern(100, 1)).Stored("f/b", Pattern(200, 2));
    b.WriteTo(pak);
    const Bytes before = ReadFile(pak);
    std::mt19937 rng(3);
    // 4096 random bytes from seed 3 serve as a file in the journal's place that is not a journal.
    Bytes noise(4096);
    for (uint8_t& x : noise)
        x = uint8_t(rng());
    WriteFile(JournalPath(pak), noise);
    // check and list must both print exactly this notice on stderr and still succeed.
    const std::string told = "varnex-cli: Left " + JournalPath(pak) +
                             " alone: it is not a journal of this program; " + pak +
                             " is read as it stands and cannot be changed until that file is moved away\n";

    const auto t0 = std::chrono::steady_clock::now();
    RunResult check = RunCli({"check", pak});
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(check.out, pak + ": ok, 2 entries\n");
    EXPECT_EQ(check.err, told);
    // Nobody waits for a lock that nobody holds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kLockWaitMs));

    RunResult list = RunCli({"list", pak});
    EXPECT_EQ(list.code, 0) << list.err;
    // rfind(..., 0) == 0 tests a prefix: the listing must begin with entry a and its size of 100.
    EXPECT_EQ(list.out.rfind("a\t100\t", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\nf/b\t200\t"), std::string::npos) << list.out;
    EXPECT_EQ(list.err, told);

    RunResult del = RunCli({"delete", pak, "a"});
    // The refusal has its own message and exit code 1, distinct from the busy message checked on
    // the next line.
    EXPECT_EQ(del.code, 1);
    EXPECT_NE(del.err.find("Cannot change " + pak + ": " + JournalPath(pak) +
                           " lies beside it and it is not a journal of this program; move that file away to change "
                           "the pak"),
              std::string::npos)
        << del.err;
    EXPECT_EQ(del.err.find("in use by another program"), std::string::npos) << del.err;
    // A refused change touches neither the pak nor the foreign file.
    EXPECT_EQ(ReadFile(pak), before);
    EXPECT_EQ(ReadFile(JournalPath(pak)), noise);
}
