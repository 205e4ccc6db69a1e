// What a BMP, PNG or JPEG file holds, read from its header: the front end
// decodes these through its own readers, which convert the pixels (a 24-bit
// picture arrives as 32 bits a pixel), so the depth shown comes from here.
#include "previewutil.h"

#include <algorithm>
#include <iterator>

namespace pakpreview {

using namespace detail;

namespace {

uint32_t Be16(ByteView B, size_t At)
{
    return uint32_t(B[At]) << 8 | B[At + 1];
}

std::optional<StoredDepth> ReadPngDepth(ByteView B)
{
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature, then the IHDR chunk: length, type, width, height, bit
    // depth, colour type.
    if (B.size() < 26 || !std::equal(std::begin(kSignature), std::end(kSignature), B.begin())
        || std::string_view(reinterpret_cast<const char*>(B.data() + 12), 4) != "IHDR")
        return std::nullopt;
    const int bits = B[24];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return std::nullopt;
    switch (B[25]) {
    case 0:
        return StoredDepth{bits, StoredDepth::Kind::Grey};
    case 2:
        return StoredDepth{bits * 3, StoredDepth::Kind::Colour};
    case 3:
        return StoredDepth{bits, StoredDepth::Kind::Palette};
    case 4:
        return StoredDepth{bits * 2, StoredDepth::Kind::GreyAlpha};
    case 6:
        return StoredDepth{bits * 4, StoredDepth::Kind::ColourAlpha};
    default:
        return std::nullopt;
    }
}

std::optional<StoredDepth> ReadBmpDepth(ByteView B)
{
    if (B.size() < 26 || B[0] != 'B' || B[1] != 'M')
        return std::nullopt;
    const uint32_t header = Le32(B, 14);
    // The old 12-byte header keeps 16-bit sizes, so its bit count sits earlier.
    const size_t at = header == 12 ? 24 : 28;
    if (header < 12 || B.size() < at + 2)
        return std::nullopt;
    const int bits = Le16(B, at);
    switch (bits) {
    case 1:
    case 4:
    case 8:
        return StoredDepth{bits, StoredDepth::Kind::Palette};
    case 16:
    case 24:
    case 32:
        return StoredDepth{bits, StoredDepth::Kind::Colour};
    default:
        return std::nullopt;
    }
}

std::optional<StoredDepth> ReadJpegDepth(ByteView B)
{
    if (B.size() < 4 || B[0] != 0xFF || B[1] != 0xD8)
        return std::nullopt;
    // Segments up to the frame header: marker, 16-bit length, payload.
    size_t at = 2;
    while (at + 4 <= B.size()) {
        if (B[at] != 0xFF)
            return std::nullopt;
        const uint8_t marker = B[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const uint32_t length = Be16(B, at + 2);
        if (length < 2)
            return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Precision, height, width, number of components.
            if (length < 8 || !Within(at + 4, 6, B.size()))
                return std::nullopt;
            const int precision = B[at + 4], components = B[at + 9];
            // Baseline and extended frames hold 8 or 12 bits a sample,
            // lossless ones 2 to 16; anything else is no picture.
            if (precision < 2 || precision > 16)
                return std::nullopt;
            if (components == 1)
                return StoredDepth{precision, StoredDepth::Kind::Grey};
            if (components == 3)
                return StoredDepth{precision * 3, StoredDepth::Kind::Colour};
            if (components == 4)
                return StoredDepth{precision * 4, StoredDepth::Kind::Cmyk};
            return std::nullopt;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end, or data before any frame
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<StoredDepth> detail::PngDepth(ByteView B)
{
    return ReadPngDepth(B);
}

std::optional<StoredDepth> detail::BmpDepth(ByteView B)
{
    return ReadBmpDepth(B);
}

std::optional<StoredDepth> detail::JpegDepth(ByteView B)
{
    return ReadJpegDepth(B);
}

std::optional<StoredDepth> StoredPictureDepth(std::string_view Ext, ByteView Bytes)
{
    for (const PictureDecoder& d : PictureDecoders())
        if (d.Depth && std::find(d.Exts.begin(), d.Exts.end(), Ext) != d.Exts.end())
            return d.Depth(Bytes);
    return std::nullopt;
}

std::string StoredDepth::Text() const
{
    const std::string bits = Num(uint64_t(Bits)) + "-bit ";
    switch (What) {
    case Kind::Grey:
        return bits + "grey";
    case Kind::GreyAlpha:
        return bits + "grey with alpha";
    case Kind::Palette:
        return bits + "with palette";
    case Kind::Colour:
        return bits + "colour";
    case Kind::ColourAlpha:
        return bits + "colour with alpha";
    case Kind::Cmyk:
        return bits + "CMYK";
    }
    return bits + "colour";
}

} // namespace pakpreview
