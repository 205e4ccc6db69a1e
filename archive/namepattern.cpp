// Patterns for names: the file list's filter and the searches of the whole
// pak take them, and varnex-cli find.
#include "pakfiles.h"

namespace pakfiles {

NamePattern::NamePattern(std::string_view Text)
{
    text_.reserve(Text.size());
    for (char c : Text) {
        text_.push_back(FoldAsciiLetter(c));
        wild_ = wild_ || c == '*' || c == '?';
    }
}

bool NamePattern::Matches(std::string_view Name) const
{
    if (!wild_) {
        if (text_.size() > Name.size())
            return false;
        for (size_t at = 0; at + text_.size() <= Name.size(); ++at) {
            size_t i = 0;
            while (i < text_.size() && FoldAsciiLetter(Name[at + i]) == text_[i])
                ++i;
            if (i == text_.size())
                return true;
        }
        return false;
    }
    // The whole name against the pattern. A "*" takes as few bytes as it
    // can; a mismatch later gives one more byte to the last "*" met, which
    // is enough for any pattern and keeps the work at pattern times name.
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < Name.size()) {
        if (p < text_.size() && (text_[p] == '?' || (text_[p] != '*' && text_[p] == FoldAsciiLetter(Name[n])))) {
            ++p;
            ++n;
        } else if (p < text_.size() && text_[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < text_.size() && text_[p] == '*')
        ++p;
    return p == text_.size();
}

bool NamePattern::MatchesEntry(std::string_view FullName, bool Full) const
{
    return Matches(Full ? FullName : LastNameLevel(FullName));
}

EntrySearch FindEntries(const std::vector<PakEntry>& Records, const NamePattern& Pattern, bool Full, size_t Limit)
{
    EntrySearch out;
    for (size_t i = 0; i < Records.size(); ++i) {
        if (!Pattern.MatchesEntry(EntryNameView(Records[i]), Full))
            continue;
        if (out.Found.size() < Limit)
            out.Found.push_back(i);
        ++out.Total;
    }
    return out;
}

std::string_view LastNameLevel(std::string_view Name)
{
    const size_t slash = Name.rfind('/');
    return slash == std::string_view::npos ? Name : Name.substr(slash + 1);
}

} // namespace pakfiles
