// The first byte of a fuzz_preview input chooses the decoder that reads the
// rest, modulo kPreviewDecoders: first one per picture format, in the order
// of the table of decoders, then palettes, sounds, maps and text. The seeds
// (mkcorpus.cpp) are written with the same numbers.
#pragma once

#include "pakpreview.h"

#include <cstdint>
#include <string_view>

namespace previewinput {

inline uint8_t PictureFormats()
{
    return uint8_t(pakpreview::PictureDecoders().size());
}

// The picture format's byte, by an extension of its row ("wal").
inline uint8_t PictureByte(std::string_view Ext)
{
    const pakpreview::PictureDecoder* d = pakpreview::PictureDecoderOf("." + std::string(Ext));
    return uint8_t(d ? d - pakpreview::PictureDecoders().data() : 0);
}

enum Other : uint8_t { kPalette, kSound, kMap, kText, kOthers };

inline uint8_t OtherByte(Other O)
{
    return uint8_t(PictureFormats() + O);
}

inline uint8_t DecoderCount()
{
    return OtherByte(kOthers);
}

} // namespace previewinput
