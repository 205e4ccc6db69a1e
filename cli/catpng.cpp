// varnex-cli cat --png: a picture entry decoded as the window shows it,
// written as a PNG a row at a time.
#include "cli.h"
#include "imagereaders.h"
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
    const bool ours = pakpreview::IsPictureName(name);
    if (!ours && !IsReaderPictureName(name))
        throw Failure(pak + ": entry " + name +
                      " is not a picture Varnex can decode (" + pakpreview::PictureExtensionList(std::nullopt) + ")");
    const auto write = [&C](std::string_view Bytes) { C.Out.Write(Bytes); };
    if (!ours) {
        const std::vector<uint8_t> bytes = ReadWhole(C, name);
        const auto d = ReadReaderPicture(View(bytes));
        if (!d)
            throw Failure(pak + ": entry " + name + ": " + d.Why);
        const ReaderPicture& p = *d.Value;
        // A PNG that decodes is what was asked for already: its own bytes.
        if (p.IsPng) {
            C.Out.Write(bytes.data(), bytes.size());
            return kExitOk;
        }
        PngWriter png(p.Width, p.Height, p.Alpha(), write);
        std::vector<uint8_t> row(size_t(p.Width) * 4);
        for (uint32_t y = 0; y < p.Height; ++y) {
            p.RgbaRow(y, row.data());
            png.Row(row.data());
        }
        png.Finish();
        return kExitOk;
    }
    const pakpreview::Palette palette = ChosenPalette(C);
    const std::vector<uint8_t> bytes = ReadWhole(C, name);
    const auto d = pakpreview::PictureRows::Open(name, View(bytes), palette);
    if (!d)
        throw Failure(pak + ": entry " + name + ": " + d.Why);
    // The largest level, a row at a time: what is held is the entry and one
    // row, never the whole picture.
    const pakpreview::PictureRows& rows = *d.Value;
    const pakpreview::PictureLevel& level = rows.Info().Levels.front();
    PngWriter png(level.Width, level.Height, rows.Info().HasAlpha, write);
    std::vector<uint8_t> row(size_t(level.Width) * 4);
    for (uint32_t y = 0; y < level.Height; ++y) {
        rows.Row(0, y, row.data());
        png.Row(row.data());
    }
    png.Finish();
    return kExitOk;
}

} // namespace varnexcli
