// Seeing inside entries: pure decoders from an entry's bytes to pictures,
// palettes, sounds, map headers, text and hex lines, for any front end.
// Standard library only. No decoder touches a file, throws, or allocates
// before the sizes it read are checked against the bytes it was given; a
// failure is a value with a reason a user can read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pakpreview {

using ByteView = std::span<const uint8_t>;

inline ByteView BytesOf(std::string_view S)
{
    return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

// What a decoder may produce at most: beyond it the front end shows a note
// instead of the picture or sound.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;         // over all mip levels of a picture
constexpr uint64_t kMaxUnpackedBytes = 256ull * 1024 * 1024;  // RGBA pixels or 16-bit samples
// How much of an entry a text or hex view reads.
constexpr size_t kTextBytes = 1024 * 1024;
constexpr size_t kTextSniffBytes = 4096;
constexpr size_t kHexBytes = 64 * 1024;

// A decoder's outcome: the value, or why there is none. TooLarge marks a
// refusal by the limits above (a note, not a fault of the entry).
template <class T>
struct Decoded {
    std::optional<T> Value;
    std::string Why;
    bool TooLarge = false;

    explicit operator bool() const { return Value.has_value(); }
    static Decoded Fail(std::string Reason) { return {std::nullopt, std::move(Reason), false}; }
    static Decoded Large(std::string Reason) { return {std::nullopt, std::move(Reason), true}; }
};

// ---------------------------------------------------------------------------
// Palettes: 256 RGB triples.

struct Palette {
    std::array<uint8_t, 768> Rgb{};
    std::string Source;  // the entry it came from; empty for the grey ramp

    bool operator==(const Palette&) const = default;
};

// Index i shown as grey i.
Palette GreyRamp();
// The 768 bytes behind the 0x0C marker at the end of an 8-bit PCX.
Decoded<Palette> PaletteFromPcx(ByteView Bytes);
// A .pal entry: exactly 768 bytes of RGB triples.
Decoded<Palette> PaletteFromPal(ByteView Bytes);
// By the name's extension (.pcx or .pal, either case); Source is Name.
Decoded<Palette> DecodePalette(std::string_view Name, ByteView Bytes);
// The palette a pak's pictures start with: its pics/colormap.pcx when that
// decodes (the bytes given, or none), else the grey ramp.
Palette DefaultPalette(const std::optional<ByteView>& ColormapPcx);
constexpr std::string_view kColormapName = "pics/colormap.pcx";

// ---------------------------------------------------------------------------
// Pictures, as 8-bit RGBA rows from the top left.

struct PictureLevel {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Rgba;  // Width * Height * 4 bytes
};

struct Picture {
    std::string Format;       // "WAL", "PCX", "TGA"
    std::string Detail;       // layout or coding, e.g. "run-length, 8-bit colour-mapped"
    int ColourDepth = 0;      // bits per pixel as stored
    bool HasAlpha = false;    // some pixel may be other than opaque
    bool OwnPalette = false;  // colours come from the file, not the palette given
    std::vector<PictureLevel> Levels;  // level 0 first; one level for PCX and TGA

    uint32_t Width() const { return Levels.empty() ? 0 : Levels[0].Width; }
    uint32_t Height() const { return Levels.empty() ? 0 : Levels[0].Height; }
};

// A WAL texture of either layout: the 100-byte header with four levels and
// no palette (colours from Pal), or the 1040-byte header with up to sixteen
// levels of their own sizes and a 768-byte palette of its own. Told apart by
// structure.
Decoded<Picture> DecodeWal(ByteView Bytes, const Palette& Pal);
// Run-length coded PCX: 8-bit with its palette at the end, or 24-bit in
// three planes.
Decoded<Picture> DecodePcx(ByteView Bytes);
// TGA: uncompressed or run-length; colour-mapped, grey, 15/16-, 24- and
// 32-bit; either origin.
Decoded<Picture> DecodeTga(ByteView Bytes);

struct PictureDecoder;
std::span<const PictureDecoder> PictureDecoders();

// A picture checked whole and decoded a row at a time, so that a front end
// keeps only what it shows: a PNG written row by row, a thumbnail scaled as
// the rows come, an image filled in place. Opening checks the header and
// walks the data once without keeping any of it (every run-length packet,
// every colour index), keeping only where each row starts; a picture that
// opens therefore gives every row of every level. The bytes given must
// outlive it; the palette is copied.
class PictureRows {
public:
    // By the name's extension, with the checks and reasons of DecodePicture.
    static Decoded<PictureRows> Open(std::string_view Name, ByteView Bytes, const Palette& Pal);

    // Format, detail, depth and each level's size; the levels hold no pixels.
    const Picture& Info() const { return info_; }
    // The level of fewest pixels whose longer side is at least Side; level
    // 0 when none is that large.
    size_t LevelFor(uint32_t Side) const;
    // Row Y (from the top) of level Level as Width * 4 RGBA bytes at Out.
    void Row(size_t Level, uint32_t Y, uint8_t* Out) const;
    // Every row of Level into Out, Stride bytes apart.
    void Fill(size_t Level, uint8_t* Out, size_t Stride) const;

private:
    // The table of decoders opens pictures through the steps below.
    friend std::span<const PictureDecoder> PictureDecoders();

    enum class Kind { Wal, Pcx, Tga };
    // Where a stored row's data start: the byte, and the pixels (TGA) or
    // bytes (PCX) left of a packet begun on an earlier row.
    struct RowStart {
        size_t At = 0;
        uint32_t Left = 0;
        uint8_t Value = 0;     // PCX: the byte a run repeats
        bool Repeat = false;   // TGA: the packet repeats one pixel
    };
    static Decoded<PictureRows> OpenWal(ByteView B, const Palette& Pal);
    static Decoded<PictureRows> OpenPcx(ByteView B);
    static Decoded<PictureRows> OpenTga(ByteView B);
    void TgaStoredRow(uint32_t Stored, uint8_t* Out) const;

    Kind kind_ = Kind::Wal;
    Picture info_;
    ByteView data_;                     // the pixel data (TGA, PCX) or the entry (WAL)
    std::array<uint32_t, 256> table_{};  // palette or colour map as RGBA words, by stored byte
    std::vector<uint32_t> offsets_;     // WAL: each level's
    std::vector<RowStart> rows_;        // run-length PCX and TGA: each stored row's
    uint32_t lineBytes_ = 0;            // PCX: bytes a line and plane
    int planes_ = 0;                    // PCX
    int tgaBits_ = 0;                   // TGA: bits a stored pixel
    bool mapped_ = false, rle_ = false, top_ = false, right_ = false;
};

// True for the names DecodePicture takes: the rows of our own decoders.
bool IsPictureName(std::string_view Name);
// By the name's extension.
Decoded<Picture> DecodePicture(std::string_view Name, ByteView Bytes, const Palette& Pal);

// What a BMP, PNG or JPEG stores per pixel, from its header (Ext: "bmp",
// "png", "jpg" or "jpeg"); nullopt when the header is not one of those.
struct StoredDepth {
    enum class Kind { Grey, GreyAlpha, Palette, Colour, ColourAlpha, Cmyk };
    int Bits = 0;  // per pixel, all channels
    Kind What = Kind::Colour;
    // "24-bit colour", "8-bit grey", "8-bit with palette", ...
    std::string Text() const;
};
std::optional<StoredDepth> StoredPictureDepth(std::string_view Ext, ByteView Bytes);

// ---------------------------------------------------------------------------
// The picture formats, one row each (decoders.cpp). Everything that asks
// which names are pictures, how one is read, whether it takes a palette, or
// lists the formats (messages, help, fuzzing, seeds) reads this table.

enum class DecoderKind {
    Own,     // decoded here, a row at a time (PictureRows)
    Reader,  // a common format each front end reads with a reader of its own
             // (its toolkit's in the window, libraries in the command-line
             // tool); here only its header is read, for the stored depth
};

struct PictureDecoder {
    std::string_view Format;                 // "WAL"
    std::span<const std::string_view> Exts;  // lower case, without the dot; the first names the format
    DecoderKind Kind;
    bool TakesPalette;  // its colours come from the palette the user chose
    // Own: checks the picture and opens it for rows; null for a reader's.
    Decoded<PictureRows> (*Open)(ByteView Bytes, const Palette& Pal);
    // Reader: what its header says is stored per pixel; null for one of ours.
    std::optional<StoredDepth> (*Depth)(ByteView Bytes);
};

// The row whose extensions hold the name's (either case), or null.
const PictureDecoder* PictureDecoderOf(std::string_view Name);
// Every extension of the rows of Kind (of every row without one), each with
// its dot, in the table's order: ".wal, .pcx or .tga" with Last " or ".
std::string PictureExtensionList(std::optional<DecoderKind> Kind, std::string_view Last = " or ");

// ---------------------------------------------------------------------------
// Sounds: WAV in PCM.

struct Sound {
    uint32_t Rate = 0;
    int Channels = 0;        // 1 or 2
    int BitsPerSample = 0;   // 8 or 16, as stored
    uint64_t Frames = 0;     // samples per channel
    // Interleaved, as signed 16-bit (8-bit samples scaled up); empty when
    // only the header was asked for.
    std::vector<int16_t> Samples;

    double Seconds() const { return Rate ? double(Frames) / Rate : 0; }
};

// Bytes: the entry's first bytes, at least up to the data chunk's start;
// EntryLength: the whole entry's. With WithSamples the data chunk must be
// within Bytes.
Decoded<Sound> DecodeWav(ByteView Bytes, uint64_t EntryLength, bool WithSamples = true);
inline Decoded<Sound> DecodeWav(ByteView Bytes) { return DecodeWav(Bytes, Bytes.size(), true); }

// ---------------------------------------------------------------------------
// Maps (.bsp): the header's lump table and the entities text.

struct BspLump {
    std::string Name;   // empty where unknown
    uint32_t Offset = 0;
    uint32_t Length = 0;
    bool Fits = true;   // within the entry
};

struct BspInfo {
    std::string Version;              // "29", "30", "BSP2", "IBSP 38"
    std::vector<BspLump> Lumps;
    std::optional<std::string> Entities;  // the entities lump up to its first NUL, at most kTextBytes
    std::string EntitiesNote;         // why Entities is empty or cut short; empty otherwise
};

// Bytes: the entry's first bytes (the whole entry for the entities);
// EntryLength: the whole entry's.
Decoded<BspInfo> DecodeBsp(ByteView Bytes, uint64_t EntryLength);
inline Decoded<BspInfo> DecodeBsp(ByteView Bytes) { return DecodeBsp(Bytes, Bytes.size()); }
// Fills Info's entities from Lump, the entities lump's own first bytes (at
// most kTextBytes are used), for a reader that fetched the lump apart from
// the header.
void SetBspEntities(BspInfo& Info, ByteView Lump);

// ---------------------------------------------------------------------------
// Text and hex.

// True for .txt .cfg .def .ent .lst .shader .map (either case).
bool IsTextName(std::string_view Name);
// "UTF-8" or "Latin-1" when the first 4 KiB of Bytes read as such without
// control bytes other than tab, CR and LF; empty otherwise. A UTF-8
// sequence cut by the 4 KiB limit (Bytes of 4 KiB or more) does not count
// against it.
std::string_view SniffText(ByteView Bytes);

struct Text {
    std::string Utf8;        // what to show; other control bytes shown as U+FFFD
    std::string Encoding;    // "UTF-8" or "Latin-1"
    bool CutShort = false;   // the entry is longer than what is shown
};
// Bytes: the entry's first bytes (at most kTextBytes are used); EntryLength:
// the whole entry's. Fails when neither the name nor the bytes say text.
Decoded<Text> DecodeText(std::string_view Name, ByteView Bytes, uint64_t EntryLength);

// "00000010  48 65 6c 6c 6f 0a 00 ff  ...  |Hello...|": the offset, 16 bytes
// in hex and the same as text (printable ASCII, "." for the rest); a short
// last line is padded so the text column lines up. At most kHexBytes.
// PerLine is 16 or 8 (for a narrow view: no gap in the middle then).
std::vector<std::string> HexLines(ByteView Bytes, size_t Limit = kHexBytes, size_t PerLine = 16);

// ---------------------------------------------------------------------------
// What a front end shows for an entry.

enum class PreviewKind { Picture, Sound, Map, Text, Hex };
// By the name first, then (for text) the first bytes.
PreviewKind KindOf(std::string_view Name, ByteView FirstBytes);
// A name's extension in lower case, without the dot; empty when none.
std::string ExtensionOf(std::string_view Name);

} // namespace pakpreview
