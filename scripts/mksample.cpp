// varnex-mksample OUT.pak: writes a small pak to try the editor on, with
// nested folders, files of every known type and some of an unknown one,
// packed and stored entries, a real sound and a readme.
#include "packstream.h"
#include "pakfiles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits little-endian.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Appends 32 bits little-endian, low half first.
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Lays out a pak of the default record layout: data blocks in the order added, then the directory.
// The 12 zero bytes made at construction hold the header until WriteTo.
class PakWriter {
public:
    PakWriter() : data_(12, 0) {}

    void Stored(const std::string& name, const Bytes& contents) { Add(name, contents, contents, false); }
    // FileLen comes from the unpacked contents and PackedLen from the packed stream.
    void Packed(const std::string& name, const Bytes& contents, packstream::Options opt = {})
    {
        Add(name, packstream::Pack(contents, opt), contents, true);
    }

    // The ident is not set here, so the header keeps PakHeader's default. The result is false when
    // opening, writing or closing fails, and fclose runs whenever the file opened.
    bool WriteTo(const char* path)
    {
        Bytes out = data_;
        pakfiles::PakHeader header;
        header.DirOffset = int32_t(out.size());
        header.DirLength = uint32_t(recs_.size() * pakfiles::kEntrySize);
        const std::vector<uint8_t> dir = pakfiles::EncodeDirectory(recs_);
        out.insert(out.end(), dir.begin(), dir.end());
        pakfiles::EncodeHeader(header, out.data());
        FILE* f = std::fopen(path, "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        return (std::fclose(f) == 0) && ok;
    }

private:
    // FilePos is taken before the data is appended. A zero-length entry therefore points at the
    // next block's position.
    void Add(const std::string& name, const Bytes& stored, const Bytes& contents, bool packed)
    {
        pakfiles::PakEntry r;
        pakfiles::SetEntryName(r, name);
        r.FilePos = int32_t(data_.size());
        r.FileLen = int32_t(contents.size());
        r.PackedLen = int32_t(stored.size());
        r.Compressed = packed ? 1 : 0;
        recs_.push_back(r);
        data_.insert(data_.end(), stored.begin(), stored.end());
    }
    Bytes data_;
    std::vector<pakfiles::PakEntry> recs_;
};

// Half a second of a 440 Hz sine tone, 16-bit mono PCM at 22050 Hz.
Bytes SineWave()
{
    // There are 11025 samples of 2 bytes, so the RIFF size is 36 + 22050 = 22086.
    const uint32_t rate = 22050, samples = rate / 2;
    Bytes w = Text("RIFF");
    Put32(w, 36 + samples * 2);
    for (char c : std::string("WAVEfmt "))
        w.push_back(uint8_t(c));
    Put32(w, 16);
    Put16(w, 1);  // PCM
    Put16(w, 1);  // mono
    Put32(w, rate);
    // The byte rate is 22050 * 2 = 44100 at 2 bytes per sample frame.
    Put32(w, rate * 2);
    Put16(w, 2);
    Put16(w, 16);
    for (char c : std::string("data"))
        w.push_back(uint8_t(c));
    Put32(w, samples * 2);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < samples; ++i) {
        // The tone ramps in over the first 1000 samples and out over the last 1000, so sample 500
        // is at half amplitude. This keeps clicks out of the start and end.
        double fade = std::min(1.0, std::min(i, samples - i) / 1000.0);
        auto s = int16_t(std::lround(12000.0 * fade * std::sin(2 * pi * 440.0 * i / rate)));
        // The cast keeps the two's-complement bits of negative samples.
        Put16(w, uint16_t(s));
    }
    return w;
}

// 16 x 16 pixels, 24-bit, uncompressed, a two-colour checkerboard.
Bytes Targa()
{
    // A TGA header of image type 2 (uncompressed true-colour) with no ID, no colour map and a zero
    // origin. Width and height follow.
    Bytes t{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(t, 16);
    Put16(t, 16);
    t.push_back(24);
    // Descriptor 0: no alpha bits and rows from the bottom.
    t.push_back(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // A square is dark when (x/4 + y/4) is odd, which gives 4 x 4 squares. TGA stores each
            // pixel as blue, green, red.
            bool dark = ((x / 4) + (y / 4)) % 2;
            t.insert(t.end(), {uint8_t(dark ? 60 : 200), uint8_t(dark ? 90 : 160), uint8_t(dark ? 30 : 80)});
        }
    return t;
}

// 16 x 16 pixels, 24-bit, a colour gradient.
Bytes Bitmap()
{
    // 48 bytes per row is a multiple of 4, so BMP rows need no padding. The file is 54 + 768 = 822
    // bytes.
    const uint32_t rowBytes = 16 * 3, pixels = rowBytes * 16;
    Bytes b = Text("BM");
    Put32(b, 54 + pixels);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, 16);
    // A positive height means the rows are stored bottom-up. Next come 1 plane, 24 bits, no
    // compression and the image size.
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, pixels);
    // 2835 pixels per metre, about 72 DPI.
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            b.insert(b.end(), {uint8_t(x * 16), uint8_t(y * 16), uint8_t(255 - x * 8)});
    return b;
}

// The sample's palette: warm browns in 0-127, a grey ramp in 128-255.
Bytes SamplePalette()
{
    // Entries 128-255 are grey at (i - 128) * 2, from 0 up to 254.
    Bytes p;
    for (int i = 0; i < 256; ++i) {
        if (i < 128)
            p.insert(p.end(), {uint8_t(std::min(255, i * 2)), uint8_t(i), uint8_t(i / 3)});
        else
            p.insert(p.end(), 3, uint8_t((i - 128) * 2));
    }
    return p;
}

// An 8-bit run-length PCX of 16 x 16 pixels showing every index, with the
// sample's palette at its end: the pak's colour map.
Bytes ColourMap()
{
    // Manufacturer 10, version 5, run-length encoding, 8 bits. The window is 0,0 to 15,15 (16 x
    // 16) at 72 DPI.
    Bytes b{10, 5, 1, 8};
    for (int v : {0, 0, 15, 15, 72, 72})
        Put16(b, uint16_t(v));
    b.insert(b.end(), 48, 0);
    // A reserved zero byte, then 1 plane.
    b.insert(b.end(), {0, 1});
    Put16(b, 16);  // bytes per line
    Put16(b, 1);
    // The header is padded to PCX's 128 bytes.
    b.resize(128, 0);
    for (int i = 0; i < 256; ++i) {
        // A byte of 0xC0 or above would be read as a run count, so each pixel is written as a run
        // of one. Doing this for every value keeps indices 192-255 right.
        b.push_back(0xC1);  // a run of one: every value may be written so
        b.push_back(uint8_t(i));
    }
    // The 0x0C marker comes before the 768-byte palette at the end.
    b.push_back(0x0C);
    const Bytes pal = SamplePalette();
    b.insert(b.end(), pal.begin(), pal.end());
    return b;
}

// A 64 x 64 texture of bricks with its four mip levels, in the layout with
// a 100-byte header and no palette of its own (colours from the colour map).
Bytes BrickTexture()
{
    constexpr uint32_t side = 64;
    Bytes b;
    // Writes S into a zero-padded field of Field bytes.
    auto text = [&](const char* S, size_t Field) {
        for (size_t i = 0; i < Field; ++i)
            b.push_back(i < std::strlen(S) ? uint8_t(S[i]) : 0);
    };
    text("pics/wall", 32);
    Put32(b, side);
    Put32(b, side);
    const size_t offsets = b.size();
    // Four mip offsets, filled in once each level's position is known.
    b.insert(b.end(), 16, 0);
    text("", 32);
    // The header ends at 32 + 8 + 16 + 32 + 12 = 100 bytes.
    b.insert(b.end(), 12, 0);  // flags, contents, value
    std::vector<uint8_t> level(side * side);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t row = y / 8, shift = row % 2 ? 8 : 0;
            // Every eighth row is mortar. The bricks of alternate rows are shifted by 8, and each
            // brick is 16 wide with its last column as mortar.
            const bool mortar = y % 8 == 7 || (x + shift) % 16 == 15;
            seed = seed * 1664525u + 1013904223u;
            // A linear congruential step adds noise. Mortar takes indices 218-221 from the top 2
            // bits. Bricks take 70 + a shade of 0-23 per brick + 0-7 from the top 3 bits.
            level[y * side + x] = mortar ? uint8_t(218 + (seed >> 30)) : uint8_t(70 + ((x + shift) / 16 * 7 + row * 5) % 24 + (seed >> 29));
        }
    // Levels of 64, 32, 16 and 8 pixels, each patched little-endian into its offset slot. That
    // makes 4096 + 1024 + 256 + 64 bytes after the 100-byte header.
    for (uint32_t l = 0, s = side; l < 4; ++l, s /= 2) {
        const uint32_t at = uint32_t(b.size());
        for (int k = 0; k < 4; ++k)
            b[offsets + l * 4 + k] = uint8_t(at >> (8 * k));
        // Each smaller level takes every step-th pixel of the full level, with step 1, 2, 4 or 8.
        const uint32_t step = side / s;
        for (uint32_t y = 0; y < s; ++y)
            for (uint32_t x = 0; x < s; ++x)
                b.push_back(level[y * step * side + x * step]);
    }
    return b;
}

// Data with the repeats, zero stretches and runs that map and texture files
// have, so the packed entries use every command.
Bytes Structured(size_t n, uint32_t seed)
{
    Bytes b;
    b.reserve(n);
    uint32_t s = seed;
    // The same linear congruential step, returning its top 8 bits.
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return s >> 24;
    };
    while (b.size() < n) {
        switch (next() % 4) {
        case 0:
            // A zero stretch of 8-47 bytes.
            b.insert(b.end(), 8 + next() % 40, 0);
            break;
        case 1:
            // A run of 3-62 copies of one byte.
            b.insert(b.end(), 3 + next() % 60, uint8_t(next()));
            break;
        case 2:
            // 4-33 bytes with no pattern.
            for (uint32_t k = 0, len = 4 + next() % 30; k < len; ++k)
                b.push_back(uint8_t(next()));
            break;
        default:
            // The copy only starts after 16 bytes. back is 2 + a value below size - 1, so it is at
            // most the size, and the source is never before the start. When back is below len, the
            // copy repeats a short pattern. Until then this case adds nothing and the loop draws
            // again.
            if (b.size() > 16) {
                size_t back = 2 + next() % std::min<size_t>(b.size() - 1, 200);
                for (uint32_t k = 0, len = 3 + next() % 50; k < len; ++k)
                    b.push_back(b[b.size() - back]);
            }
        }
    }
    // The last step can overshoot, so the data is cut to exactly n bytes.
    b.resize(n);
    return b;
}

const char kReadme[] =
    "Sample pak for Varnex\n"
    "=====================\n"
    "\n"
    "This pak was written by varnex-mksample to try the editor and varnex-cli on.\n"
    "It holds nested folders, files of every type the file list knows (.wal .tga\n"
    ".bmp .bsp .wav .pcx .txt .cvm .sp2 .cvf) and a few of other types. Some\n"
    "entries are packed; the file list shows how much they saved in the Packed\n"
    "column. sound/tone.wav is a real sound: select it and choose Play/View.\n"
    "pics/wall.wal, pics/sky.tga and pics/logo.bmp are real pictures, coloured\n"
    "by pics/colormap.pcx where they have no palette of their own: the preview\n"
    "pane shows them.\n"
    "\n"
    "None of this is game data; every byte was made up by the tool.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: varnex-mksample OUT.pak\n");
        return 2;
    }
    PakWriter w;
    w.Stored("readme.txt", Text(kReadme));
    w.Packed("maps/e1m1.bsp", Structured(40000, 1));
    w.Stored("maps/e1m2.bsp", Structured(12000, 2));
    // A 254 before every seventh command.
    w.Packed("maps/sub/secret.bsp", Structured(9000, 3), {.EndByte = true, .SkipEvery = 7});
    w.Stored("maps/sub/secret.txt", Text("The secret level lies behind the waterfall.\n"));
    w.Packed("pics/wall.wal", BrickTexture());
    w.Stored("pics/sky.tga", Targa());
    w.Stored("pics/logo.bmp", Bitmap());
    w.Packed("pics/colormap.pcx", ColourMap());
    w.Stored("sound/tone.wav", SineWave());
    // The same sound as tone.wav, packed this time.
    w.Packed("sound/ambience/wind.wav", SineWave());
    w.Packed("models/player.cvm", Structured(20000, 6));
    w.Stored("models/player.cvf", Structured(3000, 7));
    // Written without the closing 255.
    w.Packed("sprites/flare.sp2", Structured(2000, 8), {.EndByte = false});
    w.Packed("docs/history.txt", Text(std::string(kReadme) + std::string(kReadme)));
    w.Stored("scripts/autoexec.cfg", Text("bind space jump\nbind ctrl attack\n"));
    w.Stored("config.dat", Structured(500, 9));
    // A zero-length stored entry.
    w.Stored("empty.txt", {});
    // perror reports the errno of the failed open, write or close.
    if (!w.WriteTo(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
