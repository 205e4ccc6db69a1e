// Thin RAII wrapper over POSIX file descriptors. Every failure throws PakError
// (pakbase.h) carrying the path and the system's message, so the window can
// show it in an error box and varnex-cli can print it. Internal to the
// engine: front ends reach files through pakfiles.h.
#pragma once

#include "pakbase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pakfiles {

// The one bound of every buffer that data of a pak move through.
constexpr size_t kMoveBufferSize = 524288;

// Asks the system to back the memory at [At, At + Bytes) with large pages
// where it can. Mapping a fresh block of tens of MiB page by page costs
// more than filling it (a million records: 80 MB, some 20,000 faults); with
// large pages it is a few dozen. Meant for big blocks that are filled at
// once and used whole, such as the records, the name index and the tree;
// a block under a few MiB is left as it is.
void AdviseLargeBlock(void* At, size_t Bytes);

// "<what> <path>: <strerror(errno)>"; a DiskFullError when IsDiskFull(Errno).
[[noreturn]] void ThrowSystemError(const std::string& What, const std::string& Path, int Errno);

// What a file reads as when it is read through a map: each piece comes from
// the file at another offset or from bytes held in memory. A pak whose
// interrupted change cannot be finished or undone (it cannot be written) is
// read through one, as its journal describes it, without a byte written.
struct ReadMap {
    struct Piece {
        int64_t At = 0, Len = 0; // where it lies in what is read
        int64_t From = 0;        // offset in the file, or in Blocks[Block]
        int Block = -1;          // -1: the file
    };
    std::vector<Piece> Pieces;   // in order of At, from 0 to Size without gaps
    std::vector<std::vector<uint8_t>> Blocks;
    int64_t Size = 0;

    // A map that reads the file's first Size bytes as they are.
    explicit ReadMap(int64_t Size);
    // Puts P over what the map gives at [P.At, P.At + P.Len) now; the part
    // of P that lies at or behind Size is left out.
    void Place(Piece P);
};

class DiskFile {
public:
    enum class Mode {
        Read,       // existing file, read only
        ReadWrite,  // existing file, read and write
        Create,     // create or empty, read and write
        CreateNew,  // create a file that must not exist yet, read and write
    };

    DiskFile() = default;
    DiskFile(const std::string& Path, Mode M) { Open(Path, M); }
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;
    DiskFile(DiskFile&& Other) noexcept;
    DiskFile& operator=(DiskFile&& Other) noexcept;

    void Open(const std::string& Path, Mode M);
    // Like Open with Mode::CreateNew, but false (nothing opened) when a file
    // of that name exists already.
    bool TryCreateNew(const std::string& Path);
    // The same for Name inside the open folder DirFd; Path is for messages.
    // A link at Name counts as an existing file and is not followed.
    bool TryCreateNewAt(int DirFd, const std::string& Name, const std::string& Path);
    void Close();  // throws when the system reports a failed close
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    int64_t Size() const;
    // Positioned I/O; the file has no shared cursor to go stale.
    // ReadAt returns fewer bytes only at the end of the file.
    size_t ReadAt(int64_t Pos, void* Buf, size_t Count) const;
    // Throws unless exactly Count bytes were read.
    void ReadExactAt(int64_t Pos, void* Buf, size_t Count) const;
    // Returns the number of bytes written; fewer than Count only when the
    // system refused more (a full disk). Other errors throw.
    size_t WriteSomeAt(int64_t Pos, const void* Buf, size_t Count);
    // Throws unless every byte was written.
    void WriteAt(int64_t Pos, const void* Buf, size_t Count);
    void Truncate(int64_t Length);
    // Takes the disk blocks for [Pos, Pos + Len) now, so that a full disk is
    // found before anything else is written. With KeepSize the file's size
    // stays as it is: blocks behind its end wait for the writes that reach
    // them.
    void Allocate(int64_t Pos, int64_t Len, bool KeepSize = false);
    // Flushes the file's data (and the size) to the disk.
    void Sync();
    // Starts writing [Pos, Pos + Len) to the disk without waiting for it, so
    // that a later Sync has less to wait for. Only a hint.
    void StartWriteBack(int64_t Pos, int64_t Len);
    // From here on reads and the size go through Map (null: the file as it
    // is). Open drops it.
    void ReadThrough(std::shared_ptr<const ReadMap> Map) { map_ = std::move(Map); }
    bool Mapped() const { return map_ != nullptr; }
    // Called with the number of bytes stored after every write through this
    // handle, for the progress of a long run; none by default.
    void SetWriteObserver(std::function<void(size_t)> Observer) { onWritten_ = std::move(Observer); }

private:
    size_t ReadFileAt(int64_t Pos, void* Buf, size_t Count) const;

    int fd_ = -1;
    std::shared_ptr<const ReadMap> map_;
    std::string path_;
    std::function<void(size_t)> onWritten_;
    // A file opened for reading only is not changed by us: its size is taken
    // once, when it is opened.
    int64_t readOnlySize_ = -1;
};

// Copies Count bytes at FromPos in From to ToPos in To: in the kernel where
// the two files allow it, else through one bounded buffer. Throws PakError
// when From ends early or a write fails.
void CopyRange(const DiskFile& From, int64_t FromPos, DiskFile& To, int64_t ToPos, int64_t Count);

bool DirectoryExists(const std::string& Path);  // a folder (or a link to one)
// Creates Path and every missing folder above it; throws on failure.
void CreateDirectories(const std::string& Path);
// True when both paths name one existing file (the same inode), whatever
// links or spellings lead to it.
bool SameFile(const std::string& A, const std::string& B);
// True when Path can be opened for writing (false on a read-only medium, or
// for a file that may not be written).
bool CanWrite(const std::string& Path) noexcept;
// Removes a file; false when it could not be removed. Never throws.
bool RemoveFile(const std::string& Path) noexcept;
// Renames a file over another on the same file system; throws on failure.
void RenameFile(const std::string& From, const std::string& To);
// Flushes the folder that holds Path, so that a file created in it or removed
// from it stays so after a power cut.
void SyncFolderOf(const std::string& Path);
// True when the error number means the disk (or the file size limit) is full.
bool IsDiskFull(int Errno);
// Called when a lock on Path is found held by another and waited for: a
// point at which a test can act as another program would (faults::
// SetPauseHook). Nothing in the programs.
void AtLockWait(const std::string& Path);

// Fault injection for the tests: every call that changes a file on disk
// (write, flush, cut, allocation, removal) is counted, and the one given can
// fail, write short, or stop the machine there. Unarmed it costs one test of
// a flag per call. Only the engine built for tests has it (the library
// pakfiles_faults, which defines VARNEX_FAULTS); the programs link pakfiles,
// which has none.
#ifdef VARNEX_FAULTS
namespace faults {

enum class Action {
    Fail,       // the call fails with Errno (a write: as a full disk does)
    ShortWrite, // a write stores half of its bytes, then the disk is full
    Stop,       // the process dies: a write stores half of its bytes first
    PowerCut,   // as Stop, and what was written to files whose path ends
                // with VolatileSuffix since their last flush is lost
    DiskFull,   // this write or allocation and every one after it find the
                // disk full; other calls go through
};

struct Plan {
    int64_t At = 0;        // the 1-based number of the call hit; 0 only counts
    Action Do = Action::Fail;
    int Errno = 28;        // ENOSPC
    std::string VolatileSuffix;
    bool Record = false;   // keep every changing call, see Recorded
    // When 0 or more: the bytes the disk has free. Every file takes room for
    // the bytes it holds (those it had when first touched, then those written
    // or allocated; a gap left by a write behind the end takes none); a write
    // that needs more stores what fits, an allocation that does fails, and a
    // cut, an emptied file or a removal gives the room back. Independent of
    // At and Do.
    int64_t Room = -1;
};

// A changing call as the disk saw it, for the power-cut simulator of the
// tests: from the calls of one run it builds every state that a power cut
// at each point could leave, with the writes since each file's last flush
// landed in part, in any order.
struct Event {
    enum Kind {
        Create,     // the file made, or emptied (O_TRUNC)
        Write,      // Bytes at Pos
        Cut,        // cut or grown to Pos bytes
        Flush,      // the file's data and size are on the disk
        Remove,     // the file's name removed
        FlushFolder // the names in the folder are on the disk
    };
    Kind What;
    std::string Path;
    int64_t Pos = 0;
    std::vector<uint8_t> Bytes;
};
const std::vector<Event>& Recorded();

// Thrown at a Stop or PowerCut and by every changing call after it, until
// Disarm: the machine is gone, nothing more reaches the disk. Not a
// std::exception, so that no handler of the engine mistakes it for an error
// it could repair.
struct MachineStopped {};

void Arm(const Plan& P);    // also restarts the count
void Disarm();
int64_t Count();            // changing calls since Arm
bool Stopped();

// Called with "lock wait" (AtLockWait) and with "rename" just before a file
// is renamed to Path, in whatever thread gets there, so that a test can hold
// the engine at that point while another writer acts. Empty: none. Not
// cleared by Disarm.
using PauseHook = std::function<void(std::string_view Where, const std::string& Path)>;
void SetPauseHook(PauseHook Hook);

} // namespace faults
#endif

// An open folder in which files and sub-folders are found, created and
// replaced by single names. A link met by one of those names is never
// followed: walking down from an open folder stays below it.
class DiskFolder {
public:
    enum class Kind { Missing, Folder, File, Link, Other };
    enum class Step { Opened, Missing, Link, NotFolder };

    DiskFolder() = default;
    ~DiskFolder();
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;
    DiskFolder(DiskFolder&& Other) noexcept;
    DiskFolder& operator=(DiskFolder&& Other) noexcept;

    // Opens the folder at Path, links included: the caller chose that path.
    // False when nothing is there; other failures throw.
    bool TryOpen(const std::string& Path);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Path of an item in this folder, for messages.
    std::string PathOf(const std::string& Name) const;

    // What Name is, without following a link.
    Kind KindOf(const std::string& Name) const;
    // Opens the sub-folder Name as Child unless it is missing, a link or
    // something other than a folder.
    Step OpenChild(const std::string& Name, DiskFolder& Child) const;
    // Like OpenChild, but creates the sub-folder first when it is missing.
    Step MakeChild(const std::string& Name, DiskFolder& Child) const;
    // True when Name is the same file as Other (the same inode).
    bool IsSameFile(const std::string& Name, const std::string& Other) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Writes the file Name in Folder through Write. A new file is written in
// place and removed when Write or the close fails. An existing one (a file,
// or a link, which is replaced and never written through) stays as it was
// until the whole new file stands beside it under a name of its own,
// created exclusively; the new file then takes its permission bits and its
// place. On every failure the file written so far is removed and the error
// thrown on.
void WriteFileIn(const DiskFolder& Folder, const std::string& Name, const std::function<void(DiskFile&)>& Write);

} // namespace pakfiles
