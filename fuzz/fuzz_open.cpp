// Opening a pak from arbitrary bytes, then building its folder tree.
// A refused or failed open must leave no pak open; an accepted one must hold
// exactly the records its header names, build the same tree as the plain
// rescanning algorithm, and find every name's first record.
#include "fuzzutil.h"

using namespace pakfiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string path = fuzzutil::WritePak(Data, Size);
    fuzzutil::QuietServices services;
    PakArchive pak(services);
    int result = -1;
    try {
        result = pak.OpenPak(path);
    } catch (const PakError&) {
        FUZZ_CHECK(!pak.IsOpen());
        FUZZ_CHECK(pak.PakDir().empty());
        return 0;
    }
    if (result != kResultOk) {
        FUZZ_CHECK(result == kResultRefused);
        FUZZ_CHECK(!pak.IsOpen());
        return 0;
    }
    FUZZ_CHECK(pak.IsOpen());
    FUZZ_CHECK(Size >= kHeaderSize);
    FUZZ_CHECK(pak.PakDir().size() == pak.Header().DirLength / kEntrySize);
    FUZZ_CHECK(int64_t(pak.Header().DirOffset) + int64_t(pak.Header().DirLength) <= int64_t(Size));

    const size_t lines = services.Lines;
    pak.RebuildTree();
    FUZZ_CHECK(services.Lines == lines);  // no link-overwrite warning
    fuzzutil::CheckTreeAndLookups(pak);
    // A second build releases the first one completely.
    pak.RebuildTree();
    fuzzutil::CheckTreeAndLookups(pak);
    pak.ClosePak();
    FUZZ_CHECK(pak.DirTree().SubItems == nullptr && pak.PakDir().empty());
    return 0;
}
