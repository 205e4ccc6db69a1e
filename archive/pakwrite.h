// Helpers shared by the operations that rewrite the pak file in place
// (add, update, delete). Internal to the engine.
#pragma once

#include "pakarchive_p.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pakfiles::detail {

// The directory in memory as it goes on disk: EncodeDirectory of PakDir,
// DirLength bytes.
std::vector<uint8_t> EncodeDirectory(const PakArchive& Pak);

// Where a change that rewrote header and directory cuts a file of Size
// bytes: right behind the directory, but never in front of stored data that
// a record still points at behind it (paks from other tools).
int64_t CutLength(const PakArchive& Pak, int64_t Size);

// Throws PakError unless the Len bytes at Pos lie between the header and the
// directory, the only place where moving the file's tail keeps every record
// and the directory in step. Verb names the refused change ("update").
void CheckDataRange(const PakArchive& Pak, std::string_view Name, int64_t Pos, int64_t Len, const char* Verb);

// Throws PakError unless a pak is open: after a failed open PakFileName may
// name a file that is no pak, and nothing may be written to it.
void RequireOpen(const PakArchive& Pak);

// The message of an addition or update refused because a position or length
// would no longer fit the format's signed 32-bit fields.
std::string TooBigText(std::string_view DiskPath);

// The bytes an entry takes up at FilePos, which a delete or an update frees
// or replaces: PackedLen, except for a stored entry written with PackedLen 0
// (some tools do), which takes its FileLen bytes.
inline int64_t OccupiedLength(const PakEntry& E)
{
    return E.Compressed == 0 && E.PackedLen == 0 ? static_cast<int64_t>(E.FileLen) : static_cast<int64_t>(E.PackedLen);
}

// The end of every byte a record reaches, whether read as its stored bytes or
// as the bytes it takes up: nothing in front of it may be overwritten or cut.
inline int64_t DataEnd(const PakEntry& E)
{
    return static_cast<int64_t>(E.FilePos) + std::max(StoredLength(E), OccupiedLength(E));
}

// Removes the files that conversions to Path left beside it when they were
// killed or the power went, once their writer is gone; only this user's
// regular files. Never fails.
void RemoveStaleConvertFiles(const std::string& Path) noexcept;

// True when End (a position or length) still fits a signed 32-bit field.
inline bool FitsPak(int64_t End) { return End >= 0 && End <= kMaxPakOffset; }

} // namespace pakfiles::detail
