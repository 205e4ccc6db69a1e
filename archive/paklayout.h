// The rules a pak's layout must satisfy: its header, where its directory
// lies, and where each record's data lie. Opening, reading entries and
// varnex-cli check all judge a pak by these findings and differ only in what
// they do about them and how they word them. Public: varnex-cli check
// words these findings itself.
#pragma once

#include "pakfiles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pakfiles {

enum class LayoutRule {
    // The header and the directory, in the order they are judged.
    ShortFile,          // fewer bytes than a header
    NotPack,            // Ident is neither "PACK" nor "SPAK"
    DirLengthOdd,       // DirLength is a multiple of no record size of the ident's layouts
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
// length is no obstacle (the records are then read as the first layout of
// the ident, DirLength / its record size, rounded down).
bool RecordsReadable(const std::vector<LayoutRule>& Findings);

// Findings about one record of that pak. Nothing more is judged behind
// NegativeField or DataPastEnd: the record's data cannot be read at all.
std::vector<LayoutRule> CheckLayout(const PakEntry& Record, const PakHeader& Header, int64_t Size,
                                    const RecordCodec& Codec);
// The one of those that keeps the record's contents from being read:
// NegativeField, DataPastEnd, or nullopt when the data lie in the file.
std::optional<LayoutRule> DataFault(const PakEntry& Record, int64_t Size);

// ---------------------------------------------------------------------------
// Telling the layouts apart, from a pak's bytes alone (never its file name)

// The layouts whose ident the header has, in the order they are preferred
// ("PACK": 72, then 64; "SPAK": 128); empty for any other ident.
std::vector<const RecordCodec*> LayoutsOfIdent(const PakHeader& Header);
// Those of them whose record size divides DirLength. An empty directory
// fits every one: it is the first, unless the pak is created otherwise.
std::vector<const RecordCodec*> LayoutsFor(const PakHeader& Header);
// "72-byte records, 64-byte records": what was tried, for a refusal.
std::string LayoutTitles(const std::vector<const RecordCodec*>& Codecs);
// "72 or 64": the record sizes, for "not a multiple of".
std::string RecordSizes(const std::vector<const RecordCodec*>& Codecs);

// True when a record, read in Codec's layout from a pak of Size bytes,
// looks like one: a name that is not empty (it may fill its whole field)
// and holds no control bytes, and data that lie inside the file;
// for a layout with packed entries also a Compressed of 0 or 1 and a
// PackedLen that fits it.
// ControlBytes allows them in the name.
bool PlausibleRecord(const RecordCodec& Codec, const uint8_t* Record, int64_t Size, bool ControlBytes = false);

struct LayoutChoice {
    const RecordCodec* Codec = nullptr;
    // The directory length fits more than one layout (with records).
    bool Ambiguous = false;
    // For an ambiguous length: the layouts whose every record is plausible.
    std::vector<const RecordCodec*> Plausible;
};
// Reads Len directory bytes at Offset into Buf.
using DirectoryReader = std::function<void(int64_t Offset, uint8_t* Buf, size_t Len)>;
// The layout of a pak of Size bytes whose header passed CheckLayout (an odd
// length included: its ident's first layout). A length that fits several
// layouts is decided by reading the records: the layout whose every record
// is plausible; when several are, the first of them; when none is, the
// first whose every record is plausible but for control bytes in names,
// else the one with the fewest implausible records (the first of those).
LayoutChoice ChooseLayout(const PakHeader& Header, int64_t Size, const DirectoryReader& Read);
// The log line of an ambiguous choice, or empty when there was none to make.
std::string ChoiceText(const std::string& Path, const PakHeader& Header, const LayoutChoice& Choice);

} // namespace pakfiles
