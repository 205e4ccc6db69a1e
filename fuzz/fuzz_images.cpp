// cat --png's reader of BMP, PNG and JPEG entries on arbitrary bytes: a
// picture that decodes has the size its header claims, within the limits,
// and every row of it converts.
#include "imagereaders.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* What, int Line)
{
    std::fprintf(stderr, "fuzz check failed: %s (line %d)\n", What, Line);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __LINE__))

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const auto d = varnexcli::ReadReaderPicture({Data, Size});
    FUZZ_CHECK(d.Value.has_value() == d.Why.empty());
    FUZZ_CHECK(!d.TooLarge || !d.Value);
    if (!d)
        return 0;
    const varnexcli::ReaderPicture& p = *d.Value;
    FUZZ_CHECK(p.Width > 0 && p.Height > 0);
    FUZZ_CHECK(uint64_t(p.Width) * p.Height <= pakpreview::kMaxPixels);
    FUZZ_CHECK(p.Channels >= 1 && p.Channels <= 4);
    FUZZ_CHECK(p.Pixels != nullptr);
    std::vector<uint8_t> row(size_t(p.Width) * 4);
    for (uint32_t y = 0; y < p.Height; ++y)
        p.RgbaRow(y, row.data());
    return 0;
}
