// For tests and fuzz targets only: puts an archive into a state that no file
// on disk has to give, through the same steps the engine takes, so the name
// index stays in step with the records. The program itself never includes it.
#pragma once

#include "pakfiles.h"

#include <string>
#include <utility>
#include <vector>

namespace pakfiles {

struct PakArchiveInternals {
    // The records in memory as if a pak holding exactly these had been read;
    // the tree is not rebuilt.
    static void SetRecords(PakArchive& Pak, std::vector<PakEntry> Records)
    {
        Pak.header_.DirLength = static_cast<uint32_t>(Records.size() * kEntrySize);
        Pak.pakDir_ = std::move(Records);
        Pak.RebuildNameIndex();
    }
    static void SetPakFileName(PakArchive& Pak, std::string Path) { Pak.pakFileName_ = std::move(Path); }
    // The root, to hand to the tree operations that take an item.
    static TDirTreeItem& DirTree(PakArchive& Pak) { return Pak.dirTree_; }
};

} // namespace pakfiles
