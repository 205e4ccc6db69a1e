// The preview decoders on arbitrary bytes.
//
// Input: one byte choosing the decoder (previewinput.h: a picture format of
// the table of decoders, or palettes, sounds, maps, text), then the entry's
// bytes. Sounds and maps are also read from a prefix of the entry,
// its length taken from the entry's first byte, as a front end reads only
// the head of a long entry.
#include "pakpreview.h"
#include "previewinput.h"

#include <cstdio>
#include <cstdlib>

using namespace pakpreview;

namespace {

[[noreturn]] void Fail(const char* What, int Line)
{
    std::fprintf(stderr, "fuzz check failed: %s (line %d)\n", What, Line);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __LINE__))

void CheckPicture(const Decoded<Picture>& D)
{
    FUZZ_CHECK(D.Value.has_value() == D.Why.empty());
    FUZZ_CHECK(!D.TooLarge || !D.Value);
    if (!D)
        return;
    uint64_t pixels = 0;
    FUZZ_CHECK(!D.Value->Levels.empty());
    for (const PictureLevel& l : D.Value->Levels) {
        FUZZ_CHECK(l.Width > 0 && l.Height > 0);
        FUZZ_CHECK(l.Rgba.size() == size_t(l.Width) * l.Height * 4);
        pixels += uint64_t(l.Width) * l.Height;
    }
    FUZZ_CHECK(pixels <= kMaxPixels);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const ByteView in(Data + 1, Size - 1);
    const ByteView head = in.first(in.empty() ? 0 : std::min<size_t>(in.size(), size_t(in[0]) * 4));
    using namespace previewinput;
    const uint8_t decoder = uint8_t(Data[0] % DecoderCount());
    if (decoder < PictureFormats()) {
        const PictureDecoder& d = PictureDecoders()[decoder];
        if (d.Kind == DecoderKind::Own) {
            CheckPicture(DecodePicture("a." + std::string(d.Exts.front()), in, GreyRamp()));
        } else if (const auto depth = d.Depth(in)) {
            FUZZ_CHECK(depth->Bits > 0 && !depth->Text().empty());
            for (std::string_view ext : d.Exts)
                FUZZ_CHECK(StoredPictureDepth(ext, in)->Bits == depth->Bits);
        }
        return 0;
    }
    switch (Other(decoder - PictureFormats())) {
    case kPalette: {
        const auto a = DecodePalette("a.pcx", in), b = DecodePalette("a.pal", in);
        FUZZ_CHECK(!b || in.size() == 768);
        FUZZ_CHECK(!a || a.Value->Source == "a.pcx");
        DefaultPalette(in);
        break;
    }
    case kSound: {
        const auto whole = DecodeWav(in);
        if (whole)
            FUZZ_CHECK(whole.Value->Samples.size() == whole.Value->Frames * whole.Value->Channels);
        const auto h = DecodeWav(head, in.size(), false);
        FUZZ_CHECK(!h || h.Value->Samples.empty());
        break;
    }
    case kMap: {
        const auto whole = DecodeBsp(in);
        if (whole && whole.Value->Entities)
            FUZZ_CHECK(whole.Value->Entities->size() <= kTextBytes);
        // A head alone, then its entities fetched apart: the rest of the
        // input stands for the lump a reader read on its own.
        auto h = DecodeBsp(head, in.size());
        if (h) {
            SetBspEntities(*h.Value, in.subspan(head.size()));
            FUZZ_CHECK(!h.Value->Entities || h.Value->Entities->size() <= kTextBytes);
        }
        break;
    }
    default: {
        const auto t = DecodeText("a.cfg", in, in.size() + (in.empty() ? 0 : in[0]));
        FUZZ_CHECK(t.Value.has_value());
        DecodeText("a.bin", in, in.size());
        const auto lines = HexLines(in);
        FUZZ_CHECK(lines.size() == (std::min(in.size(), kHexBytes) + 15) / 16);
        for (const auto& l : lines)
            FUZZ_CHECK(l.size() <= 79);
        KindOf("x", in);
        break;
    }
    }
    return 0;
}
