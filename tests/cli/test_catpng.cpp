// varnex-cli cat --png: pictures of a pak written as PNG, read back here
// chunk by chunk.
#include "clirun.h"
#include "previewfixtures.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace clitest;
using testutil::PakBuilder;
using testutil::TempDir;

namespace {

namespace pf = previewfixtures;

uint32_t Be32(const std::string& S, size_t At)
{
    return uint32_t(uint8_t(S[At])) << 24 | uint32_t(uint8_t(S[At + 1])) << 16 | uint32_t(uint8_t(S[At + 2])) << 8 |
           uint8_t(S[At + 3]);
}

struct Png {
    uint32_t width = 0, height = 0;
    int colourType = -1;
    std::vector<uint8_t> rows;  // inflated IDAT: a filter byte and the pixels of each row
};

// Reads the PNG's chunks, checks their CRCs and inflates the IDAT data.
Png ReadPng(const std::string& S)
{
    Png p;
    EXPECT_EQ(S.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::string idat;
    std::vector<std::string> order;
    for (size_t at = 8; at + 12 <= S.size();) {
        const uint32_t len = Be32(S, at);
        const std::string type = S.substr(at + 4, 4);
        EXPECT_LE(at + 12 + len, S.size());
        const std::string data = S.substr(at + 8, len);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(S.data() + at + 4), uInt(len + 4));
        EXPECT_EQ(Be32(S, at + 8 + len), uint32_t(crc)) << type;
        order.push_back(type);
        if (type == "IHDR") {
            p.width = Be32(data, 0);
            p.height = Be32(data, 4);
            EXPECT_EQ(data[8], 8);  // bits per channel
            p.colourType = data[9];
            EXPECT_EQ(data.substr(10), std::string(3, '\0'));
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + len;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const size_t channels = p.colourType == 6 ? 4 : 3;
    uLongf size = uLongf((1 + p.width * channels) * p.height);
    p.rows.resize(size);
    EXPECT_EQ(uncompress(p.rows.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())), Z_OK);
    EXPECT_EQ(size, p.rows.size());
    return p;
}

// The rows as the writer must have filtered them: filter 0, then each
// pixel's channels from Pixel(x, y).
std::vector<uint8_t> Rows(uint32_t W, uint32_t H, size_t Channels,
                          const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& Pixel)
{
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < H; ++y) {
        out.push_back(0);
        for (uint32_t x = 0; x < W; ++x) {
            const auto px = Pixel(x, y);
            out.insert(out.end(), px.begin(), px.begin() + Channels);
        }
    }
    return out;
}

std::array<uint8_t, 4> FromPal(const pf::Bytes& Pal, uint8_t I)
{
    return {Pal[I * 3], Pal[I * 3 + 1], Pal[I * 3 + 2], 255};
}

class CatPng : public ::testing::Test {
protected:
    TempDir t;
    std::string pak = t / "p.pak";
    pf::Bytes reversed;  // index i is grey 255 - i

    void SetUp() override
    {
        for (int i = 0; i < 256; ++i)
            reversed.insert(reversed.end(), 3, uint8_t(255 - i));
    }

    PakBuilder Pictures(bool Colormap)
    {
        PakBuilder b;
        b.Stored("textures/a.wal", pf::Wal(8, 4));
        if (Colormap)
            b.Stored("pics/colormap.pcx", pf::Pcx(8, 4, 1));
        b.Stored("pics/rev.pal", reversed);
        b.Stored("pics/b.tga", pf::Tga(10, 5, 3, 32, false));
        b.Stored("pics/c.pcx", pf::Pcx(7, 3, 3));
        b.Stored("readme.txt", "words\n");
        return b;
    }
};

TEST_F(CatPng, TexturesTakeTheColourMapAnotherPaletteOrTheGreyRamp)
{
    Pictures(true).WriteTo(pak);
    const pf::Bytes test = pf::TestPalette();
    auto expectWal = [&](const std::vector<std::string>& Args, const pf::Bytes& Pal) {
        const RunResult r = RunCli(Args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Png p = ReadPng(r.out);
        EXPECT_EQ(p.width, 8u);
        EXPECT_EQ(p.height, 4u);
        EXPECT_EQ(p.colourType, 2);  // RGB: a texture has no alpha
        EXPECT_EQ(p.rows, Rows(8, 4, 3, [&](uint32_t x, uint32_t y) { return FromPal(Pal, pf::IndexAt(x, y, 8, 0)); }));
    };
    expectWal({"cat", "--png", pak, "textures/a.wal"}, test);
    expectWal({"cat", pak, "textures/a.wal", "--png", "--palette", "pics/rev.pal"}, reversed);
    expectWal({"cat", "--png", "--palette", "pics/colormap.pcx", pak, "textures/a.wal"}, test);

    pf::Bytes grey;
    for (int i = 0; i < 256; ++i)
        grey.insert(grey.end(), 3, uint8_t(i));
    Pictures(false).WriteTo(pak);
    expectWal({"cat", "--png", pak, "textures/a.wal"}, grey);
    // A colour map that does not decode is passed over as a missing one.
    PakBuilder broken = Pictures(false);
    broken.Stored("pics/colormap.pcx", "not a picture");
    broken.WriteTo(pak);
    expectWal({"cat", "--png", pak, "textures/a.wal"}, grey);
}

TEST_F(CatPng, AlphaGivesRgba)
{
    Pictures(true).WriteTo(pak);
    RunResult r = RunCli({"cat", "--png", pak, "pics/b.tga"});
    ASSERT_EQ(r.code, 0) << r.err;
    Png p = ReadPng(r.out);
    EXPECT_EQ(p.colourType, 6);
    EXPECT_EQ(p.rows, Rows(5, 3, 4, [](uint32_t x, uint32_t y) {
                  std::array<uint8_t, 4> px;
                  pf::TgaPixel(x, y, px.data());
                  return px;
              }));

    r = RunCli({"cat", "--png", pak, "pics/c.pcx"});
    ASSERT_EQ(r.code, 0) << r.err;
    p = ReadPng(r.out);
    EXPECT_EQ(p.colourType, 2);
    EXPECT_EQ(p.rows, Rows(7, 3, 3, [](uint32_t x, uint32_t y) {
                  return std::array<uint8_t, 4>{uint8_t(x * 16), uint8_t(y * 16), uint8_t(x + y), 255};
              }));
}

TEST_F(CatPng, WhatCannotBeDecodedFails)
{
    PakBuilder b = Pictures(true);
    pf::Bytes cut = pf::Wal(8, 4);
    cut.resize(cut.size() - 1);
    b.Stored("textures/cut.wal", cut);
    b.Stored("pics/short.pal", pf::Bytes(700));
    b.WriteTo(pak);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"cat", "--png", pak, "readme.txt"}, 1, "entry readme.txt is not a picture Varnex can decode"},
        {{"cat", "--png", pak, "textures/cut.wal"}, 1, "entry textures/cut.wal: not a WAL texture: mip level 3"},
        {{"cat", "--png", pak, "textures"}, 1, "no entry textures (textures/ is a folder)"},
        {{"cat", "--png", "--palette", "none.pal", pak, "textures/a.wal"}, 1, "no entry none.pal"},
        {{"cat", "--png", "--palette", "pics/short.pal", pak, "textures/a.wal"}, 1,
         "palette pics/short.pal: a palette has 768 bytes, this entry 700"},
        {{"cat", "--png", "--palette", "readme.txt", pak, "textures/a.wal"}, 1, "only a .pcx or .pal entry holds a palette"},
        {{"cat", "--palette", "pics/rev.pal", pak, "textures/a.wal"}, 2, "option --palette needs --png"},
        {{"cat", "--png", "--palette"}, 2, "option --palette needs a value"},
        {{"ls", "--png", pak}, 2, "unknown option --png"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunCli(c.args);
        EXPECT_EQ(r.code, c.code) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(Lines(r.err), c.code == 1 ? 1u : 3u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

} // namespace
