// Bounds-checked little-endian reads shared by the decoders.
#pragma once

#include "pakpreview.h"

namespace pakpreview::detail {

inline uint16_t Le16(ByteView B, size_t At)
{
    return uint16_t(B[At] | B[At + 1] << 8);
}

inline uint32_t Le32(ByteView B, size_t At)
{
    return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}

// True when [Offset, Offset + Length) lies within Size bytes.
inline bool Within(uint64_t Offset, uint64_t Length, uint64_t Size)
{
    return Offset <= Size && Length <= Size - Offset;
}

std::string Num(uint64_t V);

// "the picture claims W x H pixels ..." for a refusal by the limits.
std::string TooManyPixelsText(uint64_t Width, uint64_t Height);

// What a PNG, BMP or JPEG header says is stored per pixel; nullopt when the
// bytes do not start with such a header.
std::optional<StoredDepth> PngDepth(ByteView B);
std::optional<StoredDepth> BmpDepth(ByteView B);
std::optional<StoredDepth> JpegDepth(ByteView B);

} // namespace pakpreview::detail
