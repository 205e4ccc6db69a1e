// Importing disk files and folders as one batch: what varnex-cli add and the
// window's imports share.
#include "pakarchive_p.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace pakfiles {

namespace {

// The name a folder is stored under: the last component of its path as
// given ("art/" gives "art"), or, for ".", ".." and the like, that of the
// folder's resolved path. Empty for the root, which has no name.
std::string FolderName(const std::string& Path)
{
    std::string last = LastPathComponent(Path);
    if (!last.empty() && last != "." && last != "..")
        return last;
    char* real = ::realpath(Path.c_str(), nullptr);
    if (!real)
        throw PakError(Path + ": " + std::strerror(errno));
    last = LastPathComponent(real);
    std::free(real);
    return last;
}

// The message of an exception; empty when it carries none.
std::string WhatOf(std::exception_ptr E)
{
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace

std::vector<ImportPath> LookAtImportPaths(const std::vector<std::string>& Paths)
{
    std::vector<ImportPath> out;
    out.reserve(Paths.size());
    for (const std::string& path : Paths) {
        ImportPath item;
        item.Path = path;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            item.What = ImportPath::Missing;
            item.Why = errno == ENOENT ? "no such file or folder" : std::strerror(errno);
            item.Name = LastPathComponent(path);
        } else if (S_ISDIR(st.st_mode)) {
            item.What = ImportPath::Folder;
            item.Name = FolderName(path);
        } else if (const char* kind = SpecialFileKind(st.st_mode)) {
            item.What = ImportPath::Special;
            item.Why = kind;
            item.Name = LastPathComponent(path);
        } else {
            item.What = ImportPath::File;
            item.Name = LastPathComponent(path);
        }
        out.push_back(std::move(item));
    }
    return out;
}

OpResult PakArchive::Import::Run(const std::vector<ImportPath>& Paths, std::string_view Prefix)
{
    // The root's contents would be stored under names beginning with "/",
    // which no extraction writes back.
    for (const ImportPath& item : Paths) {
        if (item.Name.empty()) {
            result_ = OpResult();
            result_.Skipped.push_back({item.Path, SkipReason::RootFolder});
            return result_;
        }
    }
    const std::string prefix(Prefix);
    return Run([&](AddBatch& Batch) {
        for (size_t i = 0; i < Paths.size(); ++i) {
            const ImportPath& item = Paths[i];
            if (BeforeEach)
                BeforeEach(item, i, Paths.size());
            if (item.What == ImportPath::Folder)
                Batch.AddTree(item.Path, prefix + item.Name + "/");
            else
                Batch.AddFile(item.Path, prefix + item.Name);
            if (AfterEach)
                AfterEach(item, i, Paths.size());
        }
    });
}

OpResult PakArchive::Import::Run(const std::function<void(AddBatch&)>& Store)
{
    result_ = OpResult();
    saveError_.clear();
    AddBatch batch(pak_);
    bool saved = false;
    try {
        Store(batch);
    } catch (...) {
        result_ = batch.Result();
        // The engine has withdrawn the record that failed, so the directory
        // in memory holds what was stored before: writing it makes the pak
        // whole again. A save that fails as the addition did (the pak cannot
        // be opened for writing) says nothing new.
        const std::string failed = WhatOf(std::current_exception());
        try {
            if (pak_.IsOpen() && !pak_.ReadView()) {
                pak_.SavePakDir();
                saved = true;
            }
        } catch (const std::exception& e) {
            if (e.what() != failed)
                saveError_ = e.what();
        }
        if (!saved)
            pak_.RebuildTree();
        throw;
    }
    result_ = batch.Result();
    try {
        pak_.SavePakDir();
    } catch (const std::exception&) {
        pak_.RebuildTree();
        throw;
    }
    return result_;
}

} // namespace pakfiles
