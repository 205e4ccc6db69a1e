/*
 * Wraps POSIX file and folder calls for the pak code. DiskFile reads and writes at explicit
 * positions, retries interrupted calls and turns failures into PakError, or DiskFullError for a
 * full disk, through ThrowSystemError; its reads may pass through a ReadMap that lays memory
 * blocks over parts of the file. DiskFolder walks folders by descriptor without following links,
 * and WriteFileIn uses it to create a file exclusively or to write a replacement beside the old
 * one and rename it over. In builds with the fault macro, one global State counts every changing
 * call, can fail, shorten or stop the planned one, tracks simulated free room per file extent, and
 * on a simulated power cut rolls back unflushed writes. Arm must precede the calls it is to
 * govern; Disarm resets it all.
 */
#include "fileio.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pakfiles {

// Asks the kernel to back the block with 2 MiB pages where MADV_HUGEPAGE exists; elsewhere it does
// nothing.
void AdviseLargeBlock(void* At, size_t Bytes)
{
#if defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block: the advice covers pages,
    // and the block's ends may share theirs with other memory.
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    // A block of at least 4 MiB always holds at least one whole aligned 2 MiB page; smaller blocks
    // are left alone.
    if (Bytes < 2 * kLarge)
        return;
    // begin rounds At up to a 2 MiB boundary and end rounds the block's end down: At 16 MiB + 4
    // KiB with 5 MiB gives begin 18 MiB and end 20 MiB, one large page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(At) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(At) + Bytes) & ~(kLarge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#else
    (void)At;
    (void)Bytes;
#endif
}

namespace {

// Folders are only walked through and created in, never read, so a folder
// that may be searched but not listed serves as well.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
// Without O_PATH each folder on the way must be readable to be opened.
constexpr int kFolderAccess = O_RDONLY;
#endif

} // namespace

// ---------------------------------------------------------------------------
// Fault injection: in the builds for tests only (VARNEX_FAULTS). The shipped
// programs hold none of it, not even the test of a flag at each call.

#ifdef VARNEX_FAULTS
namespace faults {

namespace {

// One write's rollback record for a simulated power cut: the bytes at pos it overwrote (fewer when
// the file ended before pos + Count) and the file's size before it.
struct Undo {
    std::string path;
    int64_t pos;
    std::vector<uint8_t> old;  // the bytes the write replaced
    int64_t oldSize;
};

// The single global fault state; Arm and Disarm replace it whole.
struct State {
    bool armed = false;
    bool stopped = false;
    Plan plan;
    // Changing calls counted since Arm, compared against plan.At.
    int64_t count = 0;
    std::vector<Undo> undo;
    std::vector<Event> events;
    // The simulated disk's free bytes (Plan::Room), and the bytes each file
    // takes up, as start -> end.
    int64_t room = -1;
    // Per path, disjoint extents merged when they touch; room is -1 when no limit was planned.
    std::map<std::string, std::map<int64_t, int64_t>> held;
} g;

using Extents = std::map<int64_t, int64_t>;

// Room is tracked only while armed with a planned room and not yet stopped.
bool Limited() { return g.armed && g.room >= 0 && !g.stopped; }

// What Path takes up; a file met for the first time takes its size.
Extents& Held(int Fd, const std::string& Path)
{
    // A path met once keeps its extents; later changes are tracked only through Hold and Release.
    if (auto it = g.held.find(Path); it != g.held.end())
        return it->second;
    Extents& e = g.held[Path];
    struct stat st;
    // With an Fd the open file is asked, else the path; a missing or empty file starts with no
    // extents.
    if ((Fd >= 0 ? ::fstat(Fd, &st) : ::stat(Path.c_str(), &st)) == 0 && st.st_size > 0)
        e.emplace(0, static_cast<int64_t>(st.st_size));
    return e;
}

// The bytes of [From, To) that E does not take up yet.
int64_t Unheld(const Extents& E, int64_t From, int64_t To)
{
    // Starts with the whole range and subtracts each overlap: E {[0,10)}, From 5, To 15 gives 10 -
    // 5 = 5.
    int64_t need = To - From;
    // Stepping back from upper_bound finds an extent that starts before From yet may reach into
    // the range.
    auto it = E.upper_bound(From);
    if (it != E.begin())
        --it;
    for (; it != E.end() && it->first < To; ++it)
        need -= std::max<int64_t>(0, std::min(To, it->second) - std::max(From, it->first));
    return need;
}

// How many of the Count bytes at Pos can be written with the room left.
int64_t Fits(const Extents& E, int64_t Pos, int64_t Count)
{
    // Walks from Pos: bytes already held cost nothing, gaps spend room, and the walk ends in the
    // first gap room cannot fill. E {[0,10)}, room 3, Pos 5, Count 10: 5 held bytes plus 3 gap
    // bytes give 8.
    int64_t at = Pos, room = g.room;
    const int64_t end = Pos + Count;
    auto it = E.upper_bound(Pos);
    if (it != E.begin())
        --it;
    while (at < end) {
        // Extents ending at or before the current position no longer matter.
        while (it != E.end() && it->second <= at)
            ++it;
        if (it != E.end() && it->first <= at) {
            at = std::min(end, it->second);
            continue;
        }
        const int64_t gapEnd = it == E.end() ? end : std::min(end, it->first);
        const int64_t take = std::min(gapEnd - at, room);
        at += take;
        room -= take;
        if (at < gapEnd)
            break;
    }
    return at - Pos;
}

void Hold(Extents& E, int64_t From, int64_t To)
{
    if (To <= From)
        return;
    // Room is charged only for bytes not already held, before the extents are merged.
    g.room -= Unheld(E, From, To);
    auto it = E.upper_bound(From);
    // The extent before From is included when it reaches From, so touching extents merge.
    if (it != E.begin() && std::prev(it)->second >= From)
        --it;
    // Absorbs every extent overlapping or touching the range: {[0,4),[6,9)} with Hold(3,7) becomes
    // {[0,9)}.
    while (it != E.end() && it->first <= To) {
        From = std::min(From, it->first);
        To = std::max(To, it->second);
        it = E.erase(it);
    }
    E.emplace(From, To);
}

// A cut to Length gives back what lies behind it.
void Release(Extents& E, int64_t Length)
{
    // Extents wholly past Length go back to room; one straddling Length is cut at it and gives
    // back its tail.
    for (auto it = E.begin(); it != E.end();) {
        if (it->second <= Length) {
            ++it;
        } else if (it->first >= Length) {
            g.room += it->second - it->first;
            it = E.erase(it);
        } else {
            g.room += it->second - Length;
            it->second = Length;
            ++it;
        }
    }
}

void Note(Event::Kind What, const std::string& Path, int64_t Pos = 0, const void* Bytes = nullptr, size_t Len = 0)
{
    // Events are kept only when armed, when the plan asks for recording, and until the stop.
    if (!g.armed || !g.plan.Record || g.stopped)
        return;
    Event e{What, Path, Pos, {}};
    if (Bytes)
        e.Bytes.assign(static_cast<const uint8_t*>(Bytes), static_cast<const uint8_t*>(Bytes) + Len);
    g.events.push_back(std::move(e));
}

enum class Verdict { Go, Fail, Short, Stop, Full };

bool EndsWith(const std::string& s, const std::string& tail)
{
    // An empty tail matches nothing, so no file counts as volatile then.
    return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts one changing call and says what happens to it.
Verdict Next()
{
    // Once stopped, every further changing call throws MachineStopped again.
    if (g.stopped)
        throw MachineStopped{};
    ++g.count;
    // Under DiskFull every call from the At-th on is Full, and none when At is 0 or less; every
    // other action picks only the At-th call.
    if (g.plan.Do == Action::DiskFull)
        return g.plan.At > 0 && g.count >= g.plan.At ? Verdict::Full : Verdict::Go;
    if (g.count != g.plan.At)
        return Verdict::Go;
    switch (g.plan.Do) {
    case Action::DiskFull:
    case Action::Fail: return Verdict::Fail;
    case Action::ShortWrite: return Verdict::Short;
    case Action::Stop:
    case Action::PowerCut: return Verdict::Stop;
    }
    return Verdict::Go;
}

// Before a write of Count bytes at Pos: keeps what it replaces when the file
// loses unflushed writes at a power cut.
void NoteWrite(int Fd, const std::string& Path, int64_t Pos, size_t Count)
{
    // Only a power cut plan keeps undo records, and only for paths ending in its suffix.
    if (g.plan.Do != Action::PowerCut || !EndsWith(Path, g.plan.VolatileSuffix))
        return;
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        return;
    Undo u{Path, Pos, std::vector<uint8_t>(Count), static_cast<int64_t>(st.st_size)};
    // A write reaching past the file's end reads fewer old bytes; oldSize restores the length it
    // had.
    ssize_t n = ::pread(Fd, u.old.data(), Count, static_cast<off_t>(Pos));
    u.old.resize(n > 0 ? static_cast<size_t>(n) : 0);
    g.undo.push_back(std::move(u));
}

void NoteSync(const std::string& Path)
{
    // A flush makes the file's writes durable, so its undo records are dropped.
    std::erase_if(g.undo, [&](const Undo& u) { return u.path == Path; });
}

[[noreturn]] void StopNow()
{
    g.stopped = true;
    if (g.plan.Do == Action::PowerCut) {
        // Undone newest first, so the earliest write's old bytes and size are applied last and the
        // file ends as it stood at its last flush.
        for (auto it = g.undo.rbegin(); it != g.undo.rend(); ++it) {
            int fd = ::open(it->path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (!it->old.empty())
                (void)!::pwrite(fd, it->old.data(), it->old.size(), static_cast<off_t>(it->pos));
            (void)!::ftruncate(fd, static_cast<off_t>(it->oldSize));
            ::close(fd);
        }
    }
    g.undo.clear();
    // The stop always ends in MachineStopped, rolled back or not.
    throw MachineStopped{};
}

// A changing call other than a write: Fail throws the plan's error, Stop
// stops before the call.
void NextOther(const std::string& What, const std::string& Path)
{
    if (!g.armed)
        return;
    // Full lets a non-write call go ahead: only writes and Allocate feel the full disk.
    switch (Next()) {
    case Verdict::Go:
    case Verdict::Full: return;
    case Verdict::Fail:
    // A short write has no meaning for other calls and fails like Fail.
    case Verdict::Short: ThrowSystemError(What, Path, g.plan.Errno);
    case Verdict::Stop: StopNow();
    }
}

} // namespace

// Run at named points (lock wait, rename) while set; unset, Pause does nothing.
static PauseHook pauseHook;

void SetPauseHook(PauseHook Hook)
{
    pauseHook = std::move(Hook);
}

void Pause(std::string_view Where, const std::string& Path)
{
    if (pauseHook)
        pauseHook(Where, Path);
}

void Arm(const Plan& P)
{
    // Arming clears the count, events, undo records and held extents of any earlier plan.
    g = State{};
    g.armed = true;
    g.plan = P;
    g.room = P.Room;
}

void Disarm() { g = State{}; }
const std::vector<Event>& Recorded() { return g.events; }
int64_t Count() { return g.count; }
bool Stopped() { return g.stopped; }

} // namespace faults
#endif

// Starts as one piece covering the whole file, read from the file itself at the same offsets
// (Block -1).
ReadMap::ReadMap(int64_t S) : Size(S)
{
    if (S > 0)
        Pieces.push_back({0, S, 0, -1});
}

void ReadMap::Place(Piece P)
{
    // Clipped to the file's Size first; a piece at a negative position or left empty is ignored.
    P.Len = std::min(P.Len, Size - P.At);
    if (P.At < 0 || P.Len <= 0)
        return;
    // Rebuilds the ordered list: pieces clear of P stay, overlapped ones keep only their parts
    // before and after it, the tail's From shifted. {0,100,0,-1} with P at 40 for 20 gives
    // {0,40,0,-1}, P, {60,40,60,-1}.
    const int64_t end = P.At + P.Len;
    std::vector<Piece> out;
    out.reserve(Pieces.size() + 2);
    bool placed = false;
    for (const Piece& q : Pieces) {
        const int64_t qEnd = q.At + q.Len;
        if (qEnd <= P.At || q.At >= end) {
            // P goes before the first piece lying wholly after it, keeping the list ordered by At.
            if (!placed && q.At >= end) {
                out.push_back(P);
                placed = true;
            }
            out.push_back(q);
            continue;
        }
        if (q.At < P.At)
            out.push_back({q.At, P.At - q.At, q.From, q.Block});
        if (!placed) {
            out.push_back(P);
            placed = true;
        }
        if (qEnd > end)
            out.push_back({end, qEnd - end, q.From + (end - q.At), q.Block});
    }
    if (!placed)
        out.push_back(P);
    Pieces = std::move(out);
}

// No space, quota exceeded and file too large all count as a full disk.
bool IsDiskFull(int Errno)
{
    return Errno == ENOSPC || Errno == EDQUOT || Errno == EFBIG;
}

void ThrowSystemError(const std::string& What, const std::string& Path, int Errno)
{
    // Full disks get their own type so callers can tell them from other failures.
    if (IsDiskFull(Errno))
        throw DiskFullError(What + " " + Path + ": " + std::strerror(Errno));
    throw PakError(What + " " + Path + ": " + std::strerror(Errno));
}

DiskFile::~DiskFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The moved-from object holds fd -1, so its destructor closes nothing.
DiskFile::DiskFile(DiskFile&& Other) noexcept
    : fd_(Other.fd_), map_(std::move(Other.map_)), path_(std::move(Other.path_)), onWritten_(std::move(Other.onWritten_)),
      readOnlySize_(Other.readOnlySize_)
{
    Other.fd_ = -1;
}

DiskFile& DiskFile::operator=(DiskFile&& Other) noexcept
{
    if (this != &Other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = Other.fd_;
        map_ = std::move(Other.map_);
        path_ = std::move(Other.path_);
        onWritten_ = std::move(Other.onWritten_);
        readOnlySize_ = Other.readOnlySize_;
        Other.fd_ = -1;
    }
    return *this;
}

// Any earlier descriptor and read map are dropped first; a failed open leaves the object closed
// with the new path.
void DiskFile::Open(const std::string& Path, Mode M)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    map_.reset();
    path_ = Path;
    int flags = O_CLOEXEC;
    switch (M) {
    // Non-blocking only for the open itself: a path that turned into a pipe
    // after the caller looked at it must not hang the open waiting for a
    // writer. Cleared again below, so reads block as usual.
    case Mode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    // Create empties an existing file; CreateNew fails when the path already exists.
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
#ifdef VARNEX_FAULTS
    // Emptied, a file gives its room back.
    faults::Extents* held = M == Mode::Create && faults::Limited() ? &faults::Held(-1, Path) : nullptr;
#endif
    int fd;
    // Retried when a signal interrupts the open.
    do {
        fd = ::open(Path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowSystemError(M == Mode::Create || M == Mode::CreateNew ? "Cannot create" : "Cannot open", Path, errno);
#ifdef VARNEX_FAULTS
    if (held)
        faults::Release(*held, 0);
    if (M == Mode::Create || M == Mode::CreateNew)
        faults::Note(faults::Event::Create, Path);
#endif
    // Only a read-only open caches the size; other modes leave -1 so Size asks fstat each time.
    readOnlySize_ = -1;
    if (M == Mode::Read) {
        // Opening a folder for writing fails by itself; for reading it must
        // be refused here.
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            ThrowSystemError("Cannot open", Path, err);
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            ThrowSystemError("Cannot open", Path, EISDIR);
        }
        readOnlySize_ = static_cast<int64_t>(st.st_size);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    fd_ = fd;
}

bool DiskFile::TryCreateNew(const std::string& Path)
{
    return TryCreateNewAt(AT_FDCWD, Path, Path);
}

// Returns false only when something stands at Name; with O_CREAT and O_EXCL a link there counts as
// existing rather than being followed. Other errors throw.
bool DiskFile::TryCreateNewAt(int DirFd, const std::string& Name, const std::string& Path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_ = Path;
    readOnlySize_ = -1;
    int fd;
    do {
        fd = ::openat(DirFd, Name.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        ThrowSystemError("Cannot create", Path, errno);
    }
    fd_ = fd;
    return true;
}

void DiskFile::Close()
{
    if (fd_ < 0)
        return;
    // The descriptor is forgotten before closing, so a throw still leaves the object closed; an
    // interrupted close is not reported.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowSystemError("Cannot close", path_, errno);
}

// A read map's size wins, then the size cached by a read-only open, then fstat.
int64_t DiskFile::Size() const
{
    if (map_)
        return map_->Size;
    if (readOnlySize_ >= 0)
        return readOnlySize_;
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        ThrowSystemError("Cannot read the size of", path_, errno);
    return static_cast<int64_t>(st.st_size);
}

// Returns fewer bytes than Count when the data end. With a map, a binary search over the
// At-ordered pieces finds the one holding Pos, then bytes come piece by piece from memory blocks
// or from file offset From.
size_t DiskFile::ReadAt(int64_t Pos, void* Buf, size_t Count) const
{
    if (Pos < 0)
        throw PakError("Cannot read " + path_ + ": negative position " + std::to_string(Pos));
    if (!map_)
        return ReadFileAt(Pos, Buf, Count);
    const auto& pieces = map_->Pieces;
    auto it = std::upper_bound(pieces.begin(), pieces.end(), Pos,
                               [](int64_t v, const ReadMap::Piece& p) { return v < p.At; });
    // A position before the first piece, or an empty map, reads nothing.
    if (it == pieces.begin())
        return 0;
    --it;
    size_t done = 0;
    uint8_t* out = static_cast<uint8_t*>(Buf);
    for (; done < Count && it != pieces.end(); ++it) {
        const int64_t at = Pos + static_cast<int64_t>(done);
        if (at >= it->At + it->Len)
            continue;
        // Limited to the piece's end: piece {10,5,100,-1}, Pos 12, Count 10 reads 3 bytes from
        // file offset 102, then moves on.
        const size_t n = static_cast<size_t>(std::min<int64_t>(it->At + it->Len - at, static_cast<int64_t>(Count - done)));
        const int64_t from = it->From + (at - it->At);
        if (it->Block >= 0) {
            std::memcpy(out + done, map_->Blocks[static_cast<size_t>(it->Block)].data() + from, n);
        } else if (const size_t got = ReadFileAt(from, out + done, n); got != n) {
            return done + got;
        }
        done += n;
    }
    return done;
}

// Loops pread until Count bytes or end of file, retrying interruptions; any other error throws.
size_t DiskFile::ReadFileAt(int64_t Pos, void* Buf, size_t Count) const
{
    size_t done = 0;
    char* p = static_cast<char*>(Buf);
    while (done < Count) {
        ssize_t n = ::pread(fd_, p + done, Count - done, static_cast<off_t>(Pos + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("Cannot read", path_, errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void DiskFile::ReadExactAt(int64_t Pos, void* Buf, size_t Count) const
{
    size_t got = ReadAt(Pos, Buf, Count);
    if (got != Count)
        throw PakError("Cannot read " + path_ + ": wanted " + std::to_string(Count) + " bytes at offset " +
                       std::to_string(Pos) + ", the file ended after " + std::to_string(got));
}

// Returns the bytes written; fewer than Count only when the disk, real or simulated, is full.
// Other errors throw.
size_t DiskFile::WriteSomeAt(int64_t Pos, const void* Buf, size_t Count)
{
    if (Pos < 0)
        throw PakError("Cannot write " + path_ + ": negative position " + std::to_string(Pos));
    size_t limit = Count;
#ifdef VARNEX_FAULTS
    bool stop = false;
    if (faults::g.armed) {
        switch (faults::Next()) {
        case faults::Verdict::Go: break;
        case faults::Verdict::Fail:
            // An injected disk-full error is reported as nothing written, as a real full disk
            // would be.
            if (IsDiskFull(faults::g.plan.Errno))
                return 0;
            ThrowSystemError("Cannot write", path_, faults::g.plan.Errno);
        case faults::Verdict::Short: limit = Count / 2; break;
        // Stop writes half, records it, then stops the machine below.
        case faults::Verdict::Stop: limit = Count / 2; stop = true; break;
        case faults::Verdict::Full: return 0;
        }
        if (faults::Limited()) {
            // The simulated room may shorten the write further; no room at all writes nothing.
            limit = static_cast<size_t>(faults::Fits(faults::Held(fd_, path_), Pos, static_cast<int64_t>(limit)));
            if (limit == 0 && Count > 0)
                return 0;
        }
        // Noted before the write, so the undo record holds the bytes it replaces.
        faults::NoteWrite(fd_, path_, Pos, limit);
    }
#endif
    size_t done = 0;
    const char* p = static_cast<const char*>(Buf);
    while (done < limit) {
        ssize_t n = ::pwrite(fd_, p + done, limit - done, static_cast<off_t>(Pos + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (IsDiskFull(errno) && done < Count)
                return done;
            ThrowSystemError("Cannot write", path_, errno);
        }
        if (n == 0)
            return done;
        done += static_cast<size_t>(n);
    }
#ifdef VARNEX_FAULTS
    if (faults::Limited())
        faults::Hold(faults::Held(fd_, path_), Pos, Pos + static_cast<int64_t>(done));
    if (done > 0)
        faults::Note(faults::Event::Write, path_, Pos, Buf, done);
    if (stop)
        faults::StopNow();
#endif
    // Called with each successful write's byte count.
    if (onWritten_ && done > 0)
        onWritten_(done);
    return done;
}

// Any shortfall is reported as ENOSPC, so it becomes a DiskFullError.
void DiskFile::WriteAt(int64_t Pos, const void* Buf, size_t Count)
{
    size_t written = WriteSomeAt(Pos, Buf, Count);
    if (written != Count)
        ThrowSystemError("Cannot write", path_, ENOSPC);
}

void DiskFile::Truncate(int64_t Length)
{
#ifdef VARNEX_FAULTS
    faults::NextOther("Cannot cut", path_);
    // Room behind Length is given back only after the cut succeeds.
    faults::Extents* held = faults::Limited() ? &faults::Held(fd_, path_) : nullptr;
#endif
    int r;
    do {
        r = ::ftruncate(fd_, static_cast<off_t>(Length));
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        ThrowSystemError("Cannot cut", path_, errno);
#ifdef VARNEX_FAULTS
    if (held)
        faults::Release(*held, Length);
    faults::Note(faults::Event::Cut, path_, Length);
#endif
}

// KeepSize reserves space without changing the file's length; otherwise posix_fallocate may grow
// it, and returns its error instead of setting errno.
void DiskFile::Allocate(int64_t Pos, int64_t Len, bool KeepSize)
{
    if (Len <= 0)
        return;
#ifdef VARNEX_FAULTS
    // Under DiskFull, the allocation that reaches At fails here, since Next would let a non-write
    // call through.
    if (faults::g.armed && faults::g.plan.Do == faults::Action::DiskFull && faults::g.plan.At > 0 &&
        faults::g.count + 1 >= faults::g.plan.At) {
        ++faults::g.count;
        ThrowSystemError("Cannot write", path_, ENOSPC);
    }
    faults::NextOther("Cannot write", path_);
    faults::Extents* held = faults::Limited() ? &faults::Held(fd_, path_) : nullptr;
    // Fails when the not yet held part of the range exceeds the simulated room.
    if (held && faults::Unheld(*held, Pos, Pos + Len) > faults::g.room)
        ThrowSystemError("Cannot write", path_, ENOSPC);
#endif
    int err = 0;
    if (KeepSize) {
        while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(Pos), static_cast<off_t>(Len)) != 0) {
            err = errno;
            if (err != EINTR)
                break;
            err = 0;
        }
    } else {
        err = ::posix_fallocate(fd_, static_cast<off_t>(Pos), static_cast<off_t>(Len));
    }
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)
        return; // the file system cannot reserve ahead; the writes will tell
    if (err != 0)
        ThrowSystemError("Cannot write", path_, err);
#ifdef VARNEX_FAULTS
    if (held)
        faults::Hold(*held, Pos, Pos + Len);
    if (faults::g.armed && faults::g.plan.Record)
        faults::Note(faults::Event::Cut, path_, Size());
#endif
}

// Starts writing the range out without waiting and ignores failure; skipped entirely while armed.
void DiskFile::StartWriteBack(int64_t Pos, int64_t Len)
{
#ifdef VARNEX_FAULTS
    if (faults::g.armed)
        return;
#endif
    (void)::sync_file_range(fd_, static_cast<off_t>(Pos), static_cast<off_t>(Len), SYNC_FILE_RANGE_WRITE);
}

// fdatasync flushes the data and what is needed to read it back, such as the length.
void DiskFile::Sync()
{
#ifdef VARNEX_FAULTS
    if (faults::g.armed) {
        // The injected power cut decides what a flush keeps; the disk need
        // not be waited for.
        faults::NextOther("Cannot flush", path_);
        faults::NoteSync(path_);
        faults::Note(faults::Event::Flush, path_);
        return;
    }
#endif
    int r;
    do {
        r = ::fdatasync(fd_);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        ThrowSystemError("Cannot flush", path_, errno);
}

// Tries the kernel copy first in chunks of at most 1 GiB; whatever is left goes through a buffer.
// Both share inOff and outOff, so the plain copy resumes where the kernel copy stopped.
void CopyRange(const DiskFile& From, int64_t FromPos, DiskFile& To, int64_t ToPos, int64_t Count)
{
    off_t inOff = static_cast<off_t>(FromPos);
    off_t outOff = static_cast<off_t>(ToPos);
    int64_t left = Count;
    // Under fault injection every byte goes through the counted writes; a
    // mapped file is read through its map.
#ifdef VARNEX_FAULTS
    const bool counted = faults::g.armed;
#else
    const bool counted = false;
#endif
    while (left > 0 && !counted && !From.Mapped()) {
        ssize_t n = ::copy_file_range(From.Fd(), &inOff, To.Fd(), &outOff,
                                      static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (IsDiskFull(errno))
                ThrowSystemError("Cannot write", To.Path(), errno);
            if (errno == EIO)
                ThrowSystemError("Cannot copy " + From.Path() + " to", To.Path(), errno);
            break; // not supported between these files: copy by hand
        }
        if (n == 0)
            break; // the source ended early: the plain copy reports it
        left -= n;
    }
    if (left <= 0)
        return;
    // The buffer is no larger than the bytes left or kMoveBufferSize.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kMoveBufferSize))));
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        const size_t got = From.ReadAt(inOff, buf.data(), want);
        if (got != want)
            throw PakError("Cannot read " + From.Path() + ": the file ended after " +
                           std::to_string(Count - left + static_cast<int64_t>(got)) + " of " +
                           std::to_string(Count) + " bytes");
        To.WriteAt(outOff, buf.data(), want);
        inOff += static_cast<off_t>(want);
        outOff += static_cast<off_t>(want);
        left -= static_cast<int64_t>(want);
    }
}

// Follows links; anything but a folder counts as a file.
bool FileExists(const std::string& Path)
{
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path)
{
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a//b/c" with "a" missing: mkdir fails with ENOENT, so "a//b" is made first, itself after "a",
// and then the deepest level again.
void CreateDirectories(const std::string& Path)
{
    if (Path.empty())
        return;
    // Try the deepest level first: when its parent exists, which is the usual
    // case, that is one call; only a missing parent walks upwards.
    if (::mkdir(Path.c_str(), 0777) == 0)
        return;
    int err = errno;
    if (err == EEXIST) {
        if (!DirectoryExists(Path))
            ThrowSystemError("Cannot create the folder", Path, ENOTDIR);
        return;
    }
    if (err != ENOENT)
        ThrowSystemError("Cannot create the folder", Path, err);
    // Doubled slashes are stepped over: in "a//b" the cut lands after "a".
    size_t cut = Path.find_last_of('/');
    while (cut != std::string::npos && cut > 0 && Path[cut - 1] == '/')
        --cut;
    // No parent is left to make (a single relative level or a child of the root): the first error
    // stands.
    if (cut == std::string::npos || cut == 0)
        ThrowSystemError("Cannot create the folder", Path, err);
    CreateDirectories(Path.substr(0, cut));
    // A folder made meanwhile by someone else is accepted.
    if (::mkdir(Path.c_str(), 0777) != 0 && !(errno == EEXIST && DirectoryExists(Path)))
        ThrowSystemError("Cannot create the folder", Path, errno);
}

// Both paths are followed through links; the same device and inode mean the same file.
bool SameFile(const std::string& A, const std::string& B)
{
    struct stat a, b;
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool CanWrite(const std::string& Path) noexcept
{
    // Non-blocking, so a pipe at Path cannot hang the check.
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Returns false on failure, an injected one included, instead of throwing.
bool RemoveFile(const std::string& Path) noexcept
{
#ifdef VARNEX_FAULTS
    if (faults::g.armed) {
        try {
            faults::NextOther("Cannot remove", Path);
        } catch (...) {
            return false;
        }
    }
#endif
#ifdef VARNEX_FAULTS
    // The held extents are looked up before the unlink, while the path still exists.
    faults::Extents* held = faults::Limited() ? &faults::Held(-1, Path) : nullptr;
#endif
    if (::unlink(Path.c_str()) != 0)
        return false;
#ifdef VARNEX_FAULTS
    if (held) {
        faults::Release(*held, 0);
        faults::g.held.erase(Path);
    }
    faults::Note(faults::Event::Remove, Path);
#endif
    return true;
}

void SyncFolderOf(const std::string& Path)
{
    const size_t slash = Path.find_last_of('/');
    // "f" gives ".", "/f" gives "/", "a/f" gives "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
#ifdef VARNEX_FAULTS
    if (faults::g.armed) {
        faults::NextOther("Cannot flush the folder", folder);
        faults::Note(faults::Event::FlushFolder, folder);
        return;
    }
#endif
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ThrowSystemError("Cannot flush the folder", folder, errno);
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // errno is kept before close can change it.
    int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the file flushes still hold.
    if (r != 0 && err != EINVAL && err != EROFS)
        ThrowSystemError("Cannot flush the folder", folder, err);
}

void AtLockWait([[maybe_unused]] const std::string& Path)
{
#ifdef VARNEX_FAULTS
    faults::Pause("lock wait", Path);
#endif
}

void RenameFile(const std::string& From, const std::string& To)
{
#ifdef VARNEX_FAULTS
    faults::Pause("rename", To);
    // From's extents are looked up while From exists; what To held is freed, since the rename
    // replaces it.
    if (faults::Limited()) {
        faults::Held(-1, From);
        faults::Release(faults::Held(-1, To), 0);
    }
#endif
    if (::rename(From.c_str(), To.c_str()) != 0)
        ThrowSystemError("Cannot rename " + From + " to", To, errno);
#ifdef VARNEX_FAULTS
    if (faults::Limited()) {
        faults::g.held[To] = std::move(faults::g.held[From]);
        faults::g.held.erase(From);
    }
#endif
}

// ---------------------------------------------------------------------------

DiskFolder::~DiskFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The moved-from folder holds fd -1 and closes nothing.
DiskFolder::DiskFolder(DiskFolder&& Other) noexcept : fd_(Other.fd_), path_(std::move(Other.path_))
{
    Other.fd_ = -1;
}

DiskFolder& DiskFolder::operator=(DiskFolder&& Other) noexcept
{
    if (this != &Other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = Other.fd_;
        path_ = std::move(Other.path_);
        Other.fd_ = -1;
    }
    return *this;
}

// Returns false only when the path is missing; other errors throw. Success replaces any earlier
// folder, closing it.
bool DiskFolder::TryOpen(const std::string& Path)
{
    int fd;
    do {
        fd = ::open(Path.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        ThrowSystemError("Cannot open the folder", Path, errno);
    }
    *this = DiskFolder();
    fd_ = fd;
    path_ = Path;
    return true;
}

// Folder "/" with "x" gives "/x"; folder "a" gives "a/x".
std::string DiskFolder::PathOf(const std::string& Name) const
{
    if (!path_.empty() && path_.back() == '/')
        return path_ + Name;
    return path_ + "/" + Name;
}

DiskFolder::Kind DiskFolder::KindOf(const std::string& Name) const
{
    struct stat st;
    // Looks at Name itself, relative to the folder, without following a link.
    if (::fstatat(fd_, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Kind::Missing;
        ThrowSystemError("Cannot look at", PathOf(Name), errno);
    }
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return Kind::Other;
}

DiskFolder::Step DiskFolder::OpenChild(const std::string& Name, DiskFolder& Child) const
{
    int fd;
    do {
        // With O_NOFOLLOW a link fails with ELOOP or ENOTDIR, told apart from a plain non-folder
        // by KindOf.
        fd = ::openat(fd_, Name.c_str(), kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return Step::Missing;
        if (err == ELOOP || err == ENOTDIR)
            return KindOf(Name) == Kind::Link ? Step::Link : Step::NotFolder;
        ThrowSystemError("Cannot open the folder", PathOf(Name), err);
    }
    Child = DiskFolder();
    Child.fd_ = fd;
    Child.path_ = PathOf(Name);
    return Step::Opened;
}

DiskFolder::Step DiskFolder::MakeChild(const std::string& Name, DiskFolder& Child) const
{
    // A name that already exists is no error here; OpenChild then checks what it is.
    if (::mkdirat(fd_, Name.c_str(), 0777) != 0 && errno != EEXIST)
        ThrowSystemError("Cannot create the folder", PathOf(Name), errno);
    // Whatever stands there now, made by us or not, is opened without
    // following a link.
    return OpenChild(Name, Child);
}

bool DiskFolder::IsSameFile(const std::string& Name, const std::string& Other) const
{
    struct stat a, b;
    // Name is not followed through a link; Other is.
    return ::fstatat(fd_, Name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::stat(Other.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// A name for a file that is to take Name's place. Its random part makes it
// unlikely to be taken; the exclusive create makes sure it is not.
std::string ReplacementName(const std::string& Name)
{
    // "data.bin" gives ".data.bin.vnx-" and 12 random characters; Name is cut to 64 characters
    // first.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Short enough for any file system's name limit whatever Name's length.
    std::string out = "." + Name.substr(0, 64) + ".vnx-";
    for (int i = 0; i < 12; ++i)
        out += kChars[rng() % (sizeof kChars - 1)];
    return out;
}

} // namespace

void WriteFileIn(const DiskFolder& Folder, const std::string& Name, const std::function<void(DiskFile&)>& Write)
{
    // Writes Name in Folder through Write: a new file directly, or a temporary beside an existing
    // one renamed over it, so Name never holds a partial file.
    const std::string path = Folder.PathOf(Name);
    DiskFile out;
    // Succeeds only when nothing stands at Name yet.
    if (out.TryCreateNewAt(Folder.Fd(), Name, path)) {
        try {
            Write(out);
            out.Close();
        } catch (...) {
            // Closing first, then removing the partial file, then passing the error on.
            out = DiskFile();
            ::unlinkat(Folder.Fd(), Name.c_str(), 0);
            throw;
        }
        return;
    }

    // Something stands at Name. Its permission bits go to the new file when
    // it is a plain file; a link or anything else gets the default ones.
    struct stat old;
    // The old mode is read before anything changes; any failure simply leaves the new file's
    // default mode.
    const bool keepMode = ::fstatat(Folder.Fd(), Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    // Up to 101 random names are tried before giving up.
    for (int attempt = 0;; ++attempt) {
        temp = ReplacementName(Name);
        if (out.TryCreateNewAt(Folder.Fd(), temp, Folder.PathOf(temp)))
            break;
        if (attempt == 100)
            ThrowSystemError("Cannot create a file beside", path, EEXIST);
    }
    try {
        Write(out);
        // Set after writing, so the copied permission bits cannot hinder the write itself.
        if (keepMode && ::fchmod(out.Fd(), old.st_mode & 0777) != 0)
            ThrowSystemError("Cannot set the permissions of", out.Path(), errno);
        out.Close();
        // The rename swaps the whole new file in for Name within the same folder.
        if (::renameat(Folder.Fd(), temp.c_str(), Folder.Fd(), Name.c_str()) != 0)
            ThrowSystemError("Cannot replace", path, errno);
    } catch (...) {
        // The temporary is closed and removed; whatever stood at Name stays untouched.
        out = DiskFile();
        ::unlinkat(Folder.Fd(), temp.c_str(), 0);
        throw;
    }
}

} // namespace pakfiles
