// One folder's items: lookup by path, the texts of the file list columns,
// and the extraction of a folder with everything below it.
#include "pakarchive_p.h"

#include <functional>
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

bool WalkFolder(const TDirTreeItem* First, std::string_view Path, const std::function<bool(const FolderStep&)>& Visit)
{
    // A folder whose name a file earlier in the chain has is out of reach:
    // looking its path up finds the file.
    std::unordered_set<std::string_view> files;
    std::string sub;
    for (const TDirTreeItem* item = First; item; item = item->NextItem) {
        if (item->Entry) {
            files.insert(item->Name);
            if (!Visit({FolderStep::File, item, Path}))
                return false;
            continue;
        }
        sub.assign(Path).append(item->Name).push_back('/');
        if (files.count(item->Name)) {
            if (!Visit({FolderStep::HiddenFolder, item, sub}))
                return false;
            continue;
        }
        if (!Visit({FolderStep::Folder, item, sub}) || !WalkFolder(item->SubItems, sub, Visit) ||
            !Visit({FolderStep::FolderDone, item, sub}))
            return false;
    }
    return true;
}

const TDirTreeItem* FolderChain(std::string_view Path, const TDirTreeItem* First, std::string* Hidden)
{
    std::string walked;
    for (std::string_view part = FirstPathPart(Path); !part.empty(); part = FirstPathPart(Path)) {
        Path.remove_prefix(part.size() + 1);
        walked.append(part).push_back('/');
        const TDirTreeItem* item = First;
        while (item && item->Name != part)
            item = item->NextItem;
        if (item && item->Entry && Hidden && Hidden->empty())
            *Hidden = walked;
        while (item && (item->Name != part || item->Entry))
            item = item->NextItem;
        if (!item)
            return nullptr;
        First = item->SubItems;
    }
    return First;
}

namespace {

// Every file below a chain, hidden folders included, named as skipped.
void SkipFiles(const TDirTreeItem* First, const std::string& Why, ExtractResult& Result)
{
    WalkFolder(First, "", [&](const FolderStep& Step) {
        if (Step.What == FolderStep::File)
            Result.Skip({EntryName(*Step.Item->Entry), Why, ExtractProblem::HiddenFolder});
        else if (Step.What == FolderStep::HiddenFolder)
            SkipFiles(Step.Item->SubItems, Why, Result);
        return true;
    });
}

std::string HiddenReason(std::string_view Folder)
{
    return "its folder " + std::string(Folder) + " is hidden by a file of the same name";
}

} // namespace

ExtractResult PakArchive::ExtractDirectory(std::string_view Path, bool& Cancelled)
{
    ExtractRun run(*this);
    ExtractResult result;
    Log("Extracting directory %s", {Path});
    TDirTreeItem* first = FindDirItems(Path, dirTree_.SubItems);
    if (!first) {
        std::string hidden;
        const TDirTreeItem* items = FolderChain(Path, dirTree_.SubItems, &hidden);
        SkipFiles(items, HiddenReason(hidden), result);
        return result;
    }
    int64_t done = 0, total = 0;
    WalkFolder(first, Path, [&total](const FolderStep& Step) {
        total += Step.What == FolderStep::File;
        return true;
    });
    // Sub-folders are walked through their own items; that reaches exactly
    // what looking each one's path up from the top would, without a lookup
    // per folder.
    WalkFolder(first, Path, [&](const FolderStep& Step) {
        switch (Step.What) {
        case FolderStep::Folder:
            Log("Extracting directory %s", {Step.Path});
            return true;
        case FolderStep::HiddenFolder:
            Log("Extracting directory %s", {Step.Path});
            Log("Error: Empty dir");
            SkipFiles(Step.Item->SubItems, HiddenReason(Step.Path), result);
            if (Cancelled)
                return false;
            break;
        case FolderStep::File:
            result.Add(ExtractEntry(EntryNameView(*Step.Item->Entry)));
            services_.Progress(++done, total);
            break;
        case FolderStep::FolderDone:
            if (Cancelled)
                return false;
            break;
        }
        if (services_.EscapePressed()) {
            Cancelled = true;
            return false;
        }
        return true;
    });
    return result;
}

} // namespace pakfiles
