// varnex-cli cat --png: a picture entry decoded as the window shows it,
// written as a PNG.
#include "cli.h"
#include "pakpreview.h"
#include "pngwrite.h"

using namespace pakfiles;

namespace varnexcli {

namespace {

// An entry longer than this cannot be a picture within the decoders' limits
// (the largest is 64 megapixels of 32 bits and a header): it is not read.
constexpr uint64_t kMaxPictureEntry = pakpreview::kMaxUnpackedBytes + (1 << 20);

class VectorSink : public EntrySink {
public:
    std::vector<uint8_t> Bytes;
    void Write(const uint8_t* Data, size_t Count) override { Bytes.insert(Bytes.end(), Data, Data + Count); }
};

// The whole unpacked entry Name, which is stored.
std::vector<uint8_t> ReadWhole(Context& C, const std::string& Name)
{
    const PakEntry* e = C.Pak.FindEntry(Name);
    if (e && uint64_t(std::max(e->FileLen, 0)) > kMaxPictureEntry)
        throw Failure(C.Pak.PakFileName() + ": entry " + Name + " is too large to be shown as a picture (" +
                      std::to_string(e->FileLen / (1024 * 1024)) + " MiB)");
    VectorSink sink;
    if (e)
        sink.Bytes.reserve(size_t(std::max(e->FileLen, 0)));
    try {
        C.Pak.ReadEntryTo(Name, sink);
    } catch (const CorruptEntry& x) {
        throw Failure(C.Pak.PakFileName() + ": entry " + Name + " is corrupt: " + x.Why);
    }
    return std::move(sink.Bytes);
}

pakpreview::ByteView View(const std::vector<uint8_t>& B)
{
    return {B.data(), B.size()};
}

// The palette chosen with --palette, else the pak's colour map when it has
// one that decodes, else the grey ramp.
pakpreview::Palette ChosenPalette(Context& C)
{
    if (!C.Palette.empty()) {
        if (!C.Pak.EntryExists(C.Palette))
            throw Failure(C.Pak.PakFileName() + ": no entry " + C.Palette);
        const auto d = pakpreview::DecodePalette(C.Palette, View(ReadWhole(C, C.Palette)));
        if (!d)
            throw Failure(C.Pak.PakFileName() + ": palette " + C.Palette + ": " + d.Why);
        return *d.Value;
    }
    const std::string colormap(pakpreview::kColormapName);
    if (!C.Pak.EntryExists(colormap))
        return pakpreview::GreyRamp();
    try {
        const std::vector<uint8_t> bytes = ReadWhole(C, colormap);
        return pakpreview::DefaultPalette(View(bytes));
    } catch (const Failure&) {
        return pakpreview::GreyRamp();  // a corrupt colour map is no reason to fail
    }
}

} // namespace

int CmdCatPng(Context& C)
{
    const std::string& name = C.Args[1];
    const std::string& pak = C.Pak.PakFileName();
    if (!pakpreview::IsPictureName(name))
        throw Failure(pak + ": entry " + name + " is not a picture Varnex can decode (.wal, .pcx or .tga)");
    const pakpreview::Palette palette = ChosenPalette(C);
    const std::vector<uint8_t> bytes = ReadWhole(C, name);
    const auto d = pakpreview::DecodePicture(name, View(bytes), palette);
    if (!d)
        throw Failure(pak + ": entry " + name + ": " + d.Why);
    const pakpreview::PictureLevel& level = d.Value->Levels.front();
    C.Out.Write(EncodePng(level.Width, level.Height, d.Value->HasAlpha, level.Rgba.data()));
    return kExitOk;
}

} // namespace varnexcli
