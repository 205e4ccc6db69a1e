// The rules a pak's layout must satisfy: its header, where its directory
// lies, and where each record's data lie. Opening, reading entries and
// varnex-cli check all judge a pak by these findings and differ only in what
// they do about them and how they word them. Public: varnex-cli check
// words these findings itself.
#pragma once

#include "pakfiles.h"

#include <cstdint>
#include <vector>

namespace pakfiles {

enum class LayoutRule {
    // The header and the directory, in the order they are judged.
    ShortFile,          // fewer bytes than a header
    NotPack,            // Ident is not "PACK"
    DirLengthOdd,       // DirLength is not a multiple of 72
    DirOffsetNegative,  // the directory starts in front of the file
    DirOffsetInHeader,  // the directory starts inside the header
    DirPastEnd,         // the directory reaches past the end of the file
    // One record.
    NegativeField,      // FilePos, FileLen or PackedLen is negative
    LengthsDiffer,      // a stored entry whose PackedLen is neither 0 nor FileLen
    DataPastEnd,        // the stored bytes reach past the end of the file
    DataOverHeader,     // the stored bytes start inside the header
    DataOverDirectory,  // the stored bytes overlap the directory
};

// Findings about the header and the directory of a file of Size bytes
// (Header is null when the file is shorter than a header). Nothing is judged
// behind ShortFile or NotPack.
std::vector<LayoutRule> CheckLayout(const PakHeader* Header, int64_t Size);
// True when the records can be read after these findings: only an odd
// length is no obstacle (the records are DirLength / 72, rounded down).
bool RecordsReadable(const std::vector<LayoutRule>& Findings);

// Findings about one record of that pak. Nothing more is judged behind
// NegativeField or DataPastEnd: the record's data cannot be read at all.
std::vector<LayoutRule> CheckLayout(const PakEntry& Record, const PakHeader& Header, int64_t Size);
// The one of those that keeps the record's contents from being read:
// NegativeField, DataPastEnd, or nullopt when the data lie in the file.
std::optional<LayoutRule> DataFault(const PakEntry& Record, int64_t Size);

} // namespace pakfiles
