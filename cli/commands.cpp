#include "cli.h"
#include "helptext.h"
#include "pakpreview.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <unordered_set>

using namespace pakfiles;

namespace varnexcli {

namespace {

constexpr std::string_view kTool = "varnex-cli";

// The numbers --format takes for the layouts Codecs (every layout without
// them), from the table of layouts: "72|64|128" with Sep and Last "|",
// "72, 64 or 128" with ", " and " or ". OwnNote follows the game's own
// layout: "72 (the default), 64 or 128".
std::string LayoutNumbers(std::string_view Sep, std::string_view Last, std::string_view OwnNote = {},
                          bool (*Which)(const RecordCodec&) = nullptr)
{
    std::vector<const RecordCodec*> codecs;
    for (const RecordCodec* c : AllCodecs())
        if (!Which || Which(*c))
            codecs.push_back(c);
    std::string out;
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (i)
            out += i + 1 == codecs.size() ? Last : Sep;
        out += std::to_string(codecs[i]->Bits);
        if (codecs[i]->Format == PakFormat::Records72)
            out += OwnNote;
    }
    return out;
}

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

// The pak folder a prefix names, as pak folder paths are written: its
// levels each followed by "/" ("maps" is "maps/", as for ls). Empty and "."
// levels name no folder and are left out: kept, they would make names such
// as "./f" or "maps//f" that extract over "f" and "maps/f". The top level is
// the empty text.
std::string PakFolder(std::string_view Prefix)
{
    std::string out;
    while (!Prefix.empty()) {
        const size_t slash = Prefix.find('/');
        const std::string_view level = Prefix.substr(0, slash);
        Prefix.remove_prefix(slash == std::string_view::npos ? Prefix.size() : slash + 1);
        if (!level.empty() && level != ".")
            out.append(level).push_back('/');
    }
    return out;
}

// "PAK: no entry NAME", pointing at the folder when NAME is one: a folder
// is named with its "/" ("maps/"), and without it a user is left guessing.
std::string NoEntryText(const Context& C, const std::string& Name)
{
    std::string text = C.Pak.PakFileName() + ": no entry " + Name;
    if (!Name.empty() && !EndsWithSlash(Name)) {
        const std::string folder = Name + "/";
        for (const PakEntry& e : C.Pak.PakDir())
            if (EntryNameView(e).substr(0, folder.size()) == folder)
                return text + " (" + folder + " is a folder)";
    }
    return text;
}

// What an addition left out fails the command, except what a folder walk
// leaves out on purpose: hidden files and folders, links to folders, pipes
// and devices, files gone since the listing (a path given on the command
// line is looked at before). Every refusal has had its error box; the pak
// itself and a folder that cannot be listed are named here.
int ReportSkippedAdditions(const Context& C, const OpResult& Result)
{
    int rc = kExitOk;
    for (const SkippedItem& s : Result.Skipped) {
        switch (s.Why) {
        case SkipReason::Hidden:
        case SkipReason::LinkedFolder:
        case SkipReason::NotRegular:
        case SkipReason::Missing:
            continue;
        case SkipReason::PakItself:
        case SkipReason::Unreadable:
            C.Complain("Skipped " + s.Name + ": " + SkipReasonText(s.Why));
            break;
        default:
            break;
        }
        rc = kExitFailed;
    }
    return rc;
}

// ---------------------------------------------------------------------------

// The layout --format names (its record size), the game's own without one.
const RecordCodec& FormatOption(const Context& C)
{
    if (C.Format.empty())
        return CodecOf(PakFormat::Records72);
    int bits = 0;
    const auto [end, ec] = std::from_chars(C.Format.data(), C.Format.data() + C.Format.size(), bits);
    const RecordCodec* codec = ec == std::errc() && end == C.Format.data() + C.Format.size() ? CodecForBits(bits) : nullptr;
    if (!codec)
        throw UsageError("--format takes " + LayoutNumbers(", ", " or ") + ", not " + C.Format);
    return *codec;
}

int RunCreate(Context& C)
{
    const RecordCodec& codec = FormatOption(C);
    RefuseNonFile(C.Args[0]);
    C.Pak.CreatePak(C.Args[0], codec.Format);
    // Nothing in its bytes tells this empty pak from one of the game's own
    // layout: say so now rather than let a later plain add pick 72 silently.
    if (codec.Format == PakFormat::Records64)
        C.Complain(C.Args[0] + ": empty, it reads as 72-byte records until it holds entries; add its first ones with "
                   "\"add --format 64\"");
    return kExitOk;
}

// The longest line of list: a name of the widest name field, each byte
// printed as "\\x..", and four 32-bit numbers, with their tabs and the
// newline.
constexpr size_t kMaxListLine = 120 * 4 + 4 * 12 + 5;

// Writes the list line of the raw record at Record of the layout Codec to
// Out; returns its end. Most names need no escaping and are copied as they
// are.
char* ListLine(char* Out, const uint8_t* Record, const RecordCodec& Codec)
{
    const PakEntry e = Codec.Decode(Record, nullptr);
    const char* const name = reinterpret_cast<const char*>(Record);
    const size_t field = Codec.NameSize;
    // One pass finds the name's end (its first NUL) and whether a byte of
    // it needs escaping. Eight bytes at a time while none of them is a
    // control byte or a "\\" (a word test that may flag too much, never too
    // little), then byte by byte.
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    auto hasZero = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    size_t n = 0;
    for (; n + 8 <= field; n += 8) {
        uint64_t w;
        std::memcpy(&w, name + n, 8);
        if (((w - kOnes * 0x20) & ~w & kHighs) | hasZero(w ^ (kOnes * 0x7F)) | hasZero(w ^ (kOnes * '\\')))
            break;
    }
    bool escape = false;
    for (; n < field; ++n) {
        const uint8_t c = static_cast<uint8_t>(name[n]);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            if (c == 0)
                break;
            escape = true;
        }
    }
    if (!escape) {
        std::memcpy(Out, name, n);
        Out += n;
    } else {
        const std::string printed = EscapeText(std::string_view(name, n));
        Out = std::copy(printed.begin(), printed.end(), Out);
    }
    for (int32_t v : {e.FileLen, e.PackedLen, e.Compressed, e.FilePos}) {
        *Out++ = '\t';
        Out = std::to_chars(Out, Out + 12, v).ptr;
    }
    *Out++ = '\n';
    return Out;
}

// Straight from the records on disk: no name index, no tree.
int RunList(Context& C)
{
    bool first = true;
    C.ReadRecords(C.Args[0], [&](const uint8_t* Records, size_t Count) {
        const RecordCodec& codec = C.Pak.VisitedCodec();
        if (first && C.ListFormat)
            C.Out.Write(std::string("# ") + codec.Title + "\n");
        first = false;
        for (size_t i = 0; i < Count; ++i)
            C.Out.Commit(ListLine(C.Out.Room(kMaxListLine), Records + i * codec.RecordSize, codec));
    });
    // An empty directory is visited never: its layout is still named.
    if (first && C.ListFormat)
        C.Out.Write(std::string("# ") + C.Pak.VisitedCodec().Title + "\n");
    return kExitOk;
}

// Straight from the records on disk, as list reads them: every record whose
// name (or with --full its full name) matches, in directory order.
int RunFind(Context& C)
{
    const NamePattern pattern(C.Args[1]);
    int64_t found = 0;
    C.ReadRecords(C.Args[0], [&](const uint8_t* Records, size_t Count) {
        const RecordCodec& codec = C.Pak.VisitedCodec();
        for (size_t i = 0; i < Count; ++i) {
            const std::string_view name = codec.NameIn(Records + i * codec.RecordSize);
            if (pattern.MatchesEntry(name, C.Full)) {
                C.Out.Write(EscapeText(name) + "\n");
                ++found;
            }
        }
    });
    return found ? kExitOk : kExitFailed;
}

// Straight from the records on disk, as list reads them: only the items of
// the asked folder are made, in the order and with the names the tree gives
// them (see SplitDirTree): a file stays where its record stands, and a
// folder stands where the first record below it does. The way to the folder
// goes through the first item of each part's name at its level; when that
// is a file, there is no such folder, as in the tree.
int RunLs(Context& C)
{
    std::string folder = C.Args.size() > 1 ? C.Args[1] : std::string();
    if (!folder.empty() && !EndsWithSlash(folder))
        folder.push_back('/');
    // The parts of the way, read as the tree's lookup reads them: up to the
    // first part that is empty.
    std::vector<std::string> parts;
    for (std::string_view rest = folder;;) {
        const std::string_view part = FirstPathPart(rest);
        if (part.empty())
            break;
        parts.emplace_back(part);
        rest.remove_prefix(part.size() + 1);
    }
    enum class Way : uint8_t { Unknown, Folder, File };
    std::vector<Way> way(parts.size(), Way::Unknown);
    bool emptyDir = false;
    std::unordered_set<std::string> shownFolders;
    int64_t shown = 0;
    std::string line;
    C.ReadRecords(C.Args[0], [&](const uint8_t* Records, size_t Count) {
        const RecordCodec& codec = C.Pak.VisitedCodec();
        for (size_t i = 0; i < Count; ++i) {
            const uint8_t* record = Records + i * codec.RecordSize;
            std::string_view name = codec.NameIn(record);
            bool below = true;
            for (size_t k = 0; k < parts.size() && below; ++k) {
                const std::string_view part = FirstPathPart(name);
                if (part.empty()) {
                    // A file of this name ahead of the folder hides it.
                    if (name == parts[k] && way[k] == Way::Unknown) {
                        way[k] = Way::File;
                        emptyDir = true;
                    }
                    below = false;
                } else if (part != parts[k]) {
                    below = false;
                } else {
                    if (way[k] == Way::Unknown)
                        way[k] = Way::Folder;
                    below = way[k] == Way::Folder;
                    name.remove_prefix(part.size() + 1);
                }
            }
            if (!below)
                continue;
            const std::string_view part = FirstPathPart(name);
            if (!part.empty()) {
                if (!shownFolders.emplace(part).second)
                    continue;
                line = EscapeText(part);
                line.push_back('/');
            } else {
                const PakEntry entry = codec.Decode(record, nullptr);
                line = EscapeText(name);
                line.push_back('\t');
                line.append(SizeText(entry.FileLen));
                line.push_back('\t');
                line.append(PackedText(entry));
            }
            line.push_back('\n');
            C.Out.Write(line);
            ++shown;
        }
    });
    if (emptyDir)
        C.Services.LogMessage("Error: Empty dir");
    if (shown == 0 && !folder.empty())
        throw Failure(C.Args[0] + ": no folder " + folder);
    return kExitOk;
}

// An entry's contents on standard output.
class OutputSink : public EntrySink {
public:
    explicit OutputSink(Output& Out) : out_(Out) {}
    void Write(const uint8_t* Data, size_t Count) override { out_.Write(Data, Count); }

private:
    Output& out_;
};

int CatFromOpenPak(Context& C);

// cat of a pak with no journal beside it: the records are read in blocks
// for the first one of the name, as opening would find it, so a directory
// of millions costs no memory; the pak stays locked for reading throughout.
int CatFromRecords(Context& C)
{
    const std::string& path = C.Args[0];
    const std::string& name = C.Args[1];
    const std::string folder = name + "/";
    std::optional<PakEntry> found;
    bool isFolder = false;
    C.ReadRecords(path, [&](const uint8_t* Records, size_t Count) {
        const RecordCodec& codec = C.Pak.VisitedCodec();
        for (size_t i = 0; i < Count && !found; ++i) {
            const uint8_t* record = Records + i * codec.RecordSize;
            const std::string_view stored = codec.NameIn(record);
            if (stored == name)
                found = C.Pak.DecodeVisited(record);
            else if (!name.empty() && !EndsWithSlash(name) && stored.starts_with(folder))
                isFolder = true;
        }
    });
    // A journal that came before the lock was taken is read through the
    // open pak; none can come while it is held.
    if (FileExists(JournalPath(path)))
        return CatFromOpenPak(C);
    if (!found)
        throw Failure(path + ": no entry " + name + (isFolder ? " (" + folder + " is a folder)" : std::string()));
    PakFileReader pak(path);
    OutputSink sink(C.Out);
    try {
        pak.StreamEntry(*found, name, sink);
    } catch (const CorruptEntry& x) {
        throw Failure(path + ": entry " + name + " is corrupt: " + x.Why);
    }
    return kExitOk;
}

namespace {

// cat -o FILE: the output goes to a new file beside FILE, renamed over it
// once whole and flushed, so a failure leaves FILE as it was rather than
// part of a picture. A file replaced keeps its mode; a symbolic link keeps
// pointing where it did, at the new file.
class ReplacementFile {
public:
    ReplacementFile(const std::string& Path, const std::string& Pak) : target_(Path)
    {
        struct stat st;
        if (::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (char* real = ::realpath(Path.c_str(), nullptr)) {
                target_ = real;
                std::free(real);
            }
        }
        mode_t mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
        if (::stat(target_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                throw Failure(Path + ": is a folder");
            if (!S_ISREG(st.st_mode))
                throw Failure(Path + ": is not a regular file");
            struct stat pak;
            if (::stat(Pak.c_str(), &pak) == 0 && pak.st_dev == st.st_dev && pak.st_ino == st.st_ino)
                throw Failure(Path + ": is the pak itself");
            mode = st.st_mode & 07777;
        }
        const size_t slash = target_.rfind('/');
        temp_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".varnex-XXXXXX";
        const int fd = ::mkstemp(temp_.data());
        if (fd < 0)
            throw Failure(Path + ": " + std::strerror(errno));
        ::fchmod(fd, mode);
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            const int e = errno;
            ::close(fd);
            ::unlink(temp_.c_str());
            throw Failure(Path + ": " + std::strerror(e));
        }
    }
    ~ReplacementFile()
    {
        if (file_)
            std::fclose(file_);
        if (!done_)
            ::unlink(temp_.c_str());
    }
    std::FILE* Stream() const { return file_; }
    void Commit(const std::string& Path)
    {
        const bool written = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
        const int e = errno;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || !closed)
            throw Failure(Path + ": " + std::strerror(written ? errno : e));
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw Failure(Path + ": " + std::strerror(errno));
        done_ = true;
    }

private:
    std::string target_, temp_;
    std::FILE* file_ = nullptr;
    bool done_ = false;
};

} // namespace

int RunCat(Context& C)
{
    // A pak read as its journal describes it is read through the open pak,
    // and so is a picture, whose palette may come from another entry.
    const bool throughPak = C.Png || !C.Palette.empty() || FileExists(JournalPath(C.Args[0]));
    if (C.OutputPath.empty()) {
        if (C.Png && ::isatty(STDOUT_FILENO))
            throw Failure("cat --png writes no picture to a terminal: redirect standard output, or give -o FILE");
        return throughPak ? CatFromOpenPak(C) : CatFromRecords(C);
    }
    ReplacementFile out(C.OutputPath, C.Args[0]);
    C.Out.SetFile(out.Stream(), C.OutputPath);
    try {
        const int rc = throughPak ? CatFromOpenPak(C) : CatFromRecords(C);
        C.Out.Finish();
        out.Commit(C.OutputPath);
        C.Out.SetFile(stdout, "standard output");
        return rc;
    } catch (...) {
        C.Out.Discard();
        C.Out.SetFile(stdout, "standard output");
        throw;
    }
}

int CatFromOpenPak(Context& C)
{
    C.Open(C.Args[0]);
    const std::string& name = C.Args[1];
    if (C.Png) {
        if (!C.Pak.EntryExists(name))
            throw Failure(NoEntryText(C, name));
        return CmdCatPng(C);
    }
    if (!C.Palette.empty())
        throw UsageError("option --palette needs --png");
    // Both kinds stream through bounded buffers, so a large entry is never
    // held whole.
    OutputSink sink(C.Out);
    try {
        if (!C.Pak.ReadEntryTo(name, sink))
            throw Failure(NoEntryText(C, name));
    } catch (const CorruptEntry& x) {
        throw Failure(C.Pak.PakFileName() + ": entry " + name + " is corrupt: " + x.Why);
    }
    return kExitOk;
}

int ExtractNamed(Context& C);
int ReportExtraction(Context& C, const std::string& Path, const ExtractResult& Result);

// A journal met once the pak is locked: the pak is read as the journal
// describes it, through the open pak.
struct JournalMet {};

// extract of the whole pak with no journal beside it: the records are read
// in blocks and extracted as they come, as the open pak would extract them,
// so a directory of millions is never held; the pak stays locked for
// reading throughout.
// A file error ends an extraction: the entries behind it are not extracted
// either, and the message must say so.
Failure StoppedThere(const std::string& Path, const PakError& E)
{
    return Failure(Path + ": " + E.what() + "; the extraction stopped there");
}

int ExtractFromRecords(Context& C)
{
    const std::string& path = C.Args[0];
    C.Pak.SetExtractRoot(C.ExtractDir);
    std::optional<PakArchive::ExtractRun> run;
    ExtractResult result;
    bool cancelled = false;
    bool first = true;
    try {
        C.ReadRecords(path, [&](const uint8_t* Records, size_t Count) {
            // A journal that came before the lock was taken: none can come
            // while it is held.
            if (first && FileExists(JournalPath(path)))
                throw JournalMet();
            if (first)
                run.emplace(C.Pak, path);
            first = false;
            try {
                for (size_t i = 0; i < Count && !cancelled; ++i) {
                    result.Add(C.Pak.ExtractRecord(C.Pak.DecodeVisited(Records + i * C.Pak.VisitedCodec().RecordSize)));
                    cancelled = C.Services.EscapePressed();
                }
            } catch (const PakError& e) {
                throw StoppedThere(path, e);
            }
        });
    } catch (const JournalMet&) {
        C.Args.resize(1);
        C.Open(path);
        try {
            return ExtractNamed(C);
        } catch (const PakError& e) {
            throw StoppedThere(C.Pak.PakFileName(), e);
        }
    }
    return ReportExtraction(C, path, result);
}

int RunExtract(Context& C)
{
    if (C.Args.size() == 1 && !FileExists(JournalPath(C.Args[0])))
        return ExtractFromRecords(C);
    C.Open(C.Args[0]);
    try {
        return ExtractNamed(C);
    } catch (const PakError& e) {
        throw StoppedThere(C.Pak.PakFileName(), e);
    }
}

int ExtractNamed(Context& C)
{
    C.Pak.SetExtractRoot(C.ExtractDir);
    // All names given form one run, so two that lead to the same file do
    // not overwrite each other.
    PakArchive::ExtractRun run(C.Pak);
    bool cancelled = false;
    ExtractResult result;
    if (C.Args.size() == 1) {
        result = C.Pak.ExtractAllEntries(cancelled);
    } else {
        // Every name is checked before anything is written.
        C.Pak.RebuildTree();
        for (size_t i = 1; i < C.Args.size(); ++i) {
            const std::string& name = C.Args[i];
            // A folder is there when it holds entries, even those that a
            // file of its name keeps out of reach: the run names them.
            if (EndsWithSlash(name) ? !FolderChain(name, C.Pak.DirTree().SubItems) : !C.Pak.EntryExists(name))
                throw Failure(EndsWithSlash(name) ? C.Pak.PakFileName() + ": no folder " + name : NoEntryText(C, name));
        }
        for (size_t i = 1; i < C.Args.size(); ++i) {
            const std::string& name = C.Args[i];
            result.Add(EndsWithSlash(name) ? C.Pak.ExtractDirectory(name, cancelled) : C.Pak.ExtractEntry(name));
        }
    }
    return ReportExtraction(C, C.Pak.PakFileName(), result);
}

// Called while the extraction's run still lives: its closing log lines come
// after these.
int ReportExtraction(Context& C, const std::string& Path, const ExtractResult& Result)
{
    for (const SkippedEntry& s : Result.Skipped)
        C.Complain(Path + ": entry " + s.Name + " not extracted: " + s.Reason);
    // Past the first lines of a kind the result only counts them.
    for (size_t k = 0; k < kExtractProblems; ++k)
        if (const int64_t more = Result.More(ExtractProblem(k)))
            C.Complain(Path + ": " + MoreProblemsText(more));
    const int64_t skipped = Result.SkippedCount();
    if (skipped)
        throw Failure(Path + ": " + Num(skipped) + (skipped == 1 ? " entry" : " entries") + " not extracted");
    return kExitOk;
}

int RunAdd(Context& C)
{
    const RecordCodec* wanted = C.Format.empty() ? nullptr : &FormatOption(C);
    C.Open(C.Args[0], true);
    if (wanted && !C.Pak.AdoptLayout(wanted->Format))
        throw Failure(C.Pak.PakFileName() + ": it holds " + C.Pak.Codec().Title + ", not " + wanted->Title);
    const std::string prefix = PakFolder(UnescapeName(C.Prefix));
    // Every path must be there, and be a regular file or a folder with a
    // name, before the pak is touched.
    const std::vector<ImportPath> items =
        LookAtImportPaths(std::vector<std::string>(C.Args.begin() + 1, C.Args.end()));
    for (const ImportPath& item : items) {
        switch (item.What) {
        case ImportPath::Missing: throw Failure(item.Path + ": " + item.Why);
        case ImportPath::Special: throw Failure(item.Path + ": " + item.Why + ", not a regular file");
        case ImportPath::Folder:
            if (item.Name.empty())
                throw Failure(item.Path + ": " + SkipReasonText(SkipReason::RootFolder) + "; add the folders in it");
            break;
        case ImportPath::File: break;
        }
    }
    PakArchive::Import import(C.Pak);
    try {
        import.Run(items, prefix);
    } catch (...) {
        // What was stored before the failure has been saved; a save that
        // failed for another reason says so.
        if (!import.SaveError().empty())
            C.Complain(import.SaveError());
        ReportSkippedAdditions(C, import.Result());
        throw;
    }
    return ReportSkippedAdditions(C, import.Result());
}

int RunDelete(Context& C)
{
    C.Open(C.Args[0], true);
    // A name given twice counts once.
    std::vector<std::string> names;
    std::unordered_set<std::string_view> given;
    for (size_t i = 1; i < C.Args.size(); ++i)
        if (given.insert(C.Args[i]).second)
            names.push_back(C.Args[i]);
    for (const std::string& n : names)
        if (!C.Pak.EntryExists(n))
            throw Failure(NoEntryText(C, n));
    const OpResult result = C.Pak.DeleteEntries(names);
    if (result.Done != int64_t(names.size()))
        throw Failure(C.Pak.PakFileName() + ": deleted " + Num(result.Done) + " of " + Num(int64_t(names.size())) +
                      " entries");
    return kExitOk;
}

// A new pak of another layout with IN's entries; IN is only read.
int RunConvert(Context& C)
{
    if (C.Format.empty())
        throw UsageError("convert needs --format " + LayoutNumbers(", ", " or "));
    const RecordCodec& codec = FormatOption(C);
    const std::string& out = C.Args[1];
    RefuseNonFile(out);
    C.Open(C.Args[0]);
    const std::string& in = C.Pak.PakFileName();
    std::error_code linkError;
    if (!C.Force && (FileExists(out) || std::filesystem::is_symlink(std::filesystem::symlink_status(out, linkError))))
        throw Failure(out + ": the file exists; --force replaces it");
    const ConvertResult r = ConvertPak(C.Pak, out, codec.Format, {C.SkipLong, C.Force});
    for (const std::string& name : r.TooLong)
        C.Complain(in + ": entry " + name + (C.SkipLong ? " left out" : "") + ": the name is longer than " +
                   Num(int64_t(codec.NameSize)) + " bytes, the most " + codec.Title + " hold");
    if (!r.TooLong.empty() && !C.SkipLong)
        throw Failure(in + ": " + Num(int64_t(r.TooLong.size())) +
                      (r.TooLong.size() == 1 ? " name is" : " names are") + " too long for " + codec.Title +
                      "; nothing written (--skip-long leaves them out)");
    return kExitOk;
}

int RunRename(Context& C)
{
    C.Open(C.Args[0], true);
    const std::string& oldName = C.Args[1];
    const std::string& newName = C.Args[2];
    const std::string& pak = C.Pak.PakFileName();
    if (EndsWithSlash(oldName) != EndsWithSlash(newName))
        throw UsageError("OLD and NEW must both be folders (ending in \"/\") or both be entries");

    if (!EndsWithSlash(oldName)) {
        if (!C.Pak.EntryExists(oldName))
            throw Failure(NoEntryText(C, oldName));
        // The engine's reason, asked before the rename so that it is said
        // once, as this command's failure.
        if (const std::optional<NameRefusal> why = C.Pak.RefuseName(newName, C.Pak.Codec().MaxRenameLen(), C.Pak.FindEntryIndex(oldName)))
            throw Failure(pak + ": cannot rename " + oldName + " to " + newName + ": " + why->Text);
        const RenameResult result = C.Pak.RenameEntry(oldName, newName);
        if (!result.Done)
            throw Failure(pak + ": cannot rename " + oldName + " to " + newName + ": " + result.Reason);
        C.Pak.SavePakDir();
        return kExitOk;
    }

    // A folder: every record below it is renamed; those that cannot be keep
    // their names and make the run fail, the others are saved.
    if (std::none_of(C.Pak.PakDir().begin(), C.Pak.PakDir().end(),
                     [&](const PakEntry& e) { return EntryNameView(e).starts_with(oldName); }))
        throw Failure(pak + ": no folder " + oldName);
    // The new folder path is held to the rules, not the rest of the names
    // below it: those are as the pak had them.
    if (const std::optional<NameRefusal> why = NameFault(newName))
        throw Failure(pak + ": cannot rename " + oldName + " to " + newName + ": " + why->Text);
    const OpResult result = C.Pak.RenameDirectory(oldName, newName);
    C.Pak.SavePakDir();
    int64_t kept = 0;
    for (const SkippedItem& s : result.Skipped) {
        const std::string wanted = newName + s.Name.substr(oldName.size());
        if (wanted == s.Name)
            continue;  // a folder renamed to itself: its entries have the names asked for
        ++kept;
        if (s.Why == SkipReason::Exists)  // the others have had their error box
            C.Complain(pak + ": " + wanted + " already exists");
    }
    if (kept)
        throw Failure(pak + ": " + Num(kept) + (kept == 1 ? " entry" : " entries") + " kept the name below " + oldName);
    return kExitOk;
}

// ---------------------------------------------------------------------------

// The texts that list the layouts or the picture formats, put together from
// their tables so that a new row shows in the help without an edit here.
const std::string kFormatChoices = LayoutNumbers("|", "|");
const std::string kFormatList = LayoutNumbers(", ", " or ");

const std::string kCreateSynopsis = "PAK [--format " + kFormatChoices + "]";
const std::string kCreateHelp =
    "Creates PAK as an empty pak. An existing file at PAK is replaced.\n"
    "  --format N      the record layout: " + LayoutNumbers(", ", " or ", " (the default)") + " (see\n"
    "                  \"varnex-cli --help\"). An empty pak of 64-byte records\n"
    "                  has the same 12 bytes as one of 72-byte records, and is\n"
    "                  read as the latter until it holds entries: \"add --format\n"
    "                  64\" gives it its first ones.\n";

const std::string kCatHelp =
    "Writes the contents of entry NAME, unpacked, to standard output.\n" +
    varnexhelp::WrapText(
        "With --png, NAME must be a picture (" + pakpreview::PictureExtensionList(std::nullopt, ", ") +
            ") and is written as a PNG of its largest mip level, RGB or RGBA as the picture has alpha; a PNG that "
            "decodes is written as it is stored. A texture without a palette of its own takes its colours from the "
            "pak's pics/colormap.pcx, or from a grey ramp when there is none; --palette takes them from another "
            ".pcx or .pal entry. A picture that cannot be decoded fails the command. A PNG is not written to a "
            "terminal: redirect standard output or give -o.",
        72) +
    "  --png           write the picture as a PNG\n"
    "  --palette ENTRY the palette of a texture without its own (with --png)\n"
    "  -o FILE         write to FILE instead of standard output; FILE is\n"
    "                  replaced only once the whole output is written\n";

const std::string kAddSynopsis = "PAK [-p PREFIX] [--format " + kFormatChoices + "] PATH...";
const std::string kAddHelp =
    "Adds each PATH: a file as PREFIX + its name, a folder as PREFIX + its\n"
    "name + \"/\" with its whole tree below it (hidden files and folders,\n"
    "links to folders, pipes and devices left out; a folder that cannot be\n"
    "listed is named and fails the command). A folder given as \".\", \"..\"\n"
    "or with a trailing \"/\" goes under its own name; the root folder is\n"
    "refused. Only regular files are stored: a pipe, socket or device given\n"
    "as PATH is refused, and the pak itself is skipped wherever it is met (the\n"
    "command then fails). A name that breaks the rules for names (see\n"
    "\"varnex-cli --help\") is refused. A stored entry of the same name is\n"
    "updated. The directory is written once at the end.\n"
    "Empty and \".\" levels of PREFIX name no folder and are left out.\n"
    "  -p PREFIX       pak folder to add into: maps or maps/ (default: top level)\n"
    "  --format N      the layout the pak must have (" + kFormatList + "); an empty\n"
    "                  pak, which reads as 72, takes it: how the first entries go\n"
    "                  into a pak made by \"create --format 64\"\n";

const std::string kConvertSynopsis = "IN OUT --format " + kFormatChoices + " [--skip-long] [--force]";
const std::string kConvertHelp =
    "Writes a new pak OUT of the layout --format names with the entries of IN,\n"
    "in the same order. Packed entries are unpacked when the layout cannot hold\n"
    "them (" + LayoutNumbers(", ", " and ", {}, [](const RecordCodec& C) { return !C.HoldsPacked; }) +
    "). Names longer than the layout's name field are named and\n"
    "the command fails, writing nothing. OUT is written beside its place,\n"
    "flushed and renamed into it, so it is never left half written. IN is\n"
    "never changed. A pak replaced keeps its permissions (and its owner where\n"
    "allowed); a change of it cut short is finished or undone first, and when\n"
    "that cannot be done OUT is not replaced. A link at OUT, even one that\n"
    "leads nowhere, is replaced only with --force.\n"
    "  --format N      the layout of OUT: " + kFormatList + "\n"
    "  --skip-long     leave out the names that are too long, naming each\n"
    "  --force         replace a file at OUT\n";

const std::vector<Command> kCommands = {
    {"create", kCreateSynopsis, "create a new empty pak (12 bytes)", kCreateHelp,
     {"--format"}, 1, 1, RunCreate},
    {"list", "PAK [--format]", "print every record in directory order",
     "Prints one line per record, in directory order:\n"
     "  NAME<TAB>FileLen<TAB>PackedLen<TAB>Compressed<TAB>FilePos\n"
     "Names are printed as stored, control bytes escaped (see \"varnex-cli\n"
     "--help\"); the other commands take them in that form. In a pak of 64- or\n"
     "128-byte records PackedLen is FileLen and Compressed 0.\n"
     "  --format        first print the layout as a comment: \"# 64-byte records\"\n",
     {}, 1, 1, RunList, false, {"--format"}},
    {"ls", "PAK [FOLDER]", "print the items of one folder",
     "Prints the items of FOLDER (like maps/sub/; default the top level) in the\n"
     "order of the editor's file list: a folder as NAME/, a file as\n"
     "  NAME<TAB>Size<TAB>Packed\n"
     "with the file list's \"Size\" and \"Packed\" texts. Names are printed as\n"
     "list prints them.\n",
     {}, 1, 2, RunLs, true},
    {"find", "PAK [--full] PATTERN", "print the full names of the entries that match",
     "Prints the full name of every record whose name matches PATTERN, one per\n"
     "line in directory order, as list prints names. Plain text matches anywhere\n"
     "in the name; with \"*\" (any run of bytes) or \"?\" (one byte) PATTERN must\n"
     "match the whole name. Letters A to Z match either case. Exits with 1 when\n"
     "nothing matches.\n"
     "  --full          match the full name (maps/*.bsp) instead of its last level\n",
     {}, 2, 2, RunFind, true, {"--full"}},
    {"cat", "PAK [--png [--palette ENTRY]] [-o FILE] NAME", "write the unpacked contents of an entry to standard output",
     kCatHelp,
     {"--palette", "-o"}, 2, 2, RunCat, true, {"--png"}},
    {"extract", "PAK [-C DIR] [NAME|FOLDER/ ...]", "extract entries to disk",
     "Extracts the named entries, the named folders (ending in \"/\") with\n"
     "everything below them, or every entry when none is named. Each lands under\n"
     "its pak path below DIR (default: the folder of the pak); missing folders are\n"
     "created and existing files replaced. An entry that cannot be extracted (its\n"
     "name would lead outside DIR or holds control bytes, it leads to the same\n"
     "file as an entry extracted before it, a symbolic link or a file stands\n"
     "where its folder should be, a folder where its file should be, its data\n"
     "are corrupt) is named and left out, the others are extracted, and the\n"
     "command fails; of those left out for one cause, the first 100 are named\n"
     "and one line counts the rest. A file error (a full disk, a folder that\n"
     "cannot be written) stops the run there; the entries behind it are not\n"
     "extracted.\n"
     "  -C DIR          extract below DIR\n",
     {"-C"}, 1, -1, RunExtract, true},
    {"add", kAddSynopsis, "add files and folder trees", kAddHelp,
     {"-p", "--format"}, 2, -1, RunAdd},
    {"delete", "PAK NAME...", "delete entries",
     "Deletes the named entries; the pak shrinks. The data behind them move once\n"
     "per run. A name that is not stored fails the command before anything is\n"
     "deleted; a name given twice counts once.\n",
     {}, 2, -1, RunDelete, true},
    {"rename", "PAK OLD NEW", "rename an entry or a folder",
     "Renames entry OLD to NEW. When OLD and NEW end in \"/\", renames the folder:\n"
     "every entry whose name begins with OLD. A new name may have up to 56 bytes\n"
     "(120 in a pak of 128-byte records)\n"
     "and must keep the rules for names (see \"varnex-cli --help\") and not be\n"
     "stored already. Entries below a folder that cannot take their new names\n"
     "keep the old ones and make the command fail; the others move.\n",
     {}, 3, 3, RunRename, true},
    {"convert", kConvertSynopsis, "write a pak's entries in another layout", kConvertHelp,
     {"--format"}, 2, 2, RunConvert, false, {"--skip-long", "--force"}},
    {"check", "PAK", "verify a pak",
     "Verifies the header, the directory, the data range and lengths of every\n"
     "record and every packed stream. Prints one line per problem and fails when\n"
     "there is any; prints \"ok\" otherwise. Of a problem met more than 100\n"
     "times, the first 100 are printed and one line counts the rest. The last\n"
     "line names the layout of a pak of 64- or 128-byte records, and a line of\n"
     "its own says which layout a directory that fits two was read as.\n",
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
    std::string s = std::string(kTool) + ": " + EscapeText(Message) + "\n";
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
        WriteText(stderr, EscapeText(line) + "\n");
}

void CliServices::ErrorBox(const std::string& text)
{
    ++ErrorBoxes;
    WriteText(stderr, std::string(kTool) + ": " + EscapeText(text) + "\n");
}

void CliServices::Notice(const std::string& text)
{
    // A run may open the pak more than once (check does); it is told once.
    static std::set<std::string> told;
    if (told.insert(text).second)
        WriteText(stderr, std::string(kTool) + ": " + EscapeText(text) + "\n");
}

bool CliServices::AskYesNo(const std::string& text)
{
    if (Verbose)
        WriteText(stderr, EscapeText(text) + " yes\n");
    return true;
}

Output::~Output()
{
    WriteOut();
}

void Output::WriteOut() noexcept
{
    if (used_)
        std::fwrite(buf_.get(), 1, used_, file_);
    used_ = 0;
}

void Output::Write(std::string_view bytes)
{
    // An empty view may hold no pointer at all, which memcpy must not see.
    if (bytes.empty())
        return;
    if (used_ + bytes.size() > kSize)
        Flush();
    if (bytes.size() >= kSize) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            throw Failure(name_ + ": " + std::strerror(errno));
        return;
    }
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

char* Output::Room(size_t Count)
{
    if (used_ + Count > kSize)
        Flush();
    return buf_.get() + used_;
}

void Output::Flush()
{
    if (used_ && std::fwrite(buf_.get(), 1, used_, file_) != used_)
        throw Failure(name_ + ": " + std::strerror(errno));
    used_ = 0;
}

void Output::Finish()
{
    Flush();
    if (std::fflush(file_) != 0)
        throw Failure(name_ + ": " + std::strerror(errno));
}

void RefuseNonFile(const std::string& Path)
{
    // A pipe would read as an empty file and take no seek; a device would
    // have a header written over its first bytes.
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        throw Failure(Path + ": a folder, not a pak file");
    if (const char* kind = SpecialFileKind(st.st_mode))
        throw Failure(Path + ": " + kind + ", not a pak file");
}

namespace {

// Opening's result as the tool reports it.
void OpenedOrFail(const std::string& Path, int Result)
{
    switch (Result) {
    case kResultOk:
        return;
    case kResultMissing:
        throw Failure(Path + ": File not found");
    default:
        throw Failure(Path + ": Invalid pak file");
    }
}

} // namespace

void Context::Open(const std::string& Path, bool ForChange)
{
    RefuseNonFile(Path);
    if (FileExists(Path))
        Pak.HoldLock(Path, ForChange);
    OpenedOrFail(Path, Pak.OpenPak(Path));
}

void Context::ReadRecords(const std::string& Path, const PakArchive::DirectoryVisitor& Visit)
{
    RefuseNonFile(Path);
    if (FileExists(Path))
        Pak.HoldLock(Path, false);
    OpenedOrFail(Path, Pak.ReadPakDirectory(Path, Visit));
}

void Context::Complain(const std::string& Line) const
{
    WriteText(stderr, std::string(kTool) + ": " + EscapeText(Line) + "\n");
}

namespace {
// The context of a run that ends the program: kept where the exit finds it,
// so a leak check reads it as still in use, not lost.
Context* keptForExit = nullptr;
} // namespace

int Main(int argc, char** argv, Teardown How)
{
    // A file size limit makes writes fail like a full disk, which the engine
    // recovers from and reports, instead of ending the run half way.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool verbose = false;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "-v" || args[i] == "--verbose") {
            verbose = true;
        } else if (args[i] == "-h" || args[i] == "--help") {
            WriteText(stdout, ToolHelp());
            return kExitOk;
        } else if (args[i] == "--version") {
            WriteText(stdout, varnexhelp::VersionOf(varnexhelp::ToolText()));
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

    auto owned = std::make_unique<Context>();
    Context& ctx = *owned;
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
            if (a == "-o" && args[i + 1].empty())
                return Usage("option -o needs a file", cmd);
            (a == "-C"         ? ctx.ExtractDir
             : a == "-p"       ? ctx.Prefix
             : a == "--format" ? ctx.Format
             : a == "-o"       ? ctx.OutputPath
                               : ctx.Palette) = args[++i];
        } else if (std::find(cmd->FlagOptions.begin(), cmd->FlagOptions.end(), a) != cmd->FlagOptions.end()) {
            (a == "--full"      ? ctx.Full
             : a == "--format"  ? ctx.ListFormat
             : a == "--skip-long" ? ctx.SkipLong
             : a == "--force"   ? ctx.Force
                                : ctx.Png) = true;
        } else {
            return Usage("unknown option " + a, cmd);
        }
    }
    int n = int(ctx.Args.size());
    if (n < cmd->MinArgs)
        return Usage("too few arguments", cmd);
    if (cmd->MaxArgs >= 0 && n > cmd->MaxArgs)
        return Usage("too many arguments", cmd);

    if (cmd->NameArgs) {
        for (size_t k = 1; k < ctx.Args.size(); ++k)
            ctx.Args[k] = UnescapeName(ctx.Args[k]);
        ctx.Palette = UnescapeName(ctx.Palette);
    }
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
    // The commands judge what they did from the engine's results; an error
    // box none of them accounts for (a journal beside the pak that cannot be
    // used) still means the run did not go as asked.
    if (rc == kExitOk && ctx.Services.ErrorBoxes > 0)
        rc = kExitFailed;
    if (How == Teardown::AtExit) {
        ctx.Pak.ReleaseFiles();
        ctx.Out.WriteOut();
        keptForExit = owned.release();
    }
    return rc;
}

} // namespace varnexcli
