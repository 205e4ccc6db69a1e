// The rules for the names that additions and renames give: one place, so the
// window, varnex-cli and the engine's own operations refuse the same names
// with the same reasons.
#include "pakarchive_p.h"

namespace pakfiles {

namespace {

// NameFault of an entry's name: a trailing "/" is an empty level here.
std::optional<NameRefusal> EntryNameFault(std::string_view Name)
{
    auto bad = [](std::string Text) { return NameRefusal{SkipReason::BadName, std::move(Text)}; };
    if (Name.empty())
        return bad("the name is empty");
    if (HasControlBytes(Name))
        return bad("the name holds control bytes");
    // Extraction writes below the folder of the pak: a leading separator, a
    // drive's colon or a ".." level would lead outside it.
    if (Name.front() == '/' || Name.front() == '\\')
        return bad("the name begins with \"" + std::string(1, Name.front()) + "\"");
    if (Name.find(':') != std::string_view::npos)
        return bad("the name holds a colon");
    bool emptyLevel = false;
    for (std::string_view rest = Name;;) {
        const size_t end = rest.find_first_of("/\\");
        const std::string_view level = rest.substr(0, end);
        if (level == "..")
            return bad("the name has a \"..\" level");
        // "./f" and "maps//f" extract over "f" and "maps/f".
        if (level.empty() || level == ".")
            emptyLevel = true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (emptyLevel)
        return bad("the name has an empty or \".\" level");
    return std::nullopt;
}

} // namespace

std::optional<NameRefusal> NameFault(std::string_view Name)
{
    // A folder path is the path of its last folder.
    if (Name.size() > 1 && Name.back() == '/')
        Name.remove_suffix(1);
    else if (Name == "/")
        Name = {};
    return EntryNameFault(Name);
}

void PakArchive::CountFolders(std::string_view Name, bool Add) const
{
    for (size_t slash = Name.find('/'); slash != std::string_view::npos; slash = Name.find('/', slash + 1)) {
        const std::string_view folder = Name.substr(0, slash);
        if (Add) {
            auto it = folderIndex_.find(folder);
            if (it == folderIndex_.end())
                folderIndex_.emplace(std::string(folder), 1);
            else
                ++it->second;
        } else if (auto it = folderIndex_.find(folder); it != folderIndex_.end() && --it->second == 0) {
            folderIndex_.erase(it);
        }
    }
}

std::optional<NameRefusal> PakArchive::RefuseName(std::string_view Name, size_t MaxLen, int64_t Renamed) const
{
    if (std::optional<NameRefusal> fault = EntryNameFault(Name))
        return fault;
    if (Name.size() > MaxLen)
        return NameRefusal{SkipReason::TooLong, "the name is longer than " + std::to_string(MaxLen) + " bytes"};
    if (EntryExists(Name))
        return NameRefusal{SkipReason::Exists, std::string(Name) + " already exists"};
    return FolderClash(Name, Renamed);
}

std::optional<NameRefusal> PakArchive::FolderClash(std::string_view Name, int64_t Renamed) const
{
    if (!folderIndexBuilt_) {
        folderIndex_.clear();
        for (const PakEntry& e : pakDir_)
            CountFolders(EntryNameView(e), true);
        folderIndexBuilt_ = true;
    }
    const std::string_view old =
        Renamed >= 0 && static_cast<size_t>(Renamed) < pakDir_.size() ? EntryNameView(pakDir_[size_t(Renamed)]) : "";
    // A file where a folder is: neither could be extracted beside the other.
    if (auto it = folderIndex_.find(Name); it != folderIndex_.end()) {
        const bool onlyTheRenamed = Renamed >= 0 && it->second == 1 && old.size() > Name.size() &&
                                    old.starts_with(Name) && old[Name.size()] == '/';
        if (!onlyTheRenamed)
            return NameRefusal{SkipReason::BadName, std::string(Name) + " is a folder"};
    }
    for (size_t slash = Name.find('/'); slash != std::string_view::npos; slash = Name.find('/', slash + 1)) {
        const std::string_view folder = Name.substr(0, slash);
        const int64_t file = FindEntryIndex(folder);
        if (file >= 0 && file != Renamed)
            return NameRefusal{SkipReason::BadName, std::string(folder) + " is stored as a file"};
    }
    return std::nullopt;
}

} // namespace pakfiles
