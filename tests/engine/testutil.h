// Shared fixtures of the engine tests: scripted services, a temporary folder,
// and a builder that writes small paks byte by byte.
#pragma once

#include "pakfiles.h"
#include "pakinternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// N bytes that differ from their neighbours and from other seeds.
inline Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8) * 13);
    return b;
}

// Scripted services: records every line, box and question; answers questions
// from a queue (Yes when it runs dry) and Esc polls from another queue
// (false when it runs dry, unless EscAlways is set).
class FakeServices : public pakfiles::PakServices {
public:
    std::vector<std::string> Log;
    std::vector<std::string> Errors;
    std::vector<std::string> Questions;
    std::deque<bool> Answers;
    std::deque<bool> EscScript;
    bool EscAlways = false;
    bool OptDelete = true, OptOverwrite = true, OptUpdate = true;
    int TreeRebuilds = 0;
    int TreeChanges = 0;
    std::function<void()> OnTreeChanging, OnTreeRebuilt;
    int EscPolls = 0;
    std::vector<std::pair<int64_t, int64_t>> ProgressCalls;

    void LogMessage(const std::string& line) override { Log.push_back(line); }
    void ErrorBox(const std::string& text) override { Errors.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        Questions.push_back(text);
        if (Answers.empty())
            return true;
        bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool ConfirmDelete() override { return OptDelete; }
    bool ConfirmOverwrite() override { return OptOverwrite; }
    bool ConfirmUpdate() override { return OptUpdate; }
    bool EscapePressed() override
    {
        ++EscPolls;
        if (EscAlways)
            return true;
        if (EscScript.empty())
            return false;
        bool e = EscScript.front();
        EscScript.pop_front();
        return e;
    }
    void TreeRebuilt() override
    {
        ++TreeRebuilds;
        if (OnTreeRebuilt)
            OnTreeRebuilt();
    }
    void TreeChanging() override
    {
        ++TreeChanges;
        if (OnTreeChanging)
            OnTreeChanging();
    }
    void Progress(int64_t d, int64_t t) override { ProgressCalls.emplace_back(d, t); }

    bool Logged(const std::string& line) const
    {
        for (const auto& l : Log)
            if (l == line)
                return true;
        return false;
    }
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "varnex-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char* p = ::mkdtemp(buf.data());
        if (!p)
            throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// While it lives, opens the named pipe at Path for writing whenever someone
// has it open for reading, and closes it again: a reader that should never
// have opened the pipe then reads an empty file instead of waiting forever,
// so a test of that fault fails instead of hanging.
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string Path) : path_(std::move(Path)), thread_([this] { Run(); }) {}
    ~FifoUnblocker()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        while (!stop_) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A Unix socket bound at Path (left behind as a socket file).
inline bool MakeSocketFile(const std::string& Path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (Path.size() >= sizeof addr.sun_path)
        return false;
    std::copy(Path.begin(), Path.end(), addr.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteFile(const std::string& path, std::string_view data) { WriteFile(path, B(data)); }

inline void PutLE32(Bytes& out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
    out[at + 2] = uint8_t(v >> 16);
    out[at + 3] = uint8_t(v >> 24);
}

inline uint32_t GetLE32(const Bytes& in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// Builds a pak byte by byte: data blocks in the order added, then the
// directory. Every field can be overridden to make odd or hostile paks.
// The records are the game's 72-byte ones unless Layout names another:
// 64 ("PACK": name 56, FilePos, FileLen) or 128 ("SPAK": name 120,
// FilePos, FileLen).
class PakBuilder {
public:
    struct Rec {
        std::string name;       // up to the name field's 56 (or 120) bytes are written
        int32_t filePos = 0;
        int32_t fileLen = 0;
        int32_t packedLen = 0;
        int32_t compressed = 0;
    };

    // A stored entry: contents written as they are.
    PakBuilder& Stored(const std::string& name, const Bytes& data)
    {
        Rec r{name, Pos(), int32_t(data.size()), int32_t(data.size()), 0};
        Append(data);
        recs_.push_back(r);
        return *this;
    }
    PakBuilder& Stored(const std::string& name, std::string_view data) { return Stored(name, B(data)); }

    // A packed entry: the packed stream as given, with its unpacked length.
    PakBuilder& Packed(const std::string& name, const Bytes& stream, int32_t fileLen)
    {
        Rec r{name, Pos(), fileLen, int32_t(stream.size()), 1};
        Append(stream);
        recs_.push_back(r);
        return *this;
    }

    // A record exactly as given; no data written.
    PakBuilder& Raw(const Rec& r)
    {
        recs_.push_back(r);
        return *this;
    }
    // Raw bytes in the data area (returns their position through pos).
    PakBuilder& Data(const Bytes& data, int32_t* pos = nullptr)
    {
        if (pos)
            *pos = Pos();
        Append(data);
        return *this;
    }

    std::vector<Rec>& Records() { return recs_; }

    // The record layout by its record size: 72, 64 or 128.
    PakBuilder& Layout(int bits)
    {
        bits_ = bits;
        return *this;
    }
    size_t RecordSize() const { return size_t(bits_); }
    size_t NameField() const { return bits_ == 128 ? 120 : 56; }

    // The layout's ident unless another is given.
    Bytes Build(const char* ident = nullptr) const
    {
        if (!ident)
            ident = bits_ == 128 ? "SPAK" : "PACK";
        Bytes out(12);
        std::copy(ident, ident + 4, out.begin());
        out.insert(out.end(), data_.begin(), data_.end());
        uint32_t dirOffset = uint32_t(out.size());
        const size_t field = NameField();
        for (const Rec& r : recs_) {
            Bytes rec(RecordSize(), 0);
            std::copy(r.name.begin(), r.name.begin() + std::min<size_t>(r.name.size(), field), rec.begin());
            PutLE32(rec, field, uint32_t(r.filePos));
            PutLE32(rec, field + 4, uint32_t(r.fileLen));
            if (bits_ == 72) {
                PutLE32(rec, 64, uint32_t(r.packedLen));
                PutLE32(rec, 68, uint32_t(r.compressed));
            }
            out.insert(out.end(), rec.begin(), rec.end());
        }
        PutLE32(out, 4, dirOffset);
        PutLE32(out, 8, uint32_t(recs_.size() * RecordSize()));
        return out;
    }

    void WriteTo(const std::string& path, const char* ident = nullptr) const { WriteFile(path, Build(ident)); }

private:
    int32_t Pos() const { return int32_t(12 + data_.size()); }
    void Append(const Bytes& d) { data_.insert(data_.end(), d.begin(), d.end()); }

    Bytes data_;
    std::vector<Rec> recs_;
    int bits_ = 72;
};

// The entries of an archive in directory order, with their contents.
inline std::vector<std::pair<std::string, Bytes>> EntriesOf(pakfiles::PakArchive& Pak)
{
    std::vector<std::pair<std::string, Bytes>> out;
    for (const pakfiles::PakEntry& e : Pak.PakDir()) {
        int32_t size = 0;
        auto data = Pak.ReadEntryData(pakfiles::EntryName(e), size);
        EXPECT_TRUE(data.has_value());
        out.emplace_back(pakfiles::EntryName(e), data ? *data : Bytes());
    }
    return out;
}

// The entries a fresh open of the pak at Path finds; the open's log lines in
// Log when given.
inline std::vector<std::pair<std::string, Bytes>> EntriesOf(const std::string& Path,
                                                            std::vector<std::string>* Log = nullptr)
{
    FakeServices s;
    pakfiles::PakArchive other(s);
    EXPECT_EQ(other.OpenPak(Path), pakfiles::kResultOk);
    if (Log)
        *Log = s.Log;
    return EntriesOf(other);
}

// A temporary folder with a pak in it, open in an archive with scripted
// services.
struct PakFixture : ::testing::Test {
    TempDir dir;
    FakeServices services;
    pakfiles::PakArchive pak{services};
    std::string pakPath = dir / "test.pak";

    // Writes the pak, opens it and forgets the open's log line.
    void OpenBuilt(const PakBuilder& b)
    {
        b.WriteTo(pakPath);
        ASSERT_EQ(pak.OpenPak(pakPath), pakfiles::kResultOk);
        services.Log.clear();
    }

    // The entries a fresh open of the pak file finds, with their contents.
    std::vector<std::pair<std::string, Bytes>> Reopened() const { return EntriesOf(pakPath); }
};

// Makes Path unwritable even for root (immutable) while it lives; Ok() is
// false where that cannot be done.
class Unwritable {
public:
    explicit Unwritable(std::string Path) : path_(std::move(Path))
    {
        if (::getuid() != 0) {
            ok_ = ::chmod(path_.c_str(), 0444) == 0;
            return;
        }
        int fd = ::open(path_.c_str(), O_RDONLY);
        int flags = 0;
        ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            ::close(fd);
    }
    ~Unwritable()
    {
        if (::getuid() != 0) {
            ::chmod(path_.c_str(), 0644);
            return;
        }
        int fd = ::open(path_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    bool Ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

} // namespace testutil

namespace pakfiles {
// How a failed expectation shows a skipped item.
inline void PrintTo(const SkippedItem& S, std::ostream* Os)
{
    *Os << "{" << S.Name << ": " << SkipReasonText(S.Why) << "}";
}
} // namespace pakfiles
