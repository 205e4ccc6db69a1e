// Crash safety: every operation that changes a pak, cut at every call that
// changes a file (killed, power cut, full disk, failing disk, short write),
// is found by the next open either not done or done completely. Also the
// journal's own safeguards, the lock and the check for another program's
// changes.
#include "testutil.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <memory>

using namespace pakfiles;
using namespace testutil;

namespace {

using Contents = std::vector<std::pair<std::string, Bytes>>;
using Step = std::function<void(PakArchive&, const TempDir&)>;

struct FaultCase {
    const char* name;
    std::vector<Step> steps;
    // Prefixes of the steps (by length) whose result a crash may leave; 0
    // and all of them always may. A failure that the operation reports may
    // leave any prefix.
    std::vector<size_t> alsoAfterCrash;
    // The pak the steps start from, when not BasePak.
    Bytes (*base)() = nullptr;
};

PakBuilder BasePak()
{
    PakBuilder b;
    b.Stored("a", Pattern(1000, 1))
        .Stored("b", Pattern(10, 2))
        .Stored("big", Pattern(kMoveBufferSize + 5000, 3))
        .Stored("c", Pattern(300, 4))
        .Stored("empty", Bytes())
        .Stored("e", Pattern(70000, 5));
    return b;
}

// BasePak as another tool might lay it out: a record over part of the data
// of "big", and data behind the directory.
Bytes ForeignPak()
{
    PakBuilder b = BasePak();
    const int32_t big = 12 + 1000 + 10, dirEnd = 12 + 600598 + 8 * 72;
    b.Raw({"inside-big", big + 1000, 3000, 3000, 0});
    b.Raw({"behind", dirEnd, 5000, 5000, 0});
    Bytes f = b.Build();
    const Bytes behind = Pattern(5000, 6);
    f.insert(f.end(), behind.begin(), behind.end());
    return f;
}

// BasePak with a record whose data would reach 90 bytes past the end.
Bytes GhostPak()
{
    PakBuilder b = BasePak();
    const int32_t fileEnd = 12 + 600598 + 7 * 72;
    b.Raw({"ghost", fileEnd - 10, 100, 100, 0});
    return b.Build();
}

std::string DiskFileOf(const TempDir& d, const std::string& name, size_t size, uint8_t seed)
{
    const std::string p = d / ("src/" + name);
    WriteFile(p, Pattern(size, seed));
    return p;
}

Step Add(const std::string& name, size_t size, uint8_t seed)
{
    return [=](PakArchive& p, const TempDir& d) { p.AddFileToPak(DiskFileOf(d, name, size, seed), name); };
}
Step Update(const std::string& name, size_t size, uint8_t seed)
{
    return [=](PakArchive& p, const TempDir& d) { p.UpdateEntry(name, DiskFileOf(d, name + ".new", size, seed)); };
}
// A name the pak holds, given to the batch of additions: an update within it.
Step Put(const std::string& name, size_t size, uint8_t seed)
{
    return [=](PakArchive& p, const TempDir& d) { p.AddFileToPak(DiskFileOf(d, name + ".put", size, seed), name); };
}
Step Save() { return [](PakArchive& p, const TempDir&) { p.SavePakDir(); }; }
Step Delete(const std::string& name)
{
    return [=](PakArchive& p, const TempDir&) { p.DeleteEntry(name); };
}

std::vector<FaultCase> Cases()
{
    return {
        {"batch of additions", {Add("n1", 200, 7), Add("n2", 600000, 8), Save()}, {}},
        {"rename and save", {[](PakArchive& p, const TempDir&) { p.RenameEntry("c", "folder/c"); }, Save()}, {}},
        {"folder rename and save",
         {[](PakArchive& p, const TempDir&) { p.RenameDirectory("", "top/"); }, Save()},
         {}},
        {"delete of a small entry in front of a large tail", {Delete("b")}, {}},
        {"delete of the first entry", {Delete("a")}, {}},
        {"delete of the last entry's data", {Delete("e")}, {}},
        {"batched delete",
         {[](PakArchive& p, const TempDir&) { p.DeleteEntries({"a", "c", "big"}); }},
         {}},
        {"batched delete in a pak from another tool",
         {[](PakArchive& p, const TempDir&) { p.DeleteEntries({"a", "c", "big"}); }},
         {},
         ForeignPak},
        {"update growing by a few bytes", {Update("b", 50, 9)}, {}},
        {"update growing by more than a chunk", {Update("a", 700000, 10)}, {}},
        {"update shrinking", {Update("big", 100, 11)}, {}},
        {"update of the same size", {Update("c", 300, 12)}, {}},
        {"update of an empty entry", {Update("empty", 20, 13)}, {}},
        // An update within a batch first saves the additions before it.
        {"batch with an update", {Add("n1", 200, 7), Update("b", 40, 14), Add("n2", 3000, 8), Save()}, {1, 2}},
        // Updates met by the batch itself are part of its one change.
        {"batch adding and growing an entry", {Add("n1", 200, 7), Put("b", 50, 9), Save()}, {}},
        {"batch adding and shrinking an entry", {Add("n1", 200, 7), Put("big", 100, 11), Save()}, {}},
        {"batch growing one entry and shrinking another",
         {Put("b", 5000, 9), Put("big", 100, 11), Add("n1", 3000, 8), Put("e", 80000, 12), Save()},
         {}},
        {"batch updating an entry it added, twice",
         {Add("n1", 200, 7), Put("c", 40, 13), Put("n1", 90000, 15), Add("n2", 500, 8), Put("n1", 10, 16), Save()},
         {}},
        {"batch growing an entry by more than a chunk, then adding",
         {Put("a", 700000, 10), Add("n2", 600000, 8), Save()},
         {}},
        // The second growth pushes the tail over the first one's new
        // contents, which go through scratch room first.
        {"batch growing two entries", {Put("c", 70000, 13), Put("a", 70000, 15), Add("n2", 64, 8), Put("b", 0, 1), Save()}, {}},
        {"batch with updates in a pak from another tool",
         {Put("c", 5000, 12), Add("n1", 300, 7), Put("a", 10, 13), Save()},
         {},
         ForeignPak},
    };
}

struct Snapshot {
    Bytes file;
    Contents contents;
};

Contents Open(const std::string& path, std::vector<std::string>* Log = nullptr) { return EntriesOf(path, Log); }

struct FaultTable : ::testing::TestWithParam<size_t> {
    // Counting without faults: flushes then skip the disk, which the
    // simulated crashes do not need.
    void SetUp() override { faults::Arm(faults::Plan{}); }
    void TearDown() override { faults::Disarm(); }

    TempDir dir;
    std::string pakPath = dir / "fault.pak";
    Bytes base = BasePak().Build();

    // The pak after the first K steps and a save, run without faults.
    Snapshot After(const FaultCase& c, size_t K)
    {
        WriteFile(pakPath, base);
        {
            FakeServices s;
            PakArchive p(s);
            EXPECT_EQ(p.OpenPak(pakPath), kResultOk);
            for (size_t i = 0; i < K; ++i)
                c.steps[i](p, dir);
            p.SavePakDir();
        }
        return {ReadFile(pakPath), Open(pakPath)};
    }

    // Runs the steps on a fresh copy of the base pak under Plan. True when a
    // failure was reported (an exception or a failed move).
    bool Run(const FaultCase& c, const faults::Plan& Plan, std::vector<std::string>& Errors)
    {
        WriteFile(pakPath, base);
        FakeServices s;
        auto p = std::make_unique<PakArchive>(s);
        EXPECT_EQ(p->OpenPak(pakPath), kResultOk);
        bool failed = false;
        faults::Arm(Plan);
        try {
            for (const Step& step : c.steps)
                step(*p, dir);
        } catch (const faults::MachineStopped&) {
            // The process is gone: nothing of it runs any more.
            faults::Arm(faults::Plan{});
            return true;
        } catch (const PakError& e) {
            failed = true;
            Errors.push_back(e.what());
        }
        faults::Arm(faults::Plan{});
        failed = failed || !s.Errors.empty();
        Errors.insert(Errors.end(), s.Errors.begin(), s.Errors.end());
        if (failed && p->IsOpen()) {
            // What the archive holds after the failure is what is on disk.
            const Contents mem = EntriesOf(*p);
            p.reset();
            EXPECT_EQ(mem, Open(pakPath)) << "the directory in memory differs from the pak";
        }
        return failed;
    }
};

} // namespace

TEST_P(FaultTable, CutAtEveryWriteIsFoundUndoneOrDone)
{
    const faults::Action actions[] = {faults::Action::Stop, faults::Action::PowerCut, faults::Action::Fail,
                                      faults::Action::ShortWrite};
    {
        const FaultCase c = Cases()[GetParam()];
        SCOPED_TRACE(c.name);
        if (c.base)
            base = c.base();
        std::vector<Snapshot> states;
        for (size_t k = 0; k <= c.steps.size(); ++k)
            states.push_back(After(c, k));
        ASSERT_NE(states.front().contents, states.back().contents);

        // How many changing calls the operation makes.
        std::vector<std::string> errors;
        ASSERT_FALSE(Run(c, faults::Plan{}, errors)) << (errors.empty() ? "" : errors[0]);
        WriteFile(pakPath, base);
        faults::Arm(faults::Plan{});
        {
            FakeServices s;
            PakArchive p(s);
            p.OpenPak(pakPath);
            for (const Step& step : c.steps)
                step(p, dir);
        }
        const int64_t calls = faults::Count();
        ASSERT_GT(calls, 3);

        for (faults::Action action : actions) {
            for (int errnum : action == faults::Action::Fail ? std::vector<int>{ENOSPC, EIO} : std::vector<int>{ENOSPC}) {
                for (int64_t at = 1; at <= calls; ++at) {
                    SCOPED_TRACE(testing::Message() << "action " << int(action) << " errno " << errnum << " at call "
                                                    << at << " of " << calls);
                    faults::Plan plan;
                    plan.At = at;
                    plan.Do = action;
                    plan.Errno = errnum;
                    plan.VolatileSuffix = std::string(kJournalSuffix);
                    errors.clear();
                    const bool crashed = action == faults::Action::Stop || action == faults::Action::PowerCut;
                    const bool failed = Run(c, plan, errors);

                    std::vector<std::string> log;
                    const Contents found = Open(pakPath, &log);
                    EXPECT_FALSE(FileExists(JournalPath(pakPath)));
                    const Bytes file = ReadFile(pakPath);
                    bool allowed = false;
                    for (size_t k = 0; k < states.size(); ++k) {
                        const bool mayBe = k == 0 || k + 1 == states.size() || !crashed ||
                                           std::count(c.alsoAfterCrash.begin(), c.alsoAfterCrash.end(), k);
                        if (mayBe && (crashed ? file == states[k].file : found == states[k].contents))
                            allowed = true;
                    }
                    EXPECT_TRUE(allowed) << "the pak holds a state in between";
                    if (!failed) {
                        EXPECT_EQ(file, states.back().file);
                    }
                    // A reported failure says what state the pak is in.
                    if (failed && !crashed && !errors.empty()) {
                        const std::string& e = errors.back();
                        EXPECT_TRUE(e.find("as it was") != std::string::npos ||
                                    e.find("unchanged") != std::string::npos ||
                                    e.find("completed") != std::string::npos ||
                                    e.find("saved in") != std::string::npos ||
                                    e.find("Error writing file") != std::string::npos)
                            << e;
                    }
                    if (::testing::Test::HasFailure())
                        return; // one broken case is enough to read
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTable, ::testing::Range(size_t(0), Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n = Cases()[info.param].name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// ---------------------------------------------------------------------------
// A batch that meets names the pak holds ends byte for byte as the same steps
// done as separate changes: each update on its own (UpdateEntry saves what
// the batch added before it), the additions in between in batches.

namespace {

struct BatchStep {
    std::string name;
    size_t size;
    uint8_t seed;
};

struct BatchRun {
    Bytes file;
    std::vector<std::string> log; // without the lines of the moves
    int done = 0;
};

BatchRun RunBatch(const TempDir& d, const Bytes& Base, const std::vector<BatchStep>& Steps, bool OneByOne)
{
    const std::string pakPath = d / "b.pak";
    WriteFile(pakPath, Base);
    FakeServices s;
    BatchRun r;
    {
        PakArchive p(s);
        EXPECT_EQ(p.OpenPak(pakPath), kResultOk);
        for (size_t i = 0; i < Steps.size(); ++i) {
            const BatchStep& st = Steps[i];
            // The same disk path either way: it is in the log lines.
            const std::string disk = DiskFileOf(d, std::to_string(i), st.size, st.seed);
            if (OneByOne && p.FindEntry(st.name)) {
                r.done += p.UpdateEntry(st.name, disk) == kResultOk;
            } else {
                r.done += p.AddFileToPak(disk, st.name).Done;
            }
        }
        p.SavePakDir();
    }
    r.file = ReadFile(pakPath);
    for (const std::string& l : s.Log)
        if (l.rfind("moving ", 0) != 0)
            r.log.push_back(l);
    EXPECT_TRUE(s.Errors.empty()) << s.Errors[0];
    return r;
}

} // namespace

TEST(MixedBatch, EndsAsTheSameStepsDoneOneByOne)
{
    faults::Arm(faults::Plan{}); // no flushes: only the bytes count here
    struct Disarm {
        ~Disarm() { faults::Disarm(); }
    } disarm;
    const size_t chunk = kMoveBufferSize;
    const struct {
        const char* name;
        Bytes (*base)();
        std::vector<BatchStep> steps;
    } cases[] = {
        {"grow after additions", nullptr, {{"n1", 200, 7}, {"b", 50, 9}, {"n2", 10, 3}}},
        {"shrink, then grow across a chunk", nullptr, {{"big", 100, 11}, {"a", chunk + 7000, 4}, {"n1", 3, 2}}},
        {"updates of an entry the batch added", nullptr,
         {{"n1", 200, 7}, {"n1", 5000, 8}, {"c", 0, 1}, {"n1", 0, 2}, {"n1", 70, 3}}},
        {"an empty entry given contents and a same-size update", nullptr, {{"empty", 20, 13}, {"c", 300, 12}}},
        {"another tool's layout", ForeignPak, {{"c", 5000, 12}, {"n1", 300, 7}, {"a", 10, 13}, {"n2", 9, 1}}},
        {"another tool's layout, a record within another's data", ForeignPak, {{"inside-big", 100, 12}, {"n1", 30, 7}}},
        // The shrink leaves bytes of the old tail in the file, which the
        // record moved into them keeps.
        {"a record reaching past the end, behind a shrinking update", GhostPak,
         {{"a", 10, 13}, {"n1", 30, 7}, {"n2", 5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes base = c.base ? c.base() : BasePak().Build();
        TempDir d;
        const BatchRun batch = RunBatch(d, base, c.steps, false), alone = RunBatch(d, base, c.steps, true);
        EXPECT_EQ(batch.file, alone.file);
        EXPECT_EQ(batch.log, alone.log);
        EXPECT_EQ(batch.done, alone.done);
    }

    // Many mixes of growing, shrinking and new entries, some meeting one
    // entry more than once.
    const size_t sizes[] = {0, 1, 64, 3000, 70000, chunk + 100};
    const char* names[] = {"a", "b", "big", "c", "e", "empty", "n1", "n2"};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        uint32_t x = seed * 2654435761u;
        auto next = [&x](uint32_t n) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x % n;
        };
        std::vector<BatchStep> steps(2 + next(5));
        for (BatchStep& st : steps)
            st = {names[next(8)], sizes[next(6)], static_cast<uint8_t>(next(250) + 1)};
        const Bytes base = seed % 4 == 0 ? ForeignPak() : BasePak().Build();
        TempDir d;
        const BatchRun batch = RunBatch(d, base, steps, false), alone = RunBatch(d, base, steps, true);
        EXPECT_EQ(batch.file, alone.file);
        EXPECT_EQ(batch.log, alone.log);
        if (::testing::Test::HasFailure())
            return;
    }
}

// ---------------------------------------------------------------------------
// The journal's safeguards, the lock, and another program's changes

namespace {

struct JournalFixture : PakFixture {
    void SetUp() override { OpenBuilt(BasePak()); }

    // Leaves the journal of a delete of "a" killed at its Nth changing call.
    void CrashedDelete(int64_t At)
    {
        FakeServices s;
        auto p = std::make_unique<PakArchive>(s);
        ASSERT_EQ(p->OpenPak(pakPath), kResultOk);
        faults::Plan plan;
        plan.At = At;
        plan.Do = faults::Action::Stop;
        faults::Arm(plan);
        EXPECT_THROW(p->DeleteEntry("a"), faults::MachineStopped);
        faults::Disarm();
    }
};

} // namespace

TEST_F(JournalFixture, AJournalThatIsNotOursOrDamagedIsLeftAloneAndBlocksChanges)
{
    const Bytes pakBefore = ReadFile(pakPath);
    const std::string journal = JournalPath(pakPath);
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"foreign", [&] { WriteFile(journal, std::string(200, 'x')); }, "it is not a journal of this program"},
        {"damaged header",
         [&] {
             pak.ClosePak();
             CrashedDelete(10);
             Bytes j = ReadFile(journal);
             j[20] ^= 0x40; // the old size
             WriteFile(journal, j);
         },
         "its header fails its checksum"},
        // Whole in length but for one byte of its plan, with nothing
        // behind it: not a write that a crash cut short.
        {"its last record damaged",
         [&] {
             pak.ClosePak();
             CrashedDelete(5);
             Bytes j = ReadFile(journal);
             j[j.size() - 30] ^= 0x01;
             WriteFile(journal, j);
         },
         "a record at offset 48 fails its checksum"},
        {"a pak whose header is neither the old one nor the plan's",
         [&] {
             pak.ClosePak();
             CrashedDelete(10);
             // Two records fewer: still a pak, but not one the journal knows.
             Bytes p = ReadFile(pakPath);
             const uint32_t len = GetLE32(p, 8) - 2 * kEntrySize;
             for (int i = 0; i < 4; ++i)
                 p[8 + i] = uint8_t(len >> (8 * i));
             WriteFile(pakPath, p);
         },
         "the pak's header is neither the one it had before the change nor the one the change gives it"},
        {"whole, but for a larger pak of that name",
         [&] {
             pak.ClosePak();
             CrashedDelete(14);
             PakBuilder small;
             small.Stored("x", "x");
             small.WriteTo(pakPath);
         },
         "its plan does not fit the 85 bytes of the pak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(pakPath, pakBefore);
        c.make();
        const Bytes pakNow = ReadFile(pakPath), journalNow = ReadFile(journal);
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        ASSERT_EQ(s.Errors.size(), 1u);
        EXPECT_NE(s.Errors[0].find("Left " + journal + " alone: " + c.why), std::string::npos) << s.Errors[0];
        EXPECT_THROW(p.DeleteEntry("b"), PakError);
        EXPECT_EQ(p.LastRefusal(), ChangeRefusal::JournalLeft);
        EXPECT_EQ(ReadFile(pakPath), pakNow);
        EXPECT_EQ(ReadFile(journal), journalNow);
        ::unlink(journal.c_str());
    }
}

TEST_F(JournalFixture, ClosingWithAdditionsNotSavedPutsThePakBack)
{
    const Bytes before = ReadFile(pakPath);
    WriteFile(dir / "n", Pattern(5000, 9));
    pak.AddFileToPak(dir / "n", "n");
    EXPECT_NE(ReadFile(pakPath), before);
    pak.ClosePak();
    EXPECT_EQ(ReadFile(pakPath), before);
    EXPECT_FALSE(FileExists(JournalPath(pakPath)));
}

TEST_F(JournalFixture, ARecoveryIsOneLogLineAndTheNextOpenFindsNothingToDo)
{
    CrashedDelete(14);
    ASSERT_TRUE(FileExists(JournalPath(pakPath)));
    FakeServices s;
    PakArchive p(s);
    ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
    ASSERT_EQ(s.Log.size(), 2u);
    EXPECT_EQ(s.Log[0].rfind("Recovered " + pakPath + ": the interrupted change was ", 0), 0u) << s.Log[0];
    EXPECT_EQ(s.Log[1].rfind("Loaded ", 0), 0u);
    EXPECT_FALSE(FileExists(JournalPath(pakPath)));
}

TEST_F(JournalFixture, AChangeByAnotherProgramIsNotWrittenOverAndIsReloaded)
{
    FakeServices s;
    PakArchive other(s);
    ASSERT_EQ(other.OpenPak(pakPath), kResultOk);
    EXPECT_FALSE(pak.ChangedOnDisk());
    ASSERT_EQ(other.DeleteEntry("c"), kResultOk);
    const Bytes theirs = ReadFile(pakPath);

    EXPECT_TRUE(pak.ChangedOnDisk());
    EXPECT_EQ(pak.LastRefusal(), ChangeRefusal::None);
    EXPECT_THROW(pak.DeleteEntry("a"), PakError);
    EXPECT_EQ(pak.LastRefusal(), ChangeRefusal::ChangedOnDisk);
    EXPECT_THROW(pak.AddFileToPak(dir / "x", "x"), PakError);
    EXPECT_EQ(pak.LastRefusal(), ChangeRefusal::ChangedOnDisk);
    EXPECT_EQ(ReadFile(pakPath), theirs);

    EXPECT_TRUE(pak.ReloadIfChangedOnDisk());
    ASSERT_EQ(services.Errors.size(), 1u);
    EXPECT_EQ(services.Errors[0],
              pakPath + " was changed by another program since it was loaded; it has been loaded again");
    EXPECT_FALSE(pak.EntryExists("c"));
    EXPECT_FALSE(pak.ChangedOnDisk());
    // Its own changes do not count as another program's.
    ASSERT_EQ(pak.DeleteEntry("a"), kResultOk);
    EXPECT_EQ(pak.LastRefusal(), ChangeRefusal::None);
    EXPECT_FALSE(pak.ChangedOnDisk());
    EXPECT_FALSE(pak.ReloadIfChangedOnDisk());
}

TEST_F(JournalFixture, AChangeThatKeepsSizeAndTimeIsFoundInTheHeaderAndDirectory)
{
    // Another program renames "b" to "x" in place within one tick of the
    // clock, or sets the time back: only the directory tells.
    struct stat before;
    ASSERT_EQ(::stat(pakPath.c_str(), &before), 0);
    Bytes bytes = ReadFile(pakPath);
    const size_t second = GetLE32(bytes, 4) + kEntrySize;
    ASSERT_EQ(bytes[second], 'b');
    bytes[second] = 'x';
    const int fd = ::open(pakPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    EXPECT_TRUE(pak.ChangedOnDisk());
    // Under its lock, the change itself finds it too.
    EXPECT_THROW(pak.DeleteEntry("a"), PakError);
    ASSERT_TRUE(pak.RenameEntry("a", "y").Done);
    EXPECT_THROW(pak.SavePakDir(), PakError);
    EXPECT_EQ(ReadFile(pakPath), bytes);
}

TEST_F(JournalFixture, ASecondProgramWaitsAMomentThenIsToldThePakIsInUse)
{
    pak.HoldLock(pakPath, true);
    FakeServices s;
    PakArchive other(s);
    try {
        other.OpenPak(pakPath);
        ADD_FAILURE() << "opened a pak that another program is changing";
    } catch (const PakError& e) {
        EXPECT_EQ(std::string(e.what()), pakPath + " is in use by another program; try again when it is done");
    }
    // Readers share the pak, but a change waits for them.
    pak.HoldLock(pakPath, false);
    ASSERT_EQ(other.OpenPak(pakPath), kResultOk);
    EXPECT_THROW(other.DeleteEntry("a"), PakError);
    EXPECT_EQ(other.LastRefusal(), ChangeRefusal::InUse);
    pak.ReleaseLock();
    EXPECT_EQ(other.DeleteEntry("a"), kResultOk);
    EXPECT_EQ(other.LastRefusal(), ChangeRefusal::None);
}


TEST_F(JournalFixture, APakThatCannotBeWrittenIsReadAsItsJournalDescribesAndLeftAsItIs)
{
    const Contents before = Open(pakPath);
    // Additions cut short after their data went over the old directory.
    WriteFile(dir / "n", Pattern(300000, 9));
    const Bytes original = ReadFile(pakPath);
    // Killed at the last call of the addition: the write of its data.
    for (int64_t at = 0; at >= 0;) {
        FakeServices s;
        auto p = std::make_unique<PakArchive>(s);
        ASSERT_EQ(p->OpenPak(pakPath), kResultOk);
        faults::Plan plan;
        plan.At = at;
        plan.Do = faults::Action::Stop;
        faults::Arm(plan);
        if (at == 0) {
            p->AddFileToPak(dir / "n", "n");
            at = faults::Count();
            p->ClosePak();
            faults::Disarm();
            ASSERT_EQ(ReadFile(pakPath), original);
            continue;
        }
        EXPECT_THROW(p->AddFileToPak(dir / "n", "n"), faults::MachineStopped);
        faults::Disarm();
        at = -1;
    }
    const Bytes pakNow = ReadFile(pakPath), journalNow = ReadFile(JournalPath(pakPath));
    ASSERT_FALSE(journalNow.empty());
    {
        Unwritable ro(pakPath);
        if (!ro.Ok())
            GTEST_SKIP() << "cannot make a file unwritable here";
        std::vector<std::string> log;
        EXPECT_EQ(Open(pakPath, &log), before);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].rfind(pakPath + " cannot be written: it is read as it was before", 0), 0u) << log[0];
        EXPECT_EQ(ReadFile(pakPath), pakNow);
        EXPECT_EQ(ReadFile(JournalPath(pakPath)), journalNow);
    }
    // Writable again, the next open undoes the additions.
    EXPECT_EQ(Open(pakPath), before);
    EXPECT_FALSE(FileExists(JournalPath(pakPath)));
}

TEST(ReadOnlyRecovery, APakThatCannotBeWrittenReadsAsItsRecoveryWillLeaveIt)
{
    // Changes that finish forward after a crash, killed or cut off at every
    // changing call: read-only, the pak shows what the recovery will make of
    // it, from the old bytes, the moved ones and the journal, and nothing on
    // disk changes.
    TempDir dir;
    const std::string pakPath = dir / "ro.pak";
    const Bytes base = BasePak().Build();
    const std::pair<const char*, Step> ops[] = {
        {"delete in front of a large tail", Delete("b")},
        {"batched delete", [](PakArchive& p, const TempDir&) { p.DeleteEntries({"a", "c", "big"}); }},
        {"update growing by more than a chunk", Update("a", 700000, 10)},
        {"update shrinking", Update("big", 100, 11)},
        {"batch of additions and updates",
         [](PakArchive& p, const TempDir& d) {
             // (with a move through scratch room)
             for (const Step& st : {Add("n1", 200, 7), Put("c", 70000, 13), Put("a", 70000, 15), Put("n1", 5, 3),
                                    Add("n2", 64, 8), Put("b", 0, 1), Save()})
                 st(p, d);
         }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        WriteFile(pakPath, base);
        faults::Arm(faults::Plan{});
        {
            FakeServices s;
            PakArchive p(s);
            ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
            op(p, dir);
        }
        const int64_t calls = faults::Count();
        faults::Disarm();
        const Contents after = Open(pakPath);
        int views = 0;
        for (faults::Action action : {faults::Action::Stop, faults::Action::PowerCut}) {
            for (int64_t at = 1; at <= calls; ++at) {
                SCOPED_TRACE(testing::Message() << "action " << int(action) << " at call " << at);
                WriteFile(pakPath, base);
                {
                    FakeServices s;
                    PakArchive p(s);
                    ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
                    faults::Plan plan;
                    plan.At = at;
                    plan.Do = action;
                    plan.VolatileSuffix = std::string(kJournalSuffix);
                    faults::Arm(plan);
                    EXPECT_THROW(op(p, dir), faults::MachineStopped);
                    faults::Disarm();
                }
                if (!FileExists(JournalPath(pakPath)))
                    continue;
                const Bytes pakNow = ReadFile(pakPath), journalNow = ReadFile(JournalPath(pakPath));
                Contents seen;
                {
                    Unwritable ro(pakPath);
                    if (!ro.Ok())
                        GTEST_SKIP() << "cannot make a file unwritable here";
                    std::vector<std::string> log;
                    seen = Open(pakPath, &log);
                    EXPECT_EQ(ReadFile(pakPath), pakNow);
                    // A journal cut short before it was whole asks for nothing and goes.
                    if (FileExists(JournalPath(pakPath))) {
                        ASSERT_FALSE(log.empty());
                        EXPECT_EQ(log[0].rfind(pakPath + " cannot be written: it is read as ", 0), 0u) << log[0];
                        EXPECT_EQ(ReadFile(JournalPath(pakPath)), journalNow);
                    }
                }
                views += seen == after;
                EXPECT_EQ(seen, Open(pakPath)) << "the view differs from what the recovery made";
                EXPECT_FALSE(FileExists(JournalPath(pakPath)));
                if (::testing::Test::HasFailure())
                    return;
            }
        }
        EXPECT_GT(views, 0) << "no crash left a change to be finished";
    }
}

TEST_F(JournalFixture, AJournalCutShortBeforeItWasWholeIsRemovedWithALogLine)
{
    // The journal's first write is flushed before the pak is touched: cut
    // short within its header, or with its first sector never written, it
    // protected nothing.
    pak.ClosePak();
    const Bytes before = ReadFile(pakPath);
    CrashedDelete(5);
    const Bytes whole = ReadFile(JournalPath(pakPath));
    ASSERT_EQ(ReadFile(pakPath), before);
    const std::string journal = JournalPath(pakPath);
    Bytes zeroFirst = whole;
    std::fill(zeroFirst.begin(), zeroFirst.begin() + std::min<size_t>(512, zeroFirst.size()), 0);
    const struct {
        const char* name;
        Bytes bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "it was empty"},
        {"1 byte", Bytes(whole.begin(), whole.begin() + 1), "it was cut short while it was being written"},
        {"12 bytes", Bytes(whole.begin(), whole.begin() + 12), "it was cut short while it was being written"},
        {"all but the header's last byte", Bytes(whole.begin(), whole.begin() + 47), "it was cut short while it was being written"},
        {"its first sector zeros", zeroFirst, "it was cut short while it was being written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(journal, c.bytes);
        std::vector<std::string> log;
        EXPECT_EQ(Open(pakPath, &log).size(), 6u);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].rfind("Removed " + journal + " beside " + pakPath + ": " + c.why, 0), 0u) << log[0];
        EXPECT_FALSE(FileExists(journal));
        EXPECT_EQ(ReadFile(pakPath), before);
    }
}

// ---------------------------------------------------------------------------
// A full disk

namespace {

// Runs Op with the disk full from its Nth changing call on; the errors it
// shows and the message it throws.
std::vector<std::string> WithFullDisk(PakArchive& P, FakeServices& S, int64_t At, const std::function<void()>& Op)
{
    faults::Plan plan;
    plan.At = At;
    plan.Do = faults::Action::DiskFull;
    faults::Arm(plan);
    std::vector<std::string> out;
    try {
        Op();
    } catch (const PakError& e) {
        S.Errors.push_back(e.what());
    }
    faults::Disarm();
    (void)P;
    out = S.Errors;
    S.Errors.clear();
    return out;
}

} // namespace

TEST_F(JournalFixture, AChangeThatMeetsAFullDiskNamesItAndSaysWhereThePakStands)
{
    pak.ClosePak();
    const Bytes base = ReadFile(pakPath);
    WriteFile(dir / "grown", Pattern(5000, 9));
    WriteFile(dir / "small", Pattern(3, 9));
    const Contents before = Open(pakPath);

    // Full from the first write of the moves on: the update's plan is
    // flushed, so the change goes forward, but neither the move nor its
    // recovery finds room. The pak reads as the next open will make it.
    {
        WriteFile(pakPath, base);
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        // Begin (3), room (1), new contents (1), flush (1), the journal's
        // room (2), plan (2): the 11th call is the first checkpoint of the
        // moves. (Room taken does not stop every disk from failing later:
        // one that copies on write needs new blocks for every write.)
        const std::vector<std::string> errors = WithFullDisk(p, s, 11, [&] { p.UpdateEntry("b", dir / "grown"); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Cannot write " + JournalPath(pakPath) +
                                 ": No space left on device; the change stays recorded in " + JournalPath(pakPath) +
                                 ": " + pakPath +
                                 " reads as it will be once the change is finished, and the change is finished when "
                                 "the pak is next opened with room on the disk; until then it cannot be changed");
        ASSERT_TRUE(p.IsOpen());
        EXPECT_EQ(EntriesOf(p)[1].second, Pattern(5000, 9));
        // The next save says why it cannot, and no pak is lost.
        try {
            p.SavePakDir();
            ADD_FAILURE() << "saved over a journal";
        } catch (const PakError& e) {
            EXPECT_NE(std::string(e.what()).find(JournalPath(pakPath)), std::string::npos) << e.what();
        }
        ASSERT_TRUE(FileExists(JournalPath(pakPath)));
        const Bytes pakNow = ReadFile(pakPath), journalNow = ReadFile(JournalPath(pakPath));

        // Opened while the disk is still full: read through the journal, as
        // on a read-only disk, and both files left as they are.
        FakeServices r;
        PakArchive q(r);
        faults::Plan full;
        full.At = 1;
        full.Do = faults::Action::DiskFull;
        faults::Arm(full);
        ASSERT_EQ(q.OpenPak(pakPath), kResultOk);
        faults::Disarm();
        ASSERT_EQ(r.Errors.size(), 1u);
        EXPECT_EQ(r.Errors[0].rfind("Cannot finish the interrupted change to " + pakPath + " that " +
                                        JournalPath(pakPath) + " records: ",
                                    0),
                  0u)
            << r.Errors[0];
        EXPECT_NE(r.Errors[0].find("(the disk is full); " + pakPath +
                                   " is read as it will be once that change is finished, cannot be changed, and is "
                                   "finished when it is next opened with room on the disk"),
                  std::string::npos)
            << r.Errors[0];
        EXPECT_EQ(EntriesOf(q)[1].second, Pattern(5000, 9));
        EXPECT_EQ(ReadFile(pakPath), pakNow);
        EXPECT_EQ(ReadFile(JournalPath(pakPath)), journalNow);
        q.ClosePak();

        // With room again it is finished.
        std::vector<std::string> log;
        const Contents after = Open(pakPath, &log);
        EXPECT_EQ(after[1].second, Pattern(5000, 9));
        EXPECT_EQ(log[0], "Recovered " + pakPath + ": the interrupted change was completed");
        EXPECT_FALSE(FileExists(JournalPath(pakPath)));
    }

    // A move that stores part of a chunk: its box says how much, the next
    // one why and where the pak stands.
    {
        WriteFile(pakPath, base);
        WriteFile(dir / "huge", Pattern(700000, 10));
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        faults::Plan plan;
        plan.At = 12; // Begin (3), room (1), new contents (2), flush (1), journal's room (2), plan (2), the first move
        plan.Do = faults::Action::ShortWrite;
        faults::Arm(plan);
        EXPECT_EQ(p.UpdateEntry("a", dir / "huge"), kResultMoveFailed);
        faults::Disarm();
        ASSERT_EQ(s.Errors.size(), 2u);
        EXPECT_EQ(s.Errors[0].rfind("Error writing file, requested ", 0), 0u) << s.Errors[0];
        EXPECT_EQ(s.Errors[1], "Cannot write " + pakPath + ": the disk is full; the change to " + pakPath +
                                   " was completed nonetheless");
        EXPECT_EQ(EntriesOf(p)[0].second, Pattern(700000, 10));
    }

    // An update in a batch that finds no room for its new contents, with
    // nothing stored before it: refused, the pak as it was.
    {
        WriteFile(pakPath, base);
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        // Begin (3), then the new contents, which find no room; what the
        // failed copy took is given back.
        faults::Plan plan;
        plan.At = 4;
        faults::Arm(plan);
        std::vector<std::string> errors;
        try {
            p.AddFileToPak(dir / "grown", "b");
        } catch (const PakError& e) {
            errors.push_back(e.what());
        }
        faults::Disarm();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Cannot change " + pakPath + ": the disk is full; " + pakPath + " is as it was");
        p.ClosePak();
        EXPECT_EQ(ReadFile(pakPath), base);
    }
}

// A new pak made over one whose change was cut short: wherever the making is
// cut short in turn, the file is the old pak whole (the change undone or
// finished) or the new one, never the old one half changed with its journal
// gone.
TEST_F(JournalFixture, ANewPakOverOneWithAJournalNeverLeavesItHalfChanged)
{
    pak.ClosePak();
    const auto before = Reopened();
    {
        FakeServices s;
        PakArchive p(s);
        ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
        faults::Arm(faults::Plan{});
        ASSERT_EQ(p.DeleteEntry("a"), kResultOk);
    }
    const int64_t deleteCalls = faults::Count();
    faults::Disarm();
    const auto after = Reopened();
    const Bytes empty = PakBuilder().Build();
    for (int64_t killedAt = 1; killedAt <= deleteCalls; ++killedAt) {
        OpenBuilt(BasePak());
        pak.ClosePak();
        CrashedDelete(killedAt);
        if (!FileExists(JournalPath(pakPath)))
            continue;
        const Bytes left = ReadFile(pakPath), journal = ReadFile(JournalPath(pakPath));
        for (int64_t at = 1;; ++at) {
            SCOPED_TRACE("delete killed at " + std::to_string(killedAt) + ", new pak at " + std::to_string(at));
            WriteFile(pakPath, left);
            WriteFile(JournalPath(pakPath), journal);
            FakeServices s;
            PakArchive p(s);
            faults::Arm({at, faults::Action::Stop, 28, {}, false});
            bool stopped = false;
            try {
                p.CreatePak(pakPath);
            } catch (const faults::MachineStopped&) {
                stopped = true;
            } catch (const PakError&) {
                stopped = true;  // the journal could not be removed: nothing made
            }
            faults::Disarm();
            const Bytes now = ReadFile(pakPath);
            if (now.size() >= 12 && now != empty) {
                const auto entries = EntriesOf(pakPath);
                EXPECT_TRUE(entries == before || entries == after);
            } else {
                EXPECT_FALSE(FileExists(JournalPath(pakPath))) << "a journal beside the new pak";
            }
            if (!stopped) {
                EXPECT_EQ(now, empty);
                EXPECT_FALSE(FileExists(JournalPath(pakPath)));
                break;
            }
        }
    }
}
