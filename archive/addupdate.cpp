// Adding disk files as new entries, replacing stored entries, and moving the
// recorded positions behind a change (shared with the delete). Blocks of the
// file move only under the journal (Journal::RunPlan).
#include "pakfiles.h"
#include "pakwrite.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace pakfiles {

namespace detail {

void CheckDataRange(const PakArchive& Pak, std::string_view Name, int64_t Pos, int64_t Len, const char* Verb)
{
    if (Pos < static_cast<int64_t>(kHeaderSize) || Len < 0 || Pos + Len > Pak.Header().DirOffset)
        throw PakError(std::string("Cannot ") + Verb + " " + std::string(Name) + " in " + Pak.PakFileName() +
                       ": its stored data do not lie between the header and the directory");
}

void RequireOpen(const PakArchive& Pak)
{
    if (!Pak.IsOpen())
        throw PakError("Cannot change " + Pak.PakFileName() + ": no pak is open");
}

std::string TooBigText(std::string_view DiskPath)
{
    return FormatMessage("Cannot store %s: the pak file would grow beyond 2147483647 bytes", {DiskPath});
}

} // namespace detail

using detail::FitsPak;

const char* SpecialFileKind(uint32_t Mode)
{
    if (S_ISFIFO(Mode))
        return "a named pipe";
    if (S_ISSOCK(Mode))
        return "a socket";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "a device";
    return nullptr;
}

namespace {

// Where new data go: where the directory starts. A pak from another tool may
// keep entries' data there or behind the directory; then behind the end of
// the last of them, so that none is overwritten. (Records that reach past
// the end of the file hold nothing to keep.) Once an addition has put its
// data there, the directory lies behind all data again, so one look per
// batch is enough.
int64_t AppendPoint(PakArchive& Pak, bool Known)
{
    int64_t at = Pak.Header().DirOffset;
    if (Known)
        return at;
    const int64_t fileSize = Pak.PendingPakSize();
    for (const PakEntry& e : Pak.PakDir()) {
        const int64_t end = detail::DataEnd(e);
        if (end > at && end > e.FilePos && e.FilePos >= 0 && end <= fileSize)
            at = end;
    }
    return at;
}

FileId IdOf(const struct stat& St)
{
    return {static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

// Why DiskPath must not be stored, or nothing when it may: the open pak
// itself (copying it into itself would read the data it is overwriting),
// which is skipped with a log line, or a pipe, socket or device, refused with
// an error box. Known is the identity of a regular file the caller has looked
// at already; else the path is looked at here, before it is opened. A path
// that cannot be looked at is left to the open, which reports why.
std::optional<SkipReason> MayNotStore(PakArchive& Pak, const std::string& DiskPath, const FileId& PakId,
                                      const FileId* Known)
{
    struct stat st;
    if (!Known && ::stat(DiskPath.c_str(), &st) != 0)
        return std::nullopt;
    if ((Known ? *Known : IdOf(st)) == PakId) {
        Pak.Log("Skipped %s: %s", {DiskPath, SkipReasonText(SkipReason::PakItself)});
        return SkipReason::PakItself;
    }
    if (const char* kind = Known ? nullptr : SpecialFileKind(st.st_mode)) {
        Pak.Error("Cannot store %s: it is %s, not a regular file", {DiskPath, kind});
        return SkipReason::NotRegular;
    }
    return std::nullopt;
}

FileId IdOf(const DiskFile& File)
{
    struct stat st;
    if (::fstat(File.Fd(), &st) != 0)
        ThrowSystemError("Cannot look at", File.Path(), errno);
    return IdOf(st);
}

// Writes the whole of Disk at At (see AppendPoint) and moves the directory
// offset in Header (the archive's) behind it; the header and directory on
// disk stay as they were (the caller saves them once per batch).
void CopyOpenFileIntoPak(PakArchive& Pak, PakHeader& Header, DiskFile& Disk, PakEntry* Record, int64_t At)
{
    DiskFile& pak = Pak.PendingPakFile();
    const int64_t size = Disk.Size();
    if (!FitsPak(At + size + Header.DirLength))
        throw PakError(detail::TooBigText(Disk.Path()));
    Header.DirOffset = static_cast<int32_t>(At);
    CopyRange(Disk, 0, pak, Header.DirOffset, size);
    Record->FilePos = Header.DirOffset;
    Record->FileLen = static_cast<int32_t>(size);
    Record->Compressed = 0;
    Record->PackedLen = static_cast<int32_t>(size);
    Header.DirOffset = static_cast<int32_t>(Header.DirOffset + size);
    Pak.PendingPakSize() = std::max<int64_t>(Pak.PendingPakSize(), Header.DirOffset);
    Disk.Close();
}

} // namespace

DiskFile& PakArchive::BatchPakFile()
{
    if (!pendingPak_.IsOpen()) {
        appendPointKnown_ = false;
        pendingPakId_ = IdOf(PendingPakFile());
    }
    return pendingPak_;
}

OpResult PakArchive::AddFileToPak(const std::string& DiskPath, std::string_view Name)
{
    OpResult result;
    AddFile(DiskPath, Name, nullptr, result);
    return result;
}

void PakArchive::AddBatch::AddFile(const std::string& DiskPath, std::string_view Name)
{
    pak_.AddFile(DiskPath, Name, nullptr, result_);
}

void PakArchive::AddFile(const std::string& DiskPath, std::string_view Name, const FileId* Known, OpResult& Into)
{
    detail::RequireOpen(*this);
    const std::string name(Name);
    auto skip = [&](std::string Item, SkipReason Why) { Into.Skipped.push_back({std::move(Item), Why}); };
    // Whatever ends this addition early, the pak on disk must again match the
    // directory in memory, so that every entry stored before stays readable.
    BatchPakFile();
    const int64_t sizeBefore = PendingPakSize();
    auto recover = [&](const std::exception& e) {
        const std::string state = SaveAfterFailedAddition(sizeBefore);
        if (!state.empty())
            throw PakError(std::string(e.what()) + "; " + state);
    };

    if (const std::optional<SkipReason> why = MayNotStore(*this, DiskPath, pendingPakId_, Known))
        return skip(DiskPath, *why);
    if (EntryExists(name)) {
        if (services_.ConfirmUpdate() &&
            !services_.AskYesNo(name + " is already part of the pak file. Do you want to uptdate it?")) {
            ++Into.Declined;
            return;
        }
        int updated = kResultOk;
        try {
            // A failed move has shown its error and been recovered.
            updated = UpdateEntry(name, DiskPath);
        } catch (const std::exception& e) {
            recover(e);
            throw;
        }
        // The file is not the pak itself (looked at above), so a refusal
        // is the size limit.
        if (updated == kResultOk)
            ++Into.Done;
        else
            skip(DiskPath, updated == kResultMoveFailed ? SkipReason::MoveFailed : SkipReason::TooBig);
        return;
    }
    if (name.size() >= kNameSize) {
        Error("Filename to long %s", {name});
        return skip(DiskPath, SkipReason::TooLong);
    }
    // No new entry gets a name that extraction would refuse or that would
    // break a listing.
    if (HasControlBytes(name)) {
        Error("Cannot store %s as %s: the name holds control bytes", {DiskPath, name});
        return skip(DiskPath, SkipReason::BadName);
    }
    if (!ExtractTarget(name)) {
        Error("Cannot store %s as %s: extraction would refuse the name", {DiskPath, name});
        return skip(DiskPath, SkipReason::BadName);
    }
    // The disk file is opened before anything changes, so its size is known
    // for the limit check and a missing file leaves the directory as it is.
    DiskFile disk;
    try {
        disk.Open(DiskPath, DiskFile::Mode::Read);
    } catch (const std::exception& e) {
        recover(e);
        throw;
    }
    const int64_t size = disk.Size();
    const int64_t at = AppendPoint(*this, appendPointKnown_);
    if (!FitsPak(at + size + header_.DirLength + static_cast<int64_t>(kEntrySize))) {
        services_.ErrorBox(detail::TooBigText(DiskPath));
        return skip(DiskPath, SkipReason::TooBig);
    }
    Log("Adding %s in pack as %s", {DiskPath, name});
    PakEntry record;
    SetEntryName(record, name);
    const int32_t dirOffsetBefore = header_.DirOffset;
    PakEntry* appended = AppendDirEntry(record);
    try {
        CopyOpenFileIntoPak(*this, header_, disk, appended, at);
        appendPointKnown_ = true;
        ++Into.Done;
    } catch (const std::exception& e) {
        // Withdraw the record that got no data.
        pakDir_.pop_back();
        header_.DirLength -= static_cast<uint32_t>(kEntrySize);
        header_.DirOffset = dirOffsetBefore;
        RebuildNameIndex();
        recover(e);
        throw;
    }
}

void PakArchive::CopyFileIntoPak(const std::string& DiskPath, PakEntry* Record)
{
    detail::RequireOpen(*this);
    BatchPakFile();
    if (MayNotStore(*this, DiskPath, pendingPakId_, nullptr))
        return;
    DiskFile disk(DiskPath, DiskFile::Mode::Read);
    CopyOpenFileIntoPak(*this, header_, disk, Record, AppendPoint(*this, appendPointKnown_));
    appendPointKnown_ = true;
}

int PakArchive::UpdateEntry(std::string_view Name, const std::string& DiskPath)
{
    detail::RequireOpen(*this);
    ReleasePendingPak();
    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    if (MayNotStore(*this, DiskPath, IdOf(pak), nullptr))
        return kResultRefused;
    Log("Updating %s from %s", {Name, DiskPath});
    const int64_t index = FindEntryIndex(Name);
    if (index < 0)
        return kResultMissing;
    DiskFile disk(DiskPath, DiskFile::Mode::Read);
    const int64_t newSize = disk.Size();
    const int64_t pakSize = pak.Size();
    PakEntry* entry = &pakDir_[static_cast<size_t>(index)];
    const int64_t pos = entry->FilePos;
    const int64_t oldLen = detail::OccupiedLength(*entry);
    if (oldLen != 0 || newSize != 0)
        detail::CheckDataRange(*this, Name, pos, oldLen, "update");
    const int64_t delta = newSize - oldLen;
    if (!FitsPak(newSize) || !FitsPak(pos + newSize) ||
        !FitsPak(header_.DirOffset + delta + static_cast<int64_t>(header_.DirLength))) {
        services_.ErrorBox(detail::TooBigText(DiskPath));
        return kResultRefused;
    }

    // The new contents wait behind the end of the file, and behind the room
    // the tail moves into, until the tail has moved: a crash at any point can
    // then finish the update from the pak and its journal alone.
    const int64_t grow = std::max<int64_t>(delta, 0);
    const int64_t stage = pakSize + grow;
    try {
        std::unique_ptr<Journal> journal = Journal::Begin(pak);
        // Take the room before anything moves, so a full disk refuses the
        // update while the pak is still whole.
        pak.Allocate(pakSize, grow + newSize);
        CopyRange(disk, 0, pak, stage, newSize);
        pak.Sync();
        std::vector<MoveSegment> moves;
        if (delta != 0) {
            moves.push_back({pos + oldLen, pakSize - pos - oldLen, delta});
            ShiftEntryOffsets(pos + oldLen, delta, entry);
            header_.DirOffset = static_cast<int32_t>(header_.DirOffset + delta);
        }
        entry->FileLen = static_cast<int32_t>(newSize);
        entry->PackedLen = static_cast<int32_t>(newSize);
        entry->Compressed = 0;
        WriteForward(pak, std::move(journal), std::move(moves), {stage, newSize, pos - stage}, pakSize + grow);
    } catch (const MoveFailure& e) {
        return FailMove(pak, e);
    } catch (const std::exception& e) {
        FailChange(pak, e);
    }
    disk.Close();
    return kResultOk;
}

void PakArchive::ShiftEntryOffsets(int64_t Start, int64_t Delta, const PakEntry* Skip)
{
    for (PakEntry& e : pakDir_)
        if (&e != Skip && e.FilePos >= Start)
            e.FilePos = static_cast<int32_t>(e.FilePos + Delta);
}

} // namespace pakfiles
