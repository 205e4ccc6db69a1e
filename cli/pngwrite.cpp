/*
 * Streams a PNG to the sink as it is made: the constructor writes the signature and IHDR, each Row
 * call prefixes filter byte 0 to one row (dropping alpha when not wanted) and feeds it to zlib,
 * and Finish ends the deflate stream and writes IEND. Deflated bytes collect in idat_ and leave as
 * an IDAT chunk whenever that buffer fills or the stream ends. Chunk frames every piece with its
 * length, type and CRC. Finish needs exactly Height rows first.
 */
#include "pngwrite.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace varnexcli {

namespace {

// Each IDAT chunk's size limit: 65536 bytes of deflated output.
constexpr size_t kChunkBytes = 1 << 16;

// Big-endian, as PNG's lengths, sizes and CRCs are: 0x01020304 appends bytes 01 02 03 04.
void Put32(std::string& Out, uint32_t V)
{
    for (int s = 24; s >= 0; s -= 8)
        Out += char(V >> s);
}

} // namespace

PngWriter::PngWriter(uint32_t Width, uint32_t Height, bool Alpha, Sink Out)
    : width_(Width), height_(Height), alpha_(Alpha), out_(std::move(Out))
{
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    // One filter byte, then 4 or 3 bytes per pixel: a width of 10 with alpha gives 41 bytes.
    row_.resize(1 + size_t(Width) * (Alpha ? 4 : 3));
    idat_.resize(kChunkBytes);
    z_.next_out = idat_.data();
    z_.avail_out = uInt(idat_.size());
    out_(std::string_view("\x89PNG\r\n\x1A\n", 8));
    std::string ihdr;
    Put32(ihdr, Width);
    Put32(ihdr, Height);
    ihdr += char(8);                // bits per channel
    ihdr += char(Alpha ? 6 : 2);    // RGBA or RGB
    ihdr += std::string(3, '\0');   // deflate, adaptive filters, no interlace
    Chunk("IHDR", ihdr);
}

PngWriter::~PngWriter()
{
    deflateEnd(&z_);
}

void PngWriter::Chunk(const char* Type, std::string_view Data)
{
    std::string head;
    Put32(head, uint32_t(Data.size()));
    head.append(Type, 4);
    // The CRC covers the type and the data, not the length.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(Type), 4);
    if (!Data.empty())  // crc32 of a null buffer starts again from 0
        crc = crc32(crc, reinterpret_cast<const Bytef*>(Data.data()), uInt(Data.size()));
    out_(head);
    out_(Data);
    std::string tail;
    Put32(tail, uint32_t(crc));
    out_(tail);
}

void PngWriter::Deflate(int Flush)
{
    for (;;) {
        const int rc = deflate(&z_, Flush);
        if (rc == Z_STREAM_ERROR)
            throw std::logic_error("deflate");
        const bool full = z_.avail_out == 0;
        // With Z_FINISH the loop ends only at Z_STREAM_END. Otherwise it ends once all input is
        // taken and output space remains, so deflate has nothing more to give yet.
        const bool done = Flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && !full;
        // At the finish a partly filled buffer is still written out, but an empty one is skipped,
        // so no empty IDAT appears.
        if (full || (done && Flush == Z_FINISH && z_.avail_out != idat_.size())) {
            Chunk("IDAT", std::string_view(reinterpret_cast<const char*>(idat_.data()), idat_.size() - z_.avail_out));
            z_.next_out = idat_.data();
            z_.avail_out = uInt(idat_.size());
        }
        if (done)
            return;
    }
}

void PngWriter::Row(const uint8_t* Rgba)
{
    uint8_t* out = row_.data();
    *out++ = 0;  // filter: none
    if (alpha_) {
        std::copy(Rgba, Rgba + size_t(width_) * 4, out);
    } else {
        for (uint32_t x = 0; x < width_; ++x, Rgba += 4, out += 3) {
            out[0] = Rgba[0];
            out[1] = Rgba[1];
            out[2] = Rgba[2];
        }
    }
    // A row is at most 1 + 4 x 64 Mi bytes (the decoders' limit), within the
    // stream's 32-bit counts.
    z_.next_in = row_.data();
    z_.avail_in = uInt(row_.size());
    Deflate(Z_NO_FLUSH);
    ++rows_;
}

void PngWriter::Finish()
{
    // Checked before anything is flushed, so a short or overlong picture never gets an IEND.
    if (rows_ != height_)
        throw std::logic_error("PngWriter: " + std::to_string(rows_) + " rows of " + std::to_string(height_));
    z_.next_in = nullptr;
    z_.avail_in = 0;
    Deflate(Z_FINISH);
    Chunk("IEND", {});
}

} // namespace varnexcli
