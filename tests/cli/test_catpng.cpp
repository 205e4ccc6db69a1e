// varnex-cli cat --png: pictures of a pak written as PNG, read back here
// chunk by chunk.
#include "clirun.h"
#include "previewfixtures.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace clitest;
using testutil::PakBuilder;
using testutil::TempDir;

namespace {

namespace pf = previewfixtures;

// Reads four bytes at At as a big-endian number, the byte order PNG uses for chunk lengths, CRCs
// and the IHDR sizes. Each char is cast to uint8_t first, so a byte of 0x80 or more is not
// sign-extended into the upper bits. The caller keeps At + 4 within S.
uint32_t Be32(const std::string& S, size_t At)
{
    return uint32_t(uint8_t(S[At])) << 24 | uint32_t(uint8_t(S[At + 1])) << 16 | uint32_t(uint8_t(S[At + 2])) << 8 |
           uint8_t(S[At + 3]);
}

// The parts of a written PNG that the tests compare: the IHDR size and colour type, and the image
// data after inflating.
struct Png {
    uint32_t width = 0, height = 0;
    // Stays -1 when no IHDR chunk was met.
    int colourType = -1;
    std::vector<uint8_t> rows;  // inflated IDAT: a filter byte and the pixels of each row
};

// Reads the PNG's chunks, checks their CRCs and inflates the IDAT data.
Png ReadPng(const std::string& S)
{
    Png p;
    // The eight-byte PNG signature. The first chunk begins right after it, which is why the walk
    // starts at offset 8.
    EXPECT_EQ(S.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::string idat;
    std::vector<std::string> order;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes of
    // framing. The loop stops once fewer than 12 bytes are left. For the 13-byte IHDR, the next
    // chunk begins 25 bytes after it.
    for (size_t at = 8; at + 12 <= S.size();) {
        const uint32_t len = Be32(S, at);
        const std::string type = S.substr(at + 4, 4);
        EXPECT_LE(at + 12 + len, S.size());
        const std::string data = S.substr(at + 8, len);
        // The CRC covers the type and the data but not the length. Hence the start at at + 4 and
        // the count len + 4.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(S.data() + at + 4), uInt(len + 4));
        EXPECT_EQ(Be32(S, at + 8 + len), uint32_t(crc)) << type;
        order.push_back(type);
        if (type == "IHDR") {
            p.width = Be32(data, 0);
            p.height = Be32(data, 4);
            // IHDR holds the width, the height, the bit depth at byte 8 and the colour type at
            // byte 9.
            EXPECT_EQ(data[8], 8);  // bits per channel
            p.colourType = data[9];
            // The compression, filter and interlace methods at bytes 10 to 12 must all be 0. Only
            // then can the rows be compared as plain bytes in top-down order.
            EXPECT_EQ(data.substr(10), std::string(3, '\0'));
        } else if (type == "IDAT") {
            // The IDAT data are joined before inflating, because one zlib stream may be split over
            // several chunks.
            idat += data;
        }
        at += 12 + len;
    }
    // The IDAT chunks follow one another as they were filled.
    EXPECT_GE(order.size(), 3u);
    // With fewer than three chunks there cannot be IHDR, an IDAT and IEND, so there is nothing to
    // inflate; the EXPECT above has already failed.
    if (order.size() < 3)
        return p;
    EXPECT_EQ(order.front(), "IHDR");
    EXPECT_EQ(order.back(), "IEND");
    for (size_t i = 1; i + 1 < order.size(); ++i)
        EXPECT_EQ(order[i], "IDAT");
    // Colour type 6 is RGBA; any other type is read as RGB, the only other type these pictures are
    // expected to give.
    const size_t channels = p.colourType == 6 ? 4 : 3;
    // Each row is one filter byte plus width times channels. For 8 x 4 RGB that is (1 + 24) * 4 =
    // 100 bytes. uncompress fails when the stream inflates to more than this; the size check below
    // catches a stream that inflates to less.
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
    // Builds the expected inflated bytes row by row, so one EXPECT_EQ compares a whole picture.
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < H; ++y) {
        // Filter type 0 (None) means the row's bytes follow unchanged. The writer is expected to
        // use no other filter.
        out.push_back(0);
        for (uint32_t x = 0; x < W; ++x) {
            const auto px = Pixel(x, y);
            // Only the first Channels of the four values are taken, so an RGB picture drops the
            // alpha that Pixel returns.
            out.insert(out.end(), px.begin(), px.begin() + Channels);
        }
    }
    return out;
}

std::array<uint8_t, 4> FromPal(const pf::Bytes& Pal, uint8_t I)
{
    return {Pal[I * 3], Pal[I * 3 + 1], Pal[I * 3 + 2], 255};
}

// Each test gets a fresh temporary folder with p.pak as the path inside it. Pictures fills a
// builder, and the test writes it to that path.
class CatPng : public ::testing::Test {
protected:
    TempDir t;
    std::string pak = t / "p.pak";
    pf::Bytes reversed;  // index i is grey 255 - i

    void SetUp() override
    {
        // Index i holds three bytes of 255 - i. A texture looked up in this palette comes out
        // inverted against the grey ramp.
        for (int i = 0; i < 256; ++i)
            reversed.insert(reversed.end(), 3, uint8_t(255 - i));
    }

    // Always adds the same pictures: an 8 x 4 WAL with no palette of its own, a pics/colormap.pcx
    // whose trailing palette is TestPalette when Colormap is set, a .pal of the reversed ramp, a 5
    // x 3 run-length 32-bit TGA stored bottom-up, a 7 x 3 three-plane PCX, and a text entry that
    // is no picture.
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
    // Runs the command and expects exit 0 with nothing on stderr. It then compares the PNG with
    // the texture's indices x + 8 * y, looked up in Pal: pixel (3, 2) is index 19, so with
    // TestPalette it is (19, 236, 9).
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
    // With no --palette, the pak's colormap.pcx supplies TestPalette.
    expectWal({"cat", "--png", pak, "textures/a.wal"}, test);
    // The options may follow the pak and the entry name. rev.pal replaces the colour map here.
    expectWal({"cat", pak, "textures/a.wal", "--png", "--palette", "pics/rev.pal"}, reversed);
    // Naming colormap.pcx explicitly gives the same colours as the default.
    expectWal({"cat", "--png", "--palette", "pics/colormap.pcx", pak, "textures/a.wal"}, test);

    pf::Bytes grey;
    for (int i = 0; i < 256; ++i)
        grey.insert(grey.end(), 3, uint8_t(i));
    // The same pak is written again without the colour map, so the grey ramp is used.
    Pictures(false).WriteTo(pak);
    expectWal({"cat", "--png", pak, "textures/a.wal"}, grey);
    // A colour map that does not decode is passed over as a missing one.
    PakBuilder broken = Pictures(false);
    // Stores bytes that are no picture under the colour map's name.
    broken.Stored("pics/colormap.pcx", "not a picture");
    broken.WriteTo(pak);
    expectWal({"cat", "--png", pak, "textures/a.wal"}, grey);
}

// The 32-bit TGA has alpha and must come out as colour type 6. Its bottom-up rows are turned over,
// so that PNG row 0 is TgaPixel's y = 0.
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

    // The three-plane PCX has no alpha, so it gives colour type 2 with the planes' values.
    r = RunCli({"cat", "--png", pak, "pics/c.pcx"});
    ASSERT_EQ(r.code, 0) << r.err;
    p = ReadPng(r.out);
    EXPECT_EQ(p.colourType, 2);
    EXPECT_EQ(p.rows, Rows(7, 3, 3, [](uint32_t x, uint32_t y) {
                  // The planes of pf::Pcx are red x * 16, green y * 16 and blue x + y. Rows drops
                  // the 255 because only three channels are taken.
                  return std::array<uint8_t, 4>{uint8_t(x * 16), uint8_t(y * 16), uint8_t(x + y), 255};
              }));
}

TEST_F(CatPng, WhatCannotBeDecodedFails)
{
    PakBuilder b = Pictures(true);
    pf::Bytes cut = pf::Wal(8, 4);
    // Dropping the last byte cuts mip level 3 of the 8 x 4 texture. At 1 x 1, that level holds
    // only this byte.
    cut.resize(cut.size() - 1);
    b.Stored("textures/cut.wal", cut);
    // A palette entry of 700 zero bytes; a .pal must be exactly 768 bytes, 256 colours of three
    // bytes each.
    b.Stored("pics/short.pal", pf::Bytes(700));
    b.WriteTo(pak);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Exit code 1 marks a failed run and code 2 a mistake in the command line. Each err is looked
    // for as a substring of stderr.
    const Case cases[] = {
        {{"cat", "--png", pak, "readme.txt"}, 1, "entry readme.txt is not a picture Varnex can decode"},
        {{"cat", "--png", "-o", "", pak, "pics/c.pcx"}, 2, "option -o needs a file"},
        {{"cat", "--png", "-o", t.Path(), pak, "pics/c.pcx"}, 1, ": is a folder"},
        {{"cat", "--png", "-o", pak, pak, "pics/c.pcx"}, 1, ": is the pak itself"},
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
        // A failed run is expected to print one line. A usage error prints three: the message and
        // the lines after it.
        EXPECT_EQ(Lines(r.err), c.code == 1 ? 1u : 3u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A picture made with stb_image_write, channels as given.
pf::Bytes Written(const char* Kind, int W, int H, int Channels, const std::vector<uint8_t>& Px)
{
    pf::Bytes out;
    // stb_image_write hands the encoded bytes to this callback in pieces. Each piece is appended
    // to the Bytes that the context pointer names.
    auto keep = [](void* To, void* Data, int Size) {
        auto* b = static_cast<pf::Bytes*>(To);
        b->insert(b->end(), static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
    };
    void* px = const_cast<uint8_t*>(Px.data());
    const std::string kind = Kind;
    // Any Kind other than "png" or "bmp" writes a JPEG at quality 100. For the PNG, the row stride
    // is W * Channels bytes.
    if (kind == "png")
        stbi_write_png_to_func(keep, &out, W, H, Channels, px, W * Channels);
    else if (kind == "bmp")
        stbi_write_bmp_to_func(keep, &out, W, H, Channels, px);
    else
        stbi_write_jpg_to_func(keep, &out, W, H, Channels, px, 100);
    return out;
}

// The window's other pictures: BMP and JPEG converted, a PNG as stored.
TEST_F(CatPng, BmpPngAndJpeg)
{
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> rgb, rgba;
    // Alpha varies with x (60, 80, ... 140), so the 4-channel BMP and PNG carry alpha that is not
    // 255 everywhere.
    auto pixel = [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x * 50), uint8_t(y * 80), uint8_t(200 - x - y), uint8_t(60 + x * 20)};
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto px = pixel(x, y);
            rgb.insert(rgb.end(), px.begin(), px.begin() + 3);
            rgba.insert(rgba.end(), px.begin(), px.end());
        }
    // 16 x 8 pixels of one colour. A JPEG round trip changes such a picture by little, and the
    // check below allows a difference of 3.
    std::vector<uint8_t> flat;
    for (uint32_t i = 0; i < 16 * 8; ++i)
        flat.insert(flat.end(), {40, 120, 200});
    const pf::Bytes png = Written("png", w, h, 4, rgba);
    pf::Bytes cut = png;
    // Cutting 20 bytes removes the 12-byte IEND chunk and the last 8 bytes of the final IDAT
    // chunk.
    cut.resize(cut.size() - 20);
    // A second JPEG of the same pixels, whose frame header is edited below.
    pf::Bytes huge = Written("jpg", 16, 8, 3, flat);
    // The frame header's height and width: 30000 x 30000 claimed.
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // 0xFF 0xC0 starts a baseline frame header. After the marker come a 2-byte length and
            // a 1-byte precision, then the height at i + 5 and the width at i + 7, both
            // big-endian. The bytes 0x75 0x30 give 30000.
            huge[i + 5] = huge[i + 7] = 0x75;
            huge[i + 6] = huge[i + 8] = 0x30;
            break;
        }
    PakBuilder b;
    b.Stored("pics/a.bmp", Written("bmp", w, h, 3, rgb));
    // The upper-case extension is still read as a BMP.
    b.Stored("pics/alpha.BMP", Written("bmp", w, h, 4, rgba));
    b.Stored("pics/p.png", png);
    b.Stored("pics/flat.jpg", Written("jpg", 16, 8, 3, flat));
    b.Stored("pics/cut.png", cut);
    b.Stored("pics/huge.jpeg", huge);
    // Begins with the BMP magic "BM" and holds nothing a decoder can use.
    b.Stored("pics/not.bmp", "BM but nothing else");
    b.WriteTo(pak);

    RunResult r = RunCli({"cat", "--png", pak, "pics/a.bmp"});
    ASSERT_EQ(r.code, 0) << r.err;
    Png p = ReadPng(r.out);
    EXPECT_EQ(p.colourType, 2);
    EXPECT_EQ(p.rows, Rows(w, h, 3, pixel));
    r = RunCli({"cat", "--png", pak, "pics/alpha.BMP"});
    ASSERT_EQ(r.code, 0) << r.err;
    p = ReadPng(r.out);
    EXPECT_EQ(p.colourType, 6);
    EXPECT_EQ(p.rows, Rows(w, h, 4, pixel));
    r = RunCli({"cat", "--png", pak, "pics/p.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    // A PNG that decodes is passed through byte for byte, not encoded again.
    EXPECT_EQ(r.out, Str(png));
    r = RunCli({"cat", "--png", pak, "pics/flat.jpg"});
    ASSERT_EQ(r.code, 0) << r.err;
    p = ReadPng(r.out);
    EXPECT_EQ(p.width, 16u);
    EXPECT_EQ(p.height, 8u);
    EXPECT_EQ(p.colourType, 2);
    for (size_t i = 0; i < p.rows.size(); ++i) {
        // Skips the filter byte that starts each 49-byte row (1 + 16 * 3). For the other bytes, (i
        // % 49 - 1) % 3 is the channel: byte 50 is the red of row 1's first pixel and must be
        // within 3 of 40.
        if (i % (1 + 16 * 3)) {
            EXPECT_NEAR(p.rows[i], flat[(i % (1 + 16 * 3) - 1) % 3], 3) << i;
        }
    }

    struct Case {
        const char* name;
        const char* err;
    };
    // Each undecodable picture must exit 1 with nothing on stdout. The huge JPEG is refused from
    // its claimed size alone: 30000 * 30000 is 900 million pixels.
    for (const Case c : {Case{"pics/cut.png", "pics/cut.png: the picture is damaged or truncated"},
                         Case{"pics/huge.jpeg", "30000 x 30000 pixels, more than 64 megapixels"},
                         Case{"pics/not.bmp", "pics/not.bmp: the picture is damaged"}}) {
        r = RunCli({"cat", "--png", pak, c.name});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// No PNG is written to a terminal; -o writes a file, replaced only once the
// whole picture is there, keeping the mode of the one it replaces.
TEST_F(CatPng, TerminalAndOutputFile)
{
    Pictures(true).WriteTo(pak);
    // Opens a pseudo-terminal. Its slave side, named by ptsname, is what SpawnCli opens as the
    // child's stdout, so the program finds a terminal there.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string errPath = t / "err";
    pid_t pid = SpawnCli({"cat", "--png", pak, "pics/c.pcx"}, ptsname(master), errPath);
    int status = 0;
    waitpid(pid, &status, 0);
    // The master stays open until the child has exited.
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Str(testutil::ReadFile(errPath)).find("writes no picture to a terminal"), std::string::npos);

    // The same picture written to a redirected stdout is what the -o file must hold below.
    const RunResult toStdout = RunCli({"cat", "--png", pak, "pics/c.pcx"});
    ASSERT_EQ(toStdout.code, 0);
    const std::string out = t / "c.png";
    testutil::WriteFile(out, testutil::B("old"));
    // The 0600 mode is checked after the replacement, to show that the new file takes the old
    // one's mode.
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    RunResult r = RunCli({"cat", "--png", "-o", out, pak, "pics/c.pcx"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Str(testutil::ReadFile(out)), toStdout.out);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A failure leaves the file as it was, and nothing beside it.
    r = RunCli({"cat", "--png", "-o", out, pak, "readme.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Str(testutil::ReadFile(out)), toStdout.out);
    // Counts the regular files left in the test folder. A temporary file left beside c.png by the
    // failed run would make four.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.Path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the pak, c.png and err
    // Plain cat takes -o too.
    r = RunCli({"cat", "-o", out, pak, "readme.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    // -o works without --png as well, and it replaced the picture with the text entry.
    EXPECT_EQ(Str(testutil::ReadFile(out)), "words\n");
}

// The packed 8192 x 8192 TGA: streamed to the PNG a row at a time, and
// with one byte too few refused before its pixels are allocated. Peak
// memory of the process, as the kernel counts it.
TEST_F(CatPng, LargePackedTgaStreamsAndShortOneIsRefusedSmall)
{
    // 8192 * 8192 is 67108864 pixels.
    const uint32_t side = 8192;
    // Keeps only the 18-byte header of a 1 x 1, run-length, 32-bit, top-down TGA. The width (bytes
    // 12 and 13) and height (bytes 14 and 15) are then set to 8192 little-endian: 0x00, then 0x20.
    pf::Bytes tga = pf::Tga(10, 1, 1, 32, true);
    tga.resize(18);
    tga[12] = tga[14] = side & 0xFF;
    tga[13] = tga[15] = side >> 8;
    // Each packet is 0xFF, a run header for 128 pixels (0x80 | 127), followed by one BGRA pixel:
    // blue 10, green 20, red 30 + n / 64 % 100, alpha 255. A row of 8192 pixels takes 64 packets,
    // so n / 64 is the row. The 524288 packets of 5 bytes make about 2.5 MiB.
    for (uint64_t n = 0; n < uint64_t(side) * side / 128; ++n)
        tga.insert(tga.end(), {0xFF, 10, 20, uint8_t(30 + n / (side / 128) % 100), 255});
    // One byte short: the last packet loses its alpha, so the data end before the last pixel.
    pf::Bytes shortTga(tga.begin(), tga.end() - 1);
    PakBuilder b;
    b.Stored("big.tga", tga);
    b.Stored("short.tga", shortTga);
    b.WriteTo(pak);
    // Spawns cat --png for Name, and waits with wait4 to get the child's resource use. It returns
    // the peak resident size in bytes. Code is -1 when the child did not exit normally.
    auto peak = [&](const std::string& Name, int& Code, std::string& Err) {
        const std::string outPath = t / "out.png", errPath = t / "err";
        const pid_t pid = SpawnCli({"cat", "--png", pak, Name}, outPath, errPath);
        int status = 0;
        struct rusage use {};
        wait4(pid, &status, 0, &use);
        Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Err = Str(testutil::ReadFile(errPath));
        return uint64_t(use.ru_maxrss) * 1024;  // KiB
    };
    // The child starts in this process's memory (posix_spawn), which counts
    // in its peak: both run before the PNG is read back here. The refused
    // one's bound leaves room for a sanitizer's own; its pixels alone would
    // be 256 MiB.
    int code = -1;
    std::string err;
    const uint64_t refused = peak("short.tga", code, err);
    EXPECT_EQ(code, 1);
    // 67108864 is the 8192 * 8192 pixels the header claims.
    EXPECT_NE(err.find("data end before its 67108864 pixels"), std::string::npos) << err;
    // 128 MiB is half of the 256 MiB (67108864 * 4 bytes) that the decoded pixels would take.
    EXPECT_LT(refused, 128ull << 20);
    const uint64_t big = peak("big.tga", code, err);
    EXPECT_EQ(code, 0) << err;
    // For scale, the whole RGBA picture held in memory would take 256 MiB of this 320 MiB.
    EXPECT_LT(big, 320ull << 20);
    const Png p = ReadPng(Str(testutil::ReadFile(t / "out.png")));
    EXPECT_EQ(p.width, side);
    EXPECT_EQ(p.height, side);
    EXPECT_EQ(p.colourType, 6);
    // Row y is 64 runs of red 30 + y % 100.
    const size_t row = 1 + side * 4;
    // Row 100, pixel 5, red channel: 30 + 100 % 100 = 30.
    EXPECT_EQ(p.rows[row * 100 + 1 + 4 * 5], 30);
    // Row 7, pixel 8000: red 30 + 7 = 37.
    EXPECT_EQ(p.rows[row * 7 + 1 + 4 * 8000], 37);
}

} // namespace
