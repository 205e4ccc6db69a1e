// The preview decoders on small pictures, sounds and maps written field by
// field, and on hostile variants of them.
#include "pakpreview.h"
#include "previewfixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>

using namespace pakpreview;
using namespace previewfixtures;

namespace {

// Checks the preview decoders for pictures, palettes, sounds, maps, text, hex dumps and kind
// detection against byte fixtures from previewfixtures, comparing every pixel, sample or field
// with a value worked out in the test. The small helpers turn a buffer into a ByteView, read one
// RGBA pixel from a decoded level and expand a palette index into an opaque colour; ExpectPixels
// drives them over every level. The hostile tests patch fixture bytes at known header offsets and
// expect each decode to fail with a reason containing a given phrase, with TooLarge set only for
// size refusals. Further tests decode every prefix of each fixture, which must end in a value or a
// reason.
ByteView V(const Bytes& B)
{
    return {B.data(), B.size()};
}

using Rgba = std::array<uint8_t, 4>;

// Levels are stored row by row at 4 bytes a pixel, so pixel (2,1) of an 8-wide level starts at (1
// * 8 + 2) * 4 = 40. X and Y must lie inside the level; nothing here checks them.
Rgba At(const PictureLevel& L, uint32_t X, uint32_t Y)
{
    const uint8_t* p = L.Rgba.data() + (size_t(Y) * L.Width + X) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Palettes hold 3 bytes an entry, so index 5 reads bytes 15 to 17. Alpha is always 255 because
// palette colours carry none. Pal must hold at least 3 * (I + 1) bytes.
Rgba FromPalette(const Bytes& Pal, uint8_t I)
{
    return {Pal[I * 3], Pal[I * 3 + 1], Pal[I * 3 + 2], 255};
}

// Every pixel of every level against Want(level, x, y).
void ExpectPixels(const Picture& P, const std::function<Rgba(size_t, uint32_t, uint32_t)>& Want)
{
    // Levels are checked in order, so a failure names the first level that differs.
    for (size_t l = 0; l < P.Levels.size(); ++l) {
        const PictureLevel& lv = P.Levels[l];
        // The size is asserted before any pixel is read so that At never reaches past the buffer;
        // a failed ASSERT leaves ExpectPixels only, not the calling test.
        ASSERT_EQ(lv.Rgba.size(), size_t(lv.Width) * lv.Height * 4);
        // ASSERT rather than EXPECT stops at the first wrong pixel instead of reporting every one
        // after it.
        for (uint32_t y = 0; y < lv.Height; ++y)
            for (uint32_t x = 0; x < lv.Width; ++x)
                ASSERT_EQ(At(lv, x, y), Want(l, x, y)) << "level " << l << " at " << x << "," << y;
    }
}

// A WAL with no palette of its own must take its colours from whichever palette is passed in, on
// every mip level.
TEST(PreviewPictures, WalWithoutPaletteTakesTheOneGiven)
{
    const Bytes wal = Wal(8, 4);
    const Bytes pal = TestPalette();
    Palette given;
    // The fixture's 768 palette bytes become a Palette so the same decode can be run with two
    // different palettes.
    std::copy(pal.begin(), pal.end(), given.Rgb.begin());
    // Decoding with two palettes shows the colours follow the argument rather than any built-in
    // palette.
    for (const Palette& p : {GreyRamp(), given}) {
        auto d = DecodeWal(V(wal), p);
        ASSERT_TRUE(d) << d.Why;
        const Picture& pic = *d.Value;
        EXPECT_EQ(pic.Format, "WAL");
        EXPECT_EQ(pic.ColourDepth, 8);
        EXPECT_FALSE(pic.OwnPalette);
        EXPECT_FALSE(pic.HasAlpha);
        ASSERT_EQ(pic.Levels.size(), 4u);
        // Each level halves both sides but never goes below 1, so the height stays at 1 on the
        // last two levels: 8x4, 4x2, 2x1, 1x1.
        const uint32_t sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
        for (size_t l = 0; l < 4; ++l)
            EXPECT_EQ(std::make_pair(pic.Levels[l].Width, pic.Levels[l].Height), std::make_pair(sizes[l][0], sizes[l][1]));
        ExpectPixels(pic, [&](size_t l, uint32_t x, uint32_t y) {
            // IndexAt takes the level number, so a level decoded from another level's pixel data
            // would not match.
            const uint8_t i = IndexAt(x, y, pic.Levels[l].Width, l);
            return Rgba{p.Rgb[i * 3], p.Rgb[i * 3 + 1], p.Rgb[i * 3 + 2], 255};
        });
    }
}

TEST(PreviewPictures, WalWithItsOwnPaletteIgnoresTheOneGiven)
{
    const Bytes wal = PalWal(8, 4);
    // Going through DecodePicture with an upper-case extension also checks that dispatch by name
    // ignores case.
    auto d = DecodePicture("textures/Test.WAL", V(wal), GreyRamp());
    ASSERT_TRUE(d) << d.Why;
    EXPECT_TRUE(d.Value->OwnPalette);
    ASSERT_EQ(d.Value->Levels.size(), 4u);  // 8x4 down to 1x1; the other offsets are 0
    EXPECT_EQ(d.Value->Levels[3].Width, 1u);
    const Bytes pal = TestPalette();
    // Expected colours come from TestPalette, not from the grey ramp passed in, which shows the
    // texture's own palette wins.
    ExpectPixels(*d.Value, [&](size_t l, uint32_t x, uint32_t y) {
        return FromPalette(pal, IndexAt(x, y, d.Value->Levels[l].Width, l));
    });
}

TEST(PreviewPictures, PcxOfEachDepth)
{
    const Bytes pal = TestPalette();
    // Both widths give 4 lines, the second checking that padding bytes at the end of each line
    // never appear as pixels.
    for (uint32_t w : {8u, 7u}) {  // 7: lines padded to 8 bytes
        // The last argument is the number of colour planes: 1 gives an 8-bit indexed picture with
        // a palette, 3 gives 24-bit colour.
        auto d8 = DecodePcx(V(Pcx(w, 4, 1)));
        ASSERT_TRUE(d8) << d8.Why;
        EXPECT_EQ(d8.Value->ColourDepth, 8);
        EXPECT_TRUE(d8.Value->OwnPalette);
        EXPECT_EQ(d8.Value->Width(), w);
        EXPECT_EQ(d8.Value->Height(), 4u);
        // IndexAt is given the picture width w, not the padded line length, so padding bytes would
        // shift every later pixel.
        ExpectPixels(*d8.Value, [&](size_t, uint32_t x, uint32_t y) { return FromPalette(pal, IndexAt(x, y, w, 0)); });

        auto d24 = DecodePcx(V(Pcx(w, 4, 3)));
        ASSERT_TRUE(d24) << d24.Why;
        EXPECT_EQ(d24.Value->ColourDepth, 24);
        EXPECT_FALSE(d24.Value->HasAlpha);
        // For a 24-bit PCX the expected colour is red x * 16, green y * 16 and blue x + y; pixel
        // (2,3) should be {32, 48, 5, 255}.
        ExpectPixels(*d24.Value, [](size_t, uint32_t x, uint32_t y) {
            return Rgba{uint8_t(x * 16), uint8_t(y * 16), uint8_t(x + y), 255};
        });
    }
}

// Covers TGA types 1 (colour-mapped), 2 (true colour) and 3 (grey), and their run-length forms 9,
// 10 and 11, each stored bottom-up and top-down.
TEST(PreviewPictures, TgaOfEachTypeAndOrigin)
{
    const Bytes pal = TestPalette();
    struct Case {
        int type, bits;
    };
    // True colour is tried at 15, 16, 24 and 32 bits; run-length true colour leaves out 15 bits.
    const Case cases[] = {{1, 8}, {9, 8}, {3, 8}, {11, 8}, {2, 15}, {2, 16}, {2, 24}, {2, 32}, {10, 16}, {10, 24}, {10, 32}};
    for (const Case& c : cases)
        for (bool top : {false, true}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.bits) + " bits, top " + std::to_string(top));
            const uint32_t w = 6, h = 3;
            auto d = DecodeTga(V(Tga(c.type, w, h, c.bits, top)));
            ASSERT_TRUE(d) << d.Why;
            EXPECT_EQ(d.Value->ColourDepth, c.bits);
            // Only 32-bit pixels count as having alpha; the attribute bit of a 16-bit pixel does
            // not.
            EXPECT_EQ(d.Value->HasAlpha, c.bits == 32);
            EXPECT_EQ(d.Value->Width(), w);
            ExpectPixels(*d.Value, [&](size_t, uint32_t x, uint32_t y) {
                // Masking with 7 drops the run-length bit 8, so type 9 is checked like type 1 and
                // type 11 like type 3.
                if ((c.type & 7) == 1)
                    return FromPalette(pal, uint8_t(x + y * w));
                if ((c.type & 7) == 3) {
                    const uint8_t g = uint8_t(x * 16 + y);
                    return Rgba{g, g, g, 255};
                }
                Rgba px;
                TgaPixel(x, y, px.data());
                // 15- and 16-bit pixels keep 5 bits a channel, and the decoder is expected to
                // widen them by repeating the top 3 bits below: 0xF8 becomes 0xFF and 0x80 becomes
                // 0x84.
                if (c.bits < 24)
                    for (int i = 0; i < 3; ++i)
                        px[i] = uint8_t((px[i] & 0xF8) | (px[i] >> 5));
                // Without an alpha channel every pixel is expected opaque.
                if (c.bits != 32)
                    px[3] = 255;
                return px;
            });
        }
}

// Rows are decoded from where each stored row starts: packets and runs that
// go on from one row to the next, and pictures stored from the right.
TEST(PreviewPictures, RowsAcrossPacketsAndOrigins)
{
    // Replaces each fixture's data with hand-built packets so that runs cross line boundaries and
    // TGA rows are filled from the right.
    const Bytes pal = TestPalette();
    // An 8-bit PCX of 4 x 2 whose one run of 8 fills both lines, and a
    // 24-bit one whose run of 6 covers a line's three planes at once.
    Bytes pcx = Pcx(4, 2, 1);
    // Keeps the 128-byte header and the final 769 bytes (the palette block) and drops the pixel
    // data between them.
    pcx.erase(pcx.begin() + 128, pcx.end() - 769);
    // 0xC8 has the top two bits set, marking a run, and 8 in the low six bits; 8 pixels of index 5
    // fill both 4-pixel lines.
    pcx.insert(pcx.begin() + 128, {0xC8, 5});
    auto d = DecodePcx(V(pcx));
    ASSERT_TRUE(d) << d.Why;
    ExpectPixels(*d.Value, [&](size_t, uint32_t, uint32_t) { return FromPalette(pal, 5); });
    Bytes pcx24 = Pcx(2, 2, 3);
    // Only the 128-byte header is kept, so the packets below are the whole image.
    pcx24.resize(128);
    // A 2 x 2 picture of three planes has 6 bytes a line: the run of 6 nines covers line one's
    // red, green and blue at once, and three runs of 2 give line two 1, 2 and 3.
    pcx24.insert(pcx24.end(), {0xC6, 9, 0xC2, 1, 0xC2, 2, 0xC2, 3});
    d = DecodePcx(V(pcx24));
    ASSERT_TRUE(d) << d.Why;
    ExpectPixels(*d.Value, [&](size_t, uint32_t, uint32_t y) {
        return y == 0 ? Rgba{9, 9, 9, 255} : Rgba{1, 2, 3, 255};
    });

    // A TGA of 3 x 2, bottom row first, from the right: one run of 4
    // pixels over both rows, then 2 raw pixels.
    Bytes tga = Tga(10, 3, 2, 24, false);
    // Cuts the TGA back to its 18-byte header; byte 17 is the image descriptor.
    tga.resize(18);
    // 0x10 sets the right-to-left bit and leaves the top-down bit clear, so rows start at the
    // bottom and pixels at the right.
    tga[17] = 0x10;
    // 0x83 is a run packet (high bit) of 3 + 1 = 4 pixels of B,G,R 1,2,3; 0x01 is a raw packet of
    // 2 pixels, 4,5,6 and 7,8,9.
    tga.insert(tga.end(), {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
    d = DecodeTga(V(tga));
    ASSERT_TRUE(d) << d.Why;
    const Rgba run{3, 2, 1, 255}, b{6, 5, 4, 255}, c{9, 8, 7, 255};
    // The run fills the bottom row from the right, then the top row's x = 2; the raw pixels land
    // at x = 1 and x = 0, so the top row reads c, b, run.
    const Rgba want[2][3] = {{c, b, run}, {run, run, run}};
    ExpectPixels(*d.Value, [&](size_t, uint32_t x, uint32_t y) { return want[y][x]; });
    // The same raw, and every type from the right: each row mirrored.
    for (int type : {2, 10, 1, 9}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // Odd types (1 and 9) are colour-mapped and use 8 bits; the others use 32. Both copies are
        // top-down.
        Bytes left = Tga(type, 6, 3, type & 1 ? 8 : 32, true), right = left;
        // Only the right-to-left bit changes between the two copies, so any difference comes from
        // it alone.
        right[17] |= 0x10;
        const auto l = DecodeTga(V(left)), r = DecodeTga(V(right));
        ASSERT_TRUE(l && r) << l.Why << r.Why;
        // With a width of 6, pixel x of the right-to-left copy must equal pixel 5 - x of the
        // other.
        ExpectPixels(*r.Value, [&](size_t, uint32_t x, uint32_t y) { return At(l.Value->Levels[0], 5 - x, y); });
    }
}

// A run-length TGA needs one packet of 1 + pixel-size bytes for each 128
// pixels: the least that covers a picture decodes, a byte less is refused.
TEST(PreviewPictures, TgaDataThatCannotCoverItsSize)
{
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // Bytes a pixel: 1, 2, 3 or 4 for 8, 16, 24 and 32 bits.
        const size_t px = size_t(bits + 7) / 8;
        // Type 11 (run-length grey) for 8 bits and 10 (run-length true colour) otherwise; 256 x 2
        // makes 512 pixels.
        Bytes tga = Tga(bits == 8 ? 11 : 10, 256, 2, bits, true);
        tga.resize(18);
        // 0xFF is a run of 127 + 1 = 128 pixels, so four packets cover exactly 512 pixels with 4 *
        // (1 + px) bytes.
        for (int i = 0; i < 4; ++i) {
            tga.push_back(0xFF);
            tga.insert(tga.end(), px, uint8_t(0x40 + i));
        }
        EXPECT_TRUE(DecodeTga(V(tga)));
        // Dropping the last byte leaves the last run without its whole pixel value, which must be
        // refused rather than read past the end.
        tga.pop_back();
        const auto d = DecodeTga(V(tga));
        EXPECT_FALSE(d);
        EXPECT_NE(d.Why.find("data end before its 512 pixels"), std::string::npos) << d.Why;
    }
}

// A thumbnail takes the smallest level at least its size, decoded alone.
TEST(PreviewPictures, LevelForASize)
{
    // A 64 x 32 texture has 7 levels, from 64x32 down to 1x1.
    const Bytes wal = PalWal(64, 32);
    const auto rows = PictureRows::Open("t.wal", V(wal), GreyRamp());
    ASSERT_TRUE(rows) << rows.Why;
    const auto whole = DecodeWal(V(wal), GreyRamp());
    ASSERT_TRUE(whole);
    struct Case {
        uint32_t side;
        size_t level;
    };
    // The chosen level is the smallest whose width still reaches the side: 33 needs level 0
    // because level 1 is only 32 wide, 32 and 17 take level 1 (32x16), 16 takes level 2, and 1
    // takes the 1x1 level 6.
    for (const Case c : {Case{100, 0}, Case{64, 0}, Case{33, 0}, Case{32, 1}, Case{17, 1}, Case{16, 2}, Case{1, 6}}) {
        EXPECT_EQ(rows.Value->LevelFor(c.side), c.level) << c.side;
        const PictureLevel& want = whole.Value->Levels[c.level];
        // The buffer is sized from the whole decode of the same level, so Fill must write exactly
        // Width * Height * 4 bytes.
        std::vector<uint8_t> got(size_t(want.Width) * want.Height * 4);
        // Fill decodes just the chosen level into the caller's buffer; the last argument is the
        // row stride in bytes.
        rows.Value->Fill(c.level, got.data(), size_t(want.Width) * 4);
        // The level filled alone must match the same level from a full DecodeWal.
        EXPECT_EQ(got, want.Rgba) << c.side;
    }
    EXPECT_EQ(rows.Value->Info().Levels.size(), 7u);
    // Info carries the level sizes but no pixels; pixels come only through Fill.
    EXPECT_TRUE(rows.Value->Info().Levels[0].Rgba.empty());
}

TEST(PreviewPictures, Palettes)
{
    const Bytes pal = TestPalette();
    // An 8-bit PCX gives its palette from the block at its end.
    auto fromPcx = DecodePalette("pics/colormap.pcx", V(Pcx(8, 4, 1)));
    ASSERT_TRUE(fromPcx) << fromPcx.Why;
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), fromPcx.Value->Rgb.begin()));
    EXPECT_EQ(fromPcx.Value->Source, "pics/colormap.pcx");
    // A raw .pal of 768 bytes gives the same colours; the extension is matched in any case.
    auto fromPal = DecodePalette("x/Q.PAL", V(pal));
    ASSERT_TRUE(fromPal) << fromPal.Why;
    EXPECT_EQ(fromPal.Value->Rgb, fromPcx.Value->Rgb);

    // 767 bytes is one short of 256 entries of 3 bytes and is refused.
    EXPECT_FALSE(DecodePalette("a.pal", V(Bytes(767))));
    EXPECT_FALSE(DecodePalette("a.pcx", V(Pcx(8, 4, 3))));  // 24-bit: no palette
    // WAL is not a palette source even when the bytes are a valid palette.
    EXPECT_FALSE(DecodePalette("a.wal", V(pal)));

    const Palette grey = GreyRamp();
    for (int i : {0, 1, 128, 255})
        EXPECT_EQ(grey.Rgb[i * 3 + 1], i);
    // With no palette data at all, DefaultPalette falls back to the grey ramp.
    EXPECT_EQ(DefaultPalette(std::nullopt), grey);
    const Bytes pcx = Pcx(8, 4, 1);
    const Bytes cut(pcx.begin(), pcx.end() - 1);
    // A PCX one byte short has an incomplete palette block and is passed over for the grey ramp.
    EXPECT_EQ(DefaultPalette(V(cut)), grey);
    // A whole 8-bit PCX gives the same palette DecodePalette read from it.
    EXPECT_EQ(DefaultPalette(V(Pcx(8, 4, 1))).Rgb, fromPcx.Value->Rgb);
}

TEST(PreviewSounds, PcmMonoAndStereo)
{
    const Bytes mono8{0, 128, 255, 64};
    auto m = DecodeWav(V(Wav(1, 8, 11025, mono8)));
    ASSERT_TRUE(m) << m.Why;
    EXPECT_EQ(m.Value->Rate, 11025u);
    EXPECT_EQ(m.Value->Channels, 1);
    EXPECT_EQ(m.Value->BitsPerSample, 8);
    EXPECT_EQ(m.Value->Frames, 4u);
    // 8-bit samples are unsigned around 128 and are scaled by 256: 0 becomes (0 - 128) * 256 =
    // -32768, 255 becomes 127 * 256 = 32512, and 64 becomes -16384.
    EXPECT_EQ(m.Value->Samples, (std::vector<int16_t>{-32768, 0, 32512, -16384}));

    // Two frames of two channels, and an odd byte the frames do not use.
    const Bytes stereo16{0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x33};
    auto s = DecodeWav(V(Wav(2, 16, 44100, stereo16)));
    ASSERT_TRUE(s) << s.Why;
    EXPECT_EQ(s.Value->Frames, 2u);
    EXPECT_EQ(s.Value->Samples, (std::vector<int16_t>{1, -1, -32768, 32767}));
    EXPECT_DOUBLE_EQ(s.Value->Seconds(), 2.0 / 44100);

    // The header alone, from the first bytes of a longer entry.
    const Bytes whole = Wav(2, 16, 22050, Bytes(4000));
    // Given only the first 80 bytes and the entry's full size, with false the frame count comes
    // from the header and no samples are read; with true the same bytes are refused.
    auto head = DecodeWav(ByteView(whole.data(), 80), whole.size(), false);
    ASSERT_TRUE(head) << head.Why;
    EXPECT_EQ(head.Value->Frames, 1000u);
    EXPECT_TRUE(head.Value->Samples.empty());
    EXPECT_FALSE(DecodeWav(ByteView(whole.data(), 80), whole.size(), true));
}

TEST(PreviewMaps, HeaderLumpsAndEntities)
{
    const std::string ents = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int version : {29, 38}) {
        const Bytes bsp = Bsp(version, ents);
        auto d = DecodeBsp(V(bsp));
        ASSERT_TRUE(d) << d.Why;
        // A version 38 map is reported with its IBSP tag, a version 29 map by number alone.
        EXPECT_EQ(d.Value->Version, version == 38 ? "IBSP 38" : "29");
        // Version 29 has 15 lumps and version 38 has 19, and the names follow that order.
        ASSERT_EQ(d.Value->Lumps.size(), version == 38 ? 19u : 15u);
        EXPECT_EQ(d.Value->Lumps[0].Name, "entities");
        EXPECT_EQ(d.Value->Lumps[version == 38 ? 18 : 14].Name, version == 38 ? "areaportals" : "models");
        // The entities lump counts the NUL after the text.
        EXPECT_EQ(d.Value->Lumps[0].Length, ents.size() + 1);
        EXPECT_EQ(d.Value->Entities, ents);
        EXPECT_EQ(d.Value->EntitiesNote, "");

        // Only the header read of a longer entry: the table, no entities.
        auto head = DecodeBsp(ByteView(bsp.data(), version == 38 ? 160 : 124), bsp.size());
        ASSERT_TRUE(head) << head.Why;
        EXPECT_TRUE(head.Value->Lumps[0].Fits);
        EXPECT_FALSE(head.Value->Entities);
        EXPECT_NE(head.Value->EntitiesNote, "");

        // The lump fetched apart: the text up to its NUL, the note gone;
        // bytes past the lump's length never count.
        const size_t at = head.Value->Lumps[0].Offset;
        Bytes lump(bsp.begin() + long(at), bsp.end());
        SetBspEntities(*head.Value, V(lump));
        EXPECT_EQ(head.Value->Entities, ents);
        EXPECT_EQ(head.Value->EntitiesNote, "");
        // The 'x' fill overwrites the NUL at ents.size(); the text then stops at the lump's
        // length, taking one 'x' and none of the bytes after.
        std::fill(lump.begin() + long(ents.size()), lump.end(), 'x');
        SetBspEntities(*head.Value, V(lump));
        EXPECT_EQ(head.Value->Entities, ents + "x");
    }
}

TEST(PreviewText, SniffingAndDecoding)
{
    struct Case {
        std::string bytes;
        std::string_view want;
    };
    // Tab, CR and LF pass as text, while BEL, NUL, DEL and C1 controls make bytes binary in both
    // encodings. Bytes that are not valid UTF-8 but have no control byte read as Latin-1, and an
    // empty entry reads as UTF-8.
    const Case cases[] = {
        {"plain\ttext\r\n", "UTF-8"},
        {"caf\xC3\xA9", "UTF-8"},
        {"caf\xE9 cr\xE8me", "Latin-1"},
        {"bell\x07", ""},
        {std::string("nul\0", 4), ""},
        {"del\x7F", ""},
        {"c1 \xC2\x85", ""},   // U+0085, a control point
        {"c1 \x85", ""},       // the same in Latin-1
        {"", "UTF-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SniffText(BytesOf(c.bytes)), c.want) << c.bytes;

    // Only the first 4 KiB count, and a sequence cut there is no fault.
    std::string long1(4095, 'a');
    // 4095 'a's put 0xC3 as the last byte within 4 KiB, so its continuation byte and the 0x01
    // after it fall outside the sniffed part and neither counts.
    long1 += "\xC3\xA9\x01";
    EXPECT_EQ(SniffText(BytesOf(long1)), "UTF-8");

    // The last argument is the entry's full size; 4 equals the bytes given, so nothing is cut.
    auto latin = DecodeText("readme", BytesOf("caf\xE9"), 4);
    ASSERT_TRUE(latin) << latin.Why;
    EXPECT_EQ(latin.Value->Utf8, "caf\xC3\xA9");
    EXPECT_EQ(latin.Value->Encoding, "Latin-1");
    EXPECT_FALSE(latin.Value->CutShort);

    // A text name is shown whatever it holds; a control byte as U+FFFD.
    auto cfg = DecodeText("autoexec.CFG", BytesOf("bind\x01x"), 6);
    ASSERT_TRUE(cfg) << cfg.Why;
    // 0x01 becomes EF BF BD, the UTF-8 form of U+FFFD, because .cfg names are shown as text even
    // when sniffing would refuse them.
    EXPECT_EQ(cfg.Value->Utf8, "bind\xEF\xBF\xBDx");
    // The same bytes under a name that is not a text name are refused.
    EXPECT_FALSE(DecodeText("data.bin", BytesOf("bind\x01x"), 6));

    // Only the first 1 MiB is read, and the text says when there is more.
    const std::string big(kTextBytes + 10, 'x');
    auto cut = DecodeText("big.txt", BytesOf(big), big.size());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut.Value->Utf8.size(), kTextBytes);
    EXPECT_TRUE(cut.Value->CutShort);
    // An entry bigger than the bytes given is cut short even well under the 1 MiB limit.
    EXPECT_TRUE(DecodeText("a.txt", BytesOf("abc"), 300).Value->CutShort);
}

TEST(PreviewText, HexLines)
{
    std::string bytes = "Hello, world!\n";
    bytes += std::string("\0\xFF\x7F\x20z", 5);
    const auto lines = HexLines(BytesOf(bytes));
    ASSERT_EQ(lines.size(), 2u);
    // Each line is an 8-digit hex offset, 16 bytes in two groups of 8 with an extra space between,
    // and the characters between bars, with unprintable bytes as '.'.
    EXPECT_EQ(lines[0], "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a 00 ff  |Hello, world!...|");
    // A short last line is padded so the character column lines up; 0x7F shows as '.' and 0x20 as
    // a space.
    EXPECT_EQ(lines[1], "00000010  7f 20 7a                                          |. z|");
    // 200000 bytes are more than the kHexBytes cap, so output stops at kHexBytes / 16 lines.
    EXPECT_EQ(HexLines(BytesOf(std::string(200000, 'a'))).size(), kHexBytes / 16);
    EXPECT_TRUE(HexLines({}).empty());
    // Eight a line for a narrow view.
    const auto narrow = HexLines(BytesOf(bytes), kHexBytes, 8);
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(narrow[0], "00000000  48 65 6c 6c 6f 2c 20 77  |Hello, w|");
    EXPECT_EQ(narrow[1], "00000008  6f 72 6c 64 21 0a 00 ff  |orld!...|");
    EXPECT_EQ(narrow[2], "00000010  7f 20 7a                 |. z|");
    EXPECT_EQ(HexLines(BytesOf(std::string(200000, 'a')), kHexBytes, 8).size(), kHexBytes / 8);
}

TEST(PreviewKinds, ByNameThenBytes)
{
    EXPECT_EQ(KindOf("textures/a.WAL", {}), PreviewKind::Picture);
    EXPECT_EQ(KindOf("pics/a.pcx", {}), PreviewKind::Picture);
    EXPECT_EQ(KindOf("a.tga", {}), PreviewKind::Picture);
    EXPECT_EQ(KindOf("sound/a.wav", {}), PreviewKind::Sound);
    EXPECT_EQ(KindOf("maps/a.bsp", {}), PreviewKind::Map);
    // A .shader name is text by name even with control bytes.
    EXPECT_EQ(KindOf("scripts/a.shader", BytesOf("\x01\x02")), PreviewKind::Text);
    // A name with no extension is judged by its bytes.
    EXPECT_EQ(KindOf("readme", BytesOf("just words")), PreviewKind::Text);
    EXPECT_EQ(KindOf("a.dat", BytesOf(std::string("\0\1", 2))), PreviewKind::Hex);
    // The dot in the directory is no extension, so readme with a control byte becomes a hex dump.
    EXPECT_EQ(KindOf("maps.d/readme", BytesOf("\x01")), PreviewKind::Hex);
    EXPECT_EQ(ExtensionOf("maps.d/readme"), "");
}

// The table of decoders: every row is found by each of its extensions in
// either case, and has the one function its kind calls; the names that are
// ours, the lists and the refusal follow the rows.
TEST(PreviewDecoders, EveryRowIsFoundAndHasWhatItsKindCalls)
{
    // A PNG signature and a complete IHDR for a 1 x 1 picture of bit depth 8 and colour type 6,
    // with no CRC and no later chunks.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                       0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    for (const PictureDecoder& d : PictureDecoders()) {
        SCOPED_TRACE(std::string(d.Format));
        ASSERT_FALSE(d.Exts.empty());
        for (std::string_view ext : d.Exts) {
            std::string upper(ext);
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            // The dot in the directory name must not be taken for the extension.
            EXPECT_EQ(PictureDecoderOf("dir.x/a." + std::string(ext)), &d);
            EXPECT_EQ(PictureDecoderOf("A." + upper), &d);
            // Only rows with their own decoder count as picture names and as the Picture kind.
            EXPECT_EQ(IsPictureName("a." + upper), d.Kind == DecoderKind::Own);
            EXPECT_EQ(KindOf("a." + upper, {}) == PreviewKind::Picture, d.Kind == DecoderKind::Own);
        }
        if (d.Kind == DecoderKind::Own) {
            // Rows of their own decode through Open and have no Depth; the PNG bytes must be
            // refused by each.
            EXPECT_TRUE(d.Open && !d.Depth);
            EXPECT_FALSE(d.Open(V(png), GreyRamp()));  // a header of another format is refused
        } else {
            // The other rows only report a stored depth and cannot be opened.
            ASSERT_TRUE(d.Depth && !d.Open);
            EXPECT_FALSE(PictureRows::Open("a." + std::string(d.Exts.front()), V(png), GreyRamp()));
        }
    }
    // The extension comes from the last path part, and a name without a dot has none.
    EXPECT_EQ(PictureDecoderOf("a.wal/b"), nullptr);
    EXPECT_EQ(PictureDecoderOf("wal"), nullptr);
    EXPECT_EQ(PictureExtensionList(std::nullopt), ".wal, .pcx, .tga, .bmp, .png, .jpg or .jpeg");
    const auto refused = PictureRows::Open("a.png", V(png), GreyRamp());
    // The refusal lists only the formats with their own decoder, not every extension in the table.
    EXPECT_EQ(refused.Why, "not a picture Varnex can show (.wal, .pcx or .tga)");
    // Each extension of a reader's row reads its depth.
    for (const char* ext : {"jpg", "jpeg"})
        EXPECT_FALSE(StoredPictureDepth(ext, V(png))) << ext;
    ASSERT_TRUE(StoredPictureDepth("png", V(png)));
    EXPECT_EQ(StoredPictureDepth("png", V(png))->Text(), "32-bit colour with alpha");
    // An upper-case extension gives no depth, so callers must pass it in lower case.
    EXPECT_FALSE(StoredPictureDepth("PNG", V(png)));
}

// Hostile variants: each fails with its reason, or is refused as too large.
TEST(PreviewHostile, FailWithTheirReasons)
{
    // The helpers take their Bytes by value, so each case patches its own copy and the fixtures
    // stay whole.
    auto with32 = [](Bytes b, size_t at, uint32_t v) {
        Set32(b, at, v);
        return b;
    };
    // Writes v little-endian, low byte first.
    auto with16 = [](Bytes b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    const Bytes pcx8 = Pcx(8, 4, 1);
    const Bytes tga = Tga(2, 6, 3, 24, false);
    const Bytes wal = Wal(8, 4);
    const Bytes palWal = PalWal(8, 4);
    // Drops the 769-byte palette block from the end of the 8-bit PCX.
    Bytes noPalette(pcx8.begin(), pcx8.end() - 769);
    Bytes pcxShort = noPalette;
    pcxShort.resize(130);
    // Keeps the header and 2 data bytes, then puts the palette back, so the palette is present but
    // the pixel data ends early.
    pcxShort.insert(pcxShort.end(), pcx8.end() - 769, pcx8.end());
    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
        const char* why;
        bool tooLarge = false;
    };
    // WAL offsets 32 and 36 are width and height, and 40 and 44 the first two level offsets. PCX
    // offsets 4 to 11 are the window, 3 the bits a pixel, 65 the plane count and 66 the bytes a
    // line. TGA offsets 1, 2, 3, 5, 12 and 16 are the map type, image type, first map entry, map
    // length, width and pixel depth. The 8192-square texture's levels sum to about 89.5 million
    // pixels, which is 85 in units of 2^20.
    const std::vector<Case> cases = {
        {"WAL cut short", "a.wal", cut(Wal(8, 4), 1), "lies outside the entry"},
        {"WAL header only", "a.wal", Bytes(wal.begin(), wal.begin() + 99), "shorter than a texture header"},
        {"WAL level past the end", "a.wal", with32(Wal(8, 4), 44, 0xFFFFFFF0), "mip level 1"},
        {"WAL level inside the header", "a.wal", with32(Wal(8, 4), 40, 10), "mip level 0"},
        {"WAL without pixels", "a.wal", with32(Wal(8, 4), 32, 0), "no pixels"},
        {"WAL of 4G x 4G", "a.wal", with32(with32(Wal(8, 4), 32, 0xFFFFFFFF), 36, 0xFFFFFFFF), "megapixels", true},
        {"WAL with palette cut short", "a.wal", cut(PalWal(8, 4), 1), "lies outside the entry"},
        {"WAL with palette, header only", "a.wal", Bytes(palWal.begin(), palWal.begin() + 1039), "shorter than a texture header"},
        {"WAL with palette, level past the end", "a.wal", with32(PalWal(8, 4), 168, 100000), "mip level 1"},
        {"WAL with palette, level larger than the entry", "a.wal", with32(PalWal(8, 4), 40, 4000), "mip level 1"},
        {"WAL with palette, too large", "a.wal", with32(with32(PalWal(8, 4), 36, 100000), 100, 100000), "megapixels", true},
        {"WAL of 8192 x 8192, too large with its levels", "a.wal", with32(with32(Wal(8, 4), 32, 8192), 36, 8192), "the texture is 8192 x 8192 pixels, 85 megapixels with its mip levels", true},
        {"PCX palette missing", "a.pcx", noPalette, "palette is missing"},
        {"PCX data short", "a.pcx", pcxShort, "data end before"},
        {"PCX of 64K x 64K", "a.pcx", with16(with16(pcx8, 8, 0xFFFF), 10, 0xFFFF), "megapixels", true},
        {"PCX window upside down", "a.pcx", with16(pcx8, 4, 9), "window is empty"},
        {"PCX lines too short", "a.pcx", with16(pcx8, 66, 4), "shorter than its width"},
        {"PCX of 4 bits", "a.pcx", [&] { Bytes b = pcx8; b[3] = 4; return b; }(), "has 1 colour plane of 4 bits a pixel; only 8-bit"},
        {"PCX of 1 bit", "a.pcx", [&] { Bytes b = pcx8; b[3] = 1; b[65] = 4; return b; }(), "has 4 colour planes of 1 bit a pixel"},
        {"PCX not at all", "a.pcx", Bytes(200, 7), "not a PCX picture"},
        {"TGA cut short", "a.tga", cut(tga, 1), "data end before"},
        {"TGA header only", "a.tga", Bytes(tga.begin(), tga.begin() + 17), "shorter than a TGA header"},
        {"TGA run-length cut short", "a.tga", cut(Tga(10, 6, 3, 24, false), 2), "data end before"},
        {"TGA colour map past the end", "a.tga", with16(Tga(1, 6, 3, 8, false), 5, 5000), "colour map runs past"},
        {"TGA index outside the map", "a.tga", with16(Tga(1, 6, 3, 8, false), 3, 200), "outside its colour map"},
        {"TGA mapped without map", "a.tga", [&] { Bytes b = Tga(1, 6, 3, 8, false); b[1] = 0; return b; }(), "no colour map"},
        {"TGA type 5", "a.tga", [&] { Bytes b = tga; b[2] = 5; return b; }(), "type 5"},
        {"TGA grey of 24 bits", "a.tga", [&] { Bytes b = Tga(3, 6, 3, 8, false); b[16] = 24; return b; }(), "24-bit pixels"},
        {"TGA empty", "a.tga", with16(tga, 12, 0), "no pixels"},
        {"not a picture", "a.png", tga, "not a picture"},
    };
    for (const Case& c : cases) {
        // Every case goes through DecodePicture, so the name picks the decoder, as it would for a
        // real entry.
        auto d = DecodePicture(c.name, V(c.bytes), GreyRamp());
        EXPECT_FALSE(d) << c.what;
        EXPECT_NE(d.Why.find(c.why), std::string::npos) << c.what << ": " << d.Why;
        EXPECT_EQ(d.TooLarge, c.tooLarge) << c.what;
        // A picture too large is still the kind of picture it is.
        if (c.tooLarge) {
            // A refusal for size must still name the format, not say the entry is not a picture.
            EXPECT_EQ(d.Why.find("not a"), std::string::npos) << c.what << ": " << d.Why;
        }
    }
}

TEST(PreviewHostile, SoundsAndMaps)
{
    // Eight data bytes of mono 16-bit sound make a small valid WAV to patch.
    const Bytes wav = Wav(1, 16, 8000, Bytes(8, 1));
    auto with = [](Bytes b, size_t at, uint32_t v) {
        Set32(b, at, v);
        return b;
    };
    // The "data" chunk's size field sits 4 bytes before its 8 data bytes.
    const size_t dataSize = wav.size() - 12;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* why;
    };
    // Offset 16 is the format chunk's size, 20 the format tag and channel count, 24 the rate, and
    // 32 the block align and bits a sample, so 24u << 16 | 3 means 24 bits in 3-byte blocks. 36
    // bytes end after the format chunk; 12 end after the RIFF header.
    const Case cases[] = {
        {"data past the end", with(wav, dataSize, 9), "runs past the end"},
        {"format chunk past the end", with(wav, 16, 1u << 30), "runs past the end"},
        {"not RIFF", Bytes(wav.begin() + 1, wav.end()), "not a WAV"},
        {"no data chunk", Bytes(wav.begin(), wav.begin() + 36), "no data chunk"},
        {"no format chunk", Bytes(wav.begin(), wav.begin() + 12), "no format chunk"},
        {"24-bit", with(wav, 32, 24u << 16 | 3), "24-bit samples"},
        {"six channels", with(wav, 20, 6u << 16 | 1), "6 channels"},
        {"compressed", with(wav, 20, 1u << 16 | 2), "not PCM"},
        {"rate 0", with(wav, 24, 0), "rate is 0"},
    };
    // Each case must fail, with a reason containing its phrase.
    for (const Case& c : cases) {
        auto d = DecodeWav(V(c.bytes));
        EXPECT_FALSE(d) << c.what;
        EXPECT_NE(d.Why.find(c.why), std::string::npos) << c.what << ": " << d.Why;
    }
    // A sound that would unpack past the limit is a note, not a fault.
    const Bytes huge = with(wav, dataSize, 300u << 20);
    // The full size given is 36 header bytes plus the 300 MiB the data chunk claims, so the claim
    // holds and only the unpacked size is refused, marked TooLarge.
    auto big = DecodeWav(V(huge), wav.size() - 8 + (300u << 20), false);
    EXPECT_FALSE(big);
    EXPECT_TRUE(big.TooLarge) << big.Why;

    const Bytes bsp = Bsp(38, "{}");
    Bytes past = bsp;
    // Offset 8 is lump 0's offset after the IBSP magic and version, so the 3-byte lump "{}" with
    // its NUL now starts at the end of the entry.
    Set32(past, 8, uint32_t(bsp.size()));  // entities start at the end, 3 bytes long
    auto d = DecodeBsp(V(past));
    // A map whose entities lie outside still decodes; only its note says why the entities are
    // missing.
    ASSERT_TRUE(d) << d.Why;
    EXPECT_FALSE(d.Value->Lumps[0].Fits);
    EXPECT_FALSE(d.Value->Entities);
    EXPECT_EQ(d.Value->EntitiesNote, "the entities lump lies outside the entry");
    Bytes v46 = bsp;
    // Byte 4 is the low byte of the version.
    v46[4] = 46;
    EXPECT_NE(DecodeBsp(V(v46)).Why.find("version 46"), std::string::npos);
    // 100 bytes are shorter than the 160-byte header of version 38.
    EXPECT_FALSE(DecodeBsp(V(Bytes(bsp.begin(), bsp.begin() + 100))));
    EXPECT_FALSE(DecodeBsp(V(Bytes(8, 0))));
}

// Every prefix of every fixture decodes or fails; none reads past the end
// (run under the sanitizers in the fuzzing build too).
TEST(PreviewHostile, EveryPrefix)
{
    const std::vector<std::pair<std::string, Bytes>> all = {
        {"a.wal", Wal(8, 4)},          {"b.wal", PalWal(8, 4)},           {"a.pcx", Pcx(7, 3, 1)},
        {"b.pcx", Pcx(7, 3, 3)},       {"a.tga", Tga(9, 5, 3, 8, true)},  {"b.tga", Tga(10, 5, 3, 32, false)},
    };
    // Each n is shorter than the whole fixture, down to an empty entry.
    for (const auto& [name, bytes] : all)
        for (size_t n = 0; n < bytes.size(); ++n) {
            const Bytes part(bytes.begin(), bytes.begin() + n);
            auto d = DecodePicture(name, V(part), GreyRamp());
            // No cut WAL or TGA may decode; a cut PCX may still decode.
            EXPECT_TRUE(!d || name.ends_with(".pcx")) << name << " cut to " << n;
            // A failure must always come with a reason.
            EXPECT_TRUE(d || !d.Why.empty());
        }
    const Bytes wav = Wav(2, 16, 8000, Bytes(40, 3));
    for (size_t n = 0; n < wav.size(); ++n)
        EXPECT_FALSE(DecodeWav(V(Bytes(wav.begin(), wav.begin() + n)))) << n;
}


// The depth of a BMP, PNG or JPEG as its header gives it: headers written
// field by field, then each cut short.
TEST(PreviewPictures, StoredDepthOfOtherFormats)
{
    // A PNG header for a 3 x 2 picture with the given bit depth and colour type.
    auto png = [](uint8_t Bits, uint8_t Type) {
        Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                   0,    0,   0,   3,   0,    0,    0,    2,    Bits, Type, 0, 0, 0};
        return b;
    };
    auto bmp = [](uint32_t Header, uint16_t Bits) {
        // 54 bytes hold the 14-byte file header and a 40-byte info header; the size of the info
        // header goes at offset 14.
        Bytes b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        Set32(b, 14, Header);
        // The bit count sits at offset 24 in a 12-byte core header and at 28 in 40-byte and larger
        // headers.
        const size_t at = Header == 12 ? 24 : 28;
        b[at] = uint8_t(Bits);
        b[at + 1] = uint8_t(Bits >> 8);
        return b;
    };
    // SOI, an APP0 segment of 16 bytes, then a frame header.
    auto jpeg = [](uint8_t Marker, uint8_t Components, uint8_t Precision = 8) {
        Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
        b.resize(b.size() + 14, 0);
        // The frame header's length is 8 + 3 bytes a component; after it come precision, height 2,
        // width 3 and the component count.
        const Bytes frame = {0xFF, Marker, 0, uint8_t(8 + 3 * Components), Precision, 0, 2, 0, 3, Components};
        b.insert(b.end(), frame.begin(), frame.end());
        b.resize(b.size() + 3 * Components, 1);
        return b;
    };
    struct Case {
        const char* ext;
        Bytes bytes;
        const char* text;  // nullptr: no depth
    };
    const std::vector<Case> cases = {
        {"png", png(8, 2), "24-bit colour"},
        {"png", png(8, 6), "32-bit colour with alpha"},
        {"png", png(16, 2), "48-bit colour"},
        {"png", png(8, 0), "8-bit grey"},
        {"png", png(8, 4), "16-bit grey with alpha"},
        {"png", png(4, 3), "4-bit with palette"},
        {"png", png(1, 0), "1-bit grey"},
        {"png", png(3, 2), nullptr},
        {"png", png(8, 5), nullptr},
        {"bmp", bmp(40, 24), "24-bit colour"},
        {"bmp", bmp(124, 32), "32-bit colour"},
        {"bmp", bmp(40, 8), "8-bit with palette"},
        {"bmp", bmp(12, 4), "4-bit with palette"},
        {"bmp", bmp(40, 7), nullptr},
        {"jpg", jpeg(0xC0, 3), "24-bit colour"},
        {"jpeg", jpeg(0xC2, 1), "8-bit grey"},
        {"jpg", jpeg(0xC0, 4), "32-bit CMYK"},
        {"jpg", jpeg(0xC4, 3), nullptr},  // a table, not a frame
        {"jpg", jpeg(0xC3, 1, 12), "12-bit grey"},
        {"jpg", jpeg(0xC0, 3, 0), nullptr},  // no bits a sample
        {"jpg", jpeg(0xC0, 3, 17), nullptr},
        {"jpg", png(8, 2), nullptr},
        {"tga", bmp(40, 24), nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<StoredDepth> d = StoredPictureDepth(c.ext, V(c.bytes));
        // A missing depth when one was wanted, or the other way round, is fatal for the case, so
        // Text() is never called on an empty result.
        ASSERT_EQ(d.has_value(), c.text != nullptr) << c.ext << " " << (c.text ? c.text : "none");
        if (c.text) {
            EXPECT_EQ(d->Text(), c.text);
        }
        // Every prefix must return without a crash; the result is not checked.
        for (size_t n = 0; n < c.bytes.size(); ++n)
            StoredPictureDepth(c.ext, V(Bytes(c.bytes.begin(), c.bytes.begin() + n)));
    }
    // The frame header's fields must lie within the bytes given.
    const Bytes whole = jpeg(0xC0, 3);
    // 29 bytes keep the 20 bytes before the frame and 9 of its bytes, stopping just before the
    // component count, so no depth is given.
    EXPECT_FALSE(StoredPictureDepth("jpg", V(Bytes(whole.begin(), whole.begin() + 29))));
}

} // namespace
