#include "fileio.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pakfiles {

void ThrowSystemError(const std::string& What, const std::string& Path, int Errno)
{
    throw PakError(What + " " + Path + ": " + std::strerror(Errno));
}

DiskFile::~DiskFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DiskFile::DiskFile(DiskFile&& Other) noexcept
    : fd_(Other.fd_), path_(std::move(Other.path_)), readOnlySize_(Other.readOnlySize_)
{
    Other.fd_ = -1;
}

DiskFile& DiskFile::operator=(DiskFile&& Other) noexcept
{
    if (this != &Other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = Other.fd_;
        path_ = std::move(Other.path_);
        readOnlySize_ = Other.readOnlySize_;
        Other.fd_ = -1;
    }
    return *this;
}

void DiskFile::Open(const std::string& Path, Mode M)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_ = Path;
    int flags = O_CLOEXEC;
    switch (M) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(Path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowSystemError(M == Mode::Create || M == Mode::CreateNew ? "Cannot create" : "Cannot open", Path, errno);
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
    }
    fd_ = fd;
}

bool DiskFile::TryCreateNew(const std::string& Path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_ = Path;
    readOnlySize_ = -1;
    int fd;
    do {
        fd = ::open(Path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL, 0666);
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
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowSystemError("Cannot close", path_, errno);
}

int64_t DiskFile::Size() const
{
    if (readOnlySize_ >= 0)
        return readOnlySize_;
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        ThrowSystemError("Cannot read the size of", path_, errno);
    return static_cast<int64_t>(st.st_size);
}

size_t DiskFile::ReadAt(int64_t Pos, void* Buf, size_t Count) const
{
    if (Pos < 0)
        throw PakError("Cannot read " + path_ + ": negative position " + std::to_string(Pos));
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

size_t DiskFile::WriteSomeAt(int64_t Pos, const void* Buf, size_t Count)
{
    if (Pos < 0)
        throw PakError("Cannot write " + path_ + ": negative position " + std::to_string(Pos));
    size_t done = 0;
    const char* p = static_cast<const char*>(Buf);
    while (done < Count) {
        ssize_t n = ::pwrite(fd_, p + done, Count - done, static_cast<off_t>(Pos + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG) && done < Count)
                return done;
            ThrowSystemError("Cannot write", path_, errno);
        }
        if (n == 0)
            return done;
        done += static_cast<size_t>(n);
    }
    return done;
}

void DiskFile::WriteAt(int64_t Pos, const void* Buf, size_t Count)
{
    size_t written = WriteSomeAt(Pos, Buf, Count);
    if (written != Count)
        ThrowSystemError("Cannot write", path_, ENOSPC);
}

void DiskFile::Truncate(int64_t Length)
{
    int r;
    do {
        r = ::ftruncate(fd_, static_cast<off_t>(Length));
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        ThrowSystemError("Cannot cut", path_, errno);
}

void CopyRange(const DiskFile& From, int64_t FromPos, DiskFile& To, int64_t ToPos, int64_t Count)
{
    off_t inOff = static_cast<off_t>(FromPos);
    off_t outOff = static_cast<off_t>(ToPos);
    int64_t left = Count;
    while (left > 0) {
        ssize_t n = ::copy_file_range(From.Fd(), &inOff, To.Fd(), &outOff,
                                      static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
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
    size_t cut = Path.find_last_of('/');
    while (cut != std::string::npos && cut > 0 && Path[cut - 1] == '/')
        --cut;
    if (cut == std::string::npos || cut == 0)
        ThrowSystemError("Cannot create the folder", Path, err);
    CreateDirectories(Path.substr(0, cut));
    if (::mkdir(Path.c_str(), 0777) != 0 && !(errno == EEXIST && DirectoryExists(Path)))
        ThrowSystemError("Cannot create the folder", Path, errno);
}

bool SameFile(const std::string& A, const std::string& B)
{
    struct stat a, b;
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RemoveFile(const std::string& Path) noexcept
{
    return ::unlink(Path.c_str()) == 0;
}

void RenameFile(const std::string& From, const std::string& To)
{
    if (::rename(From.c_str(), To.c_str()) != 0)
        ThrowSystemError("Cannot rename " + From + " to", To, errno);
}

} // namespace pakfiles
