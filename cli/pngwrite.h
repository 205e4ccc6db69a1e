// A PNG written a row at a time, for varnex-cli cat --png.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace varnexcli {

// An 8-bit RGB (Alpha false: the alpha bytes are dropped) or RGBA PNG of
// Width x Height pixels: IHDR, IDAT chunks of at most 64 KiB as the
// deflated rows fill them (every row under filter 0), IEND. Only one row
// and the deflate state are held, whatever the picture's size. Bytes go to
// Out as they are made. Throws std::bad_alloc when memory runs out.
class PngWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    PngWriter(uint32_t Width, uint32_t Height, bool Alpha, Sink Out);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The next row from the top: Width * 4 bytes of RGBA.
    void Row(const uint8_t* Rgba);
    // After the last row: the end of the stream and IEND.
    void Finish();

private:
    void Deflate(int Flush);
    void Chunk(const char* Type, std::string_view Data);

    uint32_t width_, height_, rows_ = 0;
    bool alpha_;
    Sink out_;
    z_stream z_{};
    std::vector<uint8_t> row_;   // the filter byte and the row's channels
    std::vector<uint8_t> idat_;  // deflated bytes not yet in a chunk
};

} // namespace varnexcli
