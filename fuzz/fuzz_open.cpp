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
    // The layout is one the header allows, and holds exactly the records
    // the length names; each record reads back through its layout's codec.
    const RecordCodec& codec = pak.Codec();
    FUZZ_CHECK(codec.Ident == pak.Header().Ident);
    FUZZ_CHECK(pak.Header().DirLength % codec.RecordSize == 0);
    FUZZ_CHECK(pak.PakDir().size() == pak.Header().DirLength / codec.RecordSize);
    std::vector<uint8_t> record(codec.RecordSize);
    for (const PakEntry& e : pak.PakDir()) {
        FUZZ_CHECK(EntryNameView(e).size() <= codec.NameSize);
        codec.Encode(e, record.data());
        LongNames names;
        const PakEntry back = codec.Decode(record.data(), &names);
        FUZZ_CHECK(EntryNameView(back) == EntryNameView(e));
        FUZZ_CHECK(back.FilePos == e.FilePos && back.FileLen == e.FileLen && back.PackedLen == e.PackedLen &&
                   back.Compressed == e.Compressed);
        if (!codec.HoldsPacked)
            FUZZ_CHECK(e.Compressed == 0 && e.PackedLen == e.FileLen);
    }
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
