// BMP, PNG and JPEG entries for cat --png: the pictures the window shows
// through its toolkit's readers, read here with libpng, libjpeg-turbo and
// stb_image's BMP reader (the tool links no toolkit).
#pragma once

#include "pakpreview.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace varnexcli {

// True for the formats the decoders leave to a reader (.bmp, .png, .jpg,
// .jpeg, either case).
bool IsReaderPictureName(std::string_view Name);

struct ReaderPicture {
    uint32_t Width = 0, Height = 0;
    int Channels = 0;     // as stored: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    bool IsPng = false;   // the bytes are a PNG already
    std::unique_ptr<uint8_t, void (*)(void*)> Pixels{nullptr, std::free};

    bool Alpha() const { return Channels == 2 || Channels == 4; }
    // Row Y (from the top) as Width * 4 bytes of RGBA at Out.
    void RgbaRow(uint32_t Y, uint8_t* Out) const;
};

// Decodes a BMP, PNG or JPEG, told apart by its bytes. The size the header
// claims is checked against the decoders' limits before any pixel is
// allocated (TooLarge beyond them); a picture that does not decode whole
// fails with the reason. Throws std::bad_alloc when memory runs out.
pakpreview::Decoded<ReaderPicture> ReadReaderPicture(pakpreview::ByteView Bytes);

} // namespace varnexcli
