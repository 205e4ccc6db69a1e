// The directory tree, folder lookup and the texts of the file list.
#include "testutil.h"

using namespace pakfiles;
using namespace testutil;

namespace {

// "name" for a file item, "name{children}" for a folder item.
std::string Dump(const TDirTreeItem* first)
{
    std::string out;
    for (const TDirTreeItem* i = first; i; i = i->NextItem) {
        if (i != first)
            out += ",";
        out += i->Name;
        if (!i->Entry)
            out += "{" + Dump(i->SubItems) + "}";
    }
    return out;
}

// Every file item's path is its record's name; returns the file item count.
size_t CheckPaths(const TDirTreeItem* first, const std::string& prefix)
{
    size_t files = 0;
    for (const TDirTreeItem* i = first; i; i = i->NextItem) {
        if (i->Entry) {
            EXPECT_EQ(i->SubItems, nullptr);
            EXPECT_EQ(prefix + std::string(i->Name), EntryName(*i->Entry));
            ++files;
        } else {
            EXPECT_NE(i->SubItems, nullptr) << "empty folder " << prefix + std::string(i->Name);
            files += CheckPaths(i->SubItems, prefix + std::string(i->Name) + "/");
        }
    }
    return files;
}

void SetRecords(PakArchive& pak, const std::vector<std::string>& names)
{
    std::vector<PakEntry> records;
    for (const std::string& n : names) {
        PakEntry e;
        SetEntryName(e, n);
        records.push_back(e);
    }
    PakArchiveInternals::SetRecords(pak, std::move(records));
}

const std::vector<std::string> kExample = {"readme.txt",     "maps/e1m1.bsp", "pics/a.wal", "maps/e1m2.bsp",
                                           "maps/sub/x.bsp", "pics/b.wal",    "config.cfg"};

} // namespace

TEST(DirTree, SplitKeepsFirstRecordOrderAndTheOddNames)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string tree;
    } cases[] = {
        {"mixed files and folders", kExample,
         "readme.txt,maps{e1m1.bsp,e1m2.bsp,sub{x.bsp}},pics{a.wal,b.wal},config.cfg"},
        {"folder at its first record", {"b/1", "a/2", "b/3"}, "b{1,3},a{2}"},
        {"case makes two folders", {"Maps/a", "maps/b"}, "Maps{a},maps{b}"},
        {"file named like a folder", {"maps", "maps/x", "maps"}, "maps,maps{x},maps"},
        {"leading, trailing and double slash", {"/x", "a/", "a//b"}, "/x,a{,/b}"},
        {"no slashes at all", {"c", "a", "b"}, "c,a,b"},
        {"duplicates stay two items", {"d/f", "d/f", "g"}, "d{f,f},g"},
        {"deep chain", {"a/b/c/d/e", "a/b/x", "a/y"}, "a{b{c{d{e}},x},y}"},
        {"folder after a same-named file below", {"a/b", "a/b/c", "a/b"}, "a{b,b{c},b}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServices services;
        PakArchive pak(services);
        SetRecords(pak, c.names);
        pak.RebuildTree();
        EXPECT_EQ(Dump(pak.DirTree().SubItems), c.tree);
        EXPECT_EQ(CheckPaths(pak.DirTree().SubItems, ""), c.names.size());
        EXPECT_EQ(pak.DirTree().Name, "Root");
        EXPECT_EQ(services.TreeRebuilds, 1);
        EXPECT_TRUE(services.Log.empty()); // no link warnings in a sound build
    }
}

TEST(DirTree, RebuildAndFreeOnEmptyAndBuiltTrees)
{
    FakeServices services;
    PakArchive pak(services);
    pak.RebuildTree();
    EXPECT_EQ(pak.DirTree().SubItems, nullptr);
    EXPECT_EQ(services.TreeRebuilds, 1);

    SetRecords(pak, kExample);
    pak.RebuildTree();
    pak.RebuildTree(); // the old tree is released, not added to
    EXPECT_EQ(CheckPaths(pak.DirTree().SubItems, ""), kExample.size());
    pakfiles::PakArchiveInternals::FreeDirTree(pak, &pakfiles::PakArchiveInternals::DirTree(pak));
    EXPECT_EQ(pak.DirTree().SubItems, nullptr);
    pakfiles::PakArchiveInternals::FreeDirTree(pak, &pakfiles::PakArchiveInternals::DirTree(pak));
    EXPECT_EQ(pak.DirTree().SubItems, nullptr);
}

TEST(DirTree, LongChainsAndManyFoldersBuildAndFree)
{
    // 200,000 siblings in one folder and as many folders at the top level:
    // neither the split nor the release may recurse per sibling.
    FakeServices services;
    PakArchive pak(services);
    std::vector<std::string> names;
    for (int i = 0; i < 100000; ++i) {
        names.push_back("d/" + std::to_string(i));
        names.push_back("f" + std::to_string(i) + "/x");
    }
    SetRecords(pak, names);
    pak.RebuildTree();
    ASSERT_NE(pak.DirTree().SubItems, nullptr);
    EXPECT_EQ(pak.DirTree().SubItems->Name, "d");
    EXPECT_EQ(pak.DirTree().SubItems->NextItem->Name, "f0");
    EXPECT_EQ(CheckPaths(pak.DirTree().SubItems, ""), names.size());
    // The folders outgrow the room made up front; a rebuild takes the same
    // items again across all the blocks.
    pak.RebuildTree();
    EXPECT_EQ(CheckPaths(pak.DirTree().SubItems, ""), names.size());
    pak.ClosePak();
    EXPECT_EQ(pak.DirTree().SubItems, nullptr);
}

TEST(DirTree, BuildsLinkEachItemOnceAcrossOpensRebuildsAndCloses)
{
    // The tree is linked item by item: a link set where one already stands
    // would drop the items behind it, and the builder logs a warning. A
    // rebuild over the tree there, and an open after a close, start afresh.
    TempDir dir;
    const std::string path = dir / "tree.pak";
    PakBuilder b;
    for (const std::string& n : kExample)
        b.Stored(n, n);
    b.WriteTo(path);
    FakeServices services;
    PakArchive pak(services);
    const std::string want = "readme.txt,maps{e1m1.bsp,e1m2.bsp,sub{x.bsp}},pics{a.wal,b.wal},config.cfg";
    ASSERT_EQ(pak.OpenPak(path), kResultOk);
    pak.RebuildTree();
    EXPECT_EQ(Dump(pak.DirTree().SubItems), want);
    pak.RebuildTree();
    EXPECT_EQ(Dump(pak.DirTree().SubItems), want);
    pak.ClosePak();
    ASSERT_EQ(pak.OpenPak(path), kResultOk);
    pak.RebuildTree();
    EXPECT_EQ(Dump(pak.DirTree().SubItems), want);
    EXPECT_EQ(CheckPaths(pak.DirTree().SubItems, ""), kExample.size());
    for (const std::string& line : services.Log)
        EXPECT_EQ(line.find("overwritten"), std::string::npos) << line;
}

TEST(DirTree, FirstPathPart)
{
    EXPECT_EQ(FirstPathPart("maps/e1m1.bsp"), "maps");
    EXPECT_EQ(FirstPathPart("a//b"), "a");
    EXPECT_EQ(FirstPathPart("/x"), "");
    EXPECT_EQ(FirstPathPart("plain"), "");
    EXPECT_EQ(FirstPathPart(""), "");
}

TEST(FileList, FindDirItemsByPath)
{
    FakeServices services;
    PakArchive pak(services);
    SetRecords(pak, {"readme.txt", "maps/e1m1.bsp", "maps/sub/x.bsp", "shadow", "shadow/y"});
    pak.RebuildTree();
    TDirTreeItem* top = pak.DirTree().SubItems;

    struct Case {
        const char* path;
        std::string items; // dump of the chain, or "null"
        bool emptyDirLogged;
    } cases[] = {
        {"", "readme.txt,maps{e1m1.bsp,sub{x.bsp}},shadow,shadow{y}", false},
        {"maps/", "e1m1.bsp,sub{x.bsp}", false},
        {"maps/sub/", "x.bsp", false},
        {"maps/sub", "e1m1.bsp,sub{x.bsp}", false}, // the part without "/" is not looked up
        {"/maps/", "readme.txt,maps{e1m1.bsp,sub{x.bsp}},shadow,shadow{y}", false},
        {"Maps/", "null", false},
        {"nope/sub/", "null", false},
        {"readme.txt/", "null", true},
        {"shadow/", "null", true}, // the file comes first and hides the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        services.Log.clear();
        TDirTreeItem* found = pak.FindDirItems(c.path, top);
        EXPECT_EQ(found ? Dump(found) : "null", c.items);
        EXPECT_EQ(services.Logged("Error: Empty dir"), c.emptyDirLogged);
    }

    pak.ClosePak();
    pak.RebuildTree();
    EXPECT_EQ(pak.FindDirItems("", pak.DirTree().SubItems), nullptr);
}

TEST(FileList, IconIndexByExtension)
{
    struct Case {
        const char* name;
        int icon;
    } cases[] = {
        {"sky.wal", 4},     {"sky.WAL", 0},  {"a.tga", 5},         {"a.bmp", 6},     {"e1m1.bsp", 7},
        {"s.wav", 8},       {"p.pcx", 9},    {"readme.txt", 10},   {"m.cvm", 11},    {"s.sp2", 12},
        {"f.cvf", 13},      {"noext", 0},    {"archive.tar.txt", 10}, {"a.txt\\b", 0}, {"c:a.wal", 4},
        {"x.wal:y", 0},     {".wal", 4},     {"a.wall", 0},        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconIndexForName(c.name), c.icon) << c.name;
}

TEST(FileList, SizeText)
{
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0kb"},
        {51, "0.0kb"},
        {52, "0.1kb"},
        {256, "0.3kb"},
        {1023, "1.0kb"},
        {1024, "1.0kb"},
        {1536, "1.5kb"},
        {10239948, "9999.9kb"},   // 9999.949 kb
        {10239949, "10000.0kb"},  // 9999.950 kb rounds up into five digits
        {12641587, "12345.0kb"},  // 12345.3 kb
        {12641791, "12345.0kb"},  // just under 12345.5 kb
        {12641792, "12346.0kb"},  // 12345.5 kb: a half rounds up
        {102399487, "99999.0kb"}, // just under 99999.5 kb
        {102399488, "1E5kb"},     // 99999.5 kb
        {200000000, "1.9531E5kb"}, // 195312.5 kb
        {1048576000, "1.024E6kb"},
        {2147483647, "2.0972E6kb"},
        {-1536, "-1.5kb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(FileList, PackedText)
{
    struct Case {
        int32_t packed, len, compressed;
        const char* text;
    } cases[] = {
        {40, 100, 0, "0%"},
        {7, 100, 0, "0%"},
        {40, 100, 1, "60%"},
        {1, 8, 1, "88%"},   // 12.5 rounds to 12
        {3, 8, 1, "62%"},   // 37.5 rounds to 38
        {110, 100, 1, "-10%"},
        {5, 0, 1, "0%"},    // no ratio to show
        {2147483647, 1, 1, "-214748364600%"},
        {0, 100, 7, "100%"}, // any non-zero flag means packed
        {-50, 100, 1, "150%"},
    };
    for (const Case& c : cases) {
        PakEntry e;
        e.PackedLen = c.packed;
        e.FileLen = c.len;
        e.Compressed = c.compressed;
        EXPECT_EQ(PackedText(e), c.text) << c.packed << "/" << c.len;
    }
}

// Whoever shows the tree lets go of it when told that it is about to change:
// between a TreeRebuilt and the next change of the records or the tree the
// services hear TreeChanging, whatever the change (a failure's rollback and a
// reload included), and a command that changes nothing says nothing.
namespace {

struct TreeWatch {
    FakeServices services;
    PakArchive pak{services};
    std::string shown;  // records and tree as the last TreeRebuilt showed them
    bool announced = false;

    std::string State() const
    {
        std::string s;
        for (const PakEntry& e : pak.PakDir())
            s += EntryName(e) + ":" + std::to_string(e.FilePos) + ":" + std::to_string(e.FileLen) + ",";
        return s + "|" + Dump(pak.DirTree().SubItems);
    }
    explicit TreeWatch(const std::string& PakPath)
    {
        EXPECT_EQ(pak.OpenPak(PakPath), kResultOk);
        services.OnTreeRebuilt = [this] {
            shown = State();
            announced = false;
        };
        services.OnTreeChanging = [this] {
            EXPECT_FALSE(announced) << "said twice for one tree";
            EXPECT_EQ(State(), shown) << "changed before it was said";
            announced = true;
        };
        pak.RebuildTree();
        services.TreeChanges = 0;
    }
    // After a command: anything changed since the tree was shown was said.
    void Check() const
    {
        if (State() != shown) {
            EXPECT_TRUE(announced) << "changed without a word";
        }
    }
};

} // namespace

TEST(DirTree, EveryChangeOfTheRecordsIsAnnouncedBeforeItHappens)
{
    TempDir dir;
    const std::string pakPath = dir / "t.pak";
    const std::string file = dir / "f.txt";
    WriteFile(file, "new contents");
    auto build = [&] { PakBuilder().Stored("a", "AAA").Stored("d/b", "BB").Stored("d/c", "C").WriteTo(pakPath); };
    using Step = std::function<void(PakArchive&)>;
    struct Case {
        const char* what;
        Step change;
        bool changes;
    } cases[] = {
        {"an addition and its save", [&](PakArchive& p) { p.AddFileToPak(file, "new"); p.SavePakDir(); }, true},
        {"an update", [&](PakArchive& p) { p.UpdateEntry("d/b", file); }, true},
        {"a delete", [](PakArchive& p) { p.DeleteEntries({"a", "d/c"}); }, true},
        {"a rename", [](PakArchive& p) { p.RenameEntry("a", "z"); }, true},
        {"a folder renamed", [](PakArchive& p) { p.RenameDirectory("d/", "e/"); }, true},
        {"a reload of a pak changed on disk",
         [&](PakArchive& p) {
             PakBuilder().Stored("other", "O").WriteTo(pakPath);
             p.ReloadIfChangedOnDisk();
         },
         true},
        {"a close", [](PakArchive& p) { p.ClosePak(); }, true},
        {"another pak opened", [&](PakArchive& p) { p.OpenPak(file); }, true},
        {"a rename refused", [](PakArchive& p) { p.RenameEntry("a", "d"); }, false},
        {"an extraction", [](PakArchive& p) { p.ExtractEntry("a"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        TreeWatch w(pakPath);
        c.change(w.pak);
        w.Check();
        EXPECT_EQ(w.services.TreeChanges > 0, c.changes);
    }

    // A failure at every write of a change: what it changed and what its
    // rollback or reload changed back was said first too.
    const Case failing[] = {
        {"an addition", [&](PakArchive& p) { p.AddFileToPak(file, "new"); p.SavePakDir(); }, true},
        {"an update", [&](PakArchive& p) { p.UpdateEntry("d/b", file); }, true},
        {"a delete", [](PakArchive& p) { p.DeleteEntries({"a", "d/c"}); }, true},
    };
    for (const Case& c : failing) {
        for (int64_t at = 1;; ++at) {
            SCOPED_TRACE(std::string(c.what) + " failing at write " + std::to_string(at));
            build();
            TreeWatch w(pakPath);
            faults::Plan plan;
            plan.At = at;
            faults::Arm(plan);
            try {
                c.change(w.pak);
            } catch (const PakError&) {
            }
            const bool hit = faults::Count() >= at;
            faults::Disarm();
            w.Check();
            if (!hit)
                break;
        }
    }
}
