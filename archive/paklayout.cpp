// The layout rules of a pak (see paklayout.h).
#include "paklayout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace pakfiles {

std::vector<LayoutRule> CheckLayout(const PakHeader* Header, int64_t Size)
{
    if (!Header || Size < static_cast<int64_t>(kHeaderSize))
        return {LayoutRule::ShortFile};
    if (LayoutsOfIdent(*Header).empty())
        return {LayoutRule::NotPack};
    std::vector<LayoutRule> found;
    const int64_t offset = Header->DirOffset;
    const int64_t length = Header->DirLength;
    if (LayoutsFor(*Header).empty())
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

std::vector<LayoutRule> CheckLayout(const PakEntry& Record, const PakHeader& Header, int64_t Size,
                                    const RecordCodec& Codec)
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
    const int64_t dirEnd = dirStart + int64_t(Header.DirLength / Codec.RecordSize * Codec.RecordSize);
    if (end > start) {
        if (start < static_cast<int64_t>(kHeaderSize))
            found.push_back(LayoutRule::DataOverHeader);
        if (start < dirEnd && end > dirStart)
            found.push_back(LayoutRule::DataOverDirectory);
    }
    return found;
}

std::vector<const RecordCodec*> LayoutsOfIdent(const PakHeader& Header)
{
    std::vector<const RecordCodec*> out;
    for (const RecordCodec* c : AllCodecs())
        if (c->Ident == Header.Ident)
            out.push_back(c);
    return out;
}

std::vector<const RecordCodec*> LayoutsFor(const PakHeader& Header)
{
    std::vector<const RecordCodec*> out = LayoutsOfIdent(Header);
    std::erase_if(out, [&](const RecordCodec* c) { return Header.DirLength % c->RecordSize != 0; });
    return out;
}

std::string LayoutTitles(const std::vector<const RecordCodec*>& Codecs)
{
    std::string out;
    for (const RecordCodec* c : Codecs)
        out += (out.empty() ? "" : ", ") + std::string(c->Title);
    return out;
}

std::string RecordSizes(const std::vector<const RecordCodec*>& Codecs)
{
    std::string out;
    for (const RecordCodec* c : Codecs)
        out += (out.empty() ? "" : " or ") + std::to_string(c->RecordSize);
    return out;
}

bool PlausibleRecord(const RecordCodec& Codec, const uint8_t* Record, int64_t Size, bool ControlBytes)
{
    // A name that fills its whole field has no NUL and is as good as any
    // other: every layout allows names of its field's full length.
    const std::string_view name = Codec.NameIn(Record);
    if (name.empty() || (!ControlBytes && HasControlBytes(name)))
        return false;
    const PakEntry e = Codec.Decode(Record, nullptr);
    if (Codec.HoldsPacked && e.Compressed != 0 && e.Compressed != 1)
        return false;
    if (Codec.HoldsPacked && e.Compressed == 0 && e.PackedLen != 0 && e.PackedLen != e.FileLen)
        return false;
    if (e.FilePos < 0 || e.FileLen < 0 || e.PackedLen < 0)
        return false;
    const int64_t stored = StoredLength(e);
    return stored == 0 || (e.FilePos >= static_cast<int64_t>(kHeaderSize) && e.FilePos + stored <= Size);
}

LayoutChoice ChooseLayout(const PakHeader& Header, int64_t Size, const DirectoryReader& Read)
{
    LayoutChoice choice;
    std::vector<const RecordCodec*> fit = LayoutsFor(Header);
    if (fit.empty())
        fit = LayoutsOfIdent(Header);
    if (fit.empty())
        return choice;
    choice.Codec = fit.front();
    if (fit.size() == 1 || Header.DirLength == 0)
        return choice;
    choice.Ambiguous = true;
    // Read in blocks that hold whole records of every layout that fits.
    size_t unit = 1;
    for (const RecordCodec* c : fit)
        unit = std::lcm(unit, c->RecordSize);
    const size_t block = unit * std::max<size_t>(1, (size_t(1) << 20) / unit);
    // Records that do not read plausibly, per layout. Reading stops once
    // every layout has one: then the whole directory is counted, also the
    // records that do not even read plausibly with control bytes allowed in
    // names, so that a pak whose names hold control bytes still goes to the
    // layout whose records are otherwise sound, and one with a few odd
    // records to the layout that reads the most of it plausibly.
    std::vector<int64_t> implausible(fit.size(), 0), unsound(fit.size(), 0);
    std::vector<uint8_t> buf(std::min<size_t>(block, Header.DirLength));
    bool counting = false;
    for (int64_t done = 0; done < int64_t(Header.DirLength);) {
        const size_t n = size_t(std::min<int64_t>(int64_t(Header.DirLength) - done, int64_t(buf.size())));
        Read(Header.DirOffset + done, buf.data(), n);
        for (size_t k = 0; k < fit.size(); ++k) {
            for (size_t at = 0; (counting || implausible[k] == 0) && at + fit[k]->RecordSize <= n;
                 at += fit[k]->RecordSize) {
                if (PlausibleRecord(*fit[k], buf.data() + at, Size))
                    continue;
                ++implausible[k];
                if (counting && !PlausibleRecord(*fit[k], buf.data() + at, Size, true))
                    ++unsound[k];
            }
        }
        const bool any = std::any_of(implausible.begin(), implausible.end(), [](int64_t c) { return c == 0; });
        if (!any && !counting) {
            // Every layout has failed somewhere: count from the start.
            counting = true;
            std::fill(implausible.begin(), implausible.end(), 0);
            std::fill(unsound.begin(), unsound.end(), 0);
            done = 0;
            continue;
        }
        done += int64_t(n);
    }
    for (size_t k = 0; k < fit.size(); ++k)
        if (implausible[k] == 0)
            choice.Plausible.push_back(fit[k]);
    if (!choice.Plausible.empty())
        choice.Codec = choice.Plausible.front();
    else if (const auto sound = std::find(unsound.begin(), unsound.end(), 0); sound != unsound.end())
        choice.Codec = fit[size_t(sound - unsound.begin())];
    else
        choice.Codec = fit[size_t(std::min_element(implausible.begin(), implausible.end()) - implausible.begin())];
    return choice;
}

std::string ChoiceText(const std::string& Path, const PakHeader& Header, const LayoutChoice& Choice)
{
    if (!Choice.Ambiguous || Choice.Plausible.size() == 1)
        return {};
    const std::string what = Path + ": its directory of " + std::to_string(Header.DirLength) + " bytes holds ";
    if (Choice.Plausible.empty())
        return what + "records that no layout reads plausibly; read as " + Choice.Codec->Title;
    return what + "records that read plausibly as " + LayoutTitles(Choice.Plausible) + "; read as " +
           Choice.Codec->Title;
}

} // namespace pakfiles
