// One folder's items: lookup by path, the texts of the file list columns,
// and the extraction of a folder with everything below it.
#include "pakfiles.h"

#include <unordered_set>

namespace pakfiles {

namespace {

using u128 = unsigned __int128;

// A / B rounded to the nearest integer, a half upwards (A, B >= 0).
u128 RoundHalfUp(u128 A, u128 B)
{
    return (2 * A + B) / (2 * B);
}

std::string ToText(u128 V)
{
    if (V == 0)
        return "0";
    std::string s;
    while (V) {
        s.insert(s.begin(), char('0' + int(V % 10)));
        V /= 10;
    }
    return s;
}

// The files ExtractDirectory reaches below a chain. A folder named like a
// file that stands before it in the same chain is not reached: looking its
// path up finds the file first.
int64_t FilesReached(const TDirTreeItem* First)
{
    int64_t n = 0;
    std::unordered_set<std::string_view> files;
    for (const TDirTreeItem* item = First; item; item = item->NextItem) {
        if (item->Entry) {
            ++n;
            files.insert(item->Name);
        } else if (!files.count(item->Name)) {
            n += FilesReached(item->SubItems);
        }
    }
    return n;
}

} // namespace

TDirTreeItem* PakArchive::FindDirItems(std::string_view Path, TDirTreeItem* First)
{
    for (;;) {
        std::string_view part = FirstPathPart(Path);
        if (part.empty())
            return First;
        Path.remove_prefix(part.size() + 1);
        TDirTreeItem* item = First;
        while (item && item->Name != part)
            item = item->NextItem;
        if (!item)
            return nullptr;
        if (!item->SubItems) {
            Log("Error: Empty dir");
            return nullptr;
        }
        First = item->SubItems;
    }
}

std::string_view NameExtension(std::string_view Name)
{
    size_t dot = Name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    size_t stop = Name.find_last_of("\\:");
    if (stop != std::string_view::npos && stop > dot)
        return {};
    return Name.substr(dot);
}

int IconIndexForName(std::string_view Name)
{
    std::string_view ext = NameExtension(Name);
    if (ext.empty())
        return 0;
    for (size_t i = 0; i < FileTypeExts.size(); ++i)
        if (ext == FileTypeExts[i])
            return 4 + static_cast<int>(i);
    return 0;
}

// FileLen / 1024 rounded (a half upwards) to at most five significant digits
// and one decimal; up to five digits before the point it is written with one
// decimal, above that in exponent form. Worked in integers so no binary
// fraction can tip a half the wrong way.
static std::string SizeTextOf(u128 len)
{
    if (len < 10000 * 1024) {
        // Below 10000 kb: tenths, which are at most five significant digits.
        u128 tenths = RoundHalfUp(len * 10, 1024);
        return ToText(tenths / 10) + "." + ToText(tenths % 10) + "kb";
    }
    // Digits of the integer part (five or more).
    int digits = 0;
    for (u128 v = len / 1024; v; v /= 10)
        ++digits;
    u128 scale = 1;
    for (int i = 5; i < digits; ++i)
        scale *= 10;
    u128 sig = RoundHalfUp(len, 1024 * scale); // five digits, or 100000 after a carry
    if (digits == 5 && sig < 100000)
        return ToText(sig) + ".0kb";
    std::string d = ToText(sig);
    int exponent = (digits - 5) + static_cast<int>(d.size()) - 1;
    while (d.size() > 1 && d.back() == '0')
        d.pop_back();
    std::string out(1, d[0]);
    if (d.size() > 1)
        out += "." + d.substr(1);
    return out + "E" + std::to_string(exponent) + "kb";
}

std::string SizeText(int64_t FileLen)
{
    if (FileLen >= 0)
        return SizeTextOf(static_cast<u128>(FileLen));
    // Only a damaged record has a negative length; show it with its sign.
    std::string t = SizeTextOf(static_cast<u128>(0 - static_cast<uint64_t>(FileLen)));
    return t == "0.0kb" ? t : "-" + t;
}

// 100 minus PackedLen / FileLen * 100 rounded half to even, worked exactly in
// 64-bit integers so every ratio a record can hold is shown as it is. A
// compressed record with FileLen 0 has no ratio and shows "0%" like a stored one.
std::string PackedText(const PakEntry& E)
{
    if (E.Compressed == 0 || E.FileLen == 0)
        return "0%";
    const int64_t num = int64_t(E.PackedLen) * 100;
    const int64_t den = E.FileLen;
    const bool negative = (num < 0) != (den < 0);
    const uint64_t a = static_cast<uint64_t>(num < 0 ? -num : num);
    const uint64_t b = static_cast<uint64_t>(den < 0 ? -den : den);
    uint64_t q = a / b;
    const uint64_t r = a % b;
    if (2 * r > b || (2 * r == b && (q & 1)))
        ++q;
    const int64_t ratio = negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
    return std::to_string(100 - ratio) + "%";
}

namespace {

struct DirProgress {
    int64_t done = 0;
    int64_t total = 0;
};

// Every file below a chain that the walk cannot reach, each named as skipped.
void SkipFiles(const TDirTreeItem* Item, const std::string& Why, ExtractResult& Result)
{
    for (; Item; Item = Item->NextItem) {
        if (Item->Entry)
            Result.Skipped.push_back({EntryName(*Item->Entry), Why});
        else
            SkipFiles(Item->SubItems, Why, Result);
    }
}

// The chain of the folder at Path, passing over files that share a name with
// a folder on the way: what FindDirItems misses when a file hides a folder.
// Hidden receives the path of the first folder so hidden.
const TDirTreeItem* FolderItems(std::string_view Path, const TDirTreeItem* First, std::string& Hidden)
{
    std::string walked;
    for (std::string_view part = FirstPathPart(Path); !part.empty(); part = FirstPathPart(Path)) {
        Path.remove_prefix(part.size() + 1);
        walked.append(part).push_back('/');
        const TDirTreeItem* item = First;
        while (item && item->Name != part)
            item = item->NextItem;
        if (item && item->Entry && Hidden.empty())
            Hidden = walked;
        while (item && (item->Name != part || item->Entry))
            item = item->NextItem;
        if (!item)
            return nullptr;
        First = item->SubItems;
    }
    return First;
}

std::string HiddenReason(std::string_view Folder)
{
    return "its folder " + std::string(Folder) + " is hidden by a file of the same name";
}

} // namespace

// Sub-folders are walked through their own items; that reaches exactly what
// looking "Path + name + /" up from the top would, without a lookup per
// folder: only a file of the same name earlier in the chain hides a folder.
static void ExtractItems(PakArchive& Pak, const std::string& Path, TDirTreeItem* Item, bool& Cancelled,
                         DirProgress& Progress, ExtractResult& Result)
{
    std::unordered_set<std::string_view> files;
    while (Item) {
        if (Item->Entry) {
            files.insert(Item->Name);
            Result.Add(Pak.ExtractEntry(EntryNameView(*Item->Entry)));
            Pak.Services().Progress(++Progress.done, Progress.total);
        } else {
            const std::string sub = Path + Item->Name + "/";
            Pak.Log("Extracting directory %s", {sub});
            if (files.count(Item->Name)) {
                Pak.Log("Error: Empty dir");
                SkipFiles(Item->SubItems, HiddenReason(sub), Result);
            } else {
                ExtractItems(Pak, sub, Item->SubItems, Cancelled, Progress, Result);
            }
            if (Cancelled)
                return;
        }
        if (Pak.Services().EscapePressed()) {
            Cancelled = true;
            return;
        }
        Item = Item->NextItem;
    }
}

ExtractResult PakArchive::ExtractDirectory(std::string_view Path, bool& Cancelled)
{
    ExtractRun run(*this);
    ExtractResult result;
    Log("Extracting directory %s", {Path});
    TDirTreeItem* first = FindDirItems(Path, DirTree.SubItems);
    if (!first) {
        std::string hidden;
        const TDirTreeItem* items = FolderItems(Path, DirTree.SubItems, hidden);
        SkipFiles(items, HiddenReason(hidden), result);
        return result;
    }
    DirProgress progress;
    progress.total = FilesReached(first);
    ExtractItems(*this, std::string(Path), first, Cancelled, progress, result);
    return result;
}

} // namespace pakfiles
