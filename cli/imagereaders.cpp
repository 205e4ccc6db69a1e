/*
 * Decodes BMP, PNG and JPEG bytes into a ReaderPicture. ReadReaderPicture picks a reader by the
 * leading magic bytes. Each reader reads only the header first and passes the claimed size through
 * Refused before any pixel buffer is allocated. It then decodes into a malloc'd buffer that Pixels
 * owns and frees with std::free. RgbaRow later widens whatever channel count was stored to four
 * bytes per pixel. Running out of memory throws std::bad_alloc, while a decoding error returns a
 * Fail result that carries the library's own message.
 */
#include "imagereaders.h"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace varnexcli {

bool IsReaderPictureName(std::string_view Name)
{
    // A name with no decoder at all gives null and so false; a decoder of any other kind also
    // gives false.
    const pakpreview::PictureDecoder* d = pakpreview::PictureDecoderOf(Name);
    return d && d->Kind == pakpreview::DecoderKind::Reader;
}

void ReaderPicture::RgbaRow(uint32_t Y, uint8_t* Out) const
{
    // Rows are packed with no padding, so row Y starts Y * Width * Channels bytes in; with Width
    // 10 and 3 channels, row 2 starts at byte 60. The size_t casts keep the product out of 32-bit
    // arithmetic.
    const uint8_t* in = Pixels.get() + size_t(Y) * Width * size_t(Channels);
    for (uint32_t x = 0; x < Width; ++x, in += Channels, Out += 4) {
        // The readers here set Channels only to 1 through 4, so the default case handles RGBA.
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

namespace {

using R = pakpreview::Decoded<ReaderPicture>;

std::string Damaged(const std::string& Why)
{
    return "the picture is damaged or truncated (" + Why + ")";
}

// The size a header claims, checked before any pixel is allocated.
std::optional<R> Refused(uint64_t W, uint64_t H)
{
    // Zero is checked first, so a picture of 0 x 100000 reports no pixels rather than too large.
    if (W == 0 || H == 0)
        return R::Fail("the picture has no pixels (" + std::to_string(W) + " x " + std::to_string(H) + ")");
    // W and H come from 32-bit or int header fields, so their product cannot overflow 64 bits. The
    // message divides the limit by 1024 * 1024 to state it in megapixels.
    if (W * H > pakpreview::kMaxPixels)
        return R::Large("the picture is " + std::to_string(W) + " x " + std::to_string(H) + " pixels, more than " +
                        std::to_string(pakpreview::kMaxPixels / (1024 * 1024)) + " megapixels can be shown");
    return std::nullopt;
}

void* Allocate(size_t Bytes)
{
    // Throwing here means a null buffer never reaches a decoder; callers of ReadReaderPicture see
    // std::bad_alloc.
    void* p = std::malloc(Bytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// libpng's simplified reader: RGB, or RGBA when the picture has alpha.
R ReadPng(pakpreview::ByteView Bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The simplified API requires the zeroed struct and the version field to be set before this
    // call.
    if (!png_image_begin_read_from_memory(&image, Bytes.data(), Bytes.size()))
        return R::Fail(Damaged(image.message));
    // From here on, every return frees libpng's state, including the one after a failed
    // finish_read.
    struct Free {
        png_image* Image;
        ~Free() { png_image_free(Image); }
    } release{&image};
    if (auto refused = Refused(image.width, image.height))
        return std::move(*refused);
    // Only RGB or RGBA is requested, so a grey PNG is widened to RGB and Channels ends up as 3 or
    // 4.
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ReaderPicture p;
    // PNG_IMAGE_SIZE reads the format set just above, so the format must be set first. A row
    // stride of 0 in finish_read means packed rows.
    p.Pixels.reset(static_cast<uint8_t*>(Allocate(PNG_IMAGE_SIZE(image))));
    if (!png_image_finish_read(&image, nullptr, p.Pixels.get(), 0, nullptr))
        return R::Fail(Damaged(image.message));
    p.Width = image.width;
    p.Height = image.height;
    p.Channels = alpha ? 4 : 3;
    p.IsPng = true;
    return {std::move(p), {}};
}

// libjpeg-turbo: grey or RGB; a warning (data cut short, a bad marker)
// fails the picture as an error does.
R ReadJpeg(pakpreview::ByteView Bytes)
{
    // A null handle is treated as running out of memory.
    tjhandle tj = tjInitDecompress();
    if (!tj)
        throw std::bad_alloc();
    struct Free {
        tjhandle Tj;
        ~Free() { tjDestroy(Tj); }
    } release{tj};
    int w = 0, h = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(tj, Bytes.data(), static_cast<unsigned long>(Bytes.size()), &w, &h, &subsamp,
                            &colourspace) != 0)
        return R::Fail(Damaged(tjGetErrorStr2(tj)));
    // Negative sizes are clamped to 0 so that Refused reports no pixels instead of seeing a huge
    // unsigned value.
    if (auto refused = Refused(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0))))
        return std::move(*refused);
    const bool grey = colourspace == TJCS_GRAY;
    ReaderPicture p;
    p.Channels = grey ? 1 : 3;
    p.Pixels.reset(static_cast<uint8_t*>(Allocate(size_t(w) * size_t(h) * size_t(p.Channels))));
    // A pitch of 0 means packed rows of w * Channels bytes, matching the allocation.
    if (tjDecompress2(tj, Bytes.data(), static_cast<unsigned long>(Bytes.size()), p.Pixels.get(), w, 0, h,
                      grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        return R::Fail(Damaged(tjGetErrorStr2(tj)));
    p.Width = uint32_t(w);
    p.Height = uint32_t(h);
    return {std::move(p), {}};
}

// stb_image's BMP reader, channels as stored.
R ReadBmp(pakpreview::ByteView Bytes)
{
    // stb_image takes an int length, so larger entries are refused before the cast below.
    if (Bytes.size() > size_t(INT_MAX))
        return R::Large("the picture's entry is too large to be read");
    const auto* data = reinterpret_cast<const stbi_uc*>(Bytes.data());
    const int size = int(Bytes.size());
    int w = 0, h = 0, channels = 0;
    // This reads only the header, so the size can be checked before the full decode.
    if (!stbi_info_from_memory(data, size, &w, &h, &channels))
        return R::Fail(Damaged(stbi_failure_reason()));
    if (auto refused = Refused(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0))))
        return std::move(*refused);
    ReaderPicture p;
    int gotW = 0, gotH = 0, got = 0;
    // Passing 0 as the requested component count keeps the stored channels; the buffer comes from
    // stb_image and is freed through the same std::free deleter.
    p.Pixels.reset(stbi_load_from_memory(data, size, &gotW, &gotH, &got, 0));
    if (!p.Pixels)
        return R::Fail(Damaged(stbi_failure_reason()));
    // The size check used the header's w and h, so a decode that yields other dimensions or
    // channel counts is rejected.
    if (gotW != w || gotH != h || got < 1 || got > 4)
        return R::Fail("the picture's header and its pixels do not agree");
    p.Width = uint32_t(w);
    p.Height = uint32_t(h);
    p.Channels = got;
    return {std::move(p), {}};
}

bool StartsWith(pakpreview::ByteView Bytes, std::string_view Magic)
{
    return Bytes.size() >= Magic.size() && std::memcmp(Bytes.data(), Magic.data(), Magic.size()) == 0;
}

} // namespace

pakpreview::Decoded<ReaderPicture> ReadReaderPicture(pakpreview::ByteView Bytes)
{
    // Told apart by their bytes, as the window's reader does, whatever the
    // name says.
    if (StartsWith(Bytes, std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return ReadPng(Bytes);
    if (StartsWith(Bytes, "\xFF\xD8\xFF"))
        return ReadJpeg(Bytes);
    if (StartsWith(Bytes, "BM"))
        return ReadBmp(Bytes);
    // The name is never consulted, so bytes that start with no known signature fail here.
    return R::Fail("the picture is damaged, or not a BMP, PNG or JPEG picture");
}

} // namespace varnexcli
