// In-process timings of the engine: opening a large pak and building its
// tree, name lookups, and unpacking a large packed stream. Each figure is
// printed beside its baseline; nothing is checked here (scripts/bench runs it).
//   bench_read FOLDER   (temporary paks go to FOLDER and are removed)
#include "benchutil.h"
#include "quietservices.h"
#include "pakfiles.h"
#include "unpackstream.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <unordered_set>
#include <vector>

using namespace pakfiles;


namespace {

using benchutil::QuietServices;

// Processor time of this process: the machine may be busy with other work.
struct CpuClock {
    using time_point = std::clock_t;
    static time_point now() { return std::clock(); }
};

double Seconds(std::clock_t since)
{
    return double(std::clock() - since) / CLOCKS_PER_SEC;
}

// A pak of Count empty entries under the benchmark names, in the layout Codec.
void WriteManyEntries(const std::string& Path, int Count,
                      const RecordCodec& Codec = CodecOf(PakFormat::Records72))
{
    std::vector<PakEntry> records(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        SetEntryName(records[size_t(i)], benchutil::EntryName(i));
        records[size_t(i)].FilePos = int32_t(kHeaderSize);
    }
    std::vector<uint8_t> file(kHeaderSize);
    PakHeader h;
    h.Ident = Codec.Ident;
    h.DirLength = uint32_t(size_t(Count) * Codec.RecordSize);
    h.DirOffset = int32_t(kHeaderSize);
    EncodeHeader(h, file.data());
    const std::vector<uint8_t> dir = Codec.EncodeDirectory(records);
    file.insert(file.end(), dir.begin(), dir.end());
    DiskFile f(Path, DiskFile::Mode::Create);
    f.WriteAt(0, file.data(), file.size());
    f.Close();
}

// A packed stream of about OutBytes output with a typical mix of commands:
// literals, zero and byte runs, back copies (short distances overlap).
std::vector<uint8_t> MakeStream(size_t OutBytes, size_t& Made)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> in;
    Made = 0;
    while (Made < OutBytes) {
        unsigned k = rng() % 8;
        if (k < 3) {
            unsigned n = 16 + rng() % 48;
            in.push_back(uint8_t(n - 1));
            for (unsigned i = 0; i < n; ++i)
                in.push_back(uint8_t(rng()));
            Made += n;
        } else if (k < 4) {
            in.push_back(uint8_t(64 + rng() % 64));
            Made += in.back() - 62;
        } else if (k < 5) {
            in.push_back(uint8_t(128 + rng() % 64));
            Made += in.back() - 126;
            in.push_back(uint8_t(rng()));
        } else if (Made >= 257) {
            in.push_back(uint8_t(192 + rng() % 62));
            Made += in.back() - 190;
            in.push_back(uint8_t(rng()));
        }
    }
    in.push_back(255);
    return in;
}

template <class F>
double Best(int Runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        auto t0 = CpuClock::now();
        f();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// Bytes the allocator has handed out and not had back.
size_t HeapInUse()
{
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

struct ChildRun {
    double Seconds = 0;  // processor time, user and system
    long PeakKiB = 0;
    int Status = -1;
};

// Runs Program with Args, its output to /dev/null, as a program of its own:
// its exit is part of what is timed. A forked child, not a spawned one: the
// peak memory a process reports carries over an exec from the process it
// replaces, so the child replaces a copy of this one trimmed first, not
// this one itself.
ChildRun RunProgram(const std::string& Program, const std::vector<std::string>& Args)
{
    std::vector<char*> argv;
    std::vector<std::string> all{Program};
    all.insert(all.end(), Args.begin(), Args.end());
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    malloc_trim(0);
    std::fflush(stdout);
    ChildRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(Program.c_str(), argv.data());
        _exit(127);
    }
    if (pid > 0) {
        struct rusage ru {};
        wait4(pid, &run.Status, 0, &ru);
        run.Seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        run.PeakKiB = ru.ru_maxrss;
    }
    return run;
}

// The best of Runs runs by processor time, with the peak memory of that run.
ChildRun BestRun(int Runs, const std::string& Program, const std::vector<std::string>& Args)
{
    ChildRun best;
    best.Seconds = 1e30;
    for (int i = 0; i < Runs; ++i) {
        const ChildRun r = RunProgram(Program, Args);
        if (r.Status != 0)
            std::fprintf(stderr, "%s %s: status %d\n", Program.c_str(), Args.front().c_str(), r.Status);
        if (r.Seconds < best.Seconds)
            best = r;
    }
    return best;
}

// Processor time of OpenPak + RebuildTree of Path as the first thing a
// fresh process does, as the window or varnex-cli would: all the memory it
// takes is new to the process, where a second open in the same process
// reuses what the first gave back. This program run again as
// "bench_read --first-open PAK", which prints the time; best of Runs.
double FirstOpenAndTree(const std::string& Self, int Runs, const std::string& Path)
{
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        std::fflush(stdout);
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(Self.c_str(), Self.c_str(), "--first-open", Path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[64] = {};
        const ssize_t n = pid > 0 ? read(fds[0], text, sizeof text - 1) : -1;
        close(fds[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (n > 0)
            best = std::min(best, std::atof(text));
    }
    return best;
}

int FirstOpen(const std::string& Path)
{
    QuietServices services;
    auto t0 = CpuClock::now();
    PakArchive pak(services);
    pak.OpenPak(Path);
    pak.RebuildTree();
    std::printf("%.6f\n", Seconds(t0));
    std::fflush(stdout);
    // The process ends without taking the archive down, as varnex-cli does.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--first-open") == 0)
        return FirstOpen(argv[2]);
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    QuietServices services;
    const std::string path = folder + "/bench-many.pak";

    // Open + tree: best of 5 (3 from 400k on), per entry, against the 0.5 s
    // target at 200k and, from 400k on, the 50k figure per entry.
    double perEntry50k = 0;
    for (int count : {50000, 100000, 200000, 400000, 1000000}) {
        WriteManyEntries(path, count);
        PakArchive pak(services);
        double s = Best(count >= 400000 ? 3 : 5, [&] {
            pak.ClosePak();
            pak.OpenPak(path);
            pak.RebuildTree();
        });
        double perEntry = s / count * 1e9;
        if (count == 50000)
            perEntry50k = perEntry;
        char label[64], ours[64], base[64];
        std::snprintf(label, sizeof label, "open + tree, %dk entries", count / 1000);
        std::snprintf(ours, sizeof ours, "%.3f s (%.0f ns/entry)", s, perEntry);
        if (count == 50000)
            std::snprintf(base, sizeof base, "target < 0.5 s at 200k");
        else if (count < 400000)
            std::snprintf(base, sizeof base, "linear from 50k: %.3f s", perEntry50k * count / 1e9);
        else
            std::snprintf(base, sizeof base, "linear from 50k: %.3f s (%.2fx per entry)", perEntry50k * count / 1e9,
                          perEntry / perEntry50k);
        benchutil::Row(label, ours, base);
    }

    // The same, each the first open of a fresh process, 50k against 1M per
    // entry.
    {
        double first50k = 0;
        for (int count : {50000, 1000000}) {
            WriteManyEntries(path, count);
            const double s = FirstOpenAndTree(argv[0], 3, path);
            const double perEntry = s / count * 1e9;
            char label[64], ours[64], base[96];
            std::snprintf(label, sizeof label, "open + tree, %dk, fresh process", count / 1000);
            std::snprintf(ours, sizeof ours, "%.3f s (%.0f ns/entry)", s, perEntry);
            if (count == 50000) {
                first50k = perEntry;
                std::snprintf(base, sizeof base, "the first open of the process");
            } else {
                std::snprintf(base, sizeof base, "linear from 50k: %.3f s (%.2fx per entry)", first50k * count / 1e9,
                              perEntry / first50k);
            }
            benchutil::Row(label, ours, base);
        }
    }

    // The engine's memory for 1M entries: what the allocator holds after
    // the open (records and name index) and after the tree, per entry,
    // beside the directory's own 72 bytes a record.
    {
        const int count = 1000000;
        WriteManyEntries(path, count);
        const size_t before = HeapInUse();
        auto pak = std::make_unique<PakArchive>(services);
        pak->OpenPak(path);
        const size_t opened = HeapInUse();
        pak->RebuildTree();
        const size_t withTree = HeapInUse();
        char ours[64], base[96];
        std::snprintf(ours, sizeof ours, "%.0f B/entry (%.0f beyond 72)", double(opened - before) / count,
                      double(opened - before) / count - 72);
        std::snprintf(base, sizeof base, "with the tree: %.0f B/entry; target <= 120 beyond 72",
                      double(withTree - before) / count);
        benchutil::Row("engine memory, open, 1M entries", ours, base);
        // A program that ends here does not give it back item by item; the
        // benchmark does, for scale.
        auto t0 = CpuClock::now();
        pak.reset();
        std::snprintf(ours, sizeof ours, "%.3f s", Seconds(t0));
        benchutil::Row("engine teardown, 1M entries", ours, "varnex-cli skips it");
    }

    // varnex-cli ls of one folder against list of the whole pak, each a
    // program of its own (exit included), best of 3, at 1M entries. Needs
    // the varnex-cli built beside this program.
    const std::string cli = (std::filesystem::path(argv[0]).parent_path() / "varnex-cli").string();
    if (std::filesystem::exists(cli)) {
        for (int count : {50000, 1000000}) {
            WriteManyEntries(path, count);
            const ChildRun ls = BestRun(3, cli, {"ls", path, "d1/s2/"});
            const ChildRun list = BestRun(3, cli, {"list", path});
            char label[64], ours[64], base[96];
            std::snprintf(label, sizeof label, "varnex-cli ls FOLDER, %dk entries", count / 1000);
            std::snprintf(ours, sizeof ours, "%.3f s (%.2fx), %ld MiB", ls.Seconds, ls.Seconds / list.Seconds,
                          ls.PeakKiB / 1024);
            std::snprintf(base, sizeof base, "list: %.3f s, %ld MiB; target within 3x at 1M", list.Seconds,
                          list.PeakKiB / 1024);
            benchutil::Row(label, ours, base);
        }
    } else {
        std::printf("(no %s: the ls rows are left out)\n", cli.c_str());
    }

    // The same 200k entries as 64-byte records, timed right after: the
    // layouts are read by one decoder each and must cost about the same.
    {
        double s72 = 0, s64 = 0;
        for (const RecordCodec* codec : {&CodecOf(PakFormat::Records72), &CodecOf(PakFormat::Records64)}) {
            WriteManyEntries(path, 200000, *codec);
            PakArchive pak(services);
            (codec->Bits == 72 ? s72 : s64) = Best(5, [&] {
                pak.ClosePak();
                pak.OpenPak(path);
                pak.RebuildTree();
            });
        }
        char ours[64], base[64];
        std::snprintf(ours, sizeof ours, "%.3f s (%.2fx)", s64, s64 / s72);
        std::snprintf(base, sizeof base, "72-byte records: %.3f s (target within 1.1x)", s72);
        benchutil::Row("open + tree, 200k, 64-byte records", ours, base);
    }

    // Lookups: the same number of hits at 50k and at 200k entries.
    double ns50k = 0;
    for (int count : {50000, 200000}) {
        WriteManyEntries(path, count);
        PakArchive pak(services);
        pak.OpenPak(path);
        std::vector<std::string> names;
        std::mt19937 rng(2);
        for (int i = 0; i < 1000000; ++i)
            names.push_back(benchutil::EntryName(int(rng() % unsigned(count))));
        size_t found = 0;
        double s = Best(3, [&] {
            for (const auto& n : names)
                found += pak.FindEntry(n) != nullptr;
        });
        if (found != 3 * names.size())
            std::fprintf(stderr, "lookup missed names\n");
        double ns = s / double(names.size()) * 1e9;
        // A scan of the records from the first, comparing each name: the
        // lookup without an index, for scale.
        const size_t scans = 200;
        size_t scanned = 0;
        double scan = Best(1, [&] {
            for (size_t k = 0; k < scans; ++k)
                for (const PakEntry& e : pak.PakDir())
                    if (EntryNameView(e) == names[k]) {
                        ++scanned;
                        break;
                    }
        });
        if (scanned != scans)
            std::fprintf(stderr, "scan missed names\n");
        // A plain hash set of the same names, for what the memory of this
        // machine does to any hashed lookup as the table grows.
        std::unordered_set<std::string> plain;
        for (const PakEntry& e : pak.PakDir())
            plain.insert(EntryName(e));
        size_t hits = 0;
        double set = Best(3, [&] {
            for (const auto& n : names)
                hits += plain.count(n);
        });
        if (hits != 3 * names.size())
            std::fprintf(stderr, "hash set missed names\n");
        char label[64], ours[64], base[128];
        std::snprintf(label, sizeof label, "name lookup, %dk entries", count / 1000);
        std::snprintf(ours, sizeof ours, "%.0f ns/lookup", ns);
        if (count == 50000)
            ns50k = ns;
        else
            std::snprintf(ours, sizeof ours, "%.0f ns/lookup (%.1fx 50k)", ns, ns / ns50k);
        std::snprintf(base, sizeof base, "linear scan %.0f ns; std::unordered_set %.0f ns",
                      scan / double(scans) * 1e9, set / double(names.size()) * 1e9);
        benchutil::Row(label, ours, base);
    }
    std::filesystem::remove(path);

    // Unpacking: whole-buffer and streaming, against memcpy of the same output.
    size_t made = 0;
    const std::vector<uint8_t> stream = MakeStream(size_t(256) << 20, made);
    std::vector<uint8_t> out(made), copy(made);
    UnpackResult r = UnpackResult::Ok;
    double whole = Best(3, [&] { r = Unpack(stream.data(), stream.size(), out.data(), out.size()); });
    if (r != UnpackResult::Ok)
        std::fprintf(stderr, "unpack: %s\n", UnpackResultText(r));
    double mem = Best(3, [&] { std::memcpy(copy.data(), out.data(), made); });
    size_t written = 0;
    double streamed = Best(3, [&] {
        size_t at = 0;
        written = 0;
        r = UnpackStream(
            [&](uint8_t* buf, size_t n) {
                std::memcpy(buf, stream.data() + at, n);
                at += n;
            },
            int64_t(stream.size()), int64_t(made), [&](const uint8_t*, size_t n) { written += n; });
    });
    if (r != UnpackResult::Ok || written != made)
        std::fprintf(stderr, "stream unpack: %s\n", UnpackResultText(r));
    char ours[64], base[64];
    std::snprintf(base, sizeof base, "target >= 500 MB/s; memcpy %.0f MB/s", made / 1e6 / mem);
    std::snprintf(ours, sizeof ours, "%.0f MB/s", made / 1e6 / whole);
    benchutil::Row("unpack 256 MiB, whole buffer", ours, base);
    std::snprintf(ours, sizeof ours, "%.0f MB/s", made / 1e6 / streamed);
    benchutil::Row("unpack 256 MiB, streaming (extract)", ours, base);
    return 0;
}
