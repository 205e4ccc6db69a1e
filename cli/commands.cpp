#include "cli.h"
#include "helptext.h"
#include "unpackstream.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

using namespace pakfiles;

namespace varnexcli {

namespace {

constexpr std::string_view kTool = "varnex-cli";

std::string Num(int64_t v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool EndsWithSlash(std::string_view s)
{
    return !s.empty() && s.back() == '/';
}

// The last component of a disk path; trailing slashes do not count, so
// "art/" names the folder "art". A path of slashes only (the root) gives the
// empty text, like a dropped drive root.
std::string LastComponent(std::string_view Path)
{
    while (Path.size() > 1 && Path.back() == '/')
        Path.remove_suffix(1);
    if (Path == "/")
        return {};
    size_t slash = Path.rfind('/');
    return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

// ---------------------------------------------------------------------------

int RunCreate(Context& C)
{
    C.Pak.CreatePak(C.Args[0]);
    return kExitOk;
}

int RunList(Context& C)
{
    C.Open(C.Args[0]);
    std::string line;
    for (const PakEntry& e : C.Pak.PakDir) {
        line.clear();
        line.append(EntryNameView(e));
        for (int64_t v : {int64_t(e.FileLen), int64_t(e.PackedLen), int64_t(e.Compressed), int64_t(e.FilePos)}) {
            line.push_back('\t');
            line.append(Num(v));
        }
        line.push_back('\n');
        C.Out.Write(line);
    }
    return kExitOk;
}

int RunLs(Context& C)
{
    C.Open(C.Args[0]);
    std::string folder = C.Args.size() > 1 ? C.Args[1] : std::string();
    if (!folder.empty() && !EndsWithSlash(folder))
        folder.push_back('/');
    C.Pak.RebuildTree();
    const TDirTreeItem* item = C.Pak.FindDirItems(folder, C.Pak.DirTree.SubItems);
    if (!item && !folder.empty())
        throw Failure(C.Pak.PakFileName + ": no folder " + folder);
    std::string line;
    for (; item; item = item->NextItem) {
        line.assign(item->Name);
        if (!item->Entry) {
            line.push_back('/');
        } else {
            line.push_back('\t');
            line.append(SizeText(item->Entry->FileLen));
            line.push_back('\t');
            line.append(PackedText(*item->Entry));
        }
        line.push_back('\n');
        C.Out.Write(line);
    }
    return kExitOk;
}

int RunCat(Context& C)
{
    C.Open(C.Args[0]);
    const std::string& name = C.Args[1];
    const PakEntry* e = C.Pak.FindEntry(name);
    if (!e)
        throw Failure(C.Pak.PakFileName + ": no entry " + name);
    // Both kinds stream through bounded buffers, so a large entry is never
    // held whole.
    DiskFile f(C.Pak.PakFileName, DiskFile::Mode::Read);
    int64_t pos = e->FilePos, len = StoredLength(*e);
    if (pos < 0 || len < 0 || e->FileLen < 0 || pos + len > f.Size())
        throw Failure(C.Pak.PakFileName + ": entry " + name + ": its data lie outside the file");
    if (e->Compressed != 0) {
        UnpackResult r = UnpackStream(
            [&](uint8_t* buf, size_t n) {
                f.ReadExactAt(pos, buf, n);
                pos += int64_t(n);
            },
            e->PackedLen, e->FileLen, [&](const uint8_t* data, size_t n) { C.Out.Write(data, n); });
        if (r != UnpackResult::Ok)
            throw Failure(C.Pak.PakFileName + ": entry " + name + " is corrupt: " + UnpackResultText(r));
        return kExitOk;
    }
    std::vector<char> buf(std::min<int64_t>(len, int64_t(kMoveBufferSize)));
    while (len > 0) {
        size_t n = size_t(std::min<int64_t>(len, int64_t(buf.size())));
        f.ReadExactAt(pos, buf.data(), n);
        C.Out.Write(buf.data(), n);
        pos += int64_t(n);
        len -= int64_t(n);
    }
    return kExitOk;
}

int RunExtract(Context& C)
{
    C.Open(C.Args[0]);
    C.Pak.ExtractRoot = C.ExtractDir;
    bool cancelled = false;
    ExtractResult result;
    if (C.Args.size() == 1) {
        result = C.Pak.ExtractAllEntries(cancelled);
    } else {
        // Every name is checked before anything is written.
        C.Pak.RebuildTree();
        for (size_t i = 1; i < C.Args.size(); ++i) {
            const std::string& name = C.Args[i];
            if (EndsWithSlash(name) ? !C.Pak.FindDirItems(name, C.Pak.DirTree.SubItems) : !C.Pak.EntryExists(name))
                throw Failure(C.Pak.PakFileName + (EndsWithSlash(name) ? ": no folder " : ": no entry ") + name);
        }
        for (size_t i = 1; i < C.Args.size(); ++i) {
            const std::string& name = C.Args[i];
            result.Add(EndsWithSlash(name) ? C.Pak.ExtractDirectory(name, cancelled) : C.Pak.ExtractEntry(name));
        }
    }
    for (const SkippedEntry& s : result.Skipped)
        C.Complain(C.Pak.PakFileName + ": entry " + s.Name + " not extracted: " + s.Reason);
    const int64_t skipped = int64_t(result.Skipped.size());
    if (skipped)
        throw Failure(C.Pak.PakFileName + ": " + Num(skipped) + (skipped == 1 ? " entry" : " entries") +
                      " not extracted");
    return kExitOk;
}

int RunAdd(Context& C)
{
    C.Open(C.Args[0]);
    // Every path must be there before the pak is touched.
    for (size_t i = 1; i < C.Args.size(); ++i)
        if (!DirectoryExists(C.Args[i]) && !FileExists(C.Args[i]))
            throw Failure(C.Args[i] + ": no such file or folder");
    try {
        for (size_t i = 1; i < C.Args.size(); ++i) {
            const std::string& path = C.Args[i];
            if (DirectoryExists(path))
                C.Pak.AddDirTree(path, C.Prefix + LastComponent(path) + "/");
            else
                C.Pak.AddFileToPak(path, C.Prefix + LastComponent(path));
        }
    } catch (...) {
        // Keep what was stored before the failure: the engine has withdrawn
        // the failed record, so the directory in memory is the one to write.
        try {
            C.Pak.SavePakDir();
        } catch (const std::exception& e) {
            C.Complain(e.what());
        }
        throw;
    }
    C.Pak.SavePakDir();
    return kExitOk;
}

int RunDelete(Context& C)
{
    C.Open(C.Args[0]);
    std::vector<std::string> names(C.Args.begin() + 1, C.Args.end());
    for (const std::string& n : names)
        if (!C.Pak.EntryExists(n))
            throw Failure(C.Pak.PakFileName + ": no entry " + n);
    size_t deleted = C.Pak.DeleteEntries(names);
    if (deleted != names.size())
        throw Failure(C.Pak.PakFileName + ": deleted " + Num(int64_t(deleted)) + " of " + Num(int64_t(names.size())) +
                      " entries");
    return kExitOk;
}

int RunRename(Context& C)
{
    C.Open(C.Args[0]);
    const std::string& oldName = C.Args[1];
    const std::string& newName = C.Args[2];
    const std::string& pak = C.Pak.PakFileName;
    if (EndsWithSlash(oldName) != EndsWithSlash(newName))
        throw UsageError("OLD and NEW must both be folders (ending in \"/\") or both be entries");
    if (newName.empty())
        throw Failure(pak + ": the new name is empty");

    if (!EndsWithSlash(oldName)) {
        if (!C.Pak.EntryExists(oldName))
            throw Failure(pak + ": no entry " + oldName);
        if (C.Pak.RenameEntry(oldName, newName) != kResultOk) {
            if (newName.size() > kMaxRenameLen)
                throw Failure(pak + ": cannot rename " + oldName + " to " + newName + ": the name is longer than " +
                              Num(int64_t(kMaxRenameLen)) + " bytes");
            throw Failure(pak + ": cannot rename " + oldName + ": " + newName + " already exists");
        }
        C.Pak.SavePakDir();
        return kExitOk;
    }

    // A folder: every record below it is renamed; those that cannot be keep
    // their names and make the run fail, the others are saved.
    std::vector<std::pair<size_t, std::string>> moving;  // record, its new name
    for (size_t i = 0; i < C.Pak.PakDir.size(); ++i) {
        std::string_view n = EntryNameView(C.Pak.PakDir[i]);
        if (n.size() >= oldName.size() && n.compare(0, oldName.size(), oldName) == 0)
            moving.emplace_back(i, newName + std::string(n.substr(oldName.size())));
    }
    if (moving.empty())
        throw Failure(pak + ": no folder " + oldName);
    C.Pak.RenameDirectory(oldName, newName);
    C.Pak.SavePakDir();
    int kept = 0;
    for (const auto& [index, wanted] : moving) {
        if (EntryNameView(C.Pak.PakDir[index]) == wanted)
            continue;
        ++kept;
        if (wanted.size() <= kMaxRenameLen)  // too long ones have had their error box
            C.Complain(pak + ": " + wanted + " already exists");
    }
    if (kept)
        throw Failure(pak + ": " + Num(kept) + (kept == 1 ? " entry" : " entries") + " kept the name below " + oldName);
    return kExitOk;
}

// ---------------------------------------------------------------------------

const std::vector<Command> kCommands = {
    {"create", "PAK", "create a new empty pak (12 bytes)",
     "Creates PAK as an empty pak. An existing file at PAK is replaced.\n", {}, 1, 1, RunCreate},
    {"list", "PAK", "print every record in directory order",
     "Prints one line per record, in directory order:\n"
     "  NAME<TAB>FileLen<TAB>PackedLen<TAB>Compressed<TAB>FilePos\n"
     "Names are printed as their raw bytes.\n",
     {}, 1, 1, RunList},
    {"ls", "PAK [FOLDER]", "print the items of one folder",
     "Prints the items of FOLDER (like maps/sub/; default the top level) in the\n"
     "order of the editor's file list: a folder as NAME/, a file as\n"
     "  NAME<TAB>Size<TAB>Packed\n"
     "with the file list's \"Size\" and \"Packed\" texts.\n",
     {}, 1, 2, RunLs},
    {"cat", "PAK NAME", "write the unpacked contents of an entry to standard output",
     "Writes the contents of entry NAME, unpacked, to standard output.\n", {}, 2, 2, RunCat},
    {"extract", "PAK [-C DIR] [NAME|FOLDER/ ...]", "extract entries to disk",
     "Extracts the named entries, the named folders (ending in \"/\") with\n"
     "everything below them, or every entry when none is named. Each lands under\n"
     "its pak path below DIR (default: the folder of the pak); missing folders are\n"
     "created and existing files replaced. An entry that cannot be extracted (its\n"
     "name would lead outside DIR, a symbolic link or a file stands where its\n"
     "folder should be, a folder where its file should be) is named and left\n"
     "out, the others are extracted, and the command fails.\n"
     "  -C DIR          extract below DIR\n",
     {"-C"}, 1, -1, RunExtract},
    {"add", "PAK [-p PREFIX] PATH...", "add files and folder trees",
     "Adds each PATH: a file as PREFIX + its name, a folder as PREFIX + its\n"
     "name + \"/\" with its whole tree below it (hidden files and folders left\n"
     "out). A stored entry of the same name is updated. The directory is\n"
     "written once at the end.\n"
     "  -p PREFIX       pak folder to add into, like maps/ (default: the top level)\n",
     {"-p"}, 2, -1, RunAdd},
    {"delete", "PAK NAME...", "delete entries",
     "Deletes the named entries; the pak shrinks. The data behind them move once\n"
     "per run. A name that is not stored fails the command before anything is\n"
     "deleted.\n",
     {}, 2, -1, RunDelete},
    {"rename", "PAK OLD NEW", "rename an entry or a folder",
     "Renames entry OLD to NEW. When OLD and NEW end in \"/\", renames the folder:\n"
     "every entry whose name begins with OLD. A new name may have up to 56 bytes\n"
     "and must not be stored already.\n",
     {}, 3, 3, RunRename},
    {"check", "PAK", "verify a pak",
     "Verifies the header, the directory, the data range and lengths of every\n"
     "record and every packed stream. Prints one line per problem and fails when\n"
     "there is any; prints \"ok\" otherwise.\n",
     {}, 1, 1, CmdCheck},
};

const Command* FindCommand(std::string_view Name)
{
    for (const Command& c : kCommands)
        if (c.Name == Name)
            return &c;
    return nullptr;
}

std::vector<varnexhelp::CommandText> CommandTexts()
{
    std::vector<varnexhelp::CommandText> texts;
    for (const Command& c : kCommands)
        texts.push_back({c.Name, c.Synopsis, c.Summary, c.Help});
    return texts;
}

std::string ToolHelp()
{
    return varnexhelp::HelpOf(varnexhelp::ToolText(), CommandTexts());
}

std::string CommandHelp(const Command& c)
{
    return varnexhelp::CommandHelpOf(varnexhelp::ToolText(), {c.Name, c.Synopsis, c.Summary, c.Help});
}

void WriteText(FILE* f, const std::string& s)
{
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

int Usage(const std::string& Message, const Command* c)
{
    std::string s = std::string(kTool) + ": " + Message + "\n";
    if (c)
        s += "usage: varnex-cli " + std::string(c->Name) + " " + std::string(c->Synopsis) + "\n";
    s += "Try 'varnex-cli " + (c ? std::string(c->Name) + " " : std::string()) + "--help'.\n";
    WriteText(stderr, s);
    return kExitUsage;
}

} // namespace

const std::vector<Command>& Commands()
{
    return kCommands;
}

std::string ManPage(std::string_view Version)
{
    return varnexhelp::ManPageOf(varnexhelp::ToolText(), CommandTexts(), Version);
}

// ---------------------------------------------------------------------------

void CliServices::LogMessage(const std::string& line)
{
    if (Verbose)
        WriteText(stderr, line + "\n");
}

void CliServices::ErrorBox(const std::string& text)
{
    ++ErrorBoxes;
    WriteText(stderr, std::string(kTool) + ": " + text + "\n");
}

bool CliServices::AskYesNo(const std::string& text)
{
    if (Verbose)
        WriteText(stderr, text + " yes\n");
    return true;
}

Output::~Output()
{
    if (!buf_.empty())
        std::fwrite(buf_.data(), 1, buf_.size(), stdout);
}

void Output::Write(std::string_view bytes)
{
    if (buf_.size() + bytes.size() > (1u << 16))
        Flush();
    if (bytes.size() >= (1u << 16)) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
            throw Failure(std::string("standard output: ") + std::strerror(errno));
        return;
    }
    buf_.append(bytes);
}

void Output::Flush()
{
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size())
        throw Failure(std::string("standard output: ") + std::strerror(errno));
    buf_.clear();
}

void Output::Finish()
{
    Flush();
    if (std::fflush(stdout) != 0)
        throw Failure(std::string("standard output: ") + std::strerror(errno));
}

void Context::Open(const std::string& Path)
{
    switch (Pak.OpenPak(Path)) {
    case kResultOk:
        return;
    case kResultMissing:
        throw Failure(Path + ": File not found");
    default:
        throw Failure(Path + ": Invalid pak file");
    }
}

void Context::Complain(const std::string& Line) const
{
    WriteText(stderr, std::string(kTool) + ": " + Line + "\n");
}

int Main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool verbose = false;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "-v" || args[i] == "--verbose") {
            verbose = true;
        } else if (args[i] == "-h" || args[i] == "--help") {
            WriteText(stdout, ToolHelp());
            return kExitOk;
        } else {
            return Usage("unknown option " + args[i], nullptr);
        }
    }
    if (i == args.size())
        return Usage("no command given", nullptr);
    std::string name = args[i++];
    if (name == "help") {
        if (i == args.size()) {
            WriteText(stdout, ToolHelp());
            return kExitOk;
        }
        const Command* c = FindCommand(args[i]);
        if (!c)
            return Usage("unknown command " + args[i], nullptr);
        WriteText(stdout, CommandHelp(*c));
        return kExitOk;
    }
    const Command* cmd = FindCommand(name);
    if (!cmd)
        return Usage("unknown command " + name, nullptr);

    Context ctx;
    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            ctx.Args.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            WriteText(stdout, CommandHelp(*cmd));
            return kExitOk;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (std::find(cmd->ValueOptions.begin(), cmd->ValueOptions.end(), a) != cmd->ValueOptions.end()) {
            if (i + 1 == args.size())
                return Usage("option " + a + " needs a value", cmd);
            if (a == "-C" && args[i + 1].empty())
                return Usage("option -C needs a folder", cmd);
            (a == "-C" ? ctx.ExtractDir : ctx.Prefix) = args[++i];
        } else {
            return Usage("unknown option " + a, cmd);
        }
    }
    int n = int(ctx.Args.size());
    if (n < cmd->MinArgs)
        return Usage("too few arguments", cmd);
    if (cmd->MaxArgs >= 0 && n > cmd->MaxArgs)
        return Usage("too many arguments", cmd);

    ctx.Services.Verbose = verbose;
    int rc = kExitOk;
    try {
        rc = cmd->Run(ctx);
        ctx.Out.Finish();
    } catch (const UsageError& e) {
        return Usage(e.what(), cmd);
    } catch (const Failure& e) {
        ctx.Complain(e.what());
        rc = kExitFailed;
    } catch (const PakError& e) {
        ctx.Complain(e.what());
        rc = kExitFailed;
    } catch (const std::bad_alloc&) {
        ctx.Complain("out of memory");
        rc = kExitFailed;
    }
    // An error box means the operation did not do all it was asked to.
    if (rc == kExitOk && ctx.Services.ErrorBoxes > 0)
        rc = kExitFailed;
    return rc;
}

} // namespace varnexcli
