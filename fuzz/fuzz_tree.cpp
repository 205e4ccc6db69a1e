// Building the folder tree from arbitrary names.
//
// Input: the names, separated by NUL bytes (a record's name cannot hold
// one); each keeps at most 56 bytes, as a record does. The tree must match
// the plain rescanning algorithm, a folder lookup must take the first item of
// each name on the way, and a name the extraction accepts must stay below the
// pak's folder.
#include "fuzzutil.h"

using namespace pakfiles;

namespace {

constexpr size_t kMaxRecords = 2000;
const std::string kPakFolder = "/fuzz/root";

// FindDirItems as the plain rule says: on each level the first item of that
// name, which must be a folder.
const std::vector<fuzzutil::RefItem>* RefFind(const std::vector<fuzzutil::RefItem>& Top, std::string_view Path)
{
    const std::vector<fuzzutil::RefItem>* chain = &Top;
    for (;;) {
        std::string_view part = FirstPathPart(Path);
        if (part.empty())
            return chain;
        Path.remove_prefix(part.size() + 1);
        const fuzzutil::RefItem* found = nullptr;
        for (const fuzzutil::RefItem& r : *chain)
            if (r.Name == part) {
                found = &r;
                break;
            }
        if (!found || found->Entry >= 0)
            return nullptr;
        chain = &found->Kids;
    }
}

// Every folder path of the tree ("a/", "a/b/", ...) through FindDirItems.
void CheckFolders(PakArchive& Pak, const std::vector<fuzzutil::RefItem>& Top,
                  const std::vector<fuzzutil::RefItem>& Chain, const std::string& Prefix)
{
    for (const fuzzutil::RefItem& r : Chain) {
        if (r.Entry >= 0)
            continue;
        const std::string path = Prefix + r.Name + "/";
        TDirTreeItem* first = Pak.FindDirItems(path, Pak.DirTree().SubItems);
        const std::vector<fuzzutil::RefItem>* want = RefFind(Top, path);
        if (!want)
            FUZZ_CHECK(first == nullptr);
        else
            fuzzutil::CompareChain(Pak, first, *want);
        CheckFolders(Pak, Top, r.Kids, path);
    }
}

void CheckExtractTarget(const PakArchive& Pak, std::string_view Name)
{
    std::optional<std::string> target = Pak.ExtractTarget(Name);
    (void)IconIndexForName(Name);
    if (!target)
        return;
    const std::string base = kPakFolder + "/";
    FUZZ_CHECK(target->compare(0, base.size(), base) == 0);
    std::string_view rel = std::string_view(*target).substr(base.size());
    FUZZ_CHECK(!rel.empty() && rel.front() != '/' && rel.back() != '/');
    FUZZ_CHECK(rel.find(':') == std::string_view::npos && rel.find('\\') == std::string_view::npos);
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string_view level = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        FUZZ_CHECK(level != "..");
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    fuzzutil::QuietServices services;
    PakArchive pak(services);
    PakArchiveInternals::SetPakFileName(pak, kPakFolder + "/fuzz.pak");

    std::vector<PakEntry> records;
    std::string_view rest(reinterpret_cast<const char*>(Data), Size);
    while (!rest.empty() && records.size() < kMaxRecords) {
        size_t nul = rest.find('\0');
        std::string_view name = rest.substr(0, nul);
        PakEntry e;
        SetEntryName(e, name);
        e.FileLen = int32_t(name.size());
        records.push_back(e);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    PakArchiveInternals::SetRecords(pak, std::move(records));

    pak.RebuildTree();
    // A sound build never overwrites a link, so it logs no warning.
    FUZZ_CHECK(services.Lines == 0);
    fuzzutil::CheckTreeAndLookups(pak);
    const std::vector<fuzzutil::RefItem> ref = fuzzutil::RefTree(pak.PakDir());
    CheckFolders(pak, ref, ref, "");
    FUZZ_CHECK(pak.FindDirItems("", pak.DirTree().SubItems) == pak.DirTree().SubItems);
    for (const PakEntry& e : pak.PakDir())
        CheckExtractTarget(pak, EntryNameView(e));
    pakfiles::PakArchiveInternals::FreeDirTree(pak, &PakArchiveInternals::DirTree(pak));
    FUZZ_CHECK(pak.DirTree().SubItems == nullptr);
    return 0;
}
