// Large pictures in small entries (scripts/bench): a packed 8192 x 8192 TGA,
// a 64-megapixel PCX of runs, a texture whose sixteen levels share one
// offset, and the TGA one byte short. For each, in a fresh process: the peak
// memory and wall time of `varnex-cli cat --png`, and of the window's
// preview path (the pane's decode with both thumbnail workers decoding the
// pictures of the same folder at once); for the short one, the time until
// it is refused.
//   bench_bigpictures WORKDIR VARNEX_CLI
#include "benchutil.h"
#include "pakfiles.h"
#include "quietservices.h"
#include "session/previewloader.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& B, size_t At, uint32_t V)
{
    B[At] = uint8_t(V);
    B[At + 1] = uint8_t(V >> 8);
}

void Put32(Bytes& B, size_t At, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        B[At + i] = uint8_t(V >> (8 * i));
}

// 8192 x 8192, 32-bit, run-length: each row 64 runs of 128 pixels.
Bytes PackedTga(bool Short)
{
    Bytes b(18, 0);
    b[2] = 10;
    Put16(b, 12, 8192);
    Put16(b, 14, 8192);
    b[16] = 32;
    b[17] = 0x28;
    for (uint32_t n = 0; n < 8192u * 8192 / 128; ++n)
        b.insert(b.end(), {0xFF, uint8_t(n), uint8_t(n >> 6), uint8_t(n >> 12), 255});
    if (Short)
        b.pop_back();
    return b;
}

// 8192 x 8192, 8-bit, runs of 63 (lines run on into the next).
Bytes RunsPcx()
{
    Bytes b(128, 0);
    b[0] = 0x0A;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    Put16(b, 8, 8191);
    Put16(b, 10, 8191);
    b[65] = 1;
    Put16(b, 66, 8192);
    uint64_t left = 8192ull * 8192;
    for (uint32_t n = 0; left; ++n) {
        const uint64_t run = std::min<uint64_t>(63, left);
        b.insert(b.end(), {uint8_t(0xC0 | run), uint8_t(n >> 8)});
        left -= run;
    }
    b.push_back(0x0C);
    for (int i = 0; i < 256; ++i)
        b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    return b;
}

// A texture with its own palette whose sixteen levels of 2048 x 2048 all
// lie at one offset: 64 megapixels from 4 MiB of indices.
Bytes SharedWal()
{
    Bytes b(1040, 0);
    Put32(b, 0, 2);
    for (int l = 0; l < 16; ++l) {
        Put32(b, 36 + l * 4, 2048);
        Put32(b, 100 + l * 4, 2048);
        Put32(b, 164 + l * 4, 1040);
    }
    for (uint32_t i = 0; i < 2048u * 2048; ++i)
        b.push_back(uint8_t(i / 2048));
    return b;
}

void WritePak(const std::string& Path, const std::vector<std::pair<std::string, Bytes>>& Entries)
{
    Bytes pak(12, 0), dir;
    for (const auto& [name, data] : Entries) {
        Bytes rec(72, 0);
        std::memcpy(rec.data(), name.data(), name.size());
        Put32(rec, 56, uint32_t(pak.size()));
        Put32(rec, 60, uint32_t(data.size()));
        Put32(rec, 64, uint32_t(data.size()));
        pak.insert(pak.end(), data.begin(), data.end());
        dir.insert(dir.end(), rec.begin(), rec.end());
    }
    std::memcpy(pak.data(), "PACK", 4);
    Put32(pak, 4, uint32_t(pak.size()));
    Put32(pak, 8, uint32_t(dir.size()));
    pak.insert(pak.end(), dir.begin(), dir.end());
    FILE* f = std::fopen(Path.c_str(), "wb");
    if (!f || std::fwrite(pak.data(), 1, pak.size(), f) != pak.size() || std::fclose(f) != 0) {
        std::perror(Path.c_str());
        std::exit(1);
    }
}

struct Run {
    double Seconds = 0;
    double MiB = 0;
    int Status = -1;
};

// Body in a child process of its own: its wall time and peak memory.
template <class F>
Run InChild(F Body)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(Body());
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    Run r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.MiB = use.ru_maxrss / 1024.0;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Run Cli(const std::string& Exe, const std::string& Pak, const std::string& Name, const std::string& Out)
{
    return InChild([&] {
        execl(Exe.c_str(), Exe.c_str(), "cat", "--png", "-o", Out.c_str(), Pak.c_str(), Name.c_str(), (char*)nullptr);
        return 127;
    });
}

// The pane decodes Name while two threads make the thumbnails (64 pixels)
// of every picture of the pak, as the icon view's workers do.
Run Window(const std::string& Pak, const std::string& Name, const std::vector<std::string>& All)
{
    return InChild([&] {
        benchutil::QuietServices services;
        pakfiles::PakArchive pak(services);
        if (pak.OpenPak(Pak) != 0)
            return 2;
        auto source = [&](const std::string& N) {
            const pakfiles::PakEntry* e = pak.FindEntry(N);
            auto reader = std::make_shared<pakfiles::PakFileReader>(Pak);
            return EntrySource{QByteArray::fromStdString(N), *e, reader};
        };
        const auto grey = [] { return pakpreview::GreyRamp(); };
        std::vector<std::thread> workers;
        for (int k = 0; k < 2; ++k)
            workers.emplace_back([&, k] {
                for (size_t i = size_t(k); i < All.size(); i += 2)
                    DecodePreview(source(All[i]), grey, {}, 64);
            });
        const auto shown = DecodePreview(source(Name), grey);
        for (std::thread& t : workers)
            t.join();
        return shown && shown->kind == PreviewContent::Kind::Picture ? 0 : 1;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_bigpictures WORKDIR VARNEX_CLI\n");
        return 2;
    }
    const std::string work = argv[1], cli = argv[2];
    const std::string pak = work + "/bigpictures.pak", out = work + "/bigpicture.png";
    const std::vector<std::string> pictures = {"packed.tga", "runs.pcx", "shared.wal"};
    WritePak(pak, {{"packed.tga", PackedTga(false)},
                   {"runs.pcx", RunsPcx()},
                   {"shared.wal", SharedWal()},
                   {"short.tga", PackedTga(true)}});
    char ours[96], base[160];
    for (const std::string& name : pictures) {
        const Run c = Cli(cli, pak, name, out);
        std::snprintf(ours, sizeof ours, "%.0f MiB, %.2f s%s", c.MiB, c.Seconds, c.Status ? " (FAILED)" : "");
        std::snprintf(base, sizeof base, "its RGBA: 256 MiB; target < 320 MB");
        benchutil::Row(("cat --png " + name).c_str(), ours, base);
        const Run w = Window(pak, name, pictures);
        std::snprintf(ours, sizeof ours, "%.0f MiB, %.2f s%s", w.MiB, w.Seconds, w.Status ? " (FAILED)" : "");
        std::snprintf(base, sizeof base, "target < 600 MB");
        benchutil::Row(("window: pane + thumbnails, " + name).c_str(), ours, base);
    }
    const Run c = Cli(cli, pak, "short.tga", out);
    const Run w = Window(pak, "short.tga", {});
    std::snprintf(ours, sizeof ours, "cli %.3f s %.0f MiB; window %.3f s", c.Seconds, c.MiB, w.Seconds);
    benchutil::Row("refused: the TGA one byte short", ours, "target < 1 s of work");
    return 0;
}
