// varnex-cli on a disk that has no room for a change: the change is refused
// while the pak is whole, the message says why, and the exit code is 1. The
// disk is made full for the program alone by a file size limit.
#include "clirun.h"

#include <csignal>
#include <sys/resource.h>

using namespace clitest;
using namespace testutil;
using namespace pakfiles;

namespace {

// Runs varnex-cli with no file growing past Limit bytes (a write past it
// fails as on a full disk).
RunResult RunWithFileLimit(rlim_t Limit, const std::vector<std::string>& Args)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = Limit;
    // Ignored here, the signal is ignored by the child too: the write fails.
    void (*oldSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    RunResult r = RunCli(Args);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    return r;
}

} // namespace

TEST(FullDisk, AChangeWithoutRoomIsRefusedWhileThePakIsWhole)
{
    TempDir dir;
    const std::string pakPath = dir / "test.pak";
    WriteFile(dir / "a", Pattern(61000, 6));
    PakBuilder b;
    b.Stored("a", Pattern(1000, 1)).Stored("b", Pattern(300000, 2)).Stored("d/c", Pattern(700000, 3));
    const Bytes before = b.Build();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"an update that grows an entry", {"add", pakPath, dir / "a"}},
        {"a new entry", {"add", pakPath, "-p", "new", dir / "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(pakPath, before);
        const RunResult r = RunWithFileLimit(before.size() + 100, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "varnex-cli: Cannot change " + pakPath + ": the disk is full; " + pakPath + " is as it was\n");
        EXPECT_EQ(ReadFile(pakPath), before);
        EXPECT_FALSE(FileExists(JournalPath(pakPath)));
        // With room, the same change goes through.
        EXPECT_EQ(RunCli(c.args).code, 0);
        EXPECT_EQ(RunCli({"check", pakPath}).code, 0);
    }
}
