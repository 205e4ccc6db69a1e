// varnex-cli: a table of commands over the pak engine.
#pragma once

#include "pakfiles.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnexcli {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The operation failed; the message names the file or entry.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// The command line itself is wrong.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// The engine's services for a run without a window: every question is
// answered Yes, the confirmation options are on (so the question is asked
// and answered), Esc is never pressed. Log lines go to stderr only when
// verbose; error boxes always go to stderr and make the run fail.
class CliServices : public pakfiles::PakServices {
public:
    bool Verbose = false;
    int ErrorBoxes = 0;

    void LogMessage(const std::string& line) override;
    void ErrorBox(const std::string& text) override;
    // Printed as an error box is, but the run goes on and may succeed.
    void Notice(const std::string& text) override;
    // Said once, as a notice, unless the command reports it itself.
    bool ReportsCautions = false;
    void Caution(const std::string& text) override
    {
        if (!ReportsCautions)
            Notice(text);
    }
    bool AskYesNo(const std::string& text) override;
    bool ConfirmDelete() override { return true; }
    bool ConfirmOverwrite() override { return true; }
    bool ConfirmUpdate() override { return true; }
    bool EscapePressed() override { return false; }
    void TreeRebuilt() override {}
};

// Buffered writes of raw bytes to standard output, or to the file given.
class Output {
public:
    static constexpr size_t kSize = 1 << 16;

    // Writes go to File from now on; Name stands in messages for it.
    void SetFile(std::FILE* File, std::string Name)
    {
        file_ = File;
        name_ = std::move(Name);
    }

    ~Output();
    // Writes out what is buffered, as the destructor does: no error is
    // reported any more.
    void WriteOut() noexcept;
    void Write(std::string_view bytes);
    void Write(const void* data, size_t size) { Write(std::string_view(static_cast<const char*>(data), size)); }
    // Room for Count more bytes (at most kSize) in the buffer: the caller
    // writes them there and hands the end of what it wrote to Commit.
    char* Room(size_t Count);
    void Commit(const char* End) { used_ = static_cast<size_t>(End - buf_.get()); }
    // Flushes and throws Failure when standard output could not take the bytes.
    void Finish();
    // Forgets what is buffered (for a file given up on).
    void Discard() { used_ = 0; }

private:
    void Flush();
    std::unique_ptr<char[]> buf_{new char[kSize]};
    size_t used_ = 0;
    std::FILE* file_ = stdout;
    std::string name_ = "standard output";
};

struct Context {
    CliServices Services;
    pakfiles::PakArchive Pak{Services};
    Output Out;
    std::vector<std::string> Args;   // positional arguments of the command
    std::string ExtractDir;          // extract -C
    std::string Prefix;              // add -p
    bool Png = false;                // cat --png
    bool Full = false;               // find --full
    std::string Palette;             // cat --palette
    std::string OutputPath;          // cat -o
    std::string Format;              // create and convert --format
    bool ListFormat = false;         // list --format
    bool SkipLong = false;           // convert --skip-long
    bool Force = false;              // convert --force

    // Opens the pak or throws Failure ("File not found", "Invalid pak file",
    // or what stands at Path instead of a file: RefuseNonFile). The pak
    // stays locked for the rest of the run: exclusively for a change, shared
    // for reading, so another program neither writes under our feet nor
    // reads a half-done change.
    void Open(const std::string& Path, bool ForChange = false);
    // Reads the pak's records as Open would find them, without opening it
    // (ReadPakDirectory), under the shared lock; fails as Open does.
    void ReadRecords(const std::string& Path, const pakfiles::PakArchive::DirectoryVisitor& Visit);
    // One line on stderr, prefixed with the tool's name.
    void Complain(const std::string& Line) const;
};

struct Command {
    std::string_view Name;
    std::string_view Synopsis;   // the arguments, as in "PAK NAME..."
    std::string_view Summary;    // one line for the tool's help
    std::string_view Help;       // the rest of the command's help
    std::vector<std::string_view> ValueOptions;  // options that take a value (-C, -p)
    int MinArgs;
    int MaxArgs;                 // -1: no limit
    int (*Run)(Context&);
    bool NameArgs = false;       // the arguments after PAK are entry names, in the printed form
    std::vector<std::string_view> FlagOptions = {};  // options without a value (--png)
};

const std::vector<Command>& Commands();
// The tool's manual page, from the same texts as its help.
std::string ManPage(std::string_view Version);

// The printed form of names (pakfiles.h), shared with the editor.
using pakfiles::EscapeText;
using pakfiles::UnescapeName;

// Throws Failure saying what stands at Path when it is there but is not a
// regular file ("a folder, not a pak file"), so nothing opens it as a pak.
void RefuseNonFile(const std::string& Path);

int CmdCheck(Context& C);
// cat --png: the open pak's picture entry Args[1], which is stored.
int CmdCatPng(Context& C);

// What Main does with the pak it read once the command is done.
enum class Teardown {
    Full,    // frees all of it: Main may be called again (the fuzzer does)
    AtExit,  // lets go of its lock and files and writes out the output, but
             // leaves its memory to the exit of the program: the records,
             // names and tree of a big pak are millions of small blocks
};
// Entry point: parses the command line, runs the command, maps failures to
// exit codes and messages.
int Main(int argc, char** argv, Teardown How = Teardown::Full);

} // namespace varnexcli
