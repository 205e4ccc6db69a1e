// The preview decoders on a 1024 x 1024 8-bit picture (a WAL texture with
// its mip levels, a run-length PCX, a colour-mapped TGA), each beside QImage
// loading the same pixels as an uncompressed 8-bit BMP from memory. Wall
// time, best of 20; nothing is checked here (scripts/bench runs it).
//   bench_preview
#include "benchutil.h"
#include "pakpreview.h"
#include "previewfixtures.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

namespace pf = previewfixtures;
// Width and height of every test picture and of the BMP.
constexpr uint32_t kSide = 1024;

// Reports the fastest of 20 runs, which keeps one-off delays out of the figure.
double BestMs(const std::function<void()>& Run)
{
    double best = 1e30;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        Run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The test picture's level 0 (pf::IndexAt, pf::TestPalette) as an 8-bit
// BMP with a 256-colour table, rows from the bottom.
pf::Bytes Bmp()
{
    const pf::Bytes pal = pf::TestPalette();
    // 14-byte file header, 40-byte info header and 256 four-byte colour entries: pixels start at
    // byte 1078.
    const uint32_t dataAt = 14 + 40 + 1024;
    pf::Bytes b{'B', 'M'};
    pf::Put32(b, dataAt + kSide * kSide);
    pf::Put32(b, 0);
    pf::Put32(b, dataAt);
    pf::Put32(b, 40);
    pf::Put32(b, kSide);
    // A positive height means the rows are stored bottom-up, which is why the loop below writes
    // row kSide - 1 - row first.
    pf::Put32(b, kSide);
    pf::Put16(b, 1);
    pf::Put16(b, 8);
    pf::Put32(b, 0);  // no compression
    pf::Put32(b, kSide * kSide);
    // 2835 pixels per metre in both directions.
    pf::Put32(b, 2835);
    pf::Put32(b, 2835);
    pf::Put32(b, 256);
    pf::Put32(b, 0);
    for (int i = 0; i < 256; ++i)
        b.insert(b.end(), {pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3], 0});
    for (uint32_t row = 0; row < kSide; ++row)
        for (uint32_t x = 0; x < kSide; ++x)
            b.push_back(pf::IndexAt(x, kSide - 1 - row, kSide, 0));
    return b;
}

} // namespace

int main()
{
    const pf::Bytes bmp = Bmp();
    // Every timed result is added here, and main's exit status depends on it.
    size_t sink = 0;
    {
        QImage check;
        // Pixel (3, 2) must match. 2 * kSide % 256 is 0, so the expected colour is (3, 252, 1).
        if (!check.loadFromData(bmp.data(), int(bmp.size()), "BMP") || check.width() != int(kSide) ||
            check.pixel(3, 2) != qRgb(3 + 2 * kSide % 256, 255 - (3 + 2 * kSide % 256), (3 + 2 * kSide % 256) / 2)) {
            std::fprintf(stderr, "bench_preview: QImage does not read the BMP as written\n");
            return 1;
        }
    }
    const double qload = BestMs([&] {
        QImage img;
        img.loadFromData(bmp.data(), int(bmp.size()), "BMP");
        sink += size_t(img.width());
    });
    // This figure includes the conversion to RGBA8888, and the decoders' ratios are taken against
    // it.
    const double qrgba = BestMs([&] {
        QImage img;
        img.loadFromData(bmp.data(), int(bmp.size()), "BMP");
        sink += img.convertToFormat(QImage::Format_RGBA8888).sizeInBytes();
    });
    char base[112];
    std::snprintf(base, sizeof base, "QImage from BMP: %.2f ms; and made RGBA: %.2f ms", qload, qrgba);

    const pakpreview::Palette grey = pakpreview::GreyRamp();
    struct Case {
        const char* figure;
        pf::Bytes bytes;
        std::function<pakpreview::Decoded<pakpreview::Picture>(pakpreview::ByteView)> decode;
    };
    const Case cases[] = {
        {"decode 1024x1024 8-bit WAL, 4 levels", pf::Wal(kSide, kSide),
         [&](pakpreview::ByteView B) { return pakpreview::DecodeWal(B, grey); }},
        {"decode 1024x1024 8-bit PCX", pf::Pcx(kSide, kSide, 1), pakpreview::DecodePcx},
        {"decode 1024x1024 8-bit TGA", pf::Tga(1, kSide, kSide, 8, true), pakpreview::DecodeTga},
    };
    for (const Case& c : cases) {
        const pakpreview::ByteView view(c.bytes.data(), c.bytes.size());
        // Each decoder must succeed once before it is timed; a failure ends the bench with status
        // 1.
        if (!c.decode(view)) {
            std::fprintf(stderr, "bench_preview: %s does not decode\n", c.figure);
            return 1;
        }
        const double ms = BestMs([&] { sink += c.decode(view).Value->Levels.size(); });
        char ours[64];
        std::snprintf(ours, sizeof ours, "%.2f ms (%.2fx)", ms, ms / qrgba);
        benchutil::Row(c.figure, ours, (std::string(base) + " (target < 10 ms)").c_str());
    }
    // Exits 1 only if no run added anything to sink.
    return sink == 0;
}
