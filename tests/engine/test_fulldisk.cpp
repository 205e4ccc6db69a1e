// A full disk: every kind of change, in every layout, at many amounts of free
// room on a simulated disk. A change either fits and is done whole, or is
// refused before anything of the pak changed, with a message that names the
// full disk; no journal is ever left behind.
#include "testutil.h"

#include <functional>

using namespace pakfiles;
using namespace testutil;

namespace {

using Op = std::function<void(PakArchive&, const TempDir&)>;

struct Change {
    const char* name;
    Op run;
};

// Entries whose moves go through whole chunks and save most of one in a
// checkpoint: "a" small in front of a tail of over 512 KiB.
Bytes BasePak(int Layout)
{
    PakBuilder b;
    b.Layout(Layout)
        .Stored("a", Pattern(1000, 1))
        .Stored("b", Pattern(300000, 2))
        .Stored("d/c", Pattern(700000, 3))
        .Stored("d/e", Pattern(5, 4));
    return b.Build();
}

void AddAndSave(PakArchive& P, const std::string& Disk, const std::string& Name)
{
    P.AddFileToPak(Disk, Name);
    P.SavePakDir();
}

const std::vector<Change>& Changes()
{
    static const std::vector<Change> changes = {
        {"add", [](PakArchive& P, const TempDir& D) { AddAndSave(P, D / "new", "n/new"); }},
        {"update growing", [](PakArchive& P, const TempDir& D) { AddAndSave(P, D / "grown", "a"); }},
        {"update growing, alone", [](PakArchive& P, const TempDir& D) { P.UpdateEntry("a", D / "grown"); }},
        {"update shrinking", [](PakArchive& P, const TempDir& D) { AddAndSave(P, D / "small", "b"); }},
        {"update shrinking, alone", [](PakArchive& P, const TempDir& D) { P.UpdateEntry("b", D / "small"); }},
        {"delete", [](PakArchive& P, const TempDir&) { EXPECT_EQ(P.DeleteEntry("a"), kResultOk); }},
        {"delete two", [](PakArchive& P, const TempDir&) { EXPECT_EQ(P.DeleteEntries({"a", "b"}).Done, 2); }},
        {"rename",
         [](PakArchive& P, const TempDir&) {
             EXPECT_TRUE(P.RenameEntry("b", "x/b").Done);
             P.SavePakDir();
         }},
        {"move",
         [](PakArchive& P, const TempDir&) {
             P.RenameDirectory("d/", "e/");
             P.SavePakDir();
         }},
        {"import",
         [](PakArchive& P, const TempDir& D) {
             PakArchive::Import import(P);
             // A new entry and an update that grows "a".
             import.Run(LookAtImportPaths({D / "new", D / "a"}), "");
         }},
    };
    return changes;
}

// Free room on the disk, in bytes: none, a few sectors, around one chunk of
// a move and up to what every change needs.
const int64_t kRoom[] = {0,      1,      512,    4096,   32768,   131072,  262144,  400000,  524288,
                         600000, 786432, 917504, 1048576, 1200000, 1310720, 1572864, 2097152, 4194304};

} // namespace

TEST(FullDisk, EveryChangeIsRefusedWhileThePakIsWholeOrDoneWhole)
{
    TempDir dir;
    WriteFile(dir / "new", Pattern(200000, 5));
    WriteFile(dir / "grown", Pattern(61000, 6)); // "a" grows by 60000
    WriteFile(dir / "a", Pattern(61000, 6));
    WriteFile(dir / "small", Pattern(1000, 7)); // "b" shrinks by 299000
    const std::string pakPath = dir / "test.pak";
    const std::string journal = JournalPath(pakPath);

    for (const int layout : {72, 64, 128}) {
        const Bytes before = BasePak(layout);
        for (const Change& c : Changes()) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(layout) + "-byte records");
            // The pak the change makes with room to spare.
            WriteFile(pakPath, before);
            Bytes after;
            {
                FakeServices s;
                PakArchive p(s);
                ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
                c.run(p, dir);
                ASSERT_TRUE(s.Errors.empty()) << s.Errors[0];
                after = ReadFile(pakPath);
                ASSERT_NE(after, before);
            }
            int refused = 0, done = 0;
            for (const int64_t room : kRoom) {
                SCOPED_TRACE("room " + std::to_string(room));
                WriteFile(pakPath, before);
                FakeServices s;
                PakArchive p(s);
                ASSERT_EQ(p.OpenPak(pakPath), kResultOk);
                faults::Plan plan;
                plan.Room = room;
                faults::Arm(plan);
                std::string error;
                try {
                    c.run(p, dir);
                } catch (const PakError& e) {
                    error = e.what();
                }
                faults::Disarm();
                EXPECT_TRUE(s.Errors.empty()) << s.Errors[0];
                EXPECT_FALSE(FileExists(journal));
                const Bytes now = ReadFile(pakPath);
                if (error.empty()) {
                    ++done;
                    EXPECT_EQ(now == after, true) << "done, yet not the pak the change makes";
                } else {
                    ++refused;
                    EXPECT_EQ(error, "Cannot change " + pakPath + ": the disk is full; " + pakPath + " is as it was");
                    EXPECT_EQ(now == before, true) << "refused, yet not the pak as it was";
                }
                // As a fresh open reads it, every entry whole.
                EXPECT_EQ(EntriesOf(pakPath), EntriesOf(p));
                // Once a change is done with some room, it is with more.
                if (done > 0 && !error.empty())
                    ADD_FAILURE() << "refused with more room than a change that was done";
            }
            EXPECT_GT(refused, 0);
            EXPECT_GT(done, 0);
        }
    }
}
