// Converting a pak to another record layout: a new file written beside the
// target and renamed over it once whole and flushed, so the target is either
// what it was or the whole new pak, and the source is only read.
#include "paklayout.h"
#include "pakwrite.h"
#include "unpackstream.h"

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <random>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace pakfiles {

namespace {

// Appends whatever it is given to the new pak at its end.
class AppendSink : public EntrySink {
public:
    AppendSink(DiskFile& To, int64_t& At) : to_(To), at_(At) {}
    void Write(const uint8_t* Data, size_t Count) override
    {
        to_.WriteAt(at_, Data, Count);
        at_ += static_cast<int64_t>(Count);
    }
    void CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count) override
    {
        CopyRange(Pak, Pos, to_, at_, Count);
        at_ += Count;
    }

private:
    DiskFile& to_;
    int64_t& at_;
};

constexpr std::string_view kTempMark = ".convert-";
constexpr size_t kRandomLetters = 6;
constexpr size_t kMaxFileName = 255;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Path's folder (with its slash, or empty) and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& Path)
{
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), Path};
    return {Path.substr(0, slash + 1), Path.substr(slash + 1)};
}

// The name of a new file beside Path: Path's name, cut short where the
// whole would pass the 255 bytes a file name may have, then ".convert-",
// this process's id and six letters. The id tells a later run whether the
// file's writer is still at work.
std::string TempNameFor(const std::string& Base, const std::string& Letters)
{
    const std::string tail = std::string(kTempMark) + std::to_string(::getpid()) + "-" + Letters;
    return Base.substr(0, std::min(Base.size(), kMaxFileName - tail.size())) + tail;
}

// A new file beside Path that no one else has.
DiskFile CreateBeside(const std::string& Path, std::string& Made)
{
    const auto [folder, base] = SplitPath(Path);
    std::random_device rd;
    std::mt19937 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string letters;
        for (size_t i = 0; i < kRandomLetters; ++i)
            letters.push_back(kLetters[gen() % (sizeof kLetters - 1)]);
        Made = folder + TempNameFor(base, letters);
        DiskFile f;
        if (f.TryCreateNew(Made))
            return f;
    }
    Made.clear();  // the last name tried is someone else's file
    throw PakError("Cannot create a file beside " + Path);
}

// Gives the file at Made the permission bits, and where this user may the
// owner and group, of the regular file at Out, so that replacing a private
// pak leaves a private pak. Nothing when Out is missing or a link.
void TakeModeOf(const std::string& Out, const std::string& Made)
{
    struct stat old;
    if (::lstat(Out.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::chown(Made.c_str(), old.st_uid, old.st_gid) != 0)
        (void)!::chown(Made.c_str(), static_cast<uid_t>(-1), old.st_gid);
    if (::chmod(Made.c_str(), old.st_mode & 0777) != 0)
        ThrowSystemError("Cannot keep the permissions of", Out, errno);
}

// Text with every mention of the file being written put as the file it
// becomes: the user knows OUT, not its temporary name.
std::string AsOut(std::string Text, const std::string& Temp, const std::string& Out)
{
    if (Temp.empty())
        return Text;
    for (size_t at = Text.find(Temp); at != std::string::npos; at = Text.find(Temp, at + Out.size()))
        Text.replace(at, Temp.size(), Out);
    return Text;
}

// True for a name TempNameFor made beside a pak named Base; Pid is the
// writer's process id.
bool IsTempNameOf(const std::string& Name, const std::string& Base, long& Pid)
{
    const size_t mark = Name.rfind(kTempMark);
    if (mark == std::string::npos || mark == 0)
        return false;
    const std::string_view before(Name.data(), mark);
    const std::string_view after = std::string_view(Name).substr(mark + kTempMark.size());
    const size_t dash = after.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || after.size() != dash + 1 + kRandomLetters)
        return false;
    for (size_t i = 0; i < after.size(); ++i) {
        const char c = after[i];
        if (i < dash ? !(c >= '0' && c <= '9') : i > dash && !std::strchr(kLetters, c))
            return false;
    }
    // The pak's whole name, or its start where the name was cut short.
    if (std::string_view(Base).substr(0, before.size()) != before ||
        (before.size() != Base.size() && Name.size() != kMaxFileName))
        return false;
    Pid = std::stol(std::string(after.substr(0, dash)));
    return Pid > 0;
}

} // namespace

namespace detail {

void RemoveStaleConvertFiles(const std::string& Path) noexcept
{
    try {
        const auto [folder, base] = SplitPath(Path);
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            long pid = 0;
            if (!IsTempNameOf(name, base, pid) || pid == long(::getpid()))
                continue;
            // Only when its writer is gone, and only this user's own files
            // (never a link, nor what it leads to).
            if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
                continue;
            const std::string path = folder + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            (void)::unlink(path.c_str());
        }
    } catch (...) {
        // Tidying up never stands in the way of the work.
    }
}

} // namespace detail

ConvertResult ConvertPak(PakArchive& Source, const std::string& Out, PakFormat Format, const ConvertOptions& Options)
{
    detail::RequireOpen(Source);
    const RecordCodec& to = CodecOf(Format);
    const std::string& in = Source.PakFileName();
    if (SameFile(in, Out))
        throw PakError("Cannot convert " + in + " to " + Out + ": it is the same file");
    // A link counts as there even when what it leads to is not: it too is
    // replaced only when asked.
    std::error_code linkError;
    if (!Options.Force && (FileExists(Out) || std::filesystem::is_symlink(std::filesystem::symlink_status(Out, linkError))))
        throw PakError("Cannot convert " + in + " to " + Out + ": " + Out + " exists");
    if (!Options.Force && DirectoryExists(Out))
        throw PakError("Cannot convert " + in + " to " + Out + ": " + Out + " is a folder");

    ConvertResult result;
    // Every name the new layout cannot hold is named before anything is
    // written: without SkipLong nothing is.
    for (const PakEntry& e : Source.PakDir())
        if (EntryNameView(e).size() > to.NameSize)
            result.TooLong.emplace_back(EntryNameView(e));
    if (!result.TooLong.empty() && !Options.SkipLong)
        return result;

    PakServices& services = Source.Services();
    services.LogMessage(FormatMessage("Converting %s to %s as %s",
                                      {in, Out, std::string_view(to.Title)}));
    DiskFile src(in, DiskFile::Mode::Read);
    src.ReadThrough(Source.ReadView());
    const int64_t srcSize = src.Size();

    detail::RemoveStaleConvertFiles(Out);
    std::string temp;
    DiskFile file;
    bool made = false;
    try {
        file = CreateBeside(Out, temp);
        made = true;
        TakeModeOf(Out, temp);
        std::vector<PakEntry> records;
        records.reserve(Source.PakDir().size());
        int64_t at = static_cast<int64_t>(kHeaderSize);
        AppendSink sink(file, at);
        const int64_t total = static_cast<int64_t>(Source.PakDir().size());
        int64_t done = 0;
        for (const PakEntry& e : Source.PakDir()) {
            services.Progress(done++, total);
            if (services.EscapePressed()) {
                result.Cancelled = true;
                break;
            }
            const std::string_view name = EntryNameView(e);
            if (name.size() > to.NameSize)
                continue;
            PakEntry rec = e;
            rec.FilePos = static_cast<int32_t>(at);
            if (e.Compressed != 0 && to.HoldsPacked) {
                // Kept packed: the stream goes over as it is.
                if (DataFault(e, srcSize))
                    StreamEntry(src, srcSize, e, name, sink);  // throws with the entry's fault
                sink.CopyStored(src, e.FilePos, e.PackedLen);
            } else {
                StreamEntry(src, srcSize, e, name, sink);
                if (e.Compressed != 0)
                    ++result.Unpacked;
                rec.Compressed = 0;
                rec.PackedLen = e.FileLen;
            }
            if (!detail::FitsPak(at))
                throw PakError(detail::TooBigText(in));
            records.push_back(rec);
        }
        if (result.Cancelled) {
            file.Close();
            RemoveFile(temp);
            services.LogMessage("Conversion cancelled; nothing written");
            return result;
        }
        services.Progress(total, total);
        const std::vector<uint8_t> dir = to.EncodeDirectory(records);
        if (!detail::FitsPak(at + static_cast<int64_t>(dir.size())))
            throw PakError(detail::TooBigText(in));
        PakHeader header;
        header.Ident = to.Ident;
        header.DirOffset = static_cast<int32_t>(at);
        header.DirLength = static_cast<uint32_t>(dir.size());
        file.WriteAt(at, dir.data(), dir.size());
        uint8_t raw[kHeaderSize];
        EncodeHeader(header, raw);
        file.WriteAt(0, raw, kHeaderSize);
        file.Sync();
        file.Close();
        // No other program may be changing the pak this replaces. A change
        // of it cut short is finished or undone first, as opening does: its
        // journal goes only with it, never while the pak it mends is still
        // to be put right, and never to be applied to the new pak.
        PakLock lock;
        if (FileExists(Out)) {
            lock.Acquire(Out, true);
            const std::string journal = JournalPath(Out);
            if (FileExists(journal)) {
                const RecoveryReport recovery = RecoverPak(Out);
                if (!recovery.Message.empty())
                    services.LogMessage(recovery.Message);
                if (FileExists(journal) && recovery.What != Recovery::Foreign)
                    throw PakError("Cannot convert " + in + " to " + Out + ": " + journal +
                                   " lies beside " + Out + " from a change that was neither finished nor undone; open " + Out +
                                   " to put it right, or move that file away, before replacing it");
            }
            TakeModeOf(Out, temp);
        }
        RenameFile(temp, Out);
        SyncFolderOf(Out);
        result.Written = static_cast<int64_t>(records.size());
    } catch (...) {
        if (file.IsOpen()) {
            try {
                file.Close();
            } catch (...) {
            }
        }
        if (made && FileExists(temp))
            RemoveFile(temp);
        // The file being written is named as the one it was to become.
        try {
            throw;
        } catch (const DiskFullError& e) {
            throw DiskFullError(AsOut(e.what(), temp, Out));
        } catch (const PakError& e) {
            throw PakError(AsOut(e.what(), temp, Out));
        }
    }
    services.LogMessage(FormatMessage("Wrote %s with %d entrys", {Out, result.Written}));
    return result;
}

} // namespace pakfiles
