// Adding disk files as new entries, replacing stored entries, and moving the
// recorded positions behind a change (shared with the delete). Blocks of the
// file move only under the journal (Journal::RunPlan).
#include "batchlayout.h"
#include "pakarchive_p.h"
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
// batch is enough. FileSize is the pak's size as the pending batch left it.
int64_t AppendPoint(const PakArchive& Pak, int64_t FileSize, bool Known)
{
    int64_t at = Pak.Header().DirOffset;
    if (Known)
        return at;
    const int64_t fileSize = FileSize;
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

} // namespace

// Writes the whole of Disk for Record and moves the directory offset behind
// it; the header and directory on disk stay as they were (the caller saves
// them once per batch). The data go at At, or, once the batch has updated an
// entry, behind all it wrote, with the layout noting where they belong.
void PakArchive::CopyIntoBatch(DiskFile& Disk, PakEntry* Record, int64_t At)
{
    DiskFile& pak = PendingPakFile();
    const int64_t size = Disk.Size();
    if (!FitsPak(At + size + header_.DirLength))
        throw PakError(detail::TooBigText(Disk.Path()));
    int64_t writeAt = At;
    if (batchLayout_) {
        // Data behind the directory that the last update wrote: done step by
        // step, those directory bytes would stay in the file.
        if (At > header_.DirOffset)
            batchLayout_->Fill(header_.DirOffset, detail::EncodeDirectory(*this));
        writeAt = std::max(batchWriteAt_, batchLayout_->Size());
    }
    CopyRange(Disk, 0, pak, writeAt, size);
    if (batchLayout_) {
        batchLayout_->Write(At, {size, writeAt, detail::BatchLayout::kInPak});
        batchWriteAt_ = writeAt + size;
    }
    Record->FilePos = static_cast<int32_t>(At);
    Record->FileLen = static_cast<int32_t>(size);
    Record->Compressed = 0;
    Record->PackedLen = static_cast<int32_t>(size);
    header_.DirOffset = static_cast<int32_t>(At + size);
    pendingPakSize_ = std::max<int64_t>(pendingPakSize_, header_.DirOffset);
    ++batchStored_;
    Disk.Close();
}

DiskFile& PakArchive::BatchPakFile()
{
    if (!in_->PendingPak.IsOpen()) {
        appendPointKnown_ = false;
        pendingPakId_ = IdOf(PendingPakFile());
    }
    return in_->PendingPak;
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
    const int64_t sizeBefore = pendingPakSize_;
    auto recover = [&](const std::exception& e) {
        const bool full = dynamic_cast<const DiskFullError*>(&e) != nullptr;
        const std::string state = SaveAfterFailedAddition(sizeBefore, full);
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
            updated = UpdateInBatch(name, DiskPath);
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
    // No new entry gets a name that extraction would refuse, that check
    // would report or that would break a listing.
    if (const std::optional<NameRefusal> refusal = RefuseName(name, codec_->MaxNewNameLen())) {
        if (refusal->Why == SkipReason::TooLong)
            Error("Filename to long %s", {name});
        else
            Error("Cannot store %s as %s: %s", {DiskPath, name, refusal->Text});
        return skip(DiskPath, refusal->Why);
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
    const int64_t at = AppendPoint(*this, pendingPakSize_, appendPointKnown_);
    if (!FitsPak(at + size + header_.DirLength + static_cast<int64_t>(codec_->RecordSize))) {
        services_.ErrorBox(detail::TooBigText(DiskPath));
        return skip(DiskPath, SkipReason::TooBig);
    }
    Log("Adding %s in pack as %s", {DiskPath, name});
    PakEntry record;
    SetEntryName(record, name, longNames_);
    const int32_t dirOffsetBefore = header_.DirOffset;
    PakEntry* appended = AppendDirEntry(record);
    try {
        CopyIntoBatch(disk, appended, at);
        appendPointKnown_ = true;
        ++Into.Done;
    } catch (const std::exception& e) {
        // Withdraw the record that got no data.
        TreeChanging();
        pakDir_.pop_back();
        header_.DirLength -= static_cast<uint32_t>(codec_->RecordSize);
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
    CopyIntoBatch(disk, Record, AppendPoint(*this, pendingPakSize_, appendPointKnown_));
    appendPointKnown_ = true;
}

int PakArchive::PrepareUpdate(std::string_view Name, const std::string& DiskPath, const FileId& PakId, DiskFile& Disk,
                              UpdateStep& Step)
{
    if (MayNotStore(*this, DiskPath, PakId, nullptr))
        return kResultRefused;
    Log("Updating %s from %s", {Name, DiskPath});
    const int64_t index = FindEntryIndex(Name);
    if (index < 0)
        return kResultMissing;
    Disk.Open(DiskPath, DiskFile::Mode::Read);
    const int64_t newSize = Disk.Size();
    const PakEntry& entry = pakDir_[static_cast<size_t>(index)];
    const int64_t pos = entry.FilePos;
    const int64_t oldLen = detail::OccupiedLength(entry);
    if (oldLen != 0 || newSize != 0)
        detail::CheckDataRange(*this, Name, pos, oldLen, "update");
    const int64_t delta = newSize - oldLen;
    if (!FitsPak(newSize) || !FitsPak(pos + newSize) ||
        !FitsPak(header_.DirOffset + delta + static_cast<int64_t>(header_.DirLength))) {
        services_.ErrorBox(detail::TooBigText(DiskPath));
        return kResultRefused;
    }
    Step = {index, pos, oldLen, newSize};
    return kResultOk;
}

int PakArchive::UpdateEntry(std::string_view Name, const std::string& DiskPath)
{
    detail::RequireOpen(*this);
    ReleasePendingPak();
    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    DiskFile disk;
    UpdateStep step;
    const int prepared = PrepareUpdate(Name, DiskPath, IdOf(pak), disk, step);
    if (prepared != kResultOk)
        return prepared;
    return UpdateAlone(pak, disk, step);
}

int PakArchive::UpdateAlone(DiskFile& Pak, DiskFile& Disk, const UpdateStep& Step)
{
    const int64_t newSize = Step.NewSize, pos = Step.Pos, oldLen = Step.OldLen;
    const int64_t pakSize = Pak.Size();
    TreeChanging();
    PakEntry* entry = &pakDir_[static_cast<size_t>(Step.Index)];
    const int64_t delta = newSize - oldLen;

    // The new contents wait behind the end of the file, and behind the room
    // the tail moves into, until the tail has moved: a crash at any point can
    // then finish the update from the pak and its journal alone.
    const int64_t grow = std::max<int64_t>(delta, 0);
    const int64_t stage = pakSize + grow;
    try {
        std::unique_ptr<Journal> journal = Journal::Begin(Pak, uint32_t(codec_->RecordSize));
        // Take the room before anything moves, so a full disk refuses the
        // update while the pak is still whole.
        Pak.Allocate(pakSize, grow + newSize);
        CopyRange(Disk, 0, Pak, stage, newSize);
        Pak.Sync();
        std::vector<MoveSegment> moves;
        if (delta != 0) {
            moves.push_back({pos + oldLen, pakSize - pos - oldLen, delta});
            ShiftEntryOffsets(pos + oldLen, delta, entry);
            header_.DirOffset = static_cast<int32_t>(header_.DirOffset + delta);
        }
        entry->FileLen = static_cast<int32_t>(newSize);
        entry->PackedLen = static_cast<int32_t>(newSize);
        entry->Compressed = 0;
        WriteForward(Pak, std::move(journal), std::move(moves), {stage, newSize, pos - stage}, pakSize + grow, {});
    } catch (const MoveFailure& e) {
        return FailMove(Pak, e);
    } catch (const std::exception& e) {
        FailChange(Pak, e);
    }
    Disk.Close();
    return kResultOk;
}

int PakArchive::UpdateInBatch(std::string_view Name, const std::string& DiskPath)
{
    DiskFile& pak = BatchPakFile();
    DiskFile disk;
    UpdateStep step;
    const int prepared = PrepareUpdate(Name, DiskPath, pendingPakId_, disk, step);
    if (prepared != kResultOk)
        return prepared;
    const int64_t newSize = step.NewSize, pos = step.Pos, oldLen = step.OldLen;
    const int64_t delta = newSize - oldLen, grow = std::max<int64_t>(delta, 0);
    // Done alone, the update would first save what the batch added since
    // its last save, then move the file's tail [pos + oldLen, tailEnd).
    const bool stored = header_.DirOffset != batchSaved_.DirOffset || header_.DirLength != batchSaved_.DirLength;
    const int64_t sizeNow = batchLayout_ ? batchLayout_->Size() : pak.Size();
    const int64_t dirEnd = static_cast<int64_t>(header_.DirOffset) + header_.DirLength;
    const int64_t tailEnd = stored ? std::max(sizeNow, dirEnd) : sizeNow;
    // Where it would cut the file (detail::CutLength once it is done). A
    // shrinking update whose cut keeps bytes the moved tail left behind
    // (records reaching past the end of the file) has them twice in the
    // file: that one is done alone.
    if (delta < 0) {
        const int64_t sizeSeen = tailEnd;
        int64_t cut = dirEnd + delta;
        for (const PakEntry& e : pakDir_) {
            const int64_t end = &e == &pakDir_[static_cast<size_t>(step.Index)] ? pos + newSize
                                : e.FilePos >= pos + oldLen                      ? detail::DataEnd(e) + delta
                                                                                 : detail::DataEnd(e);
            if (end <= sizeSeen)
                cut = std::max(cut, end);
        }
        if (cut > tailEnd + delta) {
            ReleasePendingPak();
            DiskFile alone;
            PakLock lock;
            BeginChange(alone, lock);
            return UpdateAlone(alone, disk, step);
        }
    }
    if (!batchLayout_) {
        batchOldEnd_ = pak.Size();
        batchWriteAt_ = batchOldEnd_;
        batchLayout_ = std::make_shared<detail::BatchLayout>(batchOldEnd_);
    }
    detail::BatchLayout& layout = *batchLayout_;
    // (What lies in [pos + oldLen, tailEnd) moves along, the directory
    // saved there too; the new directory is written where that one ends.)
    // The new contents go behind all the batch wrote and behind the room the
    // tail grows into.
    const int64_t stage = std::max(batchWriteAt_, tailEnd + grow);
    CopyRange(disk, 0, pak, stage, newSize);
    batchWriteAt_ = stage + newSize;

    TreeChanging();
    PakEntry* entry = &pakDir_[static_cast<size_t>(step.Index)];
    if (delta != 0) {
        ShiftEntryOffsets(pos + oldLen, delta, entry);
        header_.DirOffset = static_cast<int32_t>(header_.DirOffset + delta);
    }
    entry->FileLen = static_cast<int32_t>(newSize);
    entry->PackedLen = static_cast<int32_t>(newSize);
    entry->Compressed = 0;
    constexpr int kUnknown = detail::BatchLayout::kUnknown;
    layout.Replace(pos, oldLen, {newSize, stage, detail::BatchLayout::kInPak}, tailEnd);
    layout.Write(header_.DirOffset, {header_.DirLength, 0, kUnknown});
    layout.Cut(detail::CutLength(*this, tailEnd + grow));
    pendingPakSize_ = layout.Size();
    batchSaved_ = header_;
    appendPointKnown_ = false;
    ++batchStored_;
    disk.Close();
    return kResultOk;
}

void PakArchive::ShiftEntryOffsets(int64_t Start, int64_t Delta, const PakEntry* Skip)
{
    TreeChanging();
    for (PakEntry& e : pakDir_)
        if (&e != Skip && e.FilePos >= Start)
            e.FilePos = static_cast<int32_t>(e.FilePos + Delta);
}

} // namespace pakfiles
