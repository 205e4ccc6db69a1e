// Importing a whole disk folder tree.
#include "pakfiles.h"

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

void PakArchive::AddDirTree(const std::string& Folder, const std::string& Prefix)
{
    std::vector<std::string> names;
    if (!ListFolder(Folder, names))
        return;
    // The listing order of the file system differs from one file system to
    // the next; byte order of the names makes an import repeatable.
    std::sort(names.begin(), names.end());
    const std::string base = !Folder.empty() && Folder.back() == '/' ? Folder : Folder + "/";
    for (const std::string& n : names) {
        if (n[0] == '.')
            continue; // hidden
        const std::string path = base + n;
        struct stat lst, st;
        if (::lstat(path.c_str(), &lst) != 0)
            continue; // gone since the listing
        const bool link = S_ISLNK(lst.st_mode);
        if (link ? ::stat(path.c_str(), &st) != 0 : false)
            continue; // a link to nothing
        const struct stat& target = link ? st : lst;
        if (S_ISDIR(target.st_mode)) {
            // A linked folder is not entered: a link to a folder above would
            // make the walk endless.
            if (link)
                continue;
            Log("Adding dir %s", {path + "/*"});
            AddDirTree(path, Prefix + n + "/");
        } else if (S_ISREG(target.st_mode)) {
            Log("Adding file %s as %s", {path, Prefix + n});
            const FileId id{static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)};
            AddFile(path, Prefix + n, &id);
        }
        // Devices, pipes and sockets hold no file to store.
    }
}

} // namespace pakfiles
