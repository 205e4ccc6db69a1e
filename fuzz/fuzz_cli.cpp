// varnex-cli's read commands, run in process on arbitrary pak bytes: list,
// check, ls of the top level and of the pak's folders, and cat of its
// entries. Whatever the bytes, each command ends with exit status 0 or 1:
// never a crash, an escaped exception or a usage error.
//
// Standard output goes to /dev/null; run with -close_fd_mask=2 to silence
// the commands' complaints on stderr.
#include "cli.h"
#include "fuzzutil.h"

#include <cstdio>

using namespace pakfiles;

namespace {

constexpr size_t kMaxCats = 8;
constexpr size_t kMaxFolders = 4;

int Run(std::vector<std::string> Args)
{
    Args.insert(Args.begin(), "varnex-cli");
    std::vector<char*> argv;
    for (std::string& a : Args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = varnexcli::Main(int(Args.size()), argv.data());
    FUZZ_CHECK(rc == varnexcli::kExitOk || rc == varnexcli::kExitFailed);
    return rc;
}

void FolderPaths(const TDirTreeItem* Item, const std::string& Prefix, std::vector<std::string>& Out)
{
    for (; Item && Out.size() < kMaxFolders; Item = Item->NextItem) {
        if (Item->Entry)
            continue;
        const std::string path = Prefix + std::string(Item->Name) + "/";
        Out.push_back(path);
        FolderPaths(Item->SubItems, path, Out);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string path = fuzzutil::WritePak(Data, Size);

    // The names and folders to ask for, as the engine reads them.
    std::vector<std::string> names, folders;
    {
        fuzzutil::QuietServices services;
        PakArchive pak(services);
        try {
            if (pak.OpenPak(path) == kResultOk) {
                for (size_t i = 0; i < pak.PakDir().size() && names.size() < kMaxCats; ++i)
                    names.push_back(EntryName(pak.PakDir()[i]));
                pak.RebuildTree();
                FolderPaths(pak.DirTree().SubItems, "", folders);
            }
        } catch (const PakError&) {
        }
    }

    const int list = Run({"list", "--", path});
    const int check = Run({"check", "--", path});
    const int ls = Run({"ls", "--", path});
    // Names go on the command line in their printed form, which must read
    // back as the very bytes.
    auto arg = [](const std::string& Name) {
        std::string printed = varnexcli::EscapeText(Name);
        FUZZ_CHECK(varnexcli::UnescapeName(printed) == Name);
        return printed;
    };
    for (const std::string& f : folders)
        Run({"ls", "--", path, arg(f)});
    bool catsOk = true;
    for (const std::string& n : names)
        catsOk = Run({"cat", "--", path, arg(n)}) == varnexcli::kExitOk && catsOk;
    // What check calls sound lists, shows its top level and reads whole.
    if (check == varnexcli::kExitOk)
        FUZZ_CHECK(list == varnexcli::kExitOk && ls == varnexcli::kExitOk && catsOk);
    return 0;
}
