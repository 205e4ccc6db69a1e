// The journal beside the pak, the pak's advisory lock, and recovery.
//
// Journal file, all integers little-endian:
//   header   "VXJRNL01", u32 version (2 when the plan has writes, else 1),
//            u64 old size of the pak, the pak's old 12-byte header, u32
//            length + bytes of the pak's file name, u32 CRC
//   records  u32 type, u64 length, payload, u32 CRC of type, length, payload
//            1 kept bytes: u64 offset, the bytes
//            2 plan (the last record): see PlanRecord
//            3 plan whose moves go either way, in any safe order: as 2, with
//              the count of writes always there. A build that knows only 2
//              leaves a journal with it alone.
//            4 the size of the pak's directory records, u32: written first,
//              and only for a layout other than the 72-byte records that a
//              journal without it was written for (a build that does not
//              know the record leaves such a journal alone)
//   slots    behind the plan, two checkpoint slots used in turn, so that a
//            torn checkpoint leaves the one before it whole:
//            u64 sequence, u32 phase, u32 move, i64 done, i64 saved offset,
//            u32 saved length, the saved bytes, u32 CRC
// A record or slot that fails its CRC at the very end of the file is a write
// the crash cut short (nothing was written to the pak on its strength); one
// anywhere else means the journal is damaged, and it is then left alone.
#include "journal.h"
#include "msgformat.h"
#include "paklayout.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pakfiles {

namespace {

constexpr char kMagic[8] = {'V', 'X', 'J', 'R', 'N', 'L', '0', '1'};
constexpr uint32_t kVersion = 1;
// A plan with writes (see ForwardPlan::Writes) says so in its version, so
// that a build that does not know them leaves it alone rather than finish it
// without them.
constexpr uint32_t kVersionWithWrites = 2;
constexpr uint32_t kKeptRecord = 1;
constexpr uint32_t kPlanRecord = 2;
constexpr uint32_t kPlanAnyOrder = 3;
constexpr uint32_t kLayoutRecord = 4;
constexpr uint32_t kDefaultRecordSize = 72;
constexpr int64_t kSlotHead = 8 + 4 + 4 + 8 + 8 + 4;
// What a power cut keeps or loses whole: a write that was not flushed may
// reach the disk in part, sector by sector, in any order.
constexpr size_t kSector = 512;
constexpr int64_t kSlotSize = kSlotHead + static_cast<int64_t>(kMoveBufferSize) + 4;

// Checkpoint phases.
constexpr uint32_t kMoving = 1;
constexpr uint32_t kMoved = 2;
constexpr uint32_t kWritten = 3;

struct Out {
    std::vector<uint8_t> b;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void Bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    void Crc() { U32(Crc32(b.data(), b.size())); }
    // A record as the reader takes it: its type, the payload's length, the
    // payload and the CRC of all three. The length is set by EndRecord, so
    // a payload of any size is written in place.
    size_t BeginRecord(uint32_t Type)
    {
        const size_t start = b.size();
        U32(Type);
        U64(0);
        return start;
    }
    void EndRecord(size_t Start)
    {
        const uint64_t length = b.size() - Start - 12;
        for (int i = 0; i < 8; ++i)
            b[Start + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        U32(Crc32(b.data() + Start, b.size() - Start));
    }
};

// Appends a record of Type to Into, its payload written by Fill(Out&)
// straight into place: a directory of a million records (72 MB) is not
// copied once more for each step of building its record. A failure leaves
// Into as it was.
template <class F>
void AppendRecord(std::vector<uint8_t>& Into, uint32_t Type, F&& Fill)
{
    Out o;
    o.b.swap(Into);
    const size_t start = o.BeginRecord(Type);
    try {
        Fill(o);
        o.EndRecord(start);
    } catch (...) {
        o.b.resize(start);
        o.b.swap(Into);
        throw;
    }
    o.b.swap(Into);
}

// Reads what Out wrote; any read past the end sets bad.
struct In {
    const uint8_t* p;
    size_t n, at = 0;
    bool bad = false;
    bool Has(size_t k) const { return !bad && at + k <= n; }
    uint64_t Get(int bytes)
    {
        if (!Has(static_cast<size_t>(bytes))) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(p[at + static_cast<size_t>(i)]) << (8 * i);
        at += static_cast<size_t>(bytes);
        return v;
    }
    uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
    uint64_t U64() { return Get(8); }
    int64_t I64() { return static_cast<int64_t>(Get(8)); }
    const uint8_t* Take(size_t k)
    {
        if (!Has(k)) {
            bad = true;
            return nullptr;
        }
        const uint8_t* r = p + at;
        at += k;
        return r;
    }
};

// True when Path still names the file open as Fd (its device and inode).
bool LocksFileAt(int Fd, const std::string& Path)
{
    struct stat held, named;
    if (::fstat(Fd, &held) != 0)
        return true;  // nothing to compare: keep what is held
    return ::stat(Path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The room a checkpoint of Plan takes in its slot: the slot's head, the
// bytes one chunk of a move writes over its own source (which the
// checkpoint saves), and the CRC; 0 when the plan writes no checkpoint.
int64_t CheckpointRoom(const ForwardPlan& Plan)
{
    bool any = Plan.StageLen > 0;
    int64_t saved = 0;
    for (const MoveSegment& m : Plan.Moves) {
        if (m.Count <= 0 || m.Delta == 0)
            continue;
        any = true;
        const int64_t chunk = std::min<int64_t>(m.Count, static_cast<int64_t>(kMoveBufferSize));
        saved = std::max(saved, chunk - std::abs(m.Delta));
    }
    return any ? kSlotHead + saved + 4 : 0;
}

// Takes the room in the journal for what is written at At (Len bytes) and,
// behind it, for both checkpoint slots of Plan, so that once the plan is
// written nothing the change still writes to the journal can find the disk
// full. The journal's size stays: a crash in the middle of a write must
// still leave it ending within the record cut short.
void ReserveJournal(DiskFile& File, int64_t At, int64_t Len, const ForwardPlan& Plan)
{
    const int64_t slot = CheckpointRoom(Plan);
    File.Allocate(At, Len + slot, true);
    if (slot > 0)
        File.Allocate(At + Len + kSlotSize, slot, true);
}

std::string BaseName(const std::string& Path)
{
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

uint32_t Crc32(const uint8_t* Data, size_t Len, uint32_t Crc)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    Crc = ~Crc;
    for (size_t i = 0; i < Len; ++i)
        Crc = table[(Crc ^ Data[i]) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

std::string DiskFullRefusal(const std::string& PakPath)
{
    return FormatMessage("Cannot change %s: the disk is full; %s is as it was", {PakPath, PakPath});
}

std::string JournalPath(const std::string& PakPath)
{
    return PakPath + std::string(kJournalSuffix);
}

// ---------------------------------------------------------------------------
// Lock

namespace {
int OpenToLock(const std::string& Path)
{
    int fd;
    do {
        fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowSystemError("Cannot open", Path, errno);
    return fd;
}
} // namespace

void PakLock::Acquire(const std::string& Path, bool Exclusive)
{
    if (fd_ >= 0 && exclusive_ == Exclusive)
        return;
    if (fd_ < 0)
        fd_ = OpenToLock(Path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    bool waited = false;
    for (;;) {
        if (::flock(fd_, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EWOULDBLOCK) {
                Release();
                ThrowSystemError("Cannot lock", Path, err);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                Release();
                throw PakError(Path + " is in use by another program; try again when it is done");
            }
            if (!waited)
                AtLockWait(Path);
            waited = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Whoever held the lock may have put another file in the pak's place
        // (a conversion does): the lock of the file replaced guards nothing.
        // Then the path's file is locked instead, from the start.
        if (LocksFileAt(fd_, Path))
            break;
        Release();
        fd_ = OpenToLock(Path);
    }
    exclusive_ = Exclusive;
}

void PakLock::Release() noexcept
{
    if (fd_ >= 0)
        ::close(fd_); // closing the last handle lets the lock go
    fd_ = -1;
    exclusive_ = false;
}

// ---------------------------------------------------------------------------
// Writing the journal

std::unique_ptr<Journal> Journal::Begin(DiskFile& Pak, uint32_t RecordSize, std::initializer_list<KeepRange> Keep,
                                        ForwardPlan* Plan)
{
    std::unique_ptr<Journal> j(new Journal);
    j->recordSize_ = RecordSize;
    j->path_ = JournalPath(Pak.Path());
    j->oldSize_ = Pak.Size();
    if (j->oldSize_ >= static_cast<int64_t>(j->oldHeader_.size()))
        Pak.ReadExactAt(0, j->oldHeader_.data(), j->oldHeader_.size());
    Out o;
    o.Bytes(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
    o.U32(Plan && !Plan->Writes.empty() ? kVersionWithWrites : kVersion);
    o.I64(j->oldSize_);
    o.Bytes(j->oldHeader_.data(), j->oldHeader_.size());
    const std::string name = BaseName(Pak.Path());
    o.U32(static_cast<uint32_t>(name.size()));
    o.Bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    o.Crc();
    if (RecordSize != kDefaultRecordSize) {
        Out size;
        size.U32(RecordSize);
        const std::vector<uint8_t> rec = Record(kLayoutRecord, size.b);
        o.Bytes(rec.data(), rec.size());
    }
    // What is known at the start goes out with the header: one write, one flush.
    for (const KeepRange& k : Keep)
        j->KeptRecord(o.b, Pak, k.Offset, k.Len);
    if (Plan)
        j->PlanRecord(o.b, std::move(*Plan));
    try {
        j->file_.Open(j->path_, DiskFile::Mode::Create);
        // A journal that begins with its plan commits it with its first
        // write: the room for it and its checkpoints is taken before.
        if (j->hasPlan_)
            ReserveJournal(j->file_, 0, static_cast<int64_t>(o.b.size()), j->plan_);
        j->file_.WriteAt(0, o.b.data(), o.b.size());
        j->file_.Sync();
        SyncFolderOf(j->path_);
    } catch (const PakError& e) {
        j->file_ = DiskFile();
        RemoveFile(j->path_);
        if (dynamic_cast<const DiskFullError*>(&e))
            throw DiskFullError(DiskFullRefusal(Pak.Path()));
        throw PakError(std::string(e.what()) + "; " + Pak.Path() + " is unchanged");
    }
    j->end_ = static_cast<int64_t>(o.b.size());
    if (j->hasPlan_)
        j->slots_ = j->end_;
    return j;
}

Journal::~Journal() = default;

std::vector<uint8_t> Journal::Record(uint32_t Type, const std::vector<uint8_t>& Payload)
{
    std::vector<uint8_t> rec;
    AppendRecord(rec, Type, [&](Out& o) { o.Bytes(Payload.data(), Payload.size()); });
    return rec;
}

void Journal::Append(const std::vector<uint8_t>& Rec)
{
    file_.WriteAt(end_, Rec.data(), Rec.size());
    file_.Sync();
    end_ += static_cast<int64_t>(Rec.size());
}

void Journal::KeptRecord(std::vector<uint8_t>& Into, DiskFile& Pak, int64_t Offset, int64_t Len)
{
    const int64_t from = std::max<int64_t>(Offset, 0);
    const int64_t to = std::min(Offset + Len, oldSize_);
    if (to <= from)
        return;
    const size_t n = static_cast<size_t>(to - from);
    size_t at = 0;
    AppendRecord(Into, kKeptRecord, [&](Out& o) {
        o.I64(from);
        at = o.b.size();
        o.b.resize(at + n);
        Pak.ReadExactAt(from, o.b.data() + at, n);
    });
    const auto bytes = Into.begin() + static_cast<std::ptrdiff_t>(at);
    kept_.push_back({from, std::vector<uint8_t>(bytes, bytes + static_cast<std::ptrdiff_t>(n))});
}

void Journal::KeepForRollback(DiskFile& Pak, int64_t Offset, int64_t Len)
{
    std::vector<uint8_t> rec;
    KeptRecord(rec, Pak, Offset, Len);
    if (!rec.empty())
        Append(rec);
}

void Journal::PlanRecord(std::vector<uint8_t>& Into, ForwardPlan Plan)
{
    AppendRecord(Into, Plan.AnyOrder ? kPlanAnyOrder : kPlanRecord, [&](Out& o) {
        o.U32(static_cast<uint32_t>(Plan.Moves.size()));
        for (const MoveSegment& m : Plan.Moves) {
            o.I64(m.From);
            o.I64(m.Count);
            o.I64(m.Delta);
        }
        o.I64(Plan.StageFrom);
        o.I64(Plan.StageTo);
        o.I64(Plan.StageLen);
        o.Bytes(Plan.Header.data(), Plan.Header.size());
        o.I64(Plan.DirOffset);
        o.U64(Plan.Dir.size());
        o.Bytes(Plan.Dir.data(), Plan.Dir.size());
        o.I64(Plan.FinalSize);
        // Only a plan with writes has their count: a plan without them reads
        // the same as before they were known.
        if (!Plan.Writes.empty() || Plan.AnyOrder) {
            o.U32(static_cast<uint32_t>(Plan.Writes.size()));
            for (const ForwardPlan::Write& w : Plan.Writes) {
                o.I64(w.At);
                o.U64(w.Bytes.size());
                o.Bytes(w.Bytes.data(), w.Bytes.size());
            }
        }
    });
    plan_ = std::move(Plan);
    hasPlan_ = true;
}

void Journal::CommitPlan(ForwardPlan Plan)
{
    std::vector<uint8_t> rec;
    PlanRecord(rec, std::move(Plan));
    try {
        ReserveJournal(file_, end_, static_cast<int64_t>(rec.size()), plan_);
    } catch (...) {
        // Not committed: the journal still undoes the change.
        hasPlan_ = false;
        plan_ = ForwardPlan();
        throw;
    }
    Append(rec);
    slots_ = end_;
}

void Journal::WriteCheckpoint(uint32_t Phase, uint32_t Seg, int64_t Done, int64_t SavedOff, const uint8_t* Saved,
                              size_t SavedLen)
{
    ++seq_;
    Out o;
    o.U64(seq_);
    o.U32(Phase);
    o.U32(Seg);
    o.I64(Done);
    o.I64(SavedOff);
    o.U32(static_cast<uint32_t>(SavedLen));
    o.Bytes(Saved, SavedLen);
    o.Crc();
    file_.WriteAt(slots_ + static_cast<int64_t>(seq_ % 2) * kSlotSize, o.b.data(), o.b.size());
    file_.Sync();
    phase_ = Phase;
    seg_ = Seg;
    done_ = Done;
}

// Moves the plan's blocks in chunks of at most kMoveBufferSize. A redo from
// the last checkpoint reads again the source bytes of every move begun since
// (of the one at the checkpoint, from where it stood); a chunk that would be
// written over any of them first flushes the pak and writes a checkpoint at
// itself, saving those of its own source bytes that its write covers.
void Journal::RunMoves(DiskFile& Pak, const std::function<void(const MoveSegment&)>& OnMove)
{
    const auto& moves = plan_.Moves;
    size_t s = phase_ == kMoving ? seg_ : 0;
    int64_t done = phase_ == kMoving ? done_ : 0;
    std::vector<uint8_t> overlay = phase_ == kMoving ? saved_ : std::vector<uint8_t>();
    const int64_t overlayOff = savedOff_;
    // The bytes a redo reads again, as start -> end.
    std::map<int64_t, int64_t> reread;
    auto keep = [&reread](int64_t From, int64_t To) {
        auto it = reread.upper_bound(From);
        if (it != reread.begin() && std::prev(it)->second >= From)
            --it;
        while (it != reread.end() && it->first <= To) {
            From = std::min(From, it->first);
            To = std::max(To, it->second);
            it = reread.erase(it);
        }
        reread.emplace(From, To);
    };
    auto reread_over = [&reread](int64_t From, int64_t To) {
        auto it = reread.upper_bound(From);
        if (it != reread.begin() && std::prev(it)->second > From)
            return true;
        return it != reread.end() && it->first < To;
    };
    // Whether this run has written to the pak since its last flush. Before
    // the first write there is nothing to flush: what was moved before the
    // last checkpoint was flushed before that checkpoint was written.
    bool written = false;
    std::vector<uint8_t> buf;
    for (; s < moves.size(); ++s, done = 0) {
        const MoveSegment& m = moves[s];
        if (m.Count <= 0 || m.Delta == 0)
            continue;
        const bool down = m.Delta < 0;
        if (down)
            keep(m.From + done, m.From + m.Count);
        else
            keep(m.From, m.From + m.Count - done);
        if (done == 0 && OnMove)
            OnMove(m);
        buf.resize(static_cast<size_t>(std::min<int64_t>(m.Count, kMoveBufferSize)));
        while (done < m.Count) {
            const int64_t c = std::min<int64_t>(m.Count - done, kMoveBufferSize);
            const int64_t src = down ? m.From + done : m.From + m.Count - done - c;
            const int64_t dst = src + m.Delta;
            const size_t got = Pak.ReadAt(src, buf.data(), static_cast<size_t>(c));
            if (static_cast<int64_t>(got) != c)
                throw MoveFailure(FormatMessage("Error reading file, requested %d got %d", {c, static_cast<int64_t>(got)}));
            if (!overlay.empty()) {
                // The bytes a cut-short write may have changed come from the checkpoint.
                const int64_t a = std::max(src, overlayOff);
                const int64_t b = std::min(src + c, overlayOff + static_cast<int64_t>(overlay.size()));
                if (a < b)
                    std::memcpy(buf.data() + (a - src), overlay.data() + (a - overlayOff), static_cast<size_t>(b - a));
            }
            if (reread_over(dst, dst + c)) {
                if (written)
                    Pak.Sync();
                written = false;
                const int64_t savedFrom = down ? src : dst;
                const int64_t savedTo = down ? dst + c : src + c;
                const bool overlap = savedTo > savedFrom;
                WriteCheckpoint(kMoving, static_cast<uint32_t>(s), done, overlap ? savedFrom : 0,
                                overlap ? buf.data() + (savedFrom - src) : nullptr,
                                overlap ? static_cast<size_t>(savedTo - savedFrom) : 0);
                reread.clear();
                if (down)
                    keep(src, m.From + m.Count);
                else
                    keep(m.From, src + c);
            }
            written = true;
            const size_t wrote = Pak.WriteSomeAt(dst, buf.data(), static_cast<size_t>(c));
            if (static_cast<int64_t>(wrote) != c)
                throw MoveFailure(FormatMessage("Error writing file, requested %d wrote %d", {c, static_cast<int64_t>(wrote)}),
                                  true);
            // The next checkpoint's flush then finds most of it on its way.
            Pak.StartWriteBack(dst, c);
            done += c;
            overlay.clear();
        }
    }
}

void Journal::RunPlan(DiskFile& Pak, const std::function<void(const MoveSegment&)>& OnMove)
{
    const bool moves = std::any_of(plan_.Moves.begin(), plan_.Moves.end(),
                                   [](const MoveSegment& m) { return m.Count > 0 && m.Delta != 0; });
    if (phase_ <= kMoving) {
        RunMoves(Pak, OnMove);
        // A redo must not move again what has been moved, nor copy a second
        // time over the directory.
        if (moves || plan_.StageLen > 0) {
            Pak.Sync();
            WriteCheckpoint(kMoved, 0, 0, 0, nullptr, 0);
        }
    }
    if (phase_ <= kMoved) {
        if (plan_.StageLen > 0)
            CopyRange(Pak, plan_.StageFrom, Pak, plan_.StageTo, plan_.StageLen);
        for (const ForwardPlan::Write& w : plan_.Writes)
            Pak.WriteAt(w.At, w.Bytes.data(), w.Bytes.size());
        if (!plan_.Dir.empty())
            Pak.WriteAt(plan_.DirOffset, plan_.Dir.data(), plan_.Dir.size());
        Pak.WriteAt(0, plan_.Header.data(), plan_.Header.size());
        // The cut takes away the waiting contents: a redo after it must not
        // copy them again.
        if (plan_.StageLen > 0) {
            Pak.Sync();
            WriteCheckpoint(kWritten, 0, 0, 0, nullptr, 0);
        }
    }
    if (Pak.Size() != plan_.FinalSize)
        Pak.Truncate(plan_.FinalSize);
    Finish(Pak);
}

void Journal::Finish(DiskFile& Pak)
{
    Pak.Sync();
    Discard();
}

void Journal::Discard()
{
    file_.Close();
    if (!RemoveFile(path_)) {
        // An empty journal asks for nothing; the next open removes it.
        DiskFile f(path_, DiskFile::Mode::ReadWrite);
        f.Truncate(0);
        f.Sync();
        f.Close();
    }
    SyncFolderOf(path_);
}

void Journal::RollBack(DiskFile& Pak)
{
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        Pak.WriteAt(it->offset, it->bytes.data(), it->bytes.size());
    if (Pak.Size() != oldSize_)
        Pak.Truncate(oldSize_);
    Finish(Pak);
}

// ---------------------------------------------------------------------------
// Recovery

struct JournalReader {
    static std::unique_ptr<Journal> Make() { return std::unique_ptr<Journal>(new Journal); }
    static bool HasPlan(const Journal& J) { return J.hasPlan_; }

    // Whether a sector of [From, To) (within the file's 512-byte sectors)
    // is all zeros.
    static bool ZeroSector(const std::vector<uint8_t>& Bytes, size_t From, size_t To)
    {
        To = std::min(To, Bytes.size());
        for (size_t s = From - From % kSector; s < To; s += kSector) {
            const size_t a = std::max(s, From), e = std::min(s + kSector, To);
            if (std::all_of(Bytes.begin() + static_cast<std::ptrdiff_t>(a), Bytes.begin() + static_cast<std::ptrdiff_t>(e),
                            [](uint8_t b) { return b == 0; }))
                return true;
        }
        return false;
    }

    // Whether a whole record, or a whole checkpoint slot (the slots follow
    // the plan), starts at At.
    static bool WholeAfter(const std::vector<uint8_t>& Bytes, size_t At)
    {
        if (At >= Bytes.size())
            return false;
        In in{Bytes.data() + At, Bytes.size() - At};
        const uint32_t type = in.U32();
        const uint64_t len = in.U64();
        if (!in.bad && type >= kKeptRecord && type <= kPlanAnyOrder && len <= in.n - in.at) {
            in.Take(static_cast<size_t>(len));
            const uint32_t crc = in.U32();
            if (!in.bad && crc == Crc32(Bytes.data() + At, 12 + static_cast<size_t>(len)))
                return true;
        }
        Journal probe;
        probe.slots_ = static_cast<int64_t>(At);
        ReadSlots(Bytes, probe);
        return probe.seq_ != 0;
    }

    // Parses the journal's bytes into J; returns None on success, or Foreign
    // or Damaged with the reason.
    static Recovery Parse(const std::vector<uint8_t>& Bytes, const std::string& PakPath, Journal& J,
                          std::string& Why)
    {
        In in{Bytes.data(), Bytes.size()};
        const uint8_t* magic = in.Take(sizeof kMagic);
        if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
            Why = "it is not a journal of this program";
            return Recovery::Foreign;
        }
        const uint32_t version = in.U32();
        J.oldSize_ = in.I64();
        const uint8_t* hdr = in.Take(12);
        const uint32_t nameLen = in.U32();
        const uint8_t* name = in.Take(nameLen);
        const size_t headEnd = in.at;
        const uint32_t crc = in.U32();
        if (in.bad || crc != Crc32(Bytes.data(), headEnd)) {
            Why = "its header fails its checksum";
            return Recovery::Damaged;
        }
        if (version != kVersion && version != kVersionWithWrites) {
            Why = "it was written by another version of this program";
            return Recovery::Foreign;
        }
        if (std::string(reinterpret_cast<const char*>(name), nameLen) != BaseName(PakPath)) {
            Why = "it belongs to another pak (" + std::string(reinterpret_cast<const char*>(name), nameLen) + ")";
            return Recovery::Foreign;
        }
        std::memcpy(J.oldHeader_.data(), hdr, 12);
        while (in.at < in.n) {
            const size_t start = in.at;
            const uint32_t type = in.U32();
            const uint64_t len = in.U64();
            const uint8_t* payload = len <= in.n ? in.Take(static_cast<size_t>(len)) : nullptr;
            const uint32_t rcrc = payload ? in.U32() : 0;
            if (!payload || in.bad || rcrc != Crc32(Bytes.data() + start, 12 + static_cast<size_t>(len))) {
                // The last append, cut short by a crash: the file ends
                // within it, or sectors of it never reached the disk and
                // read as zeros. It was not flushed, so nothing was done to
                // the pak on its strength: the records before it tell.
                // Whole and yet failing, or followed by what was written
                // after it was flushed, it is damaged.
                if (!payload || in.bad || (ZeroSector(Bytes, start, in.at) && !WholeAfter(Bytes, in.at)))
                    return Recovery::None;
                Why = "a record at offset " + std::to_string(start) + " fails its checksum";
                return Recovery::Damaged;
            }
            In rec{payload, static_cast<size_t>(len)};
            if (type == kLayoutRecord) {
                J.recordSize_ = rec.U32();
                if (rec.bad || J.recordSize_ == 0) {
                    Why = "its record size cannot be read";
                    return Recovery::Damaged;
                }
            } else if (type == kKeptRecord) {
                const int64_t off = rec.I64();
                const size_t n = rec.n - std::min(rec.n, size_t(8));
                const uint8_t* b = rec.Take(n);
                J.kept_.push_back({off, std::vector<uint8_t>(b, b + n)});
            } else if (type == kPlanRecord || type == kPlanAnyOrder) {
                ForwardPlan p;
                p.AnyOrder = type == kPlanAnyOrder;
                const uint32_t moves = rec.U32();
                for (uint32_t i = 0; i < moves && !rec.bad; ++i) {
                    MoveSegment m;
                    m.From = rec.I64();
                    m.Count = rec.I64();
                    m.Delta = rec.I64();
                    p.Moves.push_back(m);
                }
                p.StageFrom = rec.I64();
                p.StageTo = rec.I64();
                p.StageLen = rec.I64();
                if (const uint8_t* h = rec.Take(12))
                    std::memcpy(p.Header.data(), h, 12);
                p.DirOffset = rec.I64();
                const uint64_t dirLen = rec.U64();
                const uint8_t* dir = dirLen <= rec.n ? rec.Take(static_cast<size_t>(dirLen)) : nullptr;
                if (dir)
                    p.Dir.assign(dir, dir + dirLen);
                p.FinalSize = rec.I64();
                const uint32_t writes = version == kVersionWithWrites || p.AnyOrder ? rec.U32() : 0;
                for (uint32_t i = 0; i < writes && !rec.bad; ++i) {
                    ForwardPlan::Write w;
                    w.At = rec.I64();
                    const uint64_t n = rec.U64();
                    const uint8_t* b = n <= rec.n ? rec.Take(static_cast<size_t>(n)) : nullptr;
                    if (!b) {
                        rec.bad = true;
                        break;
                    }
                    w.Bytes.assign(b, b + n);
                    p.Writes.push_back(std::move(w));
                }
                if (rec.bad || !dir) {
                    Why = "its plan cannot be read";
                    return Recovery::Damaged;
                }
                J.plan_ = std::move(p);
                J.hasPlan_ = true;
                J.slots_ = static_cast<int64_t>(in.at);
                ReadSlots(Bytes, J);
                return Recovery::None;
            } else {
                Why = "it holds a record of unknown type " + std::to_string(type);
                return Recovery::Foreign;
            }
        }
        return Recovery::None;
    }

    // False, with the reason, when what the journal asks for does not fit
    // the pak of Size bytes: a journal that reads whole but would write or
    // read outside the file (made by hand, or for another file of the same
    // name) is not applied.
    static bool Fits(const Journal& J, int64_t Size, const std::array<uint8_t, 12>& Head, std::string& Why)
    {
        return FitsSize(J, Size, Why) && FitsHeader(J, Size, Head, Why) && FitsLayout(J, Head, Why);
    }

    // The journal's records are those of a layout the pak's header allows:
    // its ident with the directory length the journal saw. A journal that
    // would write records of another layout into the pak is not applied.
    static bool FitsLayout(const Journal& J, const std::array<uint8_t, 12>& Head, std::string& Why)
    {
        if (J.oldSize_ < static_cast<int64_t>(Head.size()))
            return true;
        PakHeader h = DecodeHeader(Head.data());
        h.DirLength = DecodeHeader(J.oldHeader_.data()).DirLength;
        const std::vector<const RecordCodec*> layouts = LayoutsFor(h);
        if (LayoutsOfIdent(h).empty() ||
            std::any_of(layouts.begin(), layouts.end(), [&](const RecordCodec* c) { return c->RecordSize == J.recordSize_; }))
            return true;
        Why = "it was written for " + std::to_string(J.recordSize_) + "-byte records, and the pak holds " +
              (layouts.empty() ? std::string("none of them") : LayoutTitles(layouts));
        return false;
    }

    static bool FitsHeader(const Journal& J, int64_t Size, const std::array<uint8_t, 12>& Head, std::string& Why)
    {
        // The pak's header is the old one, or (a plan) the one the plan
        // writes, once what the journal puts back is put back. Any other
        // is a pak that the journal did not see: applied, it would only
        // make things worse.
        if (Size >= static_cast<int64_t>(Head.size()) && J.oldSize_ >= static_cast<int64_t>(Head.size())) {
            std::array<uint8_t, 12> h = Head;
            if (!J.hasPlan_) {
                for (auto it = J.kept_.rbegin(); it != J.kept_.rend(); ++it)
                    for (size_t i = 0; i < it->bytes.size(); ++i) {
                        const int64_t at = it->offset + static_cast<int64_t>(i);
                        if (at >= static_cast<int64_t>(h.size()))
                            break;
                        if (at >= 0)
                            h[static_cast<size_t>(at)] = it->bytes[i];
                    }
            }
            // (A plan's header write may have been cut short: each byte is
            // either.)
            bool ok = true;
            for (size_t i = 0; i < h.size(); ++i)
                ok = ok && (h[i] == J.oldHeader_[i] || (J.hasPlan_ && h[i] == J.plan_.Header[i]));
            if (!ok) {
                Why = "the pak's header is neither the one it had before the change nor the one the change gives it";
                return false;
            }
        }
        return true;
    }

    static bool FitsSize(const Journal& J, int64_t Size, std::string& Why)
    {
        auto in = [Size](int64_t At, int64_t Len) { return At >= 0 && Len >= 0 && At <= Size && Len <= Size - At; };
        if (!J.hasPlan_) {
            bool ok = J.oldSize_ >= 0 && J.oldSize_ <= Size;
            for (const auto& k : J.kept_)
                ok = ok && in(k.offset, static_cast<int64_t>(k.bytes.size())) &&
                     k.offset + static_cast<int64_t>(k.bytes.size()) <= J.oldSize_;
            if (!ok)
                Why = "what it would put back lies outside " + std::to_string(Size) + " bytes of the pak";
            return ok;
        }
        const ForwardPlan& p = J.plan_;
        bool ok = p.FinalSize >= 0 && p.FinalSize <= Size && J.phase_ <= kWritten &&
                  in(p.DirOffset, static_cast<int64_t>(p.Dir.size()));
        for (const ForwardPlan::Write& w : p.Writes)
            ok = ok && in(w.At, static_cast<int64_t>(w.Bytes.size()));
        // Once moved, the blocks' old places may have been cut away; once
        // written, the waiting contents too.
        if (J.phase_ <= kMoving)
            for (const MoveSegment& m : p.Moves)
                ok = ok && in(m.From, m.Count) && in(m.From + m.Delta, m.Count);
        if (J.phase_ < kWritten && p.StageLen != 0)
            ok = ok && in(p.StageFrom, p.StageLen) && in(p.StageTo, p.StageLen);
        if (J.phase_ == kMoving)
            ok = ok && J.seg_ < p.Moves.size() && J.done_ >= 0 && J.done_ <= p.Moves[J.seg_].Count &&
                 in(J.savedOff_, static_cast<int64_t>(J.saved_.size()));
        if (!ok)
            Why = "its plan does not fit the " + std::to_string(Size) + " bytes of the pak";
        return ok;
    }

    // The pak as the journal describes it: before the change when it is
    // undone, after it when it is finished. Every byte is read from where
    // a recovery would take it: the journal's kept bytes over the old file;
    // or, for a plan, each moved block from where it stands at the last
    // checkpoint (its new place when it has moved, else its old one, the
    // checkpoint's saved bytes over it), the waiting new contents from
    // behind the end until they are copied in, and the new header and
    // directory from the plan.
    static std::shared_ptr<const ReadMap> View(const Journal& J)
    {
        if (!J.hasPlan_) {
            auto map = std::make_shared<ReadMap>(J.oldSize_);
            // The first kept bytes of a place are the old ones.
            for (auto it = J.kept_.rbegin(); it != J.kept_.rend(); ++it)
                map->Place({it->offset, static_cast<int64_t>(it->bytes.size()), 0, Block(*map, it->bytes)});
            return map;
        }
        const ForwardPlan& p = J.plan_;
        auto map = std::make_shared<ReadMap>(p.FinalSize);
        const int overlay = J.phase_ == kMoving && !J.saved_.empty() ? Block(*map, J.saved_) : -1;
        // Bytes still at their old place [From, From + Len) read at At.
        auto fromOld = [&](int64_t At, int64_t From, int64_t Len) {
            map->Place({At, Len, From, -1});
            if (overlay < 0)
                return;
            const int64_t a = std::max(From, J.savedOff_);
            const int64_t e = std::min(From + Len, J.savedOff_ + static_cast<int64_t>(J.saved_.size()));
            if (a < e)
                map->Place({At + (a - From), e - a, a - J.savedOff_, overlay});
        };
        auto doneOf = [&](size_t s) -> int64_t {
            const MoveSegment& m = p.Moves[s];
            return J.phase_ >= kMoved || (J.phase_ == kMoving && s < J.seg_) ? m.Count
                   : J.phase_ == kMoving && s == J.seg_                     ? J.done_
                                                                            : 0;
        };
        // A move out of the way to scratch room behind the final size, by
        // where it puts its bytes: the move that brings them back reads
        // them from where that one left them.
        std::map<int64_t, size_t> scratch;
        // Places at At the Count bytes that move s carries, from where they
        // stand at the last checkpoint.
        std::function<void(size_t, int64_t)> place = [&](size_t s, int64_t At) {
            const MoveSegment& m = p.Moves[s];
            const int64_t done = doneOf(s);
            const int64_t to = m.From + m.Delta;
            auto unmoved = [&](int64_t Into, int64_t From, int64_t Len) {
                const auto it = scratch.find(m.From);
                if (it != scratch.end() && p.Moves[it->second].Count == m.Count) {
                    const size_t k = it->second;
                    if (doneOf(k) < m.Count) {
                        // Not yet all there: the part still unmoved is read
                        // as move k would give it.
                        place(k, Into - (From - m.From));
                        return;
                    }
                }
                fromOld(Into, From, Len);
            };
            if (m.Delta < 0) { // moved from the start on
                unmoved(At + done, m.From + done, m.Count - done);
                map->Place({At, done, to, -1});
            } else {           // moved from the end on
                unmoved(At, m.From, m.Count - done);
                map->Place({At + m.Count - done, done, to + m.Count - done, -1});
            }
        };
        for (size_t s = 0; s < p.Moves.size(); ++s) {
            const MoveSegment& m = p.Moves[s];
            if (m.Count <= 0 || m.Delta == 0)
                continue;
            if (m.From + m.Delta >= p.FinalSize) {
                scratch[m.From + m.Delta] = s;
                continue;
            }
            place(s, m.From + m.Delta);
        }
        if (p.StageLen > 0 && J.phase_ < kWritten)
            map->Place({p.StageTo, p.StageLen, p.StageFrom, -1});
        for (const ForwardPlan::Write& w : p.Writes)
            map->Place({w.At, static_cast<int64_t>(w.Bytes.size()), 0, Block(*map, w.Bytes)});
        map->Place({p.DirOffset, static_cast<int64_t>(p.Dir.size()), 0, Block(*map, p.Dir)});
        map->Place({0, static_cast<int64_t>(p.Header.size()), 0,
                    Block(*map, std::vector<uint8_t>(p.Header.begin(), p.Header.end()))});
        return map;
    }

    static int Block(ReadMap& Map, std::vector<uint8_t> Bytes)
    {
        Map.Blocks.push_back(std::move(Bytes));
        return static_cast<int>(Map.Blocks.size() - 1);
    }

    // The newest whole checkpoint, if any.
    static void ReadSlots(const std::vector<uint8_t>& Bytes, Journal& J)
    {
        for (int k = 0; k < 2; ++k) {
            const size_t at = static_cast<size_t>(J.slots_ + k * kSlotSize);
            if (at >= Bytes.size())
                continue;
            In in{Bytes.data() + at, Bytes.size() - at};
            const uint64_t seq = in.U64();
            const uint32_t phase = in.U32();
            const uint32_t seg = in.U32();
            const int64_t done = in.I64();
            const int64_t savedOff = in.I64();
            const uint32_t savedLen = in.U32();
            const uint8_t* saved = savedLen <= kMoveBufferSize ? in.Take(savedLen) : nullptr;
            const size_t end = in.at;
            const uint32_t crc = in.U32();
            if (in.bad || (!saved && savedLen) || crc != Crc32(Bytes.data() + at, end) || seq <= J.seq_ ||
                seq % 2 != static_cast<uint64_t>(k))
                continue;
            J.seq_ = seq;
            J.phase_ = phase;
            J.seg_ = seg;
            J.done_ = done;
            J.savedOff_ = savedOff;
            J.saved_.assign(saved, saved + savedLen);
        }
    }
};

namespace {

std::vector<uint8_t> ReadWhole(DiskFile& F)
{
    std::vector<uint8_t> b(static_cast<size_t>(F.Size()));
    b.resize(F.ReadAt(0, b.data(), b.size()));
    return b;
}

} // namespace

void RemoveOwnJournal(const std::string& PakPath)
{
    const std::string jp = JournalPath(PakPath);
    if (!FileExists(jp))
        return;
    char magic[sizeof kMagic] = {};
    {
        DiskFile f(jp, DiskFile::Mode::Read);
        f.ReadAt(0, magic, sizeof magic);
    }
    if (std::memcmp(magic, kMagic, sizeof kMagic) == 0 && RemoveFile(jp))
        SyncFolderOf(jp);
}

namespace {

// Why the journal's bytes ask for nothing (it is then removed), or null.
// Empty: a finished change whose journal could not be removed, or one cut
// short as the journal was made. Its first write never reached the disk
// whole (its first sector reads as zeros, or it ends before its header
// does): nothing was written to the pak on its strength, as the first write
// is flushed before that; whatever of the old size and header it holds must
// still be the pak's.
const char* AsksForNothing(const std::vector<uint8_t>& bytes, const std::string& PakPath, int64_t pakSize,
                           const std::array<uint8_t, 12>& head)
{
    if (bytes.empty())
        return "it was empty, so it asked for nothing (left by a change that was finished, or by one cut short "
               "before it began)";
    const size_t headSize = sizeof kMagic + 4 + 8 + 12 + 4 + BaseName(PakPath).size() + 4;
    const size_t m = std::min(bytes.size(), sizeof kMagic);
    const bool zeroStart =
        std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kSector)),
                    [](uint8_t b) { return b == 0; });
    const bool ourStart = std::memcmp(bytes.data(), kMagic, m) == 0;
    const bool headerWhole =
        bytes.size() >= headSize &&
        Crc32(bytes.data(), headSize - 4) == (bytes[headSize - 4] | bytes[headSize - 3] << 8 |
                                              bytes[headSize - 2] << 16 | uint32_t(bytes[headSize - 1]) << 24);
    if (!zeroStart && !(ourStart && bytes.size() <= headSize && !headerWhole))
        return nullptr;
    if (!zeroStart) {
        if (bytes.size() >= 20) {
            In in{bytes.data() + 12, 8};
            if (in.I64() != pakSize)
                return nullptr;
        }
        for (size_t i = 20; i < std::min<size_t>(bytes.size(), 32); ++i)
            if (bytes[i] != head[i - 20])
                return nullptr;
    }
    return "it was cut short while it was being written, before anything was written to the pak on its "
           "strength; the pak is as it was before that change";
}

// The pak's size and first bytes.
int64_t PakState(const std::string& PakPath, std::array<uint8_t, 12>& Head)
{
    DiskFile pf(PakPath, DiskFile::Mode::Read);
    pf.ReadAt(0, Head.data(), Head.size());
    return pf.Size();
}

std::vector<uint8_t> ReadJournal(const std::string& Path)
{
    DiskFile jf(Path, DiskFile::Mode::Read);
    return ReadWhole(jf);
}

// The report of a journal that asks for nothing and is removed.
RecoveryReport Discarded(const std::string& PakPath, const std::string& Journal, const std::string& Why)
{
    RecoveryReport r;
    if (RemoveFile(Journal))
        SyncFolderOf(Journal);
    r.What = Recovery::Discarded;
    r.Message = "Removed " + Journal + " beside " + PakPath + ": " + Why;
    return r;
}

// The pak as the journal on disk now describes it, after finishing or undoing
// it failed with Failure: read through the journal, left for the next open.
RecoveryReport Stalled(const std::string& PakPath, const std::exception& Failure, bool DiskFull)
{
    const std::string jp = JournalPath(PakPath);
    std::vector<uint8_t> bytes;
    if (FileExists(jp)) {
        DiskFile jf(jp, DiskFile::Mode::Read);
        bytes = ReadWhole(jf);
    }
    std::unique_ptr<Journal> j = JournalReader::Make();
    std::string why;
    if (bytes.empty() || JournalReader::Parse(bytes, PakPath, *j, why) != Recovery::None)
        throw PakError(Failure.what());
    RecoveryReport r;
    r.What = Recovery::Stalled;
    r.Forward = JournalReader::HasPlan(*j);
    r.DiskFull = DiskFull;
    r.View = JournalReader::View(*j);
    const std::string verb = r.Forward ? "finish" : "undo";
    r.Message = "Cannot " + verb + " the interrupted change to " + PakPath + " that " + jp + " records: " +
                Failure.what() + (DiskFull ? " (the disk is full)" : "") + "; " + PakPath + " is read as " +
                (r.Forward ? "it will be once that change is finished" : "it was before that change") +
                ", cannot be changed, and is " + (r.Forward ? "finished" : "undone") + " when it is next opened" +
                (DiskFull ? " with room on the disk" : "");
    return r;
}

} // namespace

RecoveryReport RecoverPak(const std::string& PakPath)
{
    RecoveryReport r;
    const std::string jp = JournalPath(PakPath);
    if (!FileExists(jp))
        return r;
    const std::vector<uint8_t> bytes = ReadJournal(jp);
    std::array<uint8_t, 12> head{};
    const int64_t pakSize = PakState(PakPath, head);

    if (const char* why = AsksForNothing(bytes, PakPath, pakSize, head))
        return Discarded(PakPath, jp, why);
    std::unique_ptr<Journal> j(new Journal);
    j->path_ = jp;
    std::string why;
    Recovery parsed = JournalReader::Parse(bytes, PakPath, *j, why);
    if (parsed == Recovery::None && !JournalReader::Fits(*j, pakSize, head, why))
        parsed = Recovery::Damaged;
    if (parsed != Recovery::None) {
        r.What = parsed;
        r.Message = "Left " + jp + " alone: " + why + "; " + PakPath + " is read as it stands and cannot be changed " +
                    (parsed == Recovery::Foreign ? "until that file is moved away" : "while that file is there");
        return r;
    }
    r.Forward = j->hasPlan_;

    const int probe = ::open(PakPath.c_str(), O_RDWR | O_CLOEXEC);
    const int probeErr = errno;
    if (probe >= 0)
        ::close(probe);
    if (probe < 0 && (probeErr == EROFS || probeErr == EACCES || probeErr == EPERM)) {
        // Read-only: the pak is read as the journal describes it, and
        // nothing is written.
        r.What = Recovery::ReadOnly;
        r.View = JournalReader::View(*j);
        r.Message = PakPath + " cannot be written: it is read as " +
                    (j->hasPlan_ ? "it is after" : "it was before") + " the interrupted change that " + jp +
                    " records, and left unchanged";
        return r;
    }
    try {
        DiskFile pak(PakPath, DiskFile::Mode::ReadWrite);
        // The journal is written again during a redo (new checkpoints).
        j->file_.Open(jp, DiskFile::Mode::ReadWrite);
        if (j->hasPlan_) {
            j->RunPlan(pak, nullptr);
            r.What = Recovery::Completed;
            r.Message = "Recovered " + PakPath + ": the interrupted change was completed";
        } else {
            j->RollBack(pak);
            r.What = Recovery::RolledBack;
            r.Message = "Recovered " + PakPath + ": the interrupted change was undone";
        }
        pak.Close();
    } catch (const PakError& e) {
        j.reset();
        if (!FileExists(jp) || DiskFile(jp, DiskFile::Mode::Read).Size() == 0) {
            // Done: only the journal's removal was not flushed, and an
            // empty one asks for nothing.
            r.What = r.Forward ? Recovery::Completed : Recovery::RolledBack;
            r.Message = "Recovered " + PakPath + ": the interrupted change was " + (r.Forward ? "completed" : "undone");
            return r;
        }
        // Only a full disk is waited out; any other failure is reported.
        const auto* move = dynamic_cast<const MoveFailure*>(&e);
        if (!(move ? move->DiskFull : dynamic_cast<const DiskFullError*>(&e) != nullptr))
            throw;
        return Stalled(PakPath, e, true);
    }
    return r;
}

std::string JournalLeftAlone(const std::string& PakPath)
{
    const std::string jp = JournalPath(PakPath);
    if (!FileExists(jp) || !FileExists(PakPath))
        return {};
    const std::vector<uint8_t> bytes = ReadJournal(jp);
    std::array<uint8_t, 12> head{};
    const int64_t pakSize = PakState(PakPath, head);
    if (AsksForNothing(bytes, PakPath, pakSize, head))
        return {};
    std::unique_ptr<Journal> j = JournalReader::Make();
    std::string why;
    if (JournalReader::Parse(bytes, PakPath, *j, why) != Recovery::None || !JournalReader::Fits(*j, pakSize, head, why))
        return why;
    return {};
}

} // namespace pakfiles
