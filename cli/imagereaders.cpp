#include "imagereaders.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <string>

namespace varnexcli {

bool IsReaderPictureName(std::string_view Name)
{
    const std::string ext = pakpreview::ExtensionOf(Name);
    return ext == "bmp" || ext == "png" || ext == "jpg" || ext == "jpeg";
}

void ReaderPicture::RgbaRow(uint32_t Y, uint8_t* Out) const
{
    const uint8_t* in = Pixels.get() + size_t(Y) * Width * size_t(Channels);
    for (uint32_t x = 0; x < Width; ++x, in += Channels, Out += 4) {
        switch (Channels) {
        case 1:
            Out[0] = Out[1] = Out[2] = in[0];
            Out[3] = 255;
            break;
        case 2:
            Out[0] = Out[1] = Out[2] = in[0];
            Out[3] = in[1];
            break;
        case 3:
            std::memcpy(Out, in, 3);
            Out[3] = 255;
            break;
        default:
            std::memcpy(Out, in, 4);
            break;
        }
    }
}

pakpreview::Decoded<ReaderPicture> ReadReaderPicture(pakpreview::ByteView Bytes)
{
    using R = pakpreview::Decoded<ReaderPicture>;
    if (Bytes.size() > size_t(INT_MAX))
        return R::Large("the picture's entry is too large to be read");
    const auto* data = reinterpret_cast<const stbi_uc*>(Bytes.data());
    const int size = int(Bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &channels))
        return R::Fail(std::string("the picture is damaged, truncated or of a kind not shown (") +
                       stbi_failure_reason() + ")");
    if (w <= 0 || h <= 0)
        return R::Fail("the picture has no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    if (uint64_t(w) * uint64_t(h) > pakpreview::kMaxPixels)
        return R::Large("the picture is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than " +
                        std::to_string(pakpreview::kMaxPixels / (1024 * 1024)) + " megapixels can be shown");
    ReaderPicture p;
    p.IsPng = Bytes.size() >= 8 && std::memcmp(Bytes.data(), "\x89PNG\r\n\x1A\n", 8) == 0;
    // The channels as stored: one block of pixels, no converted copy.
    int gotW = 0, gotH = 0, got = 0;
    p.Pixels.reset(stbi_load_from_memory(data, size, &gotW, &gotH, &got, 0));
    if (!p.Pixels)
        return R::Fail(std::string("the picture is damaged or truncated (") + stbi_failure_reason() + ")");
    if (gotW != w || gotH != h || got < 1 || got > 4)
        return R::Fail("the picture's header and its pixels do not agree");
    p.Width = uint32_t(w);
    p.Height = uint32_t(h);
    p.Channels = got;
    return {std::move(p), {}};
}

} // namespace varnexcli
