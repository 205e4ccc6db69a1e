// Renaming entries and folders: the directory in memory changes, the file not.
#include "testutil.h"

using namespace pakfiles;
using namespace testutil;

namespace {

// OpenNames builds a pak in which each entry is stored with its own name as its contents, so a
// later read-back shows which record's data sits under which name.
struct RenameFixture : PakFixture {
    void OpenNames(const std::vector<std::string>& names)
    {
        PakBuilder b;
        for (const std::string& n : names)
            b.Stored(n, n);
        OpenBuilt(b);
        // The reset drops whatever opening logged, so the Log and Errors checks that follow see
        // only the output of the call under test.
        services = FakeServices(); // cases run one after another in one fixture
    }
    // Names are listed in directory order, which is also record order, so the checks can show
    // which record a rename touched.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const PakEntry& e : pak.PakDir())
            out.push_back(EntryName(e));
        return out;
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(RenameFixture, RenameEntryChangesOnlyTheNameOrRefuses)
{
    // The two names sit either side of the length limit: 56 bytes is accepted and 57 is refused as
    // TooLong.
    const std::string n56(56, 'x'), n57(57, 'x');
    // "A/one" differs from "a/one" only by case. The cases expect it never to change and never to
    // block "a/one" from becoming "a".
    const Strings all = {"a/one", "b", "A/one"};
    struct Case {
        std::string from, to;
        bool done;
        SkipReason why;   // when not done
        std::string reason;
        Strings names;    // afterwards, in directory order
        Strings extraLog; // after "Renaming %s to %s"
        Strings errors;
    } cases[] = {
        {"a/one", "a/uno", true, {}, "", {"a/uno", "b", "A/one"}, {}, {}},
        {"a/one", n56, true, {}, "", {n56, "b", "A/one"}, {}, {}},
        {"a/one", n57, false, SkipReason::TooLong, "the name is longer than 56 bytes", all, {}, {"Filename to long. " + n57}},
        {"a/one", "a/one", false, SkipReason::Exists, "a/one already exists", all, {"a/one already exists"}, {}},
        {"a/one", "b", false, SkipReason::Exists, "b already exists", all, {"b already exists"}, {}},
        {"nothere", "c", false, SkipReason::Missing, "no entry has that name", all,
         {"Cannot rename nothere: no entry has that name"}, {}},
        // A file may take the path of the folder it alone was in, and leave it.
        {"a/one", "a", true, {}, "", {"a", "b", "A/one"}, {}, {}},
        {"b", "b/c", true, {}, "", {"a/one", "b/c", "A/one"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        OpenNames(all);
        // The renamed record is at index 0 for "a/one" and at index 1 for "b". "nothere" also
        // falls to 0, but that copy is only compared when the rename succeeds.
        const PakEntry before = pak.PakDir()[c.from == "b" ? 1 : 0];
        // These bytes are compared again after the call, showing that a rename changes only the
        // directory in memory and writes nothing to the pak.
        const Bytes file = ReadFile(pakPath);
        const RenameResult r = pak.RenameEntry(c.from, c.to);
        EXPECT_EQ(r.Done, c.done);
        if (!c.done) {
            EXPECT_EQ(r.Why, c.why);
            EXPECT_EQ(r.Reason, c.reason);
        }
        EXPECT_EQ(Names(), c.names);
        // The "Renaming" line is logged first on every call, refused ones included, and any
        // case-specific lines follow it.
        Strings log = {"Renaming " + c.from + " to " + c.to};
        log.insert(log.end(), c.extraLog.begin(), c.extraLog.end());
        EXPECT_EQ(services.Log, log);
        EXPECT_EQ(services.Errors, c.errors);
        EXPECT_EQ(ReadFile(pakPath), file);
        if (c.done) {
            const PakEntry& after = pak.PakDir()[c.from == "b" ? 1 : 0];
            // Only the name changes: the record keeps the same data offset and length.
            EXPECT_EQ(after.FilePos, before.FilePos);
            EXPECT_EQ(after.FileLen, before.FileLen);
            EXPECT_TRUE(pak.EntryExists(c.to));
            EXPECT_FALSE(pak.EntryExists(c.from));
        }
    }
}

// Every name that check or extraction would flag is refused with a box that
// says why, and the directory keeps its names.
TEST_F(RenameFixture, RenameEntryRefusesNamesThatCheckOrExtractionWouldFlag)
{
    const Strings all = {"maps/a.bsp", "maps/sub/b.bsp", "readme.txt", "other.txt"};
    struct Case {
        std::string to, reason;
    } cases[] = {
        {"", "the name is empty"},
        {"/abs.txt", "the name begins with \"/\""},
        {"\\abs.txt", "the name begins with \"\\\""},
        {"../evil.txt", "the name has a \"..\" level"},
        {"maps/../../evil.txt", "the name has a \"..\" level"},
        {"c:x.txt", "the name holds a colon"},
        {"a\x01b", "the name holds control bytes"},
        {"a\x7F", "the name holds control bytes"},
        {"./readme2.txt", "the name has an empty or \".\" level"},
        {"maps//r.txt", "the name has an empty or \".\" level"},
        {"maps/", "the name has an empty or \".\" level"},
        {"maps/.", "the name has an empty or \".\" level"},
        {"maps", "maps is a folder"},
        {"maps/sub", "maps/sub is a folder"},
        {"readme.txt/x", "readme.txt is stored as a file"},
        {"maps/a.bsp/b/c", "maps/a.bsp is stored as a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        OpenNames(all);
        // The source is always the plain top-level "other.txt", so each refusal comes from the
        // target name alone.
        const RenameResult r = pak.RenameEntry("other.txt", c.to);
        EXPECT_FALSE(r.Done);
        EXPECT_EQ(r.Why, SkipReason::BadName);
        EXPECT_EQ(r.Reason, c.reason);
        EXPECT_EQ(services.Errors, Strings{"Cannot rename other.txt to " + c.to + ": " + c.reason});
        EXPECT_EQ(Names(), all);
        // Calling RefuseName directly gives the same reason text RenameEntry reported. The result
        // is dereferenced without a check because every case here is refused.
        EXPECT_EQ(pak.RefuseName(c.to, kMaxRenameLen)->Text, c.reason);
    }
}

// The rules follow the names as they change: a folder emptied by renames
// can take a file, a folder made by one cannot.
TEST_F(RenameFixture, FolderClashesFollowTheRenames)
{
    OpenNames({"d/x", "e"});
    // Here "d" is still a folder because it holds "d/x", so "e" cannot take that name.
    EXPECT_FALSE(pak.RenameEntry("e", "d").Done);
    EXPECT_TRUE(pak.RenameEntry("d/x", "f/x").Done);
    // Moving "d/x" emptied folder "d", so the same rename now succeeds.
    EXPECT_TRUE(pak.RenameEntry("e", "d").Done);
    // The rename to "f/x" made "f" a folder, so "d" cannot take the name "f".
    EXPECT_FALSE(pak.RenameEntry("d", "f").Done);
    pak.RenameDirectory("f/", "g/");
    // The folder rename moved "f/x" to "g/x", which freed the name "f".
    EXPECT_TRUE(pak.RenameEntry("d", "f").Done);
    EXPECT_EQ(pak.RefuseName("g", kMaxRenameLen)->Text, "g is a folder");
    PakEntry r;
    SetEntryName(r, "h/y");
    // The record is appended through internals, not by a rename. RefuseName still treats "h" as a
    // folder, so the folder check reads the records as they stand now.
    pakfiles::PakArchiveInternals::AppendDirEntry(pak, r);
    EXPECT_EQ(pak.RefuseName("h", kMaxRenameLen)->Text, "h is a folder");
}

TEST_F(RenameFixture, RenamingOneOfTwoRecordsOfANameLeavesTheOtherFindable)
{
    OpenNames({"d", "x", "d"});
    EXPECT_TRUE(pak.RenameEntry("d", "e").Done);
    // The rename took the first "d" record, at index 0, so a lookup of "d" now finds the later
    // duplicate at index 2.
    EXPECT_EQ(pak.FindEntry("d"), &pak.PakDir()[2]);
    EXPECT_EQ(pak.FindEntry("e"), &pak.PakDir()[0]);
    pak.SavePakDir();
    // After the directory is saved, the renamed record "e" still carries the contents "d", because
    // only its name changed.
    EXPECT_EQ(Reopened(), (std::vector<std::pair<std::string, Bytes>>{{"e", B("d")}, {"x", B("x")}, {"d", B("d")}}));
}

TEST_F(RenameFixture, TheIndexFollowsRenamesOfSharedAndUniqueNames)
{
    OpenNames({"d", "u", "d", "m/1", "m/2"});
    EXPECT_TRUE(pak.RenameEntry("d", "e").Done);
    // The first "d" became "e", so this rename reaches the only "d" record left, at index 2.
    EXPECT_TRUE(pak.RenameEntry("d", "f").Done); // the second record of "d"
    EXPECT_EQ(pak.FindEntry("d"), nullptr);
    EXPECT_EQ(pak.FindEntry("f"), &pak.PakDir()[2]);
    EXPECT_TRUE(pak.RenameEntry("u", "v").Done);
    // The folder rename moves "m/1" and "m/2", at indexes 3 and 4, to "n/". The lookups below show
    // the index dropped the old names and found the new ones.
    pak.RenameDirectory("m/", "n/");
    EXPECT_EQ(pak.FindEntry("u"), nullptr);
    EXPECT_EQ(pak.FindEntry("m/1"), nullptr);
    EXPECT_EQ(pak.FindEntry("v"), &pak.PakDir()[1]);
    EXPECT_EQ(pak.FindEntry("n/2"), &pak.PakDir()[4]);
}

TEST_F(RenameFixture, RenameDirectoryRenamesEveryEntryUnderThePrefix)
{
    // Under "long/" this name grows to 58 bytes and "a/y/" plus 50 bytes grows to 57, both over
    // 56, while "long/k" fits. That is why one case renames just one entry.
    const std::string deep = "a/" + std::string(53, 'n'); // 55 bytes
    struct Case {
        const char* what;
        Strings names;
        std::string from, to;
        Strings after;
        Strings log;    // after "Renaming directory %s to %s"
        Strings errors;
        // Done counts the entries actually renamed. Skipped lists each one left in place with its
        // reason, or the folder itself when the new prefix is refused outright.
        int64_t done;
        std::vector<SkippedItem> skipped;
    } cases[] = {
        {"sub-folders move along, look-alikes stay",
         {"a/x", "ab/x", "a/y/z", "a", "b/a/x"}, "a/", "b/",
         {"b/x", "ab/x", "b/y/z", "a", "b/a/x"}, {}, {}, 2, {}},
        {"a clash keeps the entry under the old folder",
         {"a/x", "a/y", "b/y"}, "a/", "b/",
         {"b/x", "a/y", "b/y"}, {"b/y already exists"}, {}, 1, {{"a/y", SkipReason::Exists}}},
        {"too long names stay, one box each",
         {deep, "a/k", "a/y/" + std::string(50, 'm')}, "a/", "long/",
         {deep, "long/k", "a/y/" + std::string(50, 'm')}, {},
         {"Filename to long. long/" + std::string(53, 'n'), "Filename to long. long/y/" + std::string(50, 'm')}, 1,
         {{deep, SkipReason::TooLong}, {"a/y/" + std::string(50, 'm'), SkipReason::TooLong}}},
        // The existence test sees the names this pass has already changed:
        // a name it freed can be taken, a name it gave cannot.
        {"a name freed earlier in the pass",
         {"x/x/a", "x/a"}, "x/", "x/x/",
         {"x/x/x/a", "x/x/a"}, {}, {}, 2, {}},
        {"a name given earlier in the pass",
         {"a/d", "a/d"}, "a/", "b/",
         {"b/d", "a/d"}, {"b/d already exists"}, {}, 1, {{"a/d", SkipReason::Exists}}},
        {"own name", {"f/1", "f/2"}, "f/", "f/", {"f/1", "f/2"}, {"f/1 already exists", "f/2 already exists"}, {}, 0,
         {{"f/1", SkipReason::Exists}, {"f/2", SkipReason::Exists}}},
        {"no entry under the prefix", {"a/x"}, "b/", "c/", {"a/x"}, {}, {}, 0, {}},
        {"a new prefix that leads outside renames nothing", {"a/x", "a/b/y"}, "a/", "../",
         {"a/x", "a/b/y"}, {}, {"Cannot rename directory a/ to ../: the name has a \"..\" level"}, 0,
         {{"a/", SkipReason::BadName}}},
        {"an empty folder name renames nothing", {"a/b/x"}, "a/", "/",
         {"a/b/x"}, {}, {"Cannot rename directory a/ to /: the name is empty"}, 0, {{"a/", SkipReason::BadName}}},
        {"a file in the way keeps the entry", {"a/x/1", "a/y", "b/x"}, "a/", "b/",
         {"a/x/1", "b/y", "b/x"}, {}, {"Cannot rename a/x/1 to b/x/1: b/x is stored as a file"}, 1,
         {{"a/x/1", SkipReason::BadName}}},
        {"a folder in the way keeps the entry", {"a/x", "a/z", "b/x/1"}, "a/", "b/",
         {"a/x", "b/z", "b/x/1"}, {}, {"Cannot rename a/x to b/x: b/x is a folder"}, 1,
         {{"a/x", SkipReason::BadName}}},
        {"to the top level", {"a/x", "a/y/z"}, "a/", "", {"x", "y/z"}, {}, {}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenNames(c.names);
        const Bytes file = ReadFile(pakPath);
        // Entries are visited in directory order. An entry that cannot move keeps its old name and
        // shows up in Skipped, while the rest of the pass goes on.
        const OpResult result = pak.RenameDirectory(c.from, c.to);
        EXPECT_EQ(result.Done, c.done);
        EXPECT_EQ(result.Skipped, c.skipped);
        EXPECT_EQ(Names(), c.after);
        Strings log = {"Renaming directory " + c.from + " to " + c.to};
        log.insert(log.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(services.Log, log);
        EXPECT_EQ(services.Errors, c.errors);
        EXPECT_EQ(ReadFile(pakPath), file);
        // The lookup index must name the first record holding each name. In "a name given earlier
        // in the pass", "b/d" is at 0 and "a/d" at 1.
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(pak.FindEntryIndex(c.after[i]), int64_t(std::find(c.after.begin(), c.after.end(), c.after[i]) -
                                                               c.after.begin()))
                << c.after[i];
    }
}
