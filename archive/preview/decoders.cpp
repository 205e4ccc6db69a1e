// The picture formats, one row each. A new format is its decoder, its row
// here and its tests: the preview pane, cat --png, the help texts, the fuzzer
// and its seeds find it through this table.
#include "previewutil.h"

#include <algorithm>

namespace pakpreview {

namespace {

constexpr std::string_view kWalExts[] = {"wal"};
constexpr std::string_view kPcxExts[] = {"pcx"};
constexpr std::string_view kTgaExts[] = {"tga"};
constexpr std::string_view kBmpExts[] = {"bmp"};
constexpr std::string_view kPngExts[] = {"png"};
constexpr std::string_view kJpegExts[] = {"jpg", "jpeg"};

} // namespace

std::span<const PictureDecoder> PictureDecoders()
{
    // Ours first: the order is the one of every list shown to the user.
    static const PictureDecoder kDecoders[] = {
        {"WAL", kWalExts, DecoderKind::Own, true,
         [](ByteView B, const Palette& Pal) { return PictureRows::OpenWal(B, Pal); }, nullptr},
        {"PCX", kPcxExts, DecoderKind::Own, false, [](ByteView B, const Palette&) { return PictureRows::OpenPcx(B); },
         nullptr},
        {"TGA", kTgaExts, DecoderKind::Own, false, [](ByteView B, const Palette&) { return PictureRows::OpenTga(B); },
         nullptr},
        {"BMP", kBmpExts, DecoderKind::Reader, false, nullptr, detail::BmpDepth},
        {"PNG", kPngExts, DecoderKind::Reader, false, nullptr, detail::PngDepth},
        {"JPEG", kJpegExts, DecoderKind::Reader, false, nullptr, detail::JpegDepth},
    };
    return kDecoders;
}

const PictureDecoder* PictureDecoderOf(std::string_view Name)
{
    const std::string ext = ExtensionOf(Name);
    if (ext.empty())
        return nullptr;
    for (const PictureDecoder& d : PictureDecoders())
        if (std::find(d.Exts.begin(), d.Exts.end(), ext) != d.Exts.end())
            return &d;
    return nullptr;
}

std::string PictureExtensionList(std::optional<DecoderKind> Kind, std::string_view Last)
{
    std::vector<std::string_view> exts;
    for (const PictureDecoder& d : PictureDecoders())
        if (!Kind || d.Kind == *Kind)
            exts.insert(exts.end(), d.Exts.begin(), d.Exts.end());
    std::string out;
    for (size_t i = 0; i < exts.size(); ++i) {
        if (i)
            out += i + 1 == exts.size() ? Last : ", ";
        out += ".";
        out += exts[i];
    }
    return out;
}

} // namespace pakpreview
