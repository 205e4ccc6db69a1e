// The layout rules of a pak (see paklayout.h).
#include "paklayout.h"

#include <algorithm>

namespace pakfiles {

std::vector<LayoutRule> CheckLayout(const PakHeader* Header, int64_t Size)
{
    if (!Header || Size < static_cast<int64_t>(kHeaderSize))
        return {LayoutRule::ShortFile};
    if (Header->Ident != PakHeader{}.Ident)
        return {LayoutRule::NotPack};
    std::vector<LayoutRule> found;
    const int64_t offset = Header->DirOffset;
    const int64_t length = Header->DirLength;
    if (length % static_cast<int64_t>(kEntrySize) != 0)
        found.push_back(LayoutRule::DirLengthOdd);
    if (offset < 0)
        found.push_back(LayoutRule::DirOffsetNegative);
    else if (offset < static_cast<int64_t>(kHeaderSize))
        found.push_back(LayoutRule::DirOffsetInHeader);
    else if (offset + length > Size)
        found.push_back(LayoutRule::DirPastEnd);
    return found;
}

bool RecordsReadable(const std::vector<LayoutRule>& Findings)
{
    return std::all_of(Findings.begin(), Findings.end(), [](LayoutRule R) { return R == LayoutRule::DirLengthOdd; });
}

std::optional<LayoutRule> DataFault(const PakEntry& Record, int64_t Size)
{
    if (Record.FilePos < 0 || Record.FileLen < 0 || Record.PackedLen < 0)
        return LayoutRule::NegativeField;
    // An entry that stores no bytes has no data to lie anywhere: its
    // position is not held against it.
    const int64_t stored = StoredLength(Record);
    if (stored > 0 && int64_t(Record.FilePos) + stored > Size)
        return LayoutRule::DataPastEnd;
    return std::nullopt;
}

std::vector<LayoutRule> CheckLayout(const PakEntry& Record, const PakHeader& Header, int64_t Size)
{
    std::vector<LayoutRule> found;
    const std::optional<LayoutRule> fault = DataFault(Record, Size);
    if (fault == LayoutRule::NegativeField)
        return {*fault};
    if (Record.Compressed == 0 && Record.PackedLen != 0 && Record.PackedLen != Record.FileLen)
        found.push_back(LayoutRule::LengthsDiffer);
    if (fault) {
        found.push_back(*fault);
        return found;
    }
    const int64_t start = Record.FilePos, end = start + StoredLength(Record);
    const int64_t dirStart = Header.DirOffset;
    const int64_t dirEnd = dirStart + int64_t(Header.DirLength / kEntrySize * kEntrySize);
    if (end > start) {
        if (start < static_cast<int64_t>(kHeaderSize))
            found.push_back(LayoutRule::DataOverHeader);
        if (start < dirEnd && end > dirStart)
            found.push_back(LayoutRule::DataOverDirectory);
    }
    return found;
}

} // namespace pakfiles
