// Renaming entries and folders: the directory in memory changes, the file not.
#include "testutil.h"

using namespace pakfiles;
using namespace testutil;

namespace {

struct RenameFixture : PakFixture {
    void OpenNames(const std::vector<std::string>& names)
    {
        PakBuilder b;
        for (const std::string& n : names)
            b.Stored(n, n);
        OpenBuilt(b);
        services = FakeServices(); // cases run one after another in one fixture
    }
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
    const std::string n56(56, 'x'), n57(57, 'x');
    struct Case {
        std::string from, to;
        int result;
        Strings names;    // afterwards, in directory order
        Strings extraLog; // after "Renaming %s to %s"
    } cases[] = {
        {"a/one", "a/uno", kResultOk, {"a/uno", "b", "A/one"}, {}},
        {"a/one", n56, kResultOk, {n56, "b", "A/one"}, {}},
        {"a/one", n57, kResultRefused, {"a/one", "b", "A/one"}, {}},
        {"a/one", "a/one", kResultRefused, {"a/one", "b", "A/one"}, {"a/one already exists"}},
        {"a/one", "b", kResultRefused, {"a/one", "b", "A/one"}, {"b already exists"}},
        {"b", "", kResultOk, {"a/one", "", "A/one"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        OpenNames({"a/one", "b", "A/one"});
        const PakEntry before = pak.PakDir()[c.from == "b" ? 1 : 0];
        const Bytes file = ReadFile(pakPath);
        EXPECT_EQ(pak.RenameEntry(c.from, c.to), c.result);
        EXPECT_EQ(Names(), c.names);
        Strings log = {"Renaming " + c.from + " to " + c.to};
        log.insert(log.end(), c.extraLog.begin(), c.extraLog.end());
        EXPECT_EQ(services.Log, log);
        EXPECT_TRUE(services.Errors.empty());
        EXPECT_EQ(ReadFile(pakPath), file);
        if (c.result == kResultOk) {
            const PakEntry& after = pak.PakDir()[c.from == "b" ? 1 : 0];
            EXPECT_EQ(after.FilePos, before.FilePos);
            EXPECT_EQ(after.FileLen, before.FileLen);
            EXPECT_TRUE(pak.EntryExists(c.to));
            EXPECT_FALSE(pak.EntryExists(c.from));
        }
    }
}

TEST_F(RenameFixture, RenamingOneOfTwoRecordsOfANameLeavesTheOtherFindable)
{
    OpenNames({"d", "x", "d"});
    EXPECT_EQ(pak.RenameEntry("d", "e"), kResultOk);
    EXPECT_EQ(pak.FindEntry("d"), &pak.PakDir()[2]);
    EXPECT_EQ(pak.FindEntry("e"), &pak.PakDir()[0]);
    pak.SavePakDir();
    EXPECT_EQ(Reopened(), (std::vector<std::pair<std::string, Bytes>>{{"e", B("d")}, {"x", B("x")}, {"d", B("d")}}));
}

TEST_F(RenameFixture, TheIndexFollowsRenamesOfSharedAndUniqueNames)
{
    OpenNames({"d", "u", "d", "m/1", "m/2"});
    EXPECT_EQ(pak.RenameEntry("d", "e"), kResultOk);
    EXPECT_EQ(pak.RenameEntry("d", "f"), kResultOk); // the second record of "d"
    EXPECT_EQ(pak.FindEntry("d"), nullptr);
    EXPECT_EQ(pak.FindEntry("f"), &pak.PakDir()[2]);
    EXPECT_EQ(pak.RenameEntry("u", "v"), kResultOk);
    pak.RenameDirectory("m/", "n/");
    EXPECT_EQ(pak.FindEntry("u"), nullptr);
    EXPECT_EQ(pak.FindEntry("m/1"), nullptr);
    EXPECT_EQ(pak.FindEntry("v"), &pak.PakDir()[1]);
    EXPECT_EQ(pak.FindEntry("n/2"), &pak.PakDir()[4]);
}

TEST_F(RenameFixture, RenameDirectoryRenamesEveryEntryUnderThePrefix)
{
    const std::string deep = "a/" + std::string(53, 'n'); // 55 bytes
    struct Case {
        const char* what;
        Strings names;
        std::string from, to;
        Strings after;
        Strings log;    // after "Renaming directory %s to %s"
        Strings errors;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenNames(c.names);
        const Bytes file = ReadFile(pakPath);
        const OpResult result = pak.RenameDirectory(c.from, c.to);
        EXPECT_EQ(result.Done, c.done);
        EXPECT_EQ(result.Skipped, c.skipped);
        EXPECT_EQ(Names(), c.after);
        Strings log = {"Renaming directory " + c.from + " to " + c.to};
        log.insert(log.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(services.Log, log);
        EXPECT_EQ(services.Errors, c.errors);
        EXPECT_EQ(ReadFile(pakPath), file);
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(pak.FindEntryIndex(c.after[i]), int64_t(std::find(c.after.begin(), c.after.end(), c.after[i]) -
                                                               c.after.begin()))
                << c.after[i];
    }
}
