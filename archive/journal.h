// Crash safety of changes made in place: the journal beside the pak, the
// advisory lock that keeps to one writer at a time, and the recovery that the
// next open runs after a crash. Internal to the engine.
//
// A change either rolls back or rolls forward after a crash:
// - Additions and directory saves keep, before anything is overwritten, the
//   bytes that the old header and directory depend on. A crash before the
//   change is complete puts them back and cuts the file to its old size.
// - Deletes and updates move the file's tail. Their journal holds a plan: the
//   moves, new contents waiting behind the end of the file, the new header and
//   directory and the final size. Once the plan is flushed the change is
//   finished forward. Moves record their progress in checkpoints, and before a
//   chunk is written over bytes that a redo would still need, those bytes (at
//   most one chunk) go into the checkpoint.
// - A batch of additions that also updates entries starts as an addition and
//   ends as a plan. Until its end it writes nothing in front of the bytes it
//   keeps for a rollback; from its first update on, every new byte (an
//   update's new contents, an addition's data) goes behind all that the pak
//   held and the batch wrote, and a layout notes where each byte of the file
//   would lie had the steps been done one by one. Its end flushes the pak,
//   then writes one plan (a record of its own type, which an older build
//   leaves alone) whose moves put every stretch in place. The invariant of
//   such a plan: the moves' sources do not overlap, nor do their targets,
//   and no move writes over the source of a move after it. So every byte is
//   still where the plan says when its move comes, however the moves go
//   (either way, growing and shrinking entries mixed). A ring of moves each
//   waiting for another is broken by moving one of them out to scratch room
//   behind every source and target first; the room is taken, and the file
//   made that long, before the plan is written, so that a full disk undoes
//   the batch. A crash before the plan is flushed rolls the batch back, one
//   after it finishes the batch.
// Every step that a later one depends on is flushed first; the pak is flushed
// before the journal is removed.
// Room on the disk: before a plan is written, the pak has the room for every
// byte the plan writes (its growth, and the gaps a batch left in front of its
// new contents) and the journal the room for the plan and for both checkpoint
// slots, taken behind its end without growing it. A full disk thus refuses a
// change while it can still be undone, and a plan once written does not run
// out of room (unless the file system copies on write).
#pragma once

#include "fileio.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pakfiles {

constexpr std::string_view kJournalSuffix = ".journal";

// How long a program waits for a pak that another one is using.
constexpr int kLockWaitMs = 2000;

// An advisory lock on a pak file: shared for reading, exclusive for a change.
class PakLock {
public:
    PakLock() = default;
    ~PakLock() { Release(); }
    PakLock(const PakLock&) = delete;
    PakLock& operator=(const PakLock&) = delete;

    // Takes (or converts) the lock, waiting up to kLockWaitMs for another
    // program to let go; throws PakError "... is in use by another program".
    void Acquire(const std::string& Path, bool Exclusive);
    void Release() noexcept;
    bool Held() const { return fd_ >= 0; }
    bool Exclusive() const { return exclusive_; }

private:
    int fd_ = -1;
    bool exclusive_ = false;
};

// Moves Count bytes at From so that they start at From + Delta, in place,
// correct also when the two ranges overlap.
struct MoveSegment {
    int64_t From = 0, Count = 0, Delta = 0;
};

// Bytes a plan writes after its moves, before the directory: what the moves
// cannot carry (bytes that end up in two places, or out of order).
struct PlanWrite {
    int64_t At = 0;
    std::vector<uint8_t> Bytes;
};

struct ForwardPlan {
    // In the order they are done. Without AnyOrder all move the same way,
    // and each moves bytes that lie beyond (down) or in front of (up) the
    // ones before it. With it (the end of a batch that updated entries) they
    // may go either way and in any order in which no move writes over the
    // bytes of a later one (see OrderMoves in batchlayout.h); a chunk that
    // would write over bytes a redo from the last checkpoint reads again is
    // preceded by a checkpoint either way.
    std::vector<MoveSegment> Moves;
    bool AnyOrder = false;
    // New contents waiting behind everything else, copied in after the moves.
    int64_t StageFrom = 0, StageTo = 0, StageLen = 0;
    std::array<uint8_t, 12> Header{};
    int64_t DirOffset = 0;
    std::vector<uint8_t> Dir;
    int64_t FinalSize = 0;
    // PlanWrites, only in a plan given to Journal::Begin.
    using Write = PlanWrite;
    std::vector<Write> Writes;
};

// A move that read or wrote fewer bytes than asked; the text is the one of
// its error box ("Error reading file, requested %d got %d" or "Error writing
// file, requested %d wrote %d").
class MoveFailure : public PakError {
public:
    explicit MoveFailure(const std::string& What, bool Full = false) : PakError(What), DiskFull(Full) {}
    // A write stored fewer bytes: the disk is full.
    bool DiskFull = false;
};

enum class Recovery {
    None,          // no journal
    RolledBack,    // the change was undone
    Completed,     // the change was finished
    Foreign,       // the journal is not one of ours: left alone
    Damaged,       // it fails its checksums: left alone
    ReadOnly,      // the pak cannot be written: read as the journal describes
    Discarded,     // cut short before it asked for anything: removed
    Stalled,       // finishing or undoing failed (a full disk): read as the
                   // journal describes, both files left for the next open
};

struct RecoveryReport {
    Recovery What = Recovery::None;
    std::string Message;    // one line for the log
    // ReadOnly, Stalled: the pak as the journal describes it, undone or
    // finished.
    std::shared_ptr<const ReadMap> View;
    // The journal finishes the change (else it undoes it).
    bool Forward = false;
    // Stalled for lack of room on the disk.
    bool DiskFull = false;
};

class Journal;
RecoveryReport RecoverPak(const std::string& PakPath);

class Journal {
public:
    struct KeepRange {
        int64_t Offset, Len;
    };
    // Creates the journal beside the pak open in Pak, noting the pak's size
    // and header, the size of its directory records (RecordSize) and with
    // them what KeepForRollback and CommitPlan would add; written and
    // flushed with its folder before it returns. Recovery leaves a journal
    // alone whose record size the pak's header cannot have.
    static std::unique_ptr<Journal> Begin(DiskFile& Pak, uint32_t RecordSize, std::initializer_list<KeepRange> Keep = {},
                                          ForwardPlan* Plan = nullptr);
    ~Journal();

    // Keeps the pak's bytes at [Offset, Offset + Len) (as far as they lie
    // within its size when the journal began) for a rollback. Flushed.
    void KeepForRollback(DiskFile& Pak, int64_t Offset, int64_t Len);
    // From here on a crash finishes the change: flushes the plan.
    void CommitPlan(ForwardPlan Plan);
    // Carries out the committed plan from where it stands, then finishes.
    // OnMove is called as each move begins.
    void RunPlan(DiskFile& Pak, const std::function<void(const MoveSegment&)>& OnMove);
    // The change is complete in the pak: flushes it, removes the journal.
    void Finish(DiskFile& Pak);
    // Puts back what was kept and the old size, flushes, removes the journal.
    void RollBack(DiskFile& Pak);
    // Removes the journal of a change that wrote nothing to the pak.
    void Discard();

    int64_t OldSize() const { return oldSize_; }
    bool HasPlan() const { return hasPlan_; }
    const std::string& Path() const { return path_; }

private:
    friend struct JournalReader;
    friend RecoveryReport RecoverPak(const std::string& PakPath);
    Journal() = default;
    static std::vector<uint8_t> Record(uint32_t Type, const std::vector<uint8_t>& Payload);
    // Appends to Into the record that keeps the pak's bytes at [Offset,
    // Offset + Len) (those within its old size) and keeps them here for a
    // rollback; appends nothing when there are none.
    void KeptRecord(std::vector<uint8_t>& Into, DiskFile& Pak, int64_t Offset, int64_t Len);
    // Appends to Into the record of Plan and keeps Plan as this journal's.
    void PlanRecord(std::vector<uint8_t>& Into, ForwardPlan Plan);
    void Append(const std::vector<uint8_t>& Rec);
    void WriteCheckpoint(uint32_t Phase, uint32_t Seg, int64_t Done, int64_t SavedOff, const uint8_t* Saved,
                         size_t SavedLen);
    void RunMoves(DiskFile& Pak, const std::function<void(const MoveSegment&)>& OnMove);

    std::string path_;
    DiskFile file_;
    int64_t end_ = 0;          // where the next record goes
    int64_t oldSize_ = 0;
    std::array<uint8_t, 12> oldHeader_{};
    // The size of the pak's directory records the journal was written for.
    uint32_t recordSize_ = 72;
    struct Kept {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Kept> kept_;
    bool hasPlan_ = false;
    ForwardPlan plan_;
    int64_t slots_ = 0;        // offset of the two checkpoint slots
    // The last checkpoint: 0 none, 1 moving, 2 moves done, 3 written.
    uint32_t phase_ = 0;
    uint64_t seq_ = 0;
    uint32_t seg_ = 0;
    int64_t done_ = 0;
    int64_t savedOff_ = 0;
    std::vector<uint8_t> saved_;
};

// Finds the journal beside the pak and rolls the pak back or forward. The
// caller holds the exclusive lock (a shared one when the pak is read-only).
RecoveryReport RecoverPak(const std::string& PakPath);

// Why recovery leaves alone the journal beside the pak (not one of ours,
// damaged, or not fitting the pak), or empty when it does not (or there is
// none): such a pak is only read.
std::string JournalLeftAlone(const std::string& PakPath);

// Removes a journal of this program beside the pak (one made for a file that
// is now being replaced); a file that is no journal of ours stays.
void RemoveOwnJournal(const std::string& PakPath);

// The message of a change that a full disk refused before anything of the
// pak at PakPath was changed.
std::string DiskFullRefusal(const std::string& PakPath);

// CRC-32 (the common polynomial 0xEDB88320) of a block.
uint32_t Crc32(const uint8_t* Data, size_t Len, uint32_t Crc = 0);

} // namespace pakfiles
