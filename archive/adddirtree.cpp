// Importing a whole disk folder tree.
#include "pakarchive_p.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace pakfiles {

namespace {

// The names in a folder, without "." and "..". False when the folder cannot
// be listed at all.
bool ListFolder(const std::string& Folder, std::vector<std::string>& Names)
{
    DIR* dir = ::opendir(Folder.c_str());
    if (!dir)
        return false;
    while (true) {
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (!d) {
            int err = errno;
            ::closedir(dir);
            if (err != 0)
                ThrowSystemError("Cannot list the folder", Folder, err);
            return true;
        }
        std::string name = d->d_name;
        if (name != "." && name != "..")
            Names.push_back(std::move(name));
    }
}

} // namespace

OpResult PakArchive::AddDirTree(const std::string& Folder, const std::string& Prefix)
{
    OpResult result;
    WalkDirTree(Folder, Prefix, result);
    return result;
}

void PakArchive::AddBatch::AddTree(const std::string& Folder, const std::string& Prefix)
{
    pak_.WalkDirTree(Folder, Prefix, result_);
}

void PakArchive::WalkDirTree(const std::string& Folder, const std::string& Prefix, OpResult& Into)
{
    auto skip = [&Into](std::string Path, SkipReason Why) { Into.Skipped.push_back({std::move(Path), Why}); };
    std::vector<std::string> names;
    if (!ListFolder(Folder, names)) {
        // Silently, as a folder with nothing to add; the result tells.
        skip(Folder, DirectoryExists(Folder) ? SkipReason::Unreadable : SkipReason::Missing);
        return;
    }
    // The listing order of the file system differs from one file system to
    // the next; byte order of the names makes an import repeatable.
    std::sort(names.begin(), names.end());
    const std::string base = !Folder.empty() && Folder.back() == '/' ? Folder : Folder + "/";
    for (const std::string& n : names) {
        const std::string path = base + n;
        if (n[0] == '.') {
            skip(path, SkipReason::Hidden);
            continue;
        }
        struct stat lst, st;
        if (::lstat(path.c_str(), &lst) != 0) {
            skip(path, SkipReason::Missing); // gone since the listing
            continue;
        }
        const bool link = S_ISLNK(lst.st_mode);
        if (link && ::stat(path.c_str(), &st) != 0) {
            skip(path, SkipReason::Missing); // a link to nothing
            continue;
        }
        const struct stat& target = link ? st : lst;
        if (S_ISDIR(target.st_mode)) {
            // A linked folder is not entered: a link to a folder above would
            // make the walk endless.
            if (link) {
                skip(path, SkipReason::LinkedFolder);
                continue;
            }
            Log("Adding dir %s", {path + "/*"});
            WalkDirTree(path, Prefix + n + "/", Into);
        } else if (S_ISREG(target.st_mode)) {
            const FileId id{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)};
            // The pak met in its own folder gets only its "Skipped" line:
            // "Adding file" would announce an addition that never comes.
            if (BatchPakFile(), id == pendingPakId_) {
                Log("Skipped %s: %s", {path, SkipReasonText(SkipReason::PakItself)});
                skip(path, SkipReason::PakItself);
                continue;
            }
            Log("Adding file %s as %s", {path, Prefix + n});
            AddFile(path, Prefix + n, &id, Into);
        } else {
            skip(path, SkipReason::NotRegular); // devices, pipes and sockets hold no file to store
        }
    }
}

} // namespace pakfiles
