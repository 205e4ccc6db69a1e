#include "pngwrite.h"

#include <algorithm>
#include <new>
#include <vector>
#include <zlib.h>

namespace varnexcli {

namespace {

void Put32(std::string& Out, uint32_t V)
{
    for (int s = 24; s >= 0; s -= 8)
        Out += char(V >> s);
}

void Chunk(std::string& Out, const char* Type, const std::string& Data)
{
    Put32(Out, uint32_t(Data.size()));
    const size_t typeAt = Out.size();
    Out.append(Type, 4);
    Out += Data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(Out.data() + typeAt), uInt(Data.size() + 4));
    Put32(Out, uint32_t(crc));
}

} // namespace

std::string EncodePng(uint32_t Width, uint32_t Height, bool Alpha, const uint8_t* Rgba)
{
    const size_t channels = Alpha ? 4 : 3;
    const size_t rowBytes = 1 + size_t(Width) * channels;
    std::vector<uint8_t> rows(rowBytes * Height);
    for (uint32_t y = 0; y < Height; ++y) {
        uint8_t* out = rows.data() + y * rowBytes;
        *out++ = 0;  // filter: none
        const uint8_t* in = Rgba + size_t(y) * Width * 4;
        for (uint32_t x = 0; x < Width; ++x, in += 4)
            for (size_t c = 0; c < channels; ++c)
                *out++ = in[c];
    }
    // Rows of a preview are up to 256 MiB: deflate them in pieces that the
    // 32-bit counts of the stream can hold.
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    std::string idat;
    std::vector<uint8_t> buf(1 << 16);
    size_t at = 0;
    int rc = Z_OK;
    do {
        const size_t piece = std::min<size_t>(rows.size() - at, 1u << 30);
        z.next_in = rows.data() + at;
        z.avail_in = uInt(piece);
        at += piece;
        const int flush = at == rows.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    } while (at < rows.size());
    deflateEnd(&z);

    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    Put32(ihdr, Width);
    Put32(ihdr, Height);
    ihdr += char(8);                  // bits per channel
    ihdr += char(Alpha ? 6 : 2);      // RGBA or RGB
    ihdr += std::string(3, '\0');     // deflate, adaptive filters, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", {});
    return png;
}

} // namespace varnexcli
