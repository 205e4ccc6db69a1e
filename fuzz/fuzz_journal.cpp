// Opening a pak with a journal beside it whose bytes come from the fuzzer.
// A journal that is not one of ours, or is damaged, or asks for what does not
// fit the pak, is left alone with a message: pak and journal stay byte for
// byte as they were. One that is applied is gone afterwards and never makes
// the pak longer. Whatever the pak then reads as, reading it never crashes.
#include "fuzzutil.h"

using namespace pakfiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::vector<uint8_t> before = fuzzutil::JournalPak();
    const std::string path = fuzzutil::WritePak(before.data(), before.size());
    const std::string journal = JournalPath(path);
    fuzzutil::WriteBytes(journal, Data, Size);

    fuzzutil::QuietServices services;
    PakArchive pak(services);
    bool threw = false;
    try {
        pak.OpenPak(path);
    } catch (const PakError&) {
        threw = true;
    }
    const std::vector<uint8_t> after = fuzzutil::ReadBytes(path);
    const bool journalLeft = FileExists(journal);
    if (services.Boxes > 0) {
        // Left alone.
        FUZZ_CHECK(after == before);
        FUZZ_CHECK(journalLeft);
        FUZZ_CHECK(fuzzutil::ReadBytes(journal) == std::vector<uint8_t>(Data, Data + Size));
    } else if (!threw) {
        FUZZ_CHECK(!journalLeft);
    }
    FUZZ_CHECK(after.size() <= before.size());

    if (pak.IsOpen()) {
        for (size_t i = 0; i < pak.PakDir().size(); ++i) {
            int32_t size = 0;
            try {
                pak.ReadEntryData(EntryName(pak.PakDir()[i]), size);
            } catch (const PakError&) {
            }
        }
    }
    pak.ClosePak();
    RemoveFile(journal);
    return 0;
}
