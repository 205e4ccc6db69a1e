// Shared pieces of the fuzz harnesses: services that stay silent, a private
// file for the input bytes, a reference tree built the slow, obvious way, and
// a check that aborts (so libFuzzer records the input) when a rule breaks.
#pragma once

#include "pakfiles.h"
#include "pakinternals.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fuzzutil {

[[noreturn]] inline void Fail(const char* What, const char* File, int Line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", What, File, Line);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzzutil::Fail(#cond, __FILE__, __LINE__))

class QuietServices : public pakfiles::PakServices {
public:
    size_t Lines = 0;  // log lines written
    size_t Boxes = 0;  // error boxes shown

    void LogMessage(const std::string&) override { ++Lines; }
    void ErrorBox(const std::string&) override { ++Boxes; }
    bool AskYesNo(const std::string&) override { return true; }
    bool ConfirmDelete() override { return true; }
    bool ConfirmOverwrite() override { return true; }
    bool ConfirmUpdate() override { return true; }
    bool EscapePressed() override { return false; }
    void TreeRebuilt() override {}
};

// A folder of this process's own under the temporary folder, removed at exit,
// so parallel fuzzing jobs never share a file.
inline const std::string& ScratchDir()
{
    // Never destroyed, so the exit handler can still read it.
    static const std::string* dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "varnex-fuzz-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* d = new std::string(buf.data());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return d;
    }();
    return *dir;
}

// Writes the bytes to Path; aborts when that fails.
inline void WriteBytes(const std::string& path, const uint8_t* Data, size_t Size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    f.close();
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
}

// Writes the bytes to the scratch pak and returns its path.
inline std::string WritePak(const uint8_t* Data, size_t Size)
{
    const std::string path = ScratchDir() + "/fuzz.pak";
    WriteBytes(path, Data, Size);
    return path;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The pak beside which fuzz_journal puts its journals, and for which the
// seed journals are made ("fuzz.pak" with five stored entries): small, so
// that the journals of its changes stay small.
inline std::vector<uint8_t> JournalPak()
{
    const std::pair<const char*, size_t> entries[] = {{"a", 700}, {"b", 10}, {"maps/big", 2500}, {"c", 300}, {"e", 900}};
    std::vector<uint8_t> out(pakfiles::kHeaderSize);
    std::vector<pakfiles::PakEntry> dir;
    for (const auto& [name, size] : entries) {
        pakfiles::PakEntry e;
        pakfiles::SetEntryName(e, name);
        e.FilePos = int32_t(out.size());
        e.FileLen = e.PackedLen = int32_t(size);
        for (size_t i = 0; i < size; ++i)
            out.push_back(uint8_t(name[0] + i * 7));
        dir.push_back(e);
    }
    pakfiles::PakHeader h;
    h.DirOffset = int32_t(out.size());
    h.DirLength = uint32_t(dir.size() * pakfiles::kEntrySize);
    for (const pakfiles::PakEntry& e : dir) {
        out.resize(out.size() + pakfiles::kEntrySize);
        pakfiles::EncodeEntry(e, out.data() + out.size() - pakfiles::kEntrySize);
    }
    pakfiles::EncodeHeader(h, out.data());
    return out;
}

// The folder tree built by repeated rescans of each chain, one folder at a
// time: slow, but plainly the intended order.
struct RefItem {
    std::string Name;
    long Entry = -1;  // record index of a file item, -1 for a folder
    std::vector<RefItem> Kids;
};

inline void RefSplit(std::vector<RefItem>& Chain)
{
    for (;;) {
        size_t f = 0;
        while (f < Chain.size() && pakfiles::FirstPathPart(Chain[f].Name).empty())
            ++f;
        if (f == Chain.size())
            return;
        const std::string x(pakfiles::FirstPathPart(Chain[f].Name));
        RefItem folder{x, -1, {}};
        std::vector<RefItem> kept;
        size_t at = 0;
        for (size_t i = 0; i < Chain.size(); ++i) {
            RefItem& it = Chain[i];
            if (i >= f && pakfiles::FirstPathPart(it.Name) == x) {
                if (i == f) {
                    at = kept.size();  // the folder takes the first one's place
                    kept.emplace_back();
                }
                it.Name.erase(0, x.size() + 1);
                folder.Kids.push_back(std::move(it));
            } else {
                kept.push_back(std::move(it));
            }
        }
        RefSplit(folder.Kids);
        kept[at] = std::move(folder);
        Chain = std::move(kept);
    }
}

inline std::vector<RefItem> RefTree(const std::vector<pakfiles::PakEntry>& Dir)
{
    std::vector<RefItem> top;
    for (size_t i = 0; i < Dir.size(); ++i)
        top.push_back(RefItem{pakfiles::EntryName(Dir[i]), long(i), {}});
    RefSplit(top);
    return top;
}

inline void CompareChain(const pakfiles::PakArchive& Pak, const pakfiles::TDirTreeItem* First,
                         const std::vector<RefItem>& Ref)
{
    const pakfiles::TDirTreeItem* item = First;
    for (const RefItem& r : Ref) {
        FUZZ_CHECK(item != nullptr);
        FUZZ_CHECK(item->Name == r.Name);
        if (r.Entry >= 0) {
            FUZZ_CHECK(item->Entry == &Pak.PakDir()[size_t(r.Entry)]);
            FUZZ_CHECK(item->SubItems == nullptr);
        } else {
            FUZZ_CHECK(item->Entry == nullptr);
            FUZZ_CHECK(item->SubItems != nullptr);
            CompareChain(Pak, item->SubItems, r.Kids);
        }
        item = item->NextItem;
    }
    FUZZ_CHECK(item == nullptr);
}

// The built tree matches the reference, and every name finds its first record.
inline void CheckTreeAndLookups(pakfiles::PakArchive& Pak)
{
    FUZZ_CHECK(Pak.DirTree().NextItem == nullptr && Pak.DirTree().Entry == nullptr);
    CompareChain(Pak, Pak.DirTree().SubItems, RefTree(Pak.PakDir()));
    std::unordered_map<std::string_view, size_t> first;
    for (size_t i = 0; i < Pak.PakDir().size(); ++i) {
        std::string_view name = pakfiles::EntryNameView(Pak.PakDir()[i]);
        const size_t want = first.emplace(name, i).first->second;
        FUZZ_CHECK(Pak.FindEntryIndex(name) == int64_t(want));
        FUZZ_CHECK(Pak.FindEntry(name) == &Pak.PakDir()[want]);
        FUZZ_CHECK(Pak.EntryExists(name));
    }
}

} // namespace fuzzutil
