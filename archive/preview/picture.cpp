// Palettes and pictures: WAL textures of both layouts, PCX and TGA.
#include "previewutil.h"

#include <algorithm>
#include <cstring>

namespace pakpreview {

using namespace detail;

std::string detail::Num(uint64_t V)
{
    return std::to_string(V);
}

std::string detail::TooManyPixelsText(uint64_t Width, uint64_t Height)
{
    return "the picture is " + Num(Width) + " x " + Num(Height) + " pixels, more than " +
           Num(kMaxPixels / (1024 * 1024)) + " megapixels can be shown";
}

std::string ExtensionOf(std::string_view Name)
{
    const size_t dot = Name.rfind('.');
    const size_t slash = Name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(Name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return ext;
}

namespace {

// A palette as RGBA words in memory order, so one copy writes a pixel.
struct RgbaTable {
    std::array<uint32_t, 256> Px;

    explicit RgbaTable(const uint8_t* Rgb)
    {
        for (size_t i = 0; i < 256; ++i) {
            const uint8_t rgba[4] = {Rgb[i * 3], Rgb[i * 3 + 1], Rgb[i * 3 + 2], 255};
            std::memcpy(&Px[i], rgba, 4);
        }
    }
};

// Count indices from In to RGBA at Out.
void Expand(const RgbaTable& T, const uint8_t* In, size_t Count, uint8_t* Out)
{
    for (size_t i = 0; i < Count; ++i)
        std::memcpy(Out + i * 4, &T.Px[In[i]], 4);
}

PictureLevel IndexedLevel(const RgbaTable& T, const uint8_t* In, uint32_t W, uint32_t H)
{
    PictureLevel l{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
    Expand(T, In, size_t(W) * H, l.Rgba.data());
    return l;
}

// ---------------------------------------------------------------------------
// WAL

// The layout without a palette: name[32], width, height, four level
// offsets, the next frame's name[32], flags, contents, value. The levels
// halve the size each step.
constexpr size_t kWalHeader = 100;
constexpr size_t kWalLevels = 4;
// The layout with its own palette: version (a 32-bit 2), name[32], the
// widths of sixteen levels, their heights, their offsets, the next frame's
// name[32], the palette (768 bytes), flags, contents, value. Each level's
// size stands in the header; the first level with a zero size or offset
// ends the list.
constexpr uint32_t kPalWalVersion = 2;
constexpr size_t kPalWalLevels = 16;
constexpr size_t kPalWalWidths = 36;
constexpr size_t kPalWalHeights = kPalWalWidths + kPalWalLevels * 4;
constexpr size_t kPalWalOffsets = kPalWalHeights + kPalWalLevels * 4;
constexpr size_t kPalWalPalette = kPalWalOffsets + kPalWalLevels * 4 + 32;
constexpr size_t kPalWalHeader = kPalWalPalette + 768 + 12;
static_assert(kPalWalHeader == 1040);

uint32_t LevelSide(uint32_t Side, size_t Level)
{
    return std::max<uint32_t>(1, Side >> Level);
}

struct WalLevel {
    uint32_t Width = 0, Height = 0, Offset = 0;
};

// Checks each level's place and size against the entry; empty Why when all
// fit. Levels are checked for their total size before any is looked at.
Decoded<std::vector<WalLevel>> CheckWalLevels(ByteView B, size_t HeaderSize, std::vector<WalLevel> Levels)
{
    using R = Decoded<std::vector<WalLevel>>;
    if (Levels.empty() || Levels[0].Width == 0 || Levels[0].Height == 0)
        return R::Fail("the texture has no pixels (" + Num(Levels.empty() ? 0 : Levels[0].Width) + " x " +
                       Num(Levels.empty() ? 0 : Levels[0].Height) + ")");
    uint64_t pixels = 0;
    for (const WalLevel& l : Levels)
        pixels += uint64_t(l.Width) * l.Height;
    if (pixels > kMaxPixels)
        return R::Large("the texture is " + Num(Levels[0].Width) + " x " + Num(Levels[0].Height) + " pixels, " +
                        Num((pixels >> 20) + ((pixels & 0xFFFFF) != 0)) + " megapixels with its mip levels, more than the " +
                        Num(kMaxPixels >> 20) + " megapixels that can be shown");
    for (size_t i = 0; i < Levels.size(); ++i) {
        const uint64_t size = uint64_t(Levels[i].Width) * Levels[i].Height;
        if (Levels[i].Offset < HeaderSize || !Within(Levels[i].Offset, size, B.size()))
            return R::Fail("mip level " + Num(i) + " (offset " + Num(Levels[i].Offset) + ", " + Num(size) +
                           " bytes) lies outside the entry of " + Num(B.size()) + " bytes");
    }
    return {std::move(Levels), {}};
}

Decoded<std::vector<WalLevel>> CheckPlainWal(ByteView B)
{
    if (B.size() < kWalHeader)
        return Decoded<std::vector<WalLevel>>::Fail("the entry is shorter than a texture header (" +
                                                    Num(kWalHeader) + " bytes)");
    const uint32_t w = Le32(B, 32), h = Le32(B, 36);
    std::vector<WalLevel> levels;
    for (size_t i = 0; i < kWalLevels; ++i)
        levels.push_back({w == 0 ? 0 : LevelSide(w, i), h == 0 ? 0 : LevelSide(h, i), Le32(B, 40 + i * 4)});
    return CheckWalLevels(B, kWalHeader, std::move(levels));
}

Decoded<std::vector<WalLevel>> CheckPalWal(ByteView B)
{
    if (B.size() < kPalWalHeader)
        return Decoded<std::vector<WalLevel>>::Fail("the entry is shorter than a texture header (" +
                                                    Num(kPalWalHeader) + " bytes)");
    std::vector<WalLevel> levels;
    for (size_t i = 0; i < kPalWalLevels; ++i) {
        WalLevel l{Le32(B, kPalWalWidths + i * 4), Le32(B, kPalWalHeights + i * 4), Le32(B, kPalWalOffsets + i * 4)};
        if (i > 0 && (l.Width == 0 || l.Height == 0 || l.Offset == 0))
            break;
        levels.push_back(l);
    }
    return CheckWalLevels(B, kPalWalHeader, std::move(levels));
}

Picture WalPicture(ByteView B, const std::vector<WalLevel>& L, const uint8_t* Rgb, bool Own)
{
    Picture p;
    p.Format = "WAL";
    p.Detail = Own ? "8-bit, " + Num(L.size()) + " mip levels, own palette" : "8-bit, 4 mip levels";
    p.ColourDepth = 8;
    p.OwnPalette = Own;
    const RgbaTable t(Rgb);
    for (const WalLevel& l : L)
        p.Levels.push_back(IndexedLevel(t, B.data() + l.Offset, l.Width, l.Height));
    return p;
}

// ---------------------------------------------------------------------------
// PCX

constexpr size_t kPcxHeader = 128;
constexpr size_t kPcxPalette = 769;  // the 0x0C marker and 768 bytes

bool HasPcxPalette(ByteView B)
{
    return B.size() >= kPcxHeader + kPcxPalette && B[B.size() - kPcxPalette] == 0x0C;
}

// ---------------------------------------------------------------------------
// TGA

constexpr size_t kTgaHeader = 18;

// One stored pixel (or colour map entry) of Bits bits as RGBA.
void TgaColour(const uint8_t* In, int Bits, uint8_t* Out)
{
    switch (Bits) {
    case 8:
        Out[0] = Out[1] = Out[2] = In[0];
        Out[3] = 255;
        break;
    case 15:
    case 16: {
        const unsigned v = In[0] | In[1] << 8;
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        Out[0] = uint8_t(r << 3 | r >> 2);
        Out[1] = uint8_t(g << 3 | g >> 2);
        Out[2] = uint8_t(b << 3 | b >> 2);
        Out[3] = 255;
        break;
    }
    case 24:
        Out[0] = In[2];
        Out[1] = In[1];
        Out[2] = In[0];
        Out[3] = 255;
        break;
    default:
        Out[0] = In[2];
        Out[1] = In[1];
        Out[2] = In[0];
        Out[3] = In[3];
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------

Palette GreyRamp()
{
    Palette p;
    for (size_t i = 0; i < 256; ++i)
        p.Rgb[i * 3] = p.Rgb[i * 3 + 1] = p.Rgb[i * 3 + 2] = uint8_t(i);
    return p;
}

Decoded<Palette> PaletteFromPcx(ByteView B)
{
    if (B.size() < kPcxHeader || B[0] != 0x0A)
        return Decoded<Palette>::Fail("not a PCX picture");
    if (B[3] != 8 || B[65] != 1)
        return Decoded<Palette>::Fail("the PCX picture is not 8-bit with a palette");
    if (!HasPcxPalette(B))
        return Decoded<Palette>::Fail("the PCX picture has no palette at its end");
    Palette p;
    std::memcpy(p.Rgb.data(), B.data() + B.size() - 768, 768);
    return {p, {}};
}

Decoded<Palette> PaletteFromPal(ByteView B)
{
    if (B.size() != 768)
        return Decoded<Palette>::Fail("a palette has 768 bytes, this entry " + Num(B.size()));
    Palette p;
    std::memcpy(p.Rgb.data(), B.data(), 768);
    return {p, {}};
}

Decoded<Palette> DecodePalette(std::string_view Name, ByteView Bytes)
{
    const std::string ext = ExtensionOf(Name);
    Decoded<Palette> d = ext == "pcx"   ? PaletteFromPcx(Bytes)
                         : ext == "pal" ? PaletteFromPal(Bytes)
                                        : Decoded<Palette>::Fail("only a .pcx or .pal entry holds a palette");
    if (d)
        d.Value->Source = std::string(Name);
    return d;
}

Palette DefaultPalette(const std::optional<ByteView>& ColormapPcx)
{
    if (ColormapPcx)
        if (Decoded<Palette> d = DecodePalette(kColormapName, *ColormapPcx))
            return *d.Value;
    return GreyRamp();
}

Decoded<Picture> DecodeWal(ByteView B, const Palette& Pal)
{
    // A texture that starts with the version of the layout with a palette is
    // read as that one first: the other layout starts with a name, and no
    // name starts with byte 2.
    Decoded<std::vector<WalLevel>> own;
    if (B.size() >= 4 && Le32(B, 0) == kPalWalVersion) {
        own = CheckPalWal(B);
        if (own)
            return {WalPicture(B, *own.Value, B.data() + kPalWalPalette, true), {}};
        if (own.TooLarge)
            return {std::nullopt, own.Why, true};
    }
    Decoded<std::vector<WalLevel>> plain = CheckPlainWal(B);
    if (plain)
        return {WalPicture(B, *plain.Value, Pal.Rgb.data(), false), {}};
    const auto& why = !own.Why.empty() ? own : plain;
    // A texture too large is a WAL texture all the same.
    if (why.TooLarge)
        return {std::nullopt, why.Why, true};
    return {std::nullopt, "not a WAL texture: " + why.Why, false};
}

Decoded<Picture> DecodePcx(ByteView B)
{
    using R = Decoded<Picture>;
    if (B.size() < kPcxHeader || B[0] != 0x0A)
        return R::Fail("not a PCX picture");
    const uint8_t encoding = B[2], bits = B[3], planes = B[65];
    if (encoding > 1)
        return R::Fail("the PCX picture has an unknown coding (" + Num(encoding) + ")");
    if (bits != 8 || (planes != 1 && planes != 3))
        return R::Fail("the PCX picture has " + Num(planes) + (planes == 1 ? " colour plane" : " colour planes") +
                       " of " + Num(bits) + (bits == 1 ? " bit" : " bits") +
                       " a pixel; only 8-bit pictures with a palette and 24-bit ones in three planes are shown");
    const uint16_t xmin = Le16(B, 4), ymin = Le16(B, 6), xmax = Le16(B, 8), ymax = Le16(B, 10);
    const uint32_t bpl = Le16(B, 66);
    if (xmax < xmin || ymax < ymin)
        return R::Fail("the PCX picture's window is empty");
    const uint32_t w = uint32_t(xmax - xmin) + 1, h = uint32_t(ymax - ymin) + 1;
    if (uint64_t(w) * h > kMaxPixels)
        return R::Large(TooManyPixelsText(w, h));
    if (bpl < w)
        return R::Fail("the PCX picture's lines (" + Num(bpl) + " bytes) are shorter than its width (" + Num(w) + ")");
    size_t end = B.size();
    if (planes == 1) {
        if (!HasPcxPalette(B))
            return R::Fail("the PCX picture's palette is missing from its end");
        end -= kPcxPalette;
    }
    const ByteView data = B.subspan(kPcxHeader, end - kPcxHeader);
    const uint64_t need = uint64_t(h) * planes * bpl;
    // A run of two bytes gives at most 63: more than that cannot be there.
    if (need > (encoding ? uint64_t(data.size()) * 32 : data.size()))
        return R::Fail("the PCX picture's data end before its " + Num(h) + " lines");
    std::vector<uint8_t> lines(need);
    size_t at = 0, out = 0;
    if (encoding == 0) {
        std::memcpy(lines.data(), data.data(), need);
        out = need;
    }
    while (out < need && at < data.size()) {
        const uint8_t c = data[at++];
        if (c >= 0xC0) {
            if (at == data.size())
                break;
            const size_t n = std::min<size_t>(c & 0x3F, need - out);
            std::memset(lines.data() + out, data[at++], n);
            out += n;
        } else {
            lines[out++] = c;
        }
    }
    if (out < need)
        return R::Fail("the PCX picture's data end before its " + Num(h) + " lines");

    Picture p;
    p.Format = "PCX";
    p.ColourDepth = planes * 8;
    PictureLevel l{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    if (planes == 1) {
        p.Detail = std::string(encoding ? "run-length" : "uncompressed") + ", 8-bit with palette";
        p.OwnPalette = true;
        const RgbaTable t(B.data() + B.size() - 768);
        for (uint32_t y = 0; y < h; ++y)
            Expand(t, lines.data() + size_t(y) * bpl, w, l.Rgba.data() + size_t(y) * w * 4);
    } else {
        p.Detail = std::string(encoding ? "run-length" : "uncompressed") + ", 24-bit in three planes";
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* line = lines.data() + size_t(y) * 3 * bpl;
            uint8_t* px = l.Rgba.data() + size_t(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x, px += 4) {
                px[0] = line[x];
                px[1] = line[bpl + x];
                px[2] = line[2 * bpl + x];
                px[3] = 255;
            }
        }
    }
    p.Levels.push_back(std::move(l));
    return {std::move(p), {}};
}

Decoded<Picture> DecodeTga(ByteView B)
{
    using R = Decoded<Picture>;
    if (B.size() < kTgaHeader)
        return R::Fail("the entry is shorter than a TGA header (18 bytes)");
    const uint8_t idLen = B[0], mapType = B[1], type = B[2];
    const uint16_t mapFirst = Le16(B, 3), mapLen = Le16(B, 5);
    const uint8_t mapBits = B[7];
    const uint32_t w = Le16(B, 12), h = Le16(B, 14);
    const uint8_t bits = B[16], desc = B[17];
    const bool rle = type >= 9;
    const int base = type & 7;
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return R::Fail("the TGA picture is of type " + Num(type) + "; types 1, 2, 3, 9, 10 and 11 are shown");
    if (mapType > 1)
        return R::Fail("the TGA picture's colour map type " + Num(mapType) + " is unknown");
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
        return R::Fail("the TGA picture's colour map has " + Num(mapBits) + "-bit entries");
    const bool depthOk = base == 1 ? bits == 8 && mapType == 1
                         : base == 2 ? bits == 15 || bits == 16 || bits == 24 || bits == 32
                                     : bits == 8;
    if (!depthOk)
        return R::Fail(base == 1 && mapType != 1 ? std::string("the colour-mapped TGA picture has no colour map")
                                                 : "the TGA picture has " + Num(bits) + "-bit pixels, not shown for its type");
    if (w == 0 || h == 0)
        return R::Fail("the picture has no pixels (" + Num(w) + " x " + Num(h) + ")");
    if (uint64_t(w) * h > kMaxPixels)
        return R::Large(TooManyPixelsText(w, h));
    const size_t mapEntry = (mapBits + 7) / 8;
    const uint64_t mapBytes = mapType == 1 ? uint64_t(mapLen) * mapEntry : 0;
    if (!Within(kTgaHeader + idLen, mapBytes, B.size()))
        return R::Fail("the TGA picture's colour map runs past the end of the entry");
    const size_t dataAt = kTgaHeader + idLen + size_t(mapBytes);
    const ByteView data = B.subspan(dataAt);
    const size_t pxBytes = (bits + 7) / 8;
    const uint64_t count = uint64_t(w) * h;
    // A run-length packet of 1 + pxBytes bytes gives at most 128 pixels.
    if (rle ? count > uint64_t(data.size()) * 128 : count * pxBytes > data.size())
        return R::Fail("the TGA picture's data end before its " + Num(count) + " pixels");

    // The palette of a colour-mapped picture as RGBA.
    std::vector<uint8_t> map;
    if (base == 1) {
        map.resize(size_t(mapLen) * 4);
        for (size_t i = 0; i < mapLen; ++i)
            TgaColour(B.data() + kTgaHeader + idLen + i * mapEntry, mapBits, map.data() + i * 4);
    }
    // Pixels in stored order first; the origin is applied after.
    std::vector<uint8_t> px(size_t(count) * 4);
    bool badIndex = false;
    auto put = [&](const uint8_t* In, uint8_t* Out) {
        if (base != 1) {
            TgaColour(In, bits, Out);
        } else if (In[0] < mapFirst || size_t(In[0] - mapFirst) >= mapLen) {
            badIndex = true;
        } else {
            std::memcpy(Out, map.data() + size_t(In[0] - mapFirst) * 4, 4);
        }
    };
    size_t at = 0;
    uint64_t done = 0;
    if (!rle) {
        for (; done < count; ++done, at += pxBytes)
            put(data.data() + at, px.data() + done * 4);
    } else {
        while (done < count) {
            if (at == data.size())
                return R::Fail("the TGA picture's data end before its " + Num(count) + " pixels");
            const uint8_t head = data[at++];
            const uint64_t n = std::min<uint64_t>((head & 0x7F) + 1, count - done);
            if (head & 0x80) {
                if (data.size() - at < pxBytes)
                    return R::Fail("the TGA picture's data end before its " + Num(count) + " pixels");
                put(data.data() + at, px.data() + done * 4);
                for (uint64_t i = 1; i < n; ++i)
                    std::memcpy(px.data() + (done + i) * 4, px.data() + done * 4, 4);
                at += pxBytes;
            } else {
                if ((data.size() - at) / pxBytes < n)
                    return R::Fail("the TGA picture's data end before its " + Num(count) + " pixels");
                for (uint64_t i = 0; i < n; ++i, at += pxBytes)
                    put(data.data() + at, px.data() + (done + i) * 4);
            }
            done += n;
        }
    }
    if (badIndex)
        return R::Fail("a pixel of the TGA picture has a colour index outside its colour map");

    Picture p;
    p.Format = "TGA";
    p.ColourDepth = bits;
    p.HasAlpha = base == 1 ? mapBits == 32 : bits == 32;
    p.OwnPalette = base == 1;
    p.Detail = std::string(rle ? "run-length" : "uncompressed") +
               (base == 1 ? ", 8-bit colour-mapped" : base == 3 ? ", grey" : ", " + Num(bits) + "-bit");
    const bool top = desc & 0x20, right = desc & 0x10;
    PictureLevel l{w, h, std::vector<uint8_t>(px.size())};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = px.data() + size_t(top ? y : h - 1 - y) * w * 4;
        uint8_t* dst = l.Rgba.data() + size_t(y) * w * 4;
        if (!right) {
            std::memcpy(dst, src, size_t(w) * 4);
        } else {
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(dst + size_t(x) * 4, src + size_t(w - 1 - x) * 4, 4);
        }
    }
    p.Levels.push_back(std::move(l));
    return {std::move(p), {}};
}

bool IsPictureName(std::string_view Name)
{
    const std::string ext = ExtensionOf(Name);
    return ext == "wal" || ext == "pcx" || ext == "tga";
}

Decoded<Picture> DecodePicture(std::string_view Name, ByteView Bytes, const Palette& Pal)
{
    const std::string ext = ExtensionOf(Name);
    if (ext == "wal")
        return DecodeWal(Bytes, Pal);
    if (ext == "pcx")
        return DecodePcx(Bytes);
    if (ext == "tga")
        return DecodeTga(Bytes);
    return Decoded<Picture>::Fail("not a picture Varnex can show (.wal, .pcx or .tga)");
}

} // namespace pakpreview
