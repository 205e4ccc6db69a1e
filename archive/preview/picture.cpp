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

// Returns the text after the last dot, lower-cased in ASCII only, or empty when there is no dot or
// the last dot lies in a directory part: "pics/Wall.PCX" gives "pcx", "dir.v1/name" gives "". A
// name ending in a dot also gives "".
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
    // One word per palette index. memcpy keeps the bytes R, G, B, A in memory order whatever the
    // machine's byte order, so copying a word writes one RGBA pixel.
    std::array<uint32_t, 256> Px;

    // Reads 768 bytes from Rgb, three per index, so the caller must supply that many. Alpha is
    // always opaque.
    explicit RgbaTable(const uint8_t* Rgb)
    {
        for (size_t i = 0; i < 256; ++i) {
            const uint8_t rgba[4] = {Rgb[i * 3], Rgb[i * 3 + 1], Rgb[i * 3 + 2], 255};
            std::memcpy(&Px[i], rgba, 4);
        }
    }
};

// ---------------------------------------------------------------------------
// WAL

// The layout without a palette: name[32], width, height, four level
// offsets, the next frame's name[32], flags, contents, value. The levels
// halve the size each step.
constexpr size_t kWalHeader = 100;
// The four offsets fill bytes 40 to 55, after the name (0–31), width (32) and height (36): 32 + 4
// + 4 + 16 + 32 + 12 = 100.
constexpr size_t kWalLevels = 4;
// The layout with its own palette: version (a 32-bit 2), name[32], the
// widths of sixteen levels, their heights, their offsets, the next frame's
// name[32], the palette (768 bytes), flags, contents, value. Each level's
// size stands in the header; the first level with a zero size or offset
// ends the list.
constexpr uint32_t kPalWalVersion = 2;
constexpr size_t kPalWalLevels = 16;
// The version word and the 32-byte name take bytes 0–35, so widths start at 36, heights at 100 and
// offsets at 164. The palette follows the 32-byte next-frame name at 260, and its 768 bytes plus
// 12 bytes of flags, contents and value end the header at 1040.
constexpr size_t kPalWalWidths = 36;
constexpr size_t kPalWalHeights = kPalWalWidths + kPalWalLevels * 4;
constexpr size_t kPalWalOffsets = kPalWalHeights + kPalWalLevels * 4;
constexpr size_t kPalWalPalette = kPalWalOffsets + kPalWalLevels * 4 + 32;
constexpr size_t kPalWalHeader = kPalWalPalette + 768 + 12;
static_assert(kPalWalHeader == 1040);

// Side of a halved level, never below one: side 100 at level 3 gives 12, and side 5 at level 3
// gives 0, which becomes 1.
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
    // Checks come in three steps: an empty list or a zero-sized first level fails plainly. The
    // summed pixels of every level are then weighed against kMaxPixels and reported as too large.
    // Only after that is each level's place checked, so an oversized texture is called too large
    // even if its offsets are also bad.
    if (Levels.empty() || Levels[0].Width == 0 || Levels[0].Height == 0)
        return R::Fail("the texture has no pixels (" + Num(Levels.empty() ? 0 : Levels[0].Width) + " x " +
                       Num(Levels.empty() ? 0 : Levels[0].Height) + ")");
    uint64_t pixels = 0;
    for (const WalLevel& l : Levels)
        pixels += uint64_t(l.Width) * l.Height;
    // Megapixels are rounded up: 1,500,000 pixels is 1 whole megapixel plus a remainder, so 2 are
    // reported.
    if (pixels > kMaxPixels)
        return R::Large("the texture is " + Num(Levels[0].Width) + " x " + Num(Levels[0].Height) + " pixels, " +
                        Num((pixels >> 20) + ((pixels & 0xFFFFF) != 0)) + " megapixels with its mip levels, more than the " +
                        Num(kMaxPixels >> 20) + " megapixels that can be shown");
    for (size_t i = 0; i < Levels.size(); ++i) {
        const uint64_t size = uint64_t(Levels[i].Width) * Levels[i].Height;
        // A level must start at or after the header and its Width × Height bytes must end within
        // the entry. The product is taken in 64 bits, so it cannot wrap.
        if (Levels[i].Offset < HeaderSize || !Within(Levels[i].Offset, size, B.size()))
            return R::Fail("mip level " + Num(i) + " (offset " + Num(Levels[i].Offset) + ", " + Num(size) +
                           " bytes) lies outside the entry of " + Num(B.size()) + " bytes");
    }
    return {std::move(Levels), {}};
}

// Width and height sit at bytes 32 and 36, and the four offsets at 40 to 52. A 64 × 32 texture
// gives levels 64×32, 32×16, 16×8 and 8×4.
Decoded<std::vector<WalLevel>> CheckPlainWal(ByteView B)
{
    if (B.size() < kWalHeader)
        return Decoded<std::vector<WalLevel>>::Fail("the entry is shorter than a texture header (" +
                                                    Num(kWalHeader) + " bytes)");
    const uint32_t w = Le32(B, 32), h = Le32(B, 36);
    std::vector<WalLevel> levels;
    // A zero side is kept as zero rather than clamped to 1 by LevelSide, so CheckWalLevels refuses
    // the texture as having no pixels.
    for (size_t i = 0; i < kWalLevels; ++i)
        levels.push_back({w == 0 ? 0 : LevelSide(w, i), h == 0 ? 0 : LevelSide(h, i), Le32(B, 40 + i * 4)});
    return CheckWalLevels(B, kWalHeader, std::move(levels));
}

// Every level's size is read from the header rather than halved.
Decoded<std::vector<WalLevel>> CheckPalWal(ByteView B)
{
    if (B.size() < kPalWalHeader)
        return Decoded<std::vector<WalLevel>>::Fail("the entry is shorter than a texture header (" +
                                                    Num(kPalWalHeader) + " bytes)");
    std::vector<WalLevel> levels;
    for (size_t i = 0; i < kPalWalLevels; ++i) {
        WalLevel l{Le32(B, kPalWalWidths + i * 4), Le32(B, kPalWalHeights + i * 4), Le32(B, kPalWalOffsets + i * 4)};
        // Level 0 is kept even when it has zeros, so CheckWalLevels reports no pixels instead of
        // getting an empty list. Later levels stop at the first zero.
        if (i > 0 && (l.Width == 0 || l.Height == 0 || l.Offset == 0))
            break;
        levels.push_back(l);
    }
    return CheckWalLevels(B, kPalWalHeader, std::move(levels));
}

// ---------------------------------------------------------------------------
// PCX

constexpr size_t kPcxHeader = 128;
constexpr size_t kPcxPalette = 769;  // the 0x0C marker and 768 bytes

bool HasPcxPalette(ByteView B)
{
    // Needs room for the 128-byte header and the 769-byte trailer, and the 0x0C marker exactly 769
    // bytes before the end.
    return B.size() >= kPcxHeader + kPcxPalette && B[B.size() - kPcxPalette] == 0x0C;
}

// ---------------------------------------------------------------------------
// TGA

constexpr size_t kTgaHeader = 18;

// One stored pixel (or colour map entry) of Bits bits as RGBA.
void TgaColour(const uint8_t* In, int Bits, uint8_t* Out)
{
    // Writes four bytes R, G, B, A to Out. It reads 1, 2, 3 or 4 bytes of In for 8, 15/16, 24 and
    // any other depth; any other depth is read as 32-bit BGRA.
    switch (Bits) {
    case 8:
        Out[0] = Out[1] = Out[2] = In[0];
        Out[3] = 255;
        break;
    case 15:
    case 16: {
        // Five bits each of red, green and blue from a little-endian word; the top bit is ignored.
        // Each is widened by repeating its top bits: 31 becomes 248 | 7 = 255, and 16 becomes 128
        // | 4 = 132.
        const unsigned v = In[0] | In[1] << 8;
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        Out[0] = uint8_t(r << 3 | r >> 2);
        Out[1] = uint8_t(g << 3 | g >> 2);
        Out[2] = uint8_t(b << 3 | b >> 2);
        Out[3] = 255;
        break;
    }
    // Stored order is blue, green, red.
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
    // Entry i is grey (i, i, i), used when no palette is available.
    Palette p;
    for (size_t i = 0; i < 256; ++i)
        p.Rgb[i * 3] = p.Rgb[i * 3 + 1] = p.Rgb[i * 3 + 2] = uint8_t(i);
    return p;
}

Decoded<Palette> PaletteFromPcx(ByteView B)
{
    if (B.size() < kPcxHeader || B[0] != 0x0A)
        return Decoded<Palette>::Fail("not a PCX picture");
    // Byte 3 is bits per pixel and byte 65 the number of planes; only one plane of 8 bits carries
    // an index palette.
    if (B[3] != 8 || B[65] != 1)
        return Decoded<Palette>::Fail("the PCX picture is not 8-bit with a palette");
    if (!HasPcxPalette(B))
        return Decoded<Palette>::Fail("the PCX picture has no palette at its end");
    Palette p;
    // The palette is the last 768 bytes, just after the 0x0C marker.
    std::memcpy(p.Rgb.data(), B.data() + B.size() - 768, 768);
    return {p, {}};
}

Decoded<Palette> PaletteFromPal(ByteView B)
{
    // Only an entry of exactly 768 bytes is accepted: three bytes for each of 256 colours.
    if (B.size() != 768)
        return Decoded<Palette>::Fail("a palette has 768 bytes, this entry " + Num(B.size()));
    Palette p;
    std::memcpy(p.Rgb.data(), B.data(), 768);
    return {p, {}};
}

Decoded<Palette> DecodePalette(std::string_view Name, ByteView Bytes)
{
    const std::string ext = ExtensionOf(Name);
    // The extension alone picks the reader, so a PCX named .pal is read as a raw palette and fails
    // unless it is 768 bytes.
    Decoded<Palette> d = ext == "pcx"   ? PaletteFromPcx(Bytes)
                         : ext == "pal" ? PaletteFromPal(Bytes)
                                        : Decoded<Palette>::Fail("only a .pcx or .pal entry holds a palette");
    // The entry name is recorded only on success.
    if (d)
        d.Value->Source = std::string(Name);
    return d;
}

Palette DefaultPalette(const std::optional<ByteView>& ColormapPcx)
{
    // kColormapName goes through DecodePalette, so its extension picks the reader. A missing or
    // unreadable colour map falls back to the grey ramp rather than failing.
    if (ColormapPcx)
        if (Decoded<Palette> d = DecodePalette(kColormapName, *ColormapPcx))
            return *d.Value;
    return GreyRamp();
}

namespace {

// Every level of an opened picture, each as one RGBA block.
Decoded<Picture> WholePicture(Decoded<PictureRows> Rows)
{
    // A failure passes through with its reason and its too-large flag unchanged.
    if (!Rows)
        return {std::nullopt, std::move(Rows.Why), Rows.TooLarge};
    Picture p = Rows.Value->Info();
    for (size_t i = 0; i < p.Levels.size(); ++i) {
        PictureLevel& l = p.Levels[i];
        // Each level gets a tightly packed block of Width × Height × 4 bytes, so the stride given
        // to Fill is Width × 4.
        l.Rgba.resize(size_t(l.Width) * l.Height * 4);
        Rows.Value->Fill(i, l.Rgba.data(), size_t(l.Width) * 4);
    }
    return {std::move(p), {}};
}

// Reads four RGBA bytes as one word in memory order, matching the RgbaTable entries.
uint32_t Word(const uint8_t* Rgba)
{
    uint32_t w;
    std::memcpy(&w, Rgba, 4);
    return w;
}

} // namespace

Decoded<PictureRows> PictureRows::OpenWal(ByteView B, const Palette& Pal)
{
    // A texture that starts with the version of the layout with a palette is
    // read as that one first: the other layout starts with a name, and no
    // name starts with byte 2.
    Decoded<std::vector<WalLevel>> own;
    const Decoded<std::vector<WalLevel>>* found = nullptr;
    // A palette-layout texture that is too large is reported at once rather than being retried as
    // the plain layout.
    if (B.size() >= 4 && Le32(B, 0) == kPalWalVersion) {
        own = CheckPalWal(B);
        if (own)
            found = &own;
        else if (own.TooLarge)
            return {std::nullopt, own.Why, true};
    }
    Decoded<std::vector<WalLevel>> plain;
    if (!found) {
        plain = CheckPlainWal(B);
        if (!plain) {
            // own carries a reason only when the palette layout was tried and failed, and then its
            // reason is reported; otherwise the plain layout's reason is reported.
            const auto& why = !own.Why.empty() ? own : plain;
            // A texture too large is a WAL texture all the same.
            if (why.TooLarge)
                return {std::nullopt, why.Why, true};
            return {std::nullopt, "not a WAL texture: " + why.Why, false};
        }
        found = &plain;
    }
    // found points at one of the two locals, so comparing addresses tells which layout was read.
    const bool ownPalette = found == &own;
    const std::vector<WalLevel>& levels = *found->Value;
    PictureRows r;
    r.kind_ = Kind::Wal;
    r.data_ = B;
    r.info_.Format = "WAL";
    r.info_.Detail = ownPalette ? "8-bit, " + Num(levels.size()) + " mip levels, own palette" : "8-bit, 4 mip levels";
    r.info_.ColourDepth = 8;
    r.info_.OwnPalette = ownPalette;
    // The texture's own palette starts at byte 260 of the entry; otherwise the caller's palette is
    // used. Either way it becomes a copied table of RGBA words.
    const RgbaTable t(ownPalette ? B.data() + kPalWalPalette : Pal.Rgb.data());
    r.table_ = t.Px;
    // offsets_ runs parallel to info_.Levels, and Row indexes both by the same level number.
    for (const WalLevel& l : levels) {
        r.info_.Levels.push_back({l.Width, l.Height, {}});
        r.offsets_.push_back(l.Offset);
    }
    return {std::move(r), {}};
}

Decoded<PictureRows> PictureRows::OpenPcx(ByteView B)
{
    using R = Decoded<PictureRows>;
    if (B.size() < kPcxHeader || B[0] != 0x0A)
        return R::Fail("not a PCX picture");
    // Byte 2 is the coding (0 stored, 1 run-length), byte 3 bits per plane, byte 65 the plane
    // count.
    const uint8_t encoding = B[2], bits = B[3], planes = B[65];
    if (encoding > 1)
        return R::Fail("the PCX picture has an unknown coding (" + Num(encoding) + ")");
    if (bits != 8 || (planes != 1 && planes != 3))
        return R::Fail("the PCX picture has " + Num(planes) + (planes == 1 ? " colour plane" : " colour planes") +
                       " of " + Num(bits) + (bits == 1 ? " bit" : " bits") +
                       " a pixel; only 8-bit pictures with a palette and 24-bit ones in three planes are shown");
    // The window bounds are inclusive: xmin 0 and xmax 319 give a width of 320.
    const uint16_t xmin = Le16(B, 4), ymin = Le16(B, 6), xmax = Le16(B, 8), ymax = Le16(B, 10);
    // Bytes per line for each plane, which may exceed the width by padding.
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
        // For an 8-bit picture the pixel data end where the 769-byte palette trailer begins.
        end -= kPcxPalette;
    }
    const ByteView data = B.subspan(kPcxHeader, end - kPcxHeader);
    // Bytes unpacked per line across all planes. need is the total for every line, in 64 bits so h
    // × line cannot wrap.
    const uint64_t line = uint64_t(planes) * bpl;
    const uint64_t need = uint64_t(h) * line;
    const std::string cut = "the PCX picture's data end before its " + Num(h) + " lines";
    // Two bytes give at most a run of 63, one byte one: more than that
    // cannot be there.
    const uint64_t most = encoding ? uint64_t(data.size() / 2) * 63 + data.size() % 2 : data.size();
    if (need > most)
        return R::Fail(cut);

    PictureRows r;
    r.kind_ = Kind::Pcx;
    r.data_ = data;
    r.lineBytes_ = bpl;
    r.planes_ = planes;
    r.rle_ = encoding == 1;
    if (r.rle_) {
        // Where each line starts; a run may go on from the line before.
        r.rows_.reserve(h);
        size_t at = 0;
        uint32_t left = 0;
        uint8_t value = 0;
        for (uint32_t y = 0; y < h; ++y) {
            // Records the read position, the bytes still owed by a run begun on an earlier line,
            // and that run's byte value.
            r.rows_.push_back({at, left, value, false});
            uint64_t want = line;
            while (want) {
                // A pending run pays off bytes first. Bytes beyond this line stay in left for the
                // next line.
                if (left) {
                    const uint32_t n = uint32_t(std::min<uint64_t>(left, want));
                    left -= n;
                    want -= n;
                    continue;
                }
                if (at == data.size())
                    return R::Fail(cut);
                const uint8_t c = data[at++];
                // A byte of 0xC0 or more starts a run: its low six bits are the count and the next
                // byte the value. 0xC0 itself gives a run of zero bytes. Any smaller byte is one
                // literal.
                if (c >= 0xC0) {
                    if (at == data.size())
                        return R::Fail(cut);
                    value = data[at++];
                    left = c & 0x3F;
                } else {
                    --want;
                }
            }
        }
    }
    r.info_.Format = "PCX";
    r.info_.ColourDepth = planes * 8;
    r.info_.Detail = std::string(encoding ? "run-length" : "uncompressed") +
                     (planes == 1 ? ", 8-bit with palette" : ", 24-bit in three planes");
    r.info_.OwnPalette = planes == 1;
    if (planes == 1)
        r.table_ = RgbaTable(B.data() + B.size() - 768).Px;
    r.info_.Levels.push_back({w, h, {}});
    return {std::move(r), {}};
}

Decoded<PictureRows> PictureRows::OpenTga(ByteView B)
{
    using R = Decoded<PictureRows>;
    if (B.size() < kTgaHeader)
        return R::Fail("the entry is shorter than a TGA header (18 bytes)");
    // Byte 0 is the ID length, 1 the colour-map type, 2 the image type, and 3–7 the map's first
    // index, length and entry bits. Bytes 12–15 hold width and height, 16 the pixel bits and 17
    // the descriptor.
    const uint8_t idLen = B[0], mapType = B[1], type = B[2];
    const uint16_t mapFirst = Le16(B, 3), mapLen = Le16(B, 5);
    const uint8_t mapBits = B[7];
    const uint32_t w = Le16(B, 12), h = Le16(B, 14);
    const uint8_t bits = B[16], desc = B[17];
    // Run-length types are the base types plus 8, so the low three bits give the base: 9 → 1
    // (mapped), 10 → 2 (true colour), 11 → 3 (grey).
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
    // Bytes per map entry: 15 and 16 bits take 2, 24 take 3, 32 take 4. The map follows the ID
    // field and the pixels follow the map.
    const size_t mapEntry = (mapBits + 7) / 8;
    const uint64_t mapBytes = mapType == 1 ? uint64_t(mapLen) * mapEntry : 0;
    if (!Within(kTgaHeader + idLen, mapBytes, B.size()))
        return R::Fail("the TGA picture's colour map runs past the end of the entry");
    const size_t dataAt = kTgaHeader + idLen + size_t(mapBytes);
    const ByteView data = B.subspan(dataAt);
    const size_t pxBytes = (bits + 7) / 8;
    const uint64_t count = uint64_t(w) * h;
    const std::string cut = "the TGA picture's data end before its " + Num(count) + " pixels";
    // A run-length packet of 1 + pxBytes bytes gives at most 128 pixels.
    if (rle ? count > uint64_t(data.size() / (1 + pxBytes)) * 128 : count * pxBytes > data.size())
        return R::Fail(cut);

    PictureRows r;
    r.kind_ = Kind::Tga;
    r.data_ = data;
    r.tgaBits_ = bits;
    r.mapped_ = base == 1;
    r.rle_ = rle;
    // Descriptor bit 5 means rows are stored top first; bit 4 means each row is stored right to
    // left.
    r.top_ = desc & 0x20;
    r.right_ = desc & 0x10;
    // A colour-mapped picture's stored bytes index the map from mapFirst on;
    // the bytes that name no entry of it are refused where they stand.
    std::array<bool, 256> known{};
    if (r.mapped_) {
        // Only indices mapFirst to mapFirst + mapLen − 1, capped at 255, get a colour. With
        // mapFirst 16 and mapLen 32, indices 16 to 47 are known. The reads stay within the map
        // already checked against the entry.
        for (size_t i = 0; i < 256; ++i) {
            if (i < mapFirst || i - mapFirst >= mapLen)
                continue;
            uint8_t px[4];
            TgaColour(B.data() + kTgaHeader + idLen + (i - mapFirst) * mapEntry, mapBits, px);
            r.table_[i] = Word(px);
            known[i] = true;
        }
    }
    // For a mapped picture pixels are one byte each, so the N bytes from At are N indices.
    // True-colour and grey pictures always pass.
    auto indexesKnown = [&](size_t At, uint64_t N) {
        if (!r.mapped_)
            return true;
        for (uint64_t i = 0; i < N; ++i)
            if (!known[data[At + i]])
                return false;
        return true;
    };
    const std::string badIndex = "a pixel of the TGA picture has a colour index outside its colour map";
    if (!rle) {
        if (!indexesKnown(0, count))
            return R::Fail(badIndex);
    } else {
        // Where each stored row starts; a packet may go on from the row
        // before, and the last one may claim more pixels than are left.
        r.rows_.reserve(h);
        size_t at = 0;
        uint32_t left = 0;
        bool repeat = false;
        uint64_t done = 0;
        for (uint32_t y = 0; y < h; ++y) {
            // The value field is unused for TGA. For a repeat packet, at still points at its pixel
            // value until the packet ends, so a row that begins inside one can decode that value
            // again.
            r.rows_.push_back({at, left, 0, repeat});
            uint32_t want = w;
            while (want) {
                if (!left) {
                    if (at == data.size())
                        return R::Fail(cut);
                    const uint8_t head = data[at++];
                    // The high bit marks a repeat packet; the low seven bits hold the pixel count
                    // minus one, giving 1 to 128.
                    repeat = head & 0x80;
                    // The count is clamped to the pixels still owed, so a final packet claiming
                    // more pixels than remain asks for no more data than those pixels need.
                    left = uint32_t(std::min<uint64_t>((head & 0x7F) + 1, count - done));
                    // A repeat packet needs one stored pixel; a raw packet needs left of them. The
                    // remaining bytes are compared by division to avoid overflow.
                    if (repeat ? data.size() - at < pxBytes : (data.size() - at) / pxBytes < left)
                        return R::Fail(cut);
                    if (!indexesKnown(at, repeat ? 1 : left))
                        return R::Fail(badIndex);
                }
                const uint32_t n = std::min(left, want);
                left -= n;
                want -= n;
                done += n;
                // A raw packet moves past the pixels it used. A repeat packet moves past its
                // single value only once it is used up, matching what TgaStoredRow expects.
                if (!repeat)
                    at += size_t(n) * pxBytes;
                else if (!left)
                    at += pxBytes;
            }
        }
    }
    r.info_.Format = "TGA";
    r.info_.ColourDepth = bits;
    // A mapped picture takes alpha from 32-bit map entries; any other picture has alpha only at 32
    // bits a pixel.
    r.info_.HasAlpha = base == 1 ? mapBits == 32 : bits == 32;
    r.info_.OwnPalette = base == 1;
    r.info_.Detail = std::string(rle ? "run-length" : "uncompressed") +
                     (base == 1 ? ", 8-bit colour-mapped" : base == 3 ? ", grey" : ", " + Num(bits) + "-bit");
    r.info_.Levels.push_back({w, h, {}});
    return {std::move(r), {}};
}

Decoded<PictureRows> PictureRows::Open(std::string_view Name, ByteView Bytes, const Palette& Pal)
{
    // The decoder is chosen from the name. A name with no decoder, or one whose decoder has no
    // Open function, fails with the list of shown extensions.
    const PictureDecoder* d = PictureDecoderOf(Name);
    if (d && d->Open)
        return d->Open(Bytes, Pal);
    return Decoded<PictureRows>::Fail("not a picture Varnex can show (" + PictureExtensionList(DecoderKind::Own) + ")");
}

// Returns the level with the fewest pixels whose longer side is at least Side, keeping the earlier
// level on ties. With levels 64, 32, 16 and 8 square, Side 20 gives level 1. Side 100 matches
// none, so level 0 is returned.
size_t PictureRows::LevelFor(uint32_t Side) const
{
    // The levels of a texture with its own sizes need not shrink in turn.
    size_t best = 0;
    uint64_t bestPixels = UINT64_MAX;
    for (size_t i = 0; i < info_.Levels.size(); ++i) {
        const PictureLevel& l = info_.Levels[i];
        const uint64_t pixels = uint64_t(l.Width) * l.Height;
        if (std::max(l.Width, l.Height) >= Side && pixels < bestPixels) {
            best = i;
            bestPixels = pixels;
        }
    }
    return best;
}

// Stored is a row index in file order. Out receives Width RGBA pixels. Reads are unchecked and
// rely on OpenTga's pre-scan.
void PictureRows::TgaStoredRow(uint32_t Stored, uint8_t* Out) const
{
    const uint32_t w = info_.Levels[0].Width;
    const size_t pxBytes = size_t(tgaBits_ + 7) / 8;
    auto put = [&](const uint8_t* In, uint8_t* To) {
        if (mapped_)
            std::memcpy(To, &table_[In[0]], 4);
        else
            TgaColour(In, tgaBits_, To);
    };
    if (!rle_) {
        // Uncompressed rows lie back to back, Width × pxBytes bytes each.
        const uint8_t* in = data_.data() + size_t(Stored) * w * pxBytes;
        for (uint32_t x = 0; x < w; ++x, in += pxBytes)
            put(in, Out + size_t(x) * 4);
        return;
    }
    const RowStart& s = rows_[Stored];
    // Starts from the state recorded in the pre-scan, so a packet begun on an earlier row carries
    // on here.
    size_t at = s.At;
    uint32_t left = s.Left;
    bool repeat = s.Repeat;
    for (uint32_t x = 0; x < w;) {
        if (!left) {
            const uint8_t head = data_[at++];
            repeat = head & 0x80;
            left = (head & 0x7F) + 1u;
        }
        // A packet may run past this row's end; what remains of it is left for the next row.
        const uint32_t n = std::min(left, w - x);
        if (repeat) {
            // A repeat packet converts its value once, then copies that pixel across the run.
            put(data_.data() + at, Out + size_t(x) * 4);
            for (uint32_t i = 1; i < n; ++i)
                std::memcpy(Out + size_t(x + i) * 4, Out + size_t(x) * 4, 4);
        } else {
            for (uint32_t i = 0; i < n; ++i, at += pxBytes)
                put(data_.data() + at, Out + size_t(x + i) * 4);
        }
        left -= n;
        x += n;
        // Moves past a repeat packet's value only when the packet ends, as the pre-scan does.
        if (repeat && !left)
            at += pxBytes;
    }
}

// Writes one display row of Width RGBA pixels to Out. Only WAL uses Level; PCX and TGA pictures
// have a single level.
void PictureRows::Row(size_t Level, uint32_t Y, uint8_t* Out) const
{
    const uint32_t w = info_.Levels[Level].Width;
    switch (kind_) {
    case Kind::Wal: {
        // WAL levels are stored rows of one-byte indices, Width bytes each, starting at the
        // level's offset.
        const uint8_t* in = data_.data() + offsets_[Level] + size_t(Y) * w;
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(Out + size_t(x) * 4, &table_[in[x]], 4);
        return;
    }
    case Kind::Pcx: {
        // One line of every plane, unpacked; the bytes beyond the width are
        // padding.
        const size_t line = size_t(planes_) * lineBytes_;
        std::vector<uint8_t> spare;
        uint8_t* bytes;
        if (planes_ == 1) {
            // Only the Width indices are kept, in the row's last quarter:
            // each is read before the write below reaches it.
            bytes = Out + size_t(w) * 3;
        } else {
            // Three planes need the whole line, red, green and blue planes of lineBytes_ each, so
            // a separate buffer is used.
            spare.resize(line);
            bytes = spare.data();
        }
        if (!rle_) {
            std::memcpy(bytes, data_.data() + size_t(Y) * line, planes_ == 1 ? w : line);
        } else {
            const RowStart& s = rows_[Y];
            size_t at = s.At, out = 0;
            uint32_t left = s.Left;
            uint8_t value = s.Value;
            // A single plane keeps only Width bytes because Out has room for no more; padding is
            // decoded and dropped. Three planes keep the whole line.
            const size_t keep = planes_ == 1 ? w : line;
            while (out < line) {
                if (left) {
                    // A run may go past this line's end; its remainder belongs to the next line
                    // and is not written.
                    const size_t n = std::min<size_t>(left, line - out);
                    if (out < keep)
                        std::memset(bytes + out, value, std::min(n, keep - out));
                    out += n;
                    left -= uint32_t(n);
                    continue;
                }
                const uint8_t c = data_[at++];
                if (c >= 0xC0) {
                    value = data_[at++];
                    left = c & 0x3F;
                } else {
                    if (out < keep)
                        bytes[out] = c;
                    ++out;
                }
            }
        }
        if (planes_ == 1) {
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(Out + size_t(x) * 4, &table_[bytes[x]], 4);
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* px = Out + size_t(x) * 4;
                px[0] = bytes[x];
                px[1] = bytes[lineBytes_ + x];
                px[2] = bytes[2 * size_t(lineBytes_) + x];
                px[3] = 255;
            }
        }
        return;
    }
    case Kind::Tga: {
        const uint32_t h = info_.Levels[0].Height;
        // A bottom-up picture stores its bottom row first. With h = 100, display row 0 is stored
        // row 99.
        TgaStoredRow(top_ ? Y : h - 1 - Y, Out);
        if (right_)
            for (uint32_t x = 0; x < w / 2; ++x)
                std::swap_ranges(Out + size_t(x) * 4, Out + size_t(x) * 4 + 4, Out + size_t(w - 1 - x) * 4);
        return;
    }
    }
}

// Writes every row of the level, Stride bytes apart, so Out must hold Height rows.
void PictureRows::Fill(size_t Level, uint8_t* Out, size_t Stride) const
{
    for (uint32_t y = 0; y < info_.Levels[Level].Height; ++y)
        Row(Level, y, Out + y * Stride);
}

Decoded<Picture> DecodeWal(ByteView B, const Palette& Pal)
{
    // The fixed name only chooses the decoder by its extension.
    return WholePicture(PictureRows::Open("a.wal", B, Pal));
}

Decoded<Picture> DecodePcx(ByteView B)
{
    return WholePicture(PictureRows::Open("a.pcx", B, GreyRamp()));
}

Decoded<Picture> DecodeTga(ByteView B)
{
    return WholePicture(PictureRows::Open("a.tga", B, GreyRamp()));
}

bool IsPictureName(std::string_view Name)
{
    const PictureDecoder* d = PictureDecoderOf(Name);
    // True only for names whose decoder exists and is of the Own kind.
    return d && d->Kind == DecoderKind::Own;
}

Decoded<Picture> DecodePicture(std::string_view Name, ByteView Bytes, const Palette& Pal)
{
    return WholePicture(PictureRows::Open(Name, Bytes, Pal));
}

} // namespace pakpreview
