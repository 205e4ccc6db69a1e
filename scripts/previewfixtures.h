// Small pictures, sounds and maps written field by field, for the decoder
// tests, the fuzz seeds and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace previewfixtures {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& B, uint16_t V)
{
    B.push_back(uint8_t(V));
    B.push_back(uint8_t(V >> 8));
}

inline void Put32(Bytes& B, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        B.push_back(uint8_t(V >> (8 * i)));
}

inline void Set32(Bytes& B, size_t At, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        B[At + i] = uint8_t(V >> (8 * i));
}

inline void PutText(Bytes& B, std::string_view S, size_t Field)
{
    for (size_t i = 0; i < Field; ++i)
        B.push_back(i < S.size() ? uint8_t(S[i]) : 0);
}

// The colour index a test picture has at (X, Y) of mip level L.
inline uint8_t IndexAt(uint32_t X, uint32_t Y, uint32_t W, size_t L)
{
    return uint8_t(X + Y * W + L * 64);
}

// A palette unlike the grey ramp: index i is (i, 255 - i, i / 2).
inline Bytes TestPalette()
{
    Bytes p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(uint8_t(i));
        p.push_back(uint8_t(255 - i));
        p.push_back(uint8_t(i / 2));
    }
    return p;
}

inline uint32_t Side(uint32_t S, size_t L)
{
    return std::max<uint32_t>(1, S >> L);
}

inline void PutLevel(Bytes& B, uint32_t W, uint32_t H, size_t L)
{
    for (uint32_t y = 0; y < Side(H, L); ++y)
        for (uint32_t x = 0; x < Side(W, L); ++x)
            B.push_back(IndexAt(x, y, Side(W, L), L));
}

// A WAL texture with the 100-byte header and four levels, no palette.
inline Bytes Wal(uint32_t W, uint32_t H)
{
    Bytes b;
    PutText(b, "textures/test", 32);
    Put32(b, W);
    Put32(b, H);
    const size_t offsets = b.size();
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);
    PutText(b, "", 32);  // next frame
    Put32(b, 0);         // flags
    Put32(b, 0);         // contents
    Put32(b, 0);         // value
    for (size_t l = 0; l < 4; ++l) {
        Set32(b, offsets + l * 4, uint32_t(b.size()));
        PutLevel(b, W, H, l);
    }
    return b;
}

// A WAL texture of the layout with its own palette (TestPalette): version
// 2, levels halving down to 1 x 1, each with its size in the header, the
// unused sizes and offsets 0.
inline Bytes PalWal(uint32_t W, uint32_t H)
{
    Bytes b;
    Put32(b, 2);
    PutText(b, "textures/test", 32);
    const size_t widths = b.size();
    for (int i = 0; i < 16 * 3; ++i)
        Put32(b, 0);  // widths, heights, offsets
    PutText(b, "", 32);
    const Bytes pal = TestPalette();
    b.insert(b.end(), pal.begin(), pal.end());
    Put32(b, 0);  // flags
    Put32(b, 0);  // contents
    Put32(b, 0);  // value
    for (size_t l = 0; l < 16; ++l) {
        Set32(b, widths + l * 4, Side(W, l));
        Set32(b, widths + 64 + l * 4, Side(H, l));
        Set32(b, widths + 128 + l * 4, uint32_t(b.size()));
        PutLevel(b, W, H, l);
        if (Side(W, l) == 1 && Side(H, l) == 1)
            break;
    }
    return b;
}

inline void PcxRun(Bytes& B, const uint8_t* Line, size_t N)
{
    for (size_t i = 0; i < N;) {
        size_t n = 1;
        while (i + n < N && n < 63 && Line[i + n] == Line[i])
            ++n;
        if (n > 1 || Line[i] >= 0xC0)
            B.push_back(uint8_t(0xC0 | n));
        B.push_back(Line[i]);
        i += n;
    }
}

// A run-length coded PCX: Planes 1 (IndexAt pixels, TestPalette at the end)
// or 3 (red X * 16, green Y * 16, blue X + Y). Lines of W rounded up to even.
inline Bytes Pcx(uint32_t W, uint32_t H, int Planes)
{
    const uint32_t bpl = (W + 1) & ~1u;
    Bytes b{0x0A, 5, 1, 8};
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, uint16_t(W - 1));
    Put16(b, uint16_t(H - 1));
    Put16(b, 72);
    Put16(b, 72);
    b.resize(65, 0);
    b.push_back(uint8_t(Planes));
    Put16(b, uint16_t(bpl));
    Put16(b, 1);
    b.resize(128, 0);
    Bytes line(bpl);
    for (uint32_t y = 0; y < H; ++y)
        for (int p = 0; p < Planes; ++p) {
            for (uint32_t x = 0; x < W; ++x)
                line[x] = Planes == 1 ? IndexAt(x, y, W, 0) : p == 0 ? uint8_t(x * 16) : p == 1 ? uint8_t(y * 16) : uint8_t(x + y);
            PcxRun(b, line.data(), bpl);
        }
    if (Planes == 1) {
        b.push_back(0x0C);
        const Bytes pal = TestPalette();
        b.insert(b.end(), pal.begin(), pal.end());
    }
    return b;
}

// The RGBA a TGA test pixel has at (X, Y), counted from the top left.
inline void TgaPixel(uint32_t X, uint32_t Y, uint8_t* Rgba)
{
    Rgba[0] = uint8_t(X * 30);
    Rgba[1] = uint8_t(Y * 60);
    Rgba[2] = uint8_t(200 - X);
    Rgba[3] = uint8_t(100 + X + Y);
}

// A TGA of Type (1, 2, 3, 9, 10, 11) and Bits per pixel, its rows from the
// top when Top. Type 1/9: 8-bit indices X + Y * W into a 24-bit colour map
// of TestPalette; 3/11: grey X * 16 + Y; 2/10: TgaPixel in 15, 16, 24 or
// 32 bits (15/16 keep 5 bits of each of red, green, blue).
inline Bytes Tga(int Type, uint32_t W, uint32_t H, int Bits, bool Top)
{
    const bool mapped = (Type & 7) == 1;
    Bytes b{0, uint8_t(mapped ? 1 : 0), uint8_t(Type)};
    Put16(b, 0);
    Put16(b, mapped ? 256 : 0);
    b.push_back(mapped ? 24 : 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, uint16_t(W));
    Put16(b, uint16_t(H));
    b.push_back(uint8_t(Bits));
    b.push_back(uint8_t((Bits == 32 ? 8 : 0) | (Top ? 0x20 : 0)));
    if (mapped) {
        const Bytes pal = TestPalette();
        for (size_t i = 0; i < 256; ++i) {
            b.push_back(pal[i * 3 + 2]);
            b.push_back(pal[i * 3 + 1]);
            b.push_back(pal[i * 3]);
        }
    }
    std::vector<Bytes> pixels;
    for (uint32_t row = 0; row < H; ++row) {
        const uint32_t y = Top ? row : H - 1 - row;
        for (uint32_t x = 0; x < W; ++x) {
            Bytes px;
            uint8_t c[4];
            TgaPixel(x, y, c);
            if (mapped) {
                px.push_back(uint8_t(x + y * W));
            } else if ((Type & 7) == 3) {
                px.push_back(uint8_t(x * 16 + y));
            } else if (Bits == 15 || Bits == 16) {
                Put16(px, uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3));
            } else {
                px.insert(px.end(), {c[2], c[1], c[0]});
                if (Bits == 32)
                    px.push_back(c[3]);
            }
            pixels.push_back(px);
        }
    }
    if (Type < 9) {
        for (const Bytes& px : pixels)
            b.insert(b.end(), px.begin(), px.end());
        return b;
    }
    // Run-length: equal neighbours as runs, the rest as raw packets of up
    // to 128, running across rows.
    for (size_t i = 0; i < pixels.size();) {
        size_t n = 1;
        while (i + n < pixels.size() && n < 128 && pixels[i + n] == pixels[i])
            ++n;
        if (n > 1) {
            b.push_back(uint8_t(0x80 | (n - 1)));
            b.insert(b.end(), pixels[i].begin(), pixels[i].end());
        } else {
            while (i + n < pixels.size() && n < 128 && pixels[i + n] != pixels[i + n - 1])
                ++n;
            b.push_back(uint8_t(n - 1));
            for (size_t k = 0; k < n; ++k)
                b.insert(b.end(), pixels[i + k].begin(), pixels[i + k].end());
        }
        i += n;
    }
    return b;
}

// A PCM WAV: a "LIST" chunk of odd length before the data, as writers add.
inline Bytes Wav(int Channels, int Bits, uint32_t Rate, const Bytes& Data)
{
    Bytes b{'R', 'I', 'F', 'F'};
    Put32(b, 0);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, uint16_t(Channels));
    Put32(b, Rate);
    Put32(b, Rate * Channels * Bits / 8);
    Put16(b, uint16_t(Channels * Bits / 8));
    Put16(b, uint16_t(Bits));
    b.insert(b.end(), {'L', 'I', 'S', 'T'});
    Put32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c', 0});  // and its pad byte
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, uint32_t(Data.size()));
    b.insert(b.end(), Data.begin(), Data.end());
    Set32(b, 4, uint32_t(b.size() - 8));
    return b;
}

// A map header of version 29 (15 lumps) or "IBSP" 38 (19 lumps) with the
// entities text (and its NUL) as lump 0, the other lumps empty at the end.
inline Bytes Bsp(int Version, std::string_view Entities)
{
    Bytes b;
    const size_t lumps = Version == 38 ? 19 : 15;
    if (Version == 38)
        b.insert(b.end(), {'I', 'B', 'S', 'P'});
    Put32(b, uint32_t(Version));
    const size_t table = b.size();
    b.resize(table + lumps * 8, 0);
    const uint32_t at = uint32_t(b.size());
    b.insert(b.end(), Entities.begin(), Entities.end());
    b.push_back(0);
    Set32(b, table, at);
    Set32(b, table + 4, uint32_t(Entities.size() + 1));
    for (size_t i = 1; i < lumps; ++i)
        Set32(b, table + i * 8, uint32_t(b.size()));
    return b;
}

} // namespace previewfixtures
