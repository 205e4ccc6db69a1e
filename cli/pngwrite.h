// A PNG from RGBA pixels, for varnex-cli cat --png.
#pragma once

#include <cstdint>
#include <string>

namespace varnexcli {

// An 8-bit RGB (Alpha false: the alpha bytes are dropped) or RGBA PNG of
// Width x Height pixels from Rgba (rows from the top, 4 bytes a pixel):
// one IHDR, one IDAT with every row under filter 0, IEND. Throws
// std::bad_alloc when memory runs out.
std::string EncodePng(uint32_t Width, uint32_t Height, bool Alpha, const uint8_t* Rgba);

} // namespace varnexcli
