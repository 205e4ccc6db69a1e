// For tests and fuzz targets only: puts an archive into a state that no file
// on disk has to give, through the same steps the engine takes, so the name
// index stays in step with the records, and reaches the steps of the
// operations one by one. The program itself never includes it; it brings
// the engine's private headers along.
#pragma once

#include "pakarchive_p.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pakfiles {

struct PakArchiveInternals {
    // The records in memory as if a pak holding exactly these had been read;
    // the tree is not rebuilt.
    static void SetRecords(PakArchive& Pak, std::vector<PakEntry> Records)
    {
        Pak.TreeChanging();
        Pak.header_.DirLength = static_cast<uint32_t>(Records.size() * Pak.codec_->RecordSize);
        Pak.pakDir_ = std::move(Records);
        Pak.RebuildNameIndex();
    }
    static void SetPakFileName(PakArchive& Pak, std::string Path) { Pak.pakFileName_ = std::move(Path); }
    // The root, to hand to the tree operations that take an item.
    static TDirTreeItem& DirTree(PakArchive& Pak) { return Pak.dirTree_; }

    // The steps behind the operations.
    static PakEntry* AppendDirEntry(PakArchive& Pak, const PakEntry& Record) { return Pak.AppendDirEntry(Record); }
    static void CopyFileIntoPak(PakArchive& Pak, const std::string& DiskPath, PakEntry* Record)
    {
        Pak.CopyFileIntoPak(DiskPath, Record);
    }
    static void ShiftEntryOffsets(PakArchive& Pak, int64_t Start, int64_t Delta, const PakEntry* Skip)
    {
        Pak.ShiftEntryOffsets(Start, Delta, Skip);
    }
    static bool OpenEntry(PakArchive& Pak, DiskFile& File, std::string_view Name, int32_t& FilePos, int32_t& FileLen,
                          int32_t& PackedLen, int32_t& Compressed)
    {
        return Pak.OpenEntry(File, Name, FilePos, FileLen, PackedLen, Compressed);
    }
    static void FreeDirTree(PakArchive& Pak, TDirTreeItem* Item) { Pak.FreeDirTree(Item); }
    static TDirTreeItem* AddSubItem(PakArchive& Pak, TDirTreeItem* Item, std::string_view Name)
    {
        return Pak.AddSubItem(Item, Name);
    }
    static TDirTreeItem* AddNextItem(PakArchive& Pak, TDirTreeItem* Item, std::string_view Name)
    {
        return Pak.AddNextItem(Item, Name);
    }
};

} // namespace pakfiles
