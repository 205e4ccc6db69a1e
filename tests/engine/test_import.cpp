// An import of disk paths below a pak folder, as varnex-cli add and the
// window's drops run it: how each path is taken, what is stored under which
// name, what is left out and why, and that a failure keeps what came before.
#include "testutil.h"

#include <sys/stat.h>

using namespace pakfiles;
using namespace testutil;

namespace {

using Skips = std::vector<SkippedItem>;
using Entries = std::vector<std::pair<std::string, Bytes>>;

// Adds helpers over PakFixture: Disk writes a file below the fixture's temporary folder and
// returns its full path, and Names lists the entry names of the pak as Reopened reads it back from
// disk, in the order Reopened returns them.
struct ImportFixture : PakFixture {
    std::string Disk(const std::string& rel, std::string_view data)
    {
        std::string p = dir / rel;
        WriteFile(p, data);
        return p;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> n;
        for (const auto& [name, data] : Reopened())
            n.push_back(name);
        return n;
    }
};

} // namespace

// LookAtImportPaths only classifies paths: each gets a kind, the name it would be stored under
// and, when it cannot be taken, a reason, and nothing is written to the pak.
TEST_F(ImportFixture, EachPathIsLookedAtBeforeAnythingIsStored)
{
    const std::string file = Disk("f.txt", "F");
    Disk("art/x.tga", "X");
    const std::string fifo = dir / "pipe";
    // A named pipe is neither a file nor a folder, so it is the path that reaches the Special
    // kind.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        ImportPath::Kind what;
        std::string name, why;
    } cases[] = {
        {file, ImportPath::File, "f.txt", ""},
        {dir / "art", ImportPath::Folder, "art", ""},
        {dir / "art/", ImportPath::Folder, "art", ""},
        {dir / "art/.", ImportPath::Folder, "art", ""},
        {dir / "art/x.tga/..", ImportPath::Missing, "..", "Not a directory"},
        {"/", ImportPath::Folder, "", ""},
        {dir / "gone", ImportPath::Missing, "gone", "no such file or folder"},
        {fifo, ImportPath::Special, "pipe", "a named pipe"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.path);
    // There is one result per input path, in input order, and the loop below pairs them by index.
    const std::vector<ImportPath> found = LookAtImportPaths(paths);
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(found[i].Path, cases[i].path);
        EXPECT_EQ(found[i].What, cases[i].what);
        EXPECT_EQ(found[i].Name, cases[i].name);
        EXPECT_EQ(found[i].Why, cases[i].why);
    }
}

TEST_F(ImportFixture, PathsAreStoredBelowThePrefixOrLeftOutWithTheirReason)
{
    const std::string file = Disk("f.txt", "F");
    const std::string art = dir / "art";
    Disk("art/x.tga", "X");
    Disk("art/sub/y.wal", "Y");
    const std::string gone = dir / "gone";
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::string prefix;
        int64_t done;
        Skips skipped;
        std::vector<std::string> stored;  // the pak on disk afterwards
        bool fails = false;
    } cases[] = {
        {"a file", {file}, "in/", 1, {}, {"a", "in/f.txt"}},
        {"a folder with its tree", {art + "/"}, "", 2, {}, {"a", "art/sub/y.wal", "art/x.tga"}},
        {"a file and a folder", {file, art}, "in/", 3, {}, {"a", "in/f.txt", "in/art/sub/y.wal", "in/art/x.tga"}},
        {"the root, which refuses the whole import", {file, "/"}, "", 0, {{"/", SkipReason::RootFolder}}, {"a"}},
        {"the pak itself, skipped", {pakPath, file}, "", 1, {{pakPath, SkipReason::PakItself}}, {"a", "f.txt"}},
        // The file cannot be opened: the import fails there, and keeps what
        // it stored before.
        {"a path that is not there", {file, gone, art}, "", 1, {}, {"a", "f.txt"}, true},
    };
    // Each case opens a fresh pak holding only "a", which is why every stored list begins with
    // "a".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenBuilt(PakBuilder().Stored("a", "A"));
        PakArchive::Import import(pak);
        std::vector<std::string> before, after;
        import.BeforeEach = [&](const ImportPath& Item, size_t, size_t) { before.push_back(Item.Path); };
        import.AfterEach = [&](const ImportPath& Item, size_t, size_t) { after.push_back(Item.Path); };
        const std::vector<ImportPath> paths = LookAtImportPaths(c.paths);
        if (c.fails)
            EXPECT_THROW(import.Run(paths, c.prefix), PakError);
        else
            import.Run(paths, c.prefix);
        const OpResult& r = import.Result();
        EXPECT_EQ(r.Done, c.done);
        EXPECT_EQ(r.Skipped, c.skipped);
        EXPECT_EQ(Names(), c.stored);
        // The save of what was stored must report no error, in the failing case too.
        EXPECT_TRUE(import.SaveError().empty());
        // A root folder refuses the whole import, so no path reaches BeforeEach; on a failure,
        // opening the second path throws.
        const bool refused = !c.skipped.empty() && c.skipped[0].Why == SkipReason::RootFolder;
        // For {file, gone, art}, BeforeEach sees file and gone, and AfterEach sees only file,
        // because gone never finishes. A skipped path such as the pak itself still passes through
        // both callbacks.
        const size_t reached = refused ? 0 : c.fails ? 2 : c.paths.size();
        EXPECT_EQ(before, std::vector<std::string>(c.paths.begin(), c.paths.begin() + reached));
        EXPECT_EQ(after, std::vector<std::string>(c.paths.begin(), c.paths.begin() + (c.fails ? 1 : reached)));
        pak.ClosePak();
    }
}

// A failure at each write of the import: the entries stored before it are
// saved, the failure is thrown on, and the pak on disk is the one in memory.
TEST_F(ImportFixture, AFailureKeepsWhatWasStoredBeforeIt)
{
    Disk("art/x.tga", "X");
    Disk("art/y.wal", "Y");
    const std::vector<std::string> paths = {Disk("one.txt", "1"), dir / "art", Disk("two.txt", "2")};
    // The whole import, without faults: the entries it stores and how many
    // writes its additions make before the save.
    OpenBuilt(PakBuilder().Stored("a", "A"));
    // The empty plan injects no fault, but it lets faults::Count report how many writes have been
    // made.
    faults::Arm(faults::Plan{});
    int64_t additionWrites = 0;
    {
        PakArchive::Import import(pak);
        import.AfterEach = [&](const ImportPath&, size_t, size_t) { additionWrites = faults::Count(); };
        ASSERT_EQ(import.Run(LookAtImportPaths(paths), "").Done, 4);
    }
    faults::Disarm();
    const Entries whole = Reopened();
    // The five entries are "a" plus one.txt, art/x.tga, art/y.wal and two.txt, so Done counts the
    // four stored files.
    ASSERT_EQ(whole.size(), 5u);
    pak.ClosePak();
    ASSERT_GT(additionWrites, 4);

    int64_t mostKept = 0;
    // Every write of the additions is made to fail once, from the first to the last one counted
    // above.
    for (int64_t at = 1; at <= additionWrites; ++at) {
        SCOPED_TRACE("failing at write " + std::to_string(at));
        // Fresh services keep errors recorded in an earlier round from carrying over.
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", "A"));
        PakArchive::Import import(pak);
        faults::Plan plan;
        plan.At = at;
        faults::Arm(plan);
        EXPECT_THROW(import.Run(LookAtImportPaths(paths), ""), PakError);
        faults::Disarm();
        const int64_t done = import.Result().Done;
        EXPECT_LT(done, 4);
        EXPECT_TRUE(import.SaveError().empty());
        const Entries onDisk = Reopened();
        // The pak on disk must hold "a" and then the first Done entries of the whole import. For
        // example, a failure while two.txt is written leaves Done at 3 and four entries.
        EXPECT_EQ(onDisk, Entries(whole.begin(), whole.begin() + 1 + done));
        ASSERT_TRUE(pak.IsOpen());
        EXPECT_EQ(EntriesOf(pak), onDisk);
        mostKept = std::max(mostKept, done);
        pak.ClosePak();
    }
    // Some failing write falls within two.txt, so at most three of the four files are ever kept.
    EXPECT_EQ(mostKept, 3);
}
