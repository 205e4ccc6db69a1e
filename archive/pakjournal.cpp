// How the operations that change the pak use its lock and journal: the
// batch of additions, saving the directory, the changes that move the tail,
// the recovery right after a failed write, and the check that the pak on
// disk is still the one that was read.
#include "pakarchive_p.h"
#include "batchlayout.h"
#include "pakwrite.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace pakfiles {

namespace detail {

int64_t CutLength(const PakArchive& Pak, int64_t Size)
{
    const int64_t dirEnd = static_cast<int64_t>(Pak.Header().DirOffset) + Pak.Header().DirLength;
    int64_t dataEnd = 0;
    for (const PakEntry& e : Pak.PakDir()) {
        const int64_t end = DataEnd(e);
        if (end <= Size) // a record reaching past the file holds nothing to keep
            dataEnd = std::max(dataEnd, end);
    }
    return std::max(dirEnd, dataEnd);
}

} // namespace detail

PakArchive::DiskStamp PakArchive::StampOf(const DiskFile& File)
{
    struct stat st;
    if (::fstat(File.Fd(), &st) != 0)
        ThrowSystemError("Cannot read the state of", File.Path(), errno);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

uint64_t PakArchive::DigestOf(const uint8_t* Header, const uint8_t* Dir, size_t DirLen)
{
    const std::hash<std::string_view> hash;
    uint64_t h = hash({reinterpret_cast<const char*>(Header), kHeaderSize});
    for (size_t at = 0; at < DirLen; at += kDirBlock)
        h = DigestMore(h, Dir + at, std::min(kDirBlock, DirLen - at));
    return h;
}

uint64_t PakArchive::DigestMore(uint64_t Digest, const uint8_t* Block, size_t Len)
{
    const uint64_t d = std::hash<std::string_view>{}({reinterpret_cast<const char*>(Block), Len});
    return Digest ^ (d + 0x9e3779b97f4a7c15ULL + (Digest << 6) + (Digest >> 2));
}

uint64_t PakArchive::DigestOf(const DiskFile& File)
{
    uint8_t raw[kHeaderSize] = {};
    const int64_t size = File.Size();
    if (File.ReadAt(0, raw, kHeaderSize) != kHeaderSize)
        return DigestOf(raw, nullptr, 0);
    const PakHeader h = DecodeHeader(raw);
    // Whatever the header says, only bytes the file holds are read.
    const int64_t offset = std::clamp<int64_t>(h.DirOffset, 0, size);
    const int64_t length = std::min<int64_t>(h.DirLength, size - offset);
    std::vector<uint8_t> dir(static_cast<size_t>(length));
    dir.resize(File.ReadAt(offset, dir.data(), dir.size()));
    return DigestOf(raw, dir.data(), dir.size());
}

void PakArchive::HoldLock(const std::string& Path, bool Exclusive)
{
    in_->Lock.Acquire(Path, Exclusive);
}

void PakArchive::BeginChange(DiskFile& Pak, PakLock& Own)
{
    detail::RequireOpen(*this);
    refusal_ = ChangeRefusal::None;
    auto refuse = [&](ChangeRefusal Why) {
        refusal_ = Why;
        if (Pak.IsOpen())
            Pak.Close();
    };
    try {
        if (in_->Lock.Held())
            in_->Lock.Acquire(pakFileName_, true);
        else
            Own.Acquire(pakFileName_, true);
    } catch (const PakError&) {
        refuse(ChangeRefusal::InUse);
        throw;
    }
    const std::string journal = JournalPath(pakFileName_);
    // An empty journal is one of a finished change that could not be removed.
    if (FileExists(journal) && DiskFile(journal, DiskFile::Mode::Read).Size() == 0)
        RemoveFile(journal);
    if (const std::string why = JournalLeftAlone(pakFileName_); !why.empty()) {
        refuse(ChangeRefusal::JournalLeft);
        throw PakError("Cannot change " + pakFileName_ + ": " + journal + " lies beside it and " + why +
                       "; move that file away to change the pak");
    }
    if (FileExists(journal)) {
        refuse(ChangeRefusal::JournalLeft);
        throw PakError("Cannot change " + pakFileName_ + ": " + journal +
                       " is there from a change that was neither finished nor undone; open the pak again, "
                       "or move that file away when it is not a journal of this program");
    }
    try {
        Pak.Open(pakFileName_, DiskFile::Mode::ReadWrite);
    } catch (const PakError&) {
        refuse(ChangeRefusal::CannotOpen);
        throw;
    }
    // The header in memory may be ahead of the file (a record appended for
    // an addition, a rename); the file's size and time and its header and
    // directory as last seen tell another program's work.
    if (!(StampOf(Pak) == stamp_) || DigestOf(Pak) != digest_) {
        refuse(ChangeRefusal::ChangedOnDisk);
        throw PakError("Cannot change " + pakFileName_ +
                       ": another program has changed it since it was loaded; load it again");
    }
}

void PakArchive::EndChange(DiskFile& Pak)
{
    stamp_ = StampOf(Pak);
    digest_ = DigestOf(Pak);
    Pak.Close();
}

namespace {

// Rolls the pak back or forward after a failed write of this program and
// says what state it is in. A pak whose journal cannot be finished or undone
// now (a full disk) is read through the journal, as it will be after the
// next open's recovery.
std::string StateAfterRecovery(const std::string& PakPath, std::shared_ptr<const ReadMap>& View, bool& AsItWas)
{
    RecoveryReport r = RecoverPak(PakPath);
    AsItWas = r.What == Recovery::None || r.What == Recovery::Discarded || r.What == Recovery::RolledBack;
    switch (r.What) {
    case Recovery::None:
    case Recovery::Discarded: return PakPath + " is unchanged";
    case Recovery::RolledBack: return PakPath + " is as it was before the change";
    case Recovery::Completed: return "the change to " + PakPath + " was completed nonetheless";
    case Recovery::Stalled:
        View = r.View;
        return "the change stays recorded in " + JournalPath(PakPath) + ": " + PakPath + " reads as " +
               (r.Forward ? "it will be once the change is finished, and the change is finished"
                          : "it was before the change, and the change is undone") +
               " when the pak is next opened" + (r.DiskFull ? " with room on the disk" : "") +
               "; until then it cannot be changed";
    default: throw PakError(r.Message);
    }
}

} // namespace

void PakArchive::FailChange(DiskFile& Pak, const std::exception& E)
{
    const std::string what = E.what();
    const auto* move = dynamic_cast<const MoveFailure*>(&E);
    const bool full = move ? move->DiskFull : dynamic_cast<const DiskFullError*>(&E) != nullptr;
    bool asItWas = false;
    std::string state;
    try {
        try {
            Pak.Close();
        } catch (const PakError&) {
        }
        in_->Batch.reset();
        batchLayout_.reset();
        if (in_->PendingPak.IsOpen())
            in_->PendingPak = DiskFile();
        std::shared_ptr<const ReadMap> view;
        state = StateAfterRecovery(pakFileName_, view, asItWas);
        DiskFile file(pakFileName_, DiskFile::Mode::Read);
        file.ReadThrough(view);
        LoadDirectory(file, pakFileName_, false);
        view_ = view;
        RebuildTree();
    } catch (const std::exception& again) {
        // Memory no longer matches the file: nothing more may be written.
        open_ = false;
        asItWas = false;
        state = "the unfinished change stays recorded in " + JournalPath(pakFileName_) +
                " and is finished or undone when the pak is next opened (" + again.what() + ")";
    }
    in_->BatchLock.Release();
    // Refused for lack of room while the pak was still whole: that is all
    // there is to say.
    if (full && asItWas)
        throw DiskFullError(DiskFullRefusal(pakFileName_));
    throw PakError(what + "; " + state);
}

int PakArchive::FailMove(DiskFile& Pak, const MoveFailure& E)
{
    Error(E.what());
    try {
        FailChange(Pak, E);
    } catch (const PakError& e) {
        // A write that stored fewer bytes met a full disk: the box above
        // says only how many, this one why and where the pak stands.
        const std::string text = e.what(), head = std::string(E.what()) + "; ";
        const std::string state = text.rfind(head, 0) == 0 ? text.substr(head.size()) : text;
        if (E.DiskFull)
            Error("Cannot write %s: the disk is full; %s", {pakFileName_, state});
        else
            Log("%s", {text});
    }
    return kResultMoveFailed;
}

void PakArchive::WriteForward(DiskFile& Pak, std::unique_ptr<Journal> J, std::vector<MoveSegment> Moves,
                              const MoveSegment& Stage, int64_t SizeSeen, std::vector<ForwardPlan::Write> Writes)
{
    ForwardPlan plan;
    plan.Moves = std::move(Moves);
    plan.Writes = std::move(Writes);
    plan.StageFrom = Stage.From;
    plan.StageLen = Stage.Count;
    plan.StageTo = Stage.From + Stage.Delta;
    EncodeHeader(header_, plan.Header.data());
    plan.DirOffset = header_.DirOffset;
    plan.Dir = detail::EncodeDirectory(*this);
    plan.FinalSize = detail::CutLength(*this, SizeSeen);
    if (J)
        J->CommitPlan(std::move(plan));
    else
        J = Journal::Begin(Pak, uint32_t(codec_->RecordSize), {}, &plan);
    J->RunPlan(Pak, [this](const MoveSegment& m) {
        Log("moving %d bytes from %d to %d", {m.Count, m.From, m.From + m.Delta});
    });
    EndChange(Pak);
}

// ---------------------------------------------------------------------------
// The batch of additions

DiskFile& PakArchive::PendingPakFile()
{
    if (in_->PendingPak.IsOpen())
        return in_->PendingPak;
    try {
        BeginChange(in_->PendingPak, in_->BatchLock);
        pendingPakSize_ = in_->PendingPak.Size();
        // The new data go where the directory is: its bytes, those behind it
        // and the header are what a rollback puts back.
        uint8_t raw[kHeaderSize];
        in_->PendingPak.ReadExactAt(0, raw, kHeaderSize);
        const int64_t dirOffset = std::min<int64_t>(DecodeHeader(raw).DirOffset, header_.DirOffset);
        in_->Batch = Journal::Begin(in_->PendingPak, uint32_t(codec_->RecordSize), {{0, kHeaderSize}, {dirOffset, pendingPakSize_ - dirOffset}});
        batchStart_ = header_;
        batchSaved_ = header_;
        batchStored_ = 0;
        batchLayout_.reset();
    } catch (const std::exception& e) {
        const bool begun = in_->Batch != nullptr;
        if (begun) {
            try {
                in_->Batch->Discard();
            } catch (const std::exception&) {
            }
        }
        in_->Batch.reset();
        in_->PendingPak = DiskFile();
        in_->BatchLock.Release();
        if (begun)
            throw PakError(std::string(e.what()) + "; " + pakFileName_ + " is unchanged");
        throw;
    }
    return in_->PendingPak;
}

void PakArchive::ReleasePendingPak()
{
    if (!in_->Batch) {
        if (in_->PendingPak.IsOpen())
            in_->PendingPak.Close();
        return;
    }
    if (batchLayout_) {
        try {
            FinishBatchPlan(-1);
        } catch (const MoveFailure& e) {
            Error(e.what());
            FailChange(in_->PendingPak, e);
        } catch (const std::exception& e) {
            FailChange(in_->PendingPak, e);
        }
        return;
    }
    try {
        if (header_.DirOffset == batchStart_.DirOffset && header_.DirLength == batchStart_.DirLength) {
            in_->Batch->Discard(); // nothing was stored
        } else {
            const std::vector<uint8_t> block = detail::EncodeDirectory(*this);
            uint8_t raw[kHeaderSize];
            EncodeHeader(header_, raw);
            if (!block.empty())
                in_->PendingPak.WriteAt(header_.DirOffset, block.data(), block.size());
            in_->PendingPak.WriteAt(0, raw, kHeaderSize);
            in_->Batch->Finish(in_->PendingPak);
        }
        in_->Batch.reset();
        EndChange(in_->PendingPak);
        in_->BatchLock.Release();
    } catch (const std::exception& e) {
        FailChange(in_->PendingPak, e);
    }
}

void PakArchive::RollBackPendingBatch() noexcept
{
    batchLayout_.reset();
    if (in_->Batch) {
        in_->Batch.reset();
        in_->PendingPak = DiskFile();
        try {
            RecoverPak(pakFileName_);
        } catch (...) {
            // The journal stays; the next open finishes the rollback.
        }
    }
    in_->PendingPak = DiskFile();
    in_->BatchLock.Release();
}

void PakArchive::FinishBatchPlan(int64_t KeepSize)
{
    detail::BatchLayout& layout = *batchLayout_;
    DiskFile& pak = in_->PendingPak;
    // As the last step would have left it: the directory saved when
    // something was added since the last update, and after a failed
    // addition the file cut as SaveAfterFailedAddition cuts it.
    const int64_t dirEnd = static_cast<int64_t>(header_.DirOffset) + header_.DirLength;
    if (header_.DirOffset != batchSaved_.DirOffset || header_.DirLength != batchSaved_.DirLength)
        layout.Write(header_.DirOffset, {header_.DirLength, 0, detail::BatchLayout::kUnknown});
    if (KeepSize >= 0)
        layout.Cut(std::max(dirEnd, KeepSize));
    detail::BatchLayout::Result placed = layout.Plan(header_.DirOffset, header_.DirLength);
    if (!placed.Complete)
        throw PakError("Cannot save " + pakFileName_ + ": the batch left bytes whose contents are not known");
    // Nothing the plan reads lies behind batchWriteAt_: what a failed copy
    // wrote there is given back first.
    if (pak.Size() > batchWriteAt_)
        pak.Truncate(batchWriteAt_);
    int64_t scratch = std::max(batchWriteAt_, layout.Size());
    ForwardPlan plan;
    plan.AnyOrder = true;
    plan.Moves = detail::OrderMoves(std::move(placed.Moves), scratch);
    plan.Writes = std::move(placed.Writes);
    EncodeHeader(header_, plan.Header.data());
    plan.DirOffset = header_.DirOffset;
    plan.Dir = detail::EncodeDirectory(*this);
    plan.FinalSize = layout.Size();
    // Every byte the plan writes has its room on the disk before the plan is
    // committed: a full disk refuses the batch while it can be undone. That
    // is the room behind the file's end and the gaps in front of it that the
    // batch left by writing new contents behind the room the tail grows into.
    const int64_t size = pak.Size();
    const int64_t from = std::min(batchOldEnd_, size);
    if (scratch > from)
        pak.Allocate(from, scratch - from);
    if (pak.Size() < scratch)
        pak.Truncate(scratch);
    pak.Sync(); // the new bytes the plan reads
    in_->Batch->CommitPlan(std::move(plan));
    // Only the bytes the pak held before the first update are moved as
    // the steps done one by one would move them; the batch's new bytes are
    // put in place without a word.
    in_->Batch->RunPlan(pak, [this, oldEnd = batchOldEnd_](const MoveSegment& m) {
        if (m.From < oldEnd)
            Log("moving %d bytes from %d to %d", {m.Count, m.From, m.From + m.Delta});
    });
    in_->Batch.reset();
    batchLayout_.reset();
    EndChange(pak);
    in_->BatchLock.Release();
}

std::string PakArchive::SaveAfterFailedAddition(int64_t KeepSize, bool CauseFull)
{
    if (!in_->Batch)
        return {};
    DiskFile& pak = in_->PendingPak;
    bool refused = false;
    try {
        if (batchLayout_) {
            // The plan also gives back what the failed step wrote.
            const bool stored = batchStored_ > 0;
            FinishBatchPlan(KeepSize);
            if (stored)
                return "the entries stored before it are saved in " + pakFileName_;
            if (!CauseFull)
                return pakFileName_ + " is as it was before the change";
            refused = true;
        } else if (header_.DirOffset == batchStart_.DirOffset && header_.DirLength == batchStart_.DirLength) {
            // Undo what the failed copy wrote.
            if (CauseFull)
                throw DiskFullError("nothing was stored");
            throw PakError("nothing was stored");
        } else {
            const int64_t dirEnd = static_cast<int64_t>(header_.DirOffset) + header_.DirLength;
            const std::vector<uint8_t> dir = detail::EncodeDirectory(*this);
            if (pak.WriteSomeAt(header_.DirOffset, dir.data(), dir.size()) != dir.size()) {
                // A full disk: give back what the broken copy took, then try again.
                pak.Truncate(header_.DirOffset);
                pak.WriteAt(header_.DirOffset, dir.data(), dir.size());
            }
            uint8_t header[kHeaderSize];
            EncodeHeader(header_, header);
            pak.WriteAt(0, header, kHeaderSize);
            const int64_t keep = std::max(dirEnd, KeepSize);
            if (pak.Size() > keep)
                pak.Truncate(keep);
            in_->Batch->Finish(pak);
            in_->Batch.reset();
            EndChange(pak);
            in_->BatchLock.Release();
            return "the entries stored before it are saved in " + pakFileName_;
        }
    } catch (const std::exception& e) {
        try {
            FailChange(pak, e);
        } catch (const DiskFullError&) {
            throw; // refused while the pak was whole: said in full
        } catch (const PakError& failed) {
            // FailChange's text begins with e's; only the state is wanted.
            const std::string text = failed.what();
            const std::string head = std::string(e.what()) + "; ";
            if (text.rfind(head, 0) != 0)
                return text;
            const std::string state = text.substr(head.size());
            return std::string(e.what()) == "nothing was stored" || batchStored_ == 0
                       ? state
                       : state + " (saving the entries stored before it failed: " + e.what() + ")";
        }
    }
    // The batch stored nothing before a full disk stopped it, and its plan
    // put the pak back as it was.
    if (refused)
        throw DiskFullError(DiskFullRefusal(pakFileName_));
    return {};
}

// ---------------------------------------------------------------------------
// Another program's changes

bool PakArchive::ChangedOnDisk() const
{
    if (!open_ || in_->Batch)
        return false;
    try {
        DiskFile file(pakFileName_, DiskFile::Mode::Read);
        if (!(StampOf(file) == stamp_))
            return true;
        // Read through the journal, the file's own header and directory are
        // not the ones shown.
        if (view_)
            return false;
        return DigestOf(file) != digest_;
    } catch (const PakError&) {
        return true; // gone or unreadable: not the pak that was read
    }
}

bool PakArchive::ReloadIfChangedOnDisk()
{
    if (!ChangedOnDisk())
        return false;
    const std::string path = pakFileName_;
    Error("%s was changed by another program since it was loaded; it has been loaded again", {path});
    int result = kResultMissing;
    try {
        result = OpenPak(path);
    } catch (const PakError& e) {
        Error("%s", {e.what()});
    }
    if (result != kResultOk)
        ClosePak();
    RebuildTree();
    return true;
}

} // namespace pakfiles
