// Writes the data the shell benchmarks work on (scripts/bench):
//   mkdata pak OUT COUNT SIZE [FOLDERS]
//                                 a pak of COUNT stored entries of SIZE bytes, in the
//                                 nested folders of EntryName, or spread over FOLDERS
//                                 top-level folders
//   mkdata tar OUT COUNT          a tar of COUNT empty files with the same names
//   mkdata tree DIR COUNT SIZE    COUNT small files (up to SIZE bytes) in 100 folders
//   mkdata names COUNT PICK       PICK entry names spread over a pak of COUNT
//   mkdata file OUT SIZE          one file of SIZE bytes
#include "benchutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Stores v as little-endian in the four bytes starting at at. No bounds are checked, so the caller
// must have sized b to hold them.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The fixed seed 3 makes every run write the same bytes, so the benchmark inputs can be
// reproduced.
std::vector<uint8_t> Noise(size_t n)
{
    std::vector<uint8_t> b(n);
    std::mt19937 rng(3);
    for (auto& c : b)
        c = uint8_t(rng());
    return b;
}

// Opens the file for binary writing. If that fails, it prints the perror message and ends with
// status 1, so callers never get null.
FILE* Create(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return f;
}

// Checks the stream's error flag before closing. A failed fwrite, which callers don't check, still
// ends the program with status 1.
void Close(FILE* f, const std::string& path)
{
    if (std::ferror(f) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Writes a 12-byte header placeholder, then each entry's data, then a directory of 72-byte
// records. Finally it seeks back and fills the header with the tag, the directory offset and its
// size.
void WritePak(const std::string& out, int count, size_t size, int folders)
{
    FILE* f = Create(out);
    std::vector<uint8_t> header(12), dir(size_t(count) * 72, 0);
    std::fwrite(header.data(), 1, 12, f);
    // Adds 4096 bytes beyond one MiB, so any start offset below 4096 still leaves a full MiB chunk
    // to copy.
    const std::vector<uint8_t> noise = Noise((1 << 20) + 4096);
    uint32_t pos = 12;
    for (int i = 0; i < count; ++i) {
        for (size_t done = 0; done < size;) {
            size_t n = std::min<size_t>(size - done, 1 << 20);
            // The start offset (i*17)%4096 changes per entry; for example, entry 300 starts at
            // 5100%4096 = 1004.
            std::fwrite(noise.data() + (size_t(i) * 17) % 4096, 1, n, f);
            done += n;
        }
        // With FOLDERS set to 8, entry 19 becomes f3/file19.wal. Otherwise the nested EntryName
        // folders are used.
        std::string name = folders > 0 ? "f" + std::to_string(i % folders) + "/file" + std::to_string(i) + ".wal"
                                       : benchutil::EntryName(i);
        std::memcpy(dir.data() + size_t(i) * 72, name.data(), name.size());
        // Record layout: name from byte 0 with zero padding, offset at 56, then the size at 60 and
        // again at 64.
        Put32(dir, size_t(i) * 72 + 56, pos);
        Put32(dir, size_t(i) * 72 + 60, uint32_t(size));
        Put32(dir, size_t(i) * 72 + 64, uint32_t(size));
        // After the loop, pos is the directory's offset, right after the last data byte.
        pos += uint32_t(size);
    }
    std::fwrite(dir.data(), 1, dir.size(), f);
    std::memcpy(header.data(), "PACK", 4);
    Put32(header, 4, pos);
    Put32(header, 8, uint32_t(dir.size()));
    // The header is written last because the directory offset is known only once all data is out.
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(header.data(), 1, 12, f);
    Close(f, out);
}

// Each entry is a lone 512-byte ustar header for a regular file of size zero, so no data blocks
// follow it.
void WriteTar(const std::string& out, int count)
{
    FILE* f = Create(out);
    for (int i = 0; i < count; ++i) {
        char h[512] = {};
        std::string name = benchutil::EntryName(i);
        std::memcpy(h, name.data(), name.size());
        std::memcpy(h + 100, "0000644", 7);
        std::memcpy(h + 108, "0001750", 7);
        std::memcpy(h + 116, "0001750", 7);
        std::memcpy(h + 124, "00000000000", 11);
        std::memcpy(h + 136, "14707276000", 11);
        // The checksum field counts as eight spaces while summing, as the tar format requires.
        std::memset(h + 148, ' ', 8);
        h[156] = '0';
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 265, "bench", 5);
        std::memcpy(h + 297, "bench", 5);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        // snprintf writes six octal digits and a NUL at 154; the space at 155 then completes the
        // field.
        std::snprintf(h + 148, 8, "%06o", sum);
        h[155] = ' ';
        std::fwrite(h, 1, 512, f);
    }
    // Two zeroed 512-byte blocks mark the end of the archive.
    char zero[1024] = {};
    std::fwrite(zero, 1, sizeof zero, f);
    Close(f, out);
}

void WriteTree(const std::string& dir, int count, size_t size)
{
    // The buffer has 4096 extra bytes, so a start offset below 4096 plus up to size bytes stays
    // inside it.
    const std::vector<uint8_t> noise = Noise(size + 4096);
    std::mt19937 rng(4);
    for (int i = 0; i < count; ++i) {
        char folder[32], file[32];
        std::snprintf(folder, sizeof folder, "/g%03d", i % 100);
        std::snprintf(file, sizeof file, "/f%05d.dat", i);
        std::string d = dir + folder;
        // The folder index is i%100, so the first 100 files create every folder the later ones
        // reuse.
        if (i < 100)
            std::filesystem::create_directories(d);
        std::string path = d + file;
        FILE* f = Create(path);
        // The length is size/2 plus 0 to size/2; for example, size 1000 gives 500 to 1000 bytes.
        std::fwrite(noise.data() + rng() % 4096, 1, size / 2 + rng() % (size / 2 + 1), f);
        Close(f, path);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "pak" && (argc == 5 || argc == 6)) {
        WritePak(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10), argc == 6 ? std::atoi(argv[5]) : 0);
    } else if (cmd == "tar" && argc == 4) {
        WriteTar(argv[2], std::atoi(argv[3]));
    } else if (cmd == "tree" && argc == 5) {
        WriteTree(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    } else if (cmd == "names" && argc == 4) {
        // Picks entries k*count/pick, spread evenly. The 64-bit product keeps the multiplication
        // from overflowing int; count 100000 with pick 4 gives 0, 25000, 50000 and 75000.
        int count = std::atoi(argv[2]), pick = std::atoi(argv[3]);
        for (int k = 0; k < pick; ++k)
            std::printf("%s\n", benchutil::EntryName(int(int64_t(k) * count / pick)).c_str());
    } else if (cmd == "file" && argc == 4) {
        const std::vector<uint8_t> noise = Noise(1 << 20);
        FILE* f = Create(argv[2]);
        // Writes the one-MiB noise block again and again, trimming the last chunk to what remains.
        for (uint64_t left = std::strtoull(argv[3], nullptr, 10); left > 0;) {
            size_t n = size_t(std::min<uint64_t>(left, noise.size()));
            std::fwrite(noise.data(), 1, n, f);
            left -= n;
        }
        Close(f, argv[2]);
    } else {
        // Any unknown command or wrong argument count ends here with status 2.
        std::fprintf(stderr, "usage: see the comment at the top of bench/mkdata.cpp\n");
        return 2;
    }
    return 0;
}
