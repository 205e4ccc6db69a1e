// What additions report: how many were done, how many the user declined,
// and every item left out with its reason.
#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace pakfiles;
using namespace testutil;

namespace {

using Skips = std::vector<SkippedItem>;

// Disk writes data to a path below the fixture's temp folder and returns that full path for use as
// a source.
struct OutcomeFixture : PakFixture {
    std::string Disk(const std::string& rel, std::string_view data)
    {
        std::string p = dir / rel;
        WriteFile(p, data);
        return p;
    }
};

} // namespace

TEST_F(OutcomeFixture, AnAdditionSaysWhetherItStoredTheFileAndWhyNot)
{
    const std::string file = Disk("f.txt", "data");
    const std::string n56(56, 'n');
    struct Case {
        const char* what;
        std::string path, name;
        bool answer;  // to the update question
        int64_t done, declined;
        Skips skipped;
    } cases[] = {
        {"a new entry", file, "new", true, 1, 0, {}},
        {"an update after Yes", file, "a", true, 1, 0, {}},
        {"an update declined", file, "a", false, 0, 1, {}},
        {"a name of 56 bytes", file, n56, true, 0, 0, {{file, SkipReason::TooLong}}},
        {"a name extraction refuses", file, "../up", true, 0, 0, {{file, SkipReason::BadName}}},
        {"a name with a control byte", file, "two\nlines", true, 0, 0, {{file, SkipReason::BadName}}},
        {"a device", "/dev/null", "dev", true, 0, 0, {{"/dev/null", SkipReason::NotRegular}}},
        {"the pak itself", pakPath, "copy", true, 0, 0, {{pakPath, SkipReason::PakItself}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Services are reset each case so answers and logs do not carry over; each case starts
        // from a pak holding only "a".
        services = FakeServices();
        OpenBuilt(PakBuilder().Stored("a", "AAA"));
        // Answers queues the reply given when an addition would replace "a".
        services.Answers = {c.answer};
        const OpResult r = pak.AddFileToPak(c.path, c.name);
        EXPECT_EQ(r.Done, c.done);
        EXPECT_EQ(r.Declined, c.declined);
        EXPECT_EQ(r.Skipped, c.skipped);
        // After saving, a name exists if it was there before ("a", even when the update was
        // declined) or was just stored.
        pak.SavePakDir();
        EXPECT_EQ(pak.EntryExists(c.name), c.name == "a" || c.done == 1);
    }
}

// The walk adds a.tga as an update and sub/b.wal as new, and reports every item it leaves out.
TEST_F(OutcomeFixture, AFolderWalkNamesWhatItLeavesOut)
{
    const std::string root = dir / "art";
    Disk("art/a.tga", "A");
    Disk("art/.hidden", "h");
    Disk("art/.hid/x.txt", "x");
    Disk("art/sub/b.wal", "B");
    Disk("art/sub/" + std::string(52, 'l'), "L");  // 56 bytes below "t/sub/"
    // A folder link back to the root would loop the walk; it is reported as LinkedFolder.
    std::filesystem::create_directory_symlink(root, root + "/sub/loop");
    // A link to nothing is reported as Missing, the fifo as NotRegular.
    std::filesystem::create_symlink(root + "/nowhere", root + "/dangling");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    OpenBuilt(PakBuilder().Stored("t/a.tga", "old"));

    const OpResult r = pak.AddDirTree(root, "t/");
    EXPECT_EQ(r.Done, 2);  // a.tga updated, sub/b.wal added
    EXPECT_EQ(r.Declined, 0);
    // Vector equality requires the skips in exactly this order, here sorted by path.
    EXPECT_EQ(r.Skipped, (Skips{{root + "/.hid", SkipReason::Hidden},
                                {root + "/.hidden", SkipReason::Hidden},
                                {root + "/dangling", SkipReason::Missing},
                                {root + "/fifo", SkipReason::NotRegular},
                                {root + "/sub/" + std::string(52, 'l'), SkipReason::TooLong},
                                {root + "/sub/loop", SkipReason::LinkedFolder}}));

    // A missing root gives one Missing item for the root itself.
    EXPECT_EQ(pak.AddDirTree(dir / "missing", "m/").Skipped, (Skips{{dir / "missing", SkipReason::Missing}}));
    // Root ignores the permission bits, so the unreadable case is checked only for other users;
    // the mode is restored after the check.
    if (::geteuid() != 0) {
        Disk("closed/f", "f");
        ::chmod((dir / "closed").c_str(), 0);
        EXPECT_EQ(pak.AddDirTree(dir / "closed", "c/").Skipped, (Skips{{dir / "closed", SkipReason::Unreadable}}));
        ::chmod((dir / "closed").c_str(), 0700);
    }
}
