// Runs the built varnex-cli and captures what it printed.
#pragma once

#include "testutil.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Starts varnex-cli with Args in folder Cwd (the test's own when empty),
// its output to OutPath and ErrPath; the process id, or -1.
inline pid_t SpawnCli(const std::vector<std::string>& Args, const std::string& OutPath, const std::string& ErrPath,
                      const std::string& Cwd = {})
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!Cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, Cwd.c_str());
    std::vector<std::string> all{VARNEX_CLI};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, VARNEX_CLI, &fa, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << VARNEX_CLI;
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs varnex-cli with Args in folder Cwd (the test's own when empty).
inline RunResult RunCli(const std::vector<std::string>& Args, const std::string& Cwd = {})
{
    testutil::TempDir io;
    std::string outPath = io / "out", errPath = io / "err";
    RunResult r;
    const pid_t pid = SpawnCli(Args, outPath, errPath, Cwd);
    if (pid < 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto out = testutil::ReadFile(outPath), err = testutil::ReadFile(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

inline std::string Str(const testutil::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

inline size_t Lines(const std::string& s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

} // namespace clitest
