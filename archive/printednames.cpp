// The printed form of a pak name, one line that drives no terminal and
// reads back to the same bytes: what varnex-cli prints and takes, and what
// the editor copies for pasting into it.
#include "pakfiles.h"

namespace pakfiles {

namespace {

bool IsControl(unsigned char C)
{
    return C < 0x20 || C == 0x7F;
}

bool IsHex(char C)
{
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

int HexValue(char C)
{
    return C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10;
}

// True when the bytes behind a "\" would make its printed form read as an
// escape: a "\" or a control byte (printed as "\x.."), or "x" and two hex
// digits.
bool BackslashNeedsEscape(std::string_view Rest)
{
    if (Rest.empty())
        return false;
    const unsigned char c = static_cast<unsigned char>(Rest[0]);
    if (c == '\\' || IsControl(c))
        return true;
    return Rest.size() >= 3 && c == 'x' && IsHex(Rest[1]) && IsHex(Rest[2]);
}

} // namespace

std::string EscapeText(std::string_view Text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (IsControl(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == '\\' && BackslashNeedsEscape(Text.substr(i + 1))) {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapeName(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] == 'x' && IsHex(Text[i + 2]) &&
                   IsHex(Text[i + 3])) {
            out += static_cast<char>(HexValue(Text[i + 2]) * 16 + HexValue(Text[i + 3]));
            i += 3;
        } else {
            out += Text[i];
        }
    }
    return out;
}

} // namespace pakfiles
