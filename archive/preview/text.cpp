// Text detection and decoding, hex lines, and the choice of view.
#include "previewutil.h"

#include <algorithm>

namespace pakpreview {

using namespace detail;

namespace {

// Counts C0 controls other than tab, newline and carriage return, and also DEL and 0x80..0x9F.
// SniffText applies it to raw bytes as well, so a Latin-1 byte in 0x80..0x9F counts as a control
// there.
bool IsControlPoint(uint32_t C)
{
    return (C < 0x20 && C != '\t' && C != '\n' && C != '\r') || (C >= 0x7F && C <= 0x9F);
}

// The code point of the UTF-8 sequence at At: its length in Len, 0 when
// the bytes there are no valid sequence, -1 when Bytes end inside one.
uint32_t NextPoint(ByteView B, size_t At, int& Len)
{
    const uint8_t c = B[At];
    if (c < 0x80) {
        Len = 1;
        return c;
    }
    int n;
    uint32_t cp, min;
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start two-, three- and four-byte sequences. A
    // lone continuation byte (10xxxxxx) or any byte from 0xF8 up gives Len 0.
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        Len = 0;
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        // The end is tested before each continuation byte, so a sequence cut by the end of B gives
        // -1 rather than 0.
        if (At + i == B.size()) {
            Len = -1;
            return 0;
        }
        if ((B[At + i] & 0xC0) != 0x80) {
            Len = 0;
            return 0;
        }
        cp = cp << 6 | (B[At + i] & 0x3F);
    }
    // Overlong forms, points above 0x10FFFF and surrogates are invalid. For example, C0 80 decodes
    // to 0, which is below min 0x80, so Len is 0.
    Len = (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0 : n;
    return cp;
}

// Valid UTF-8, up to a sequence cut by the end when CutOk (the bytes were
// cut there by a limit); Controls tells whether control points were met.
bool IsUtf8(ByteView B, bool CutOk, bool& Controls)
{
    Controls = false;
    for (size_t at = 0; at < B.size();) {
        int len;
        const uint32_t cp = NextPoint(B, at, len);
        // A cut at the end stops the scan, so Controls covers only the points before it.
        if (len < 0)
            return CutOk;
        if (len == 0)
            return false;
        Controls |= IsControlPoint(cp);
        at += size_t(len);
    }
    return true;
}

// Encodes Cp as one to four UTF-8 bytes. Callers pass only decoded points, single Latin-1 bytes or
// kReplacement. For example, Latin-1 0xE9 becomes C3 A9.
void AppendPoint(std::string& Out, uint32_t Cp)
{
    if (Cp < 0x80) {
        Out += char(Cp);
    } else if (Cp < 0x800) {
        Out += char(0xC0 | Cp >> 6);
        Out += char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += char(0xE0 | Cp >> 12);
        Out += char(0x80 | (Cp >> 6 & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    } else {
        Out += char(0xF0 | Cp >> 18);
        Out += char(0x80 | (Cp >> 12 & 0x3F));
        Out += char(0x80 | (Cp >> 6 & 0x3F));
        Out += char(0x80 | (Cp & 0x3F));
    }
}

// U+FFFD, shown in place of broken sequences and control points.
constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

bool IsTextName(std::string_view Name)
{
    const std::string ext = ExtensionOf(Name);
    for (const char* t : {"txt", "cfg", "def", "ent", "lst", "shader", "map"})
        if (ext == t)
            return true;
    return false;
}

std::string_view SniffText(ByteView B)
{
    // Reaching the sniff limit means the bytes may have been cut there, so a sequence split by the
    // limit still counts as UTF-8.
    const bool cut = B.size() >= kTextSniffBytes;
    B = B.first(std::min(B.size(), kTextSniffBytes));
    bool controls;
    if (IsUtf8(B, cut, controls))
        return controls ? std::string_view() : "UTF-8";
    // Reached only when B is not valid UTF-8. Any byte IsControlPoint rejects rules out Latin-1
    // too.
    for (uint8_t c : B)
        if (IsControlPoint(c))
            return {};
    return "Latin-1";
}

Decoded<Text> DecodeText(std::string_view Name, ByteView B, uint64_t EntryLength)
{
    // Decodes at most kTextBytes, and never past the entry's own length.
    B = B.first(size_t(std::min<uint64_t>({B.size(), EntryLength, kTextBytes})));
    std::string_view enc = SniffText(B);
    // Control bytes or invalid UTF-8 still decode when the name is a text name. The encoding then
    // rests on UTF-8 validity alone, and the controls become U+FFFD below.
    if (enc.empty()) {
        if (!IsTextName(Name))
            return Decoded<Text>::Fail("the entry holds control bytes or is not UTF-8 or Latin-1 text");
        bool controls;
        enc = IsUtf8(B, EntryLength > B.size(), controls) ? "UTF-8" : "Latin-1";
    }
    Text t;
    t.Encoding = std::string(enc);
    t.CutShort = EntryLength > B.size();
    t.Utf8.reserve(B.size());
    for (size_t at = 0; at < B.size();) {
        uint32_t cp;
        if (enc == "UTF-8") {
            int len;
            cp = NextPoint(B, at, len);
            if (len < 0) {
                // Cut by the limit, the rest is not shown; cut by the
                // entry's end, it is a broken sequence.
                if (!t.CutShort)
                    AppendPoint(t.Utf8, kReplacement);
                break;
            }
            // An invalid byte is skipped alone and replaced, so decoding picks up again at the
            // next byte.
            at += len ? size_t(len) : 1;
            if (len == 0)
                cp = kReplacement;
        } else {
            // In Latin-1, each byte's value is its code point.
            cp = B[at++];
        }
        // This leaves no controls in Utf8 other than tab, newline and carriage return.
        AppendPoint(t.Utf8, IsControlPoint(cp) ? kReplacement : cp);
    }
    return {std::move(t), {}};
}

// Each line is an 8-digit hex offset, two spaces, the bytes in hex, then the printable ASCII
// between bars. A 16-wide line gets an extra space after its eighth byte. Any PerLine other than 8
// becomes 16.
std::vector<std::string> HexLines(ByteView B, size_t Limit, size_t PerLine)
{
    static constexpr char kHex[] = "0123456789abcdef";
    PerLine = PerLine == 8 ? 8 : 16;
    B = B.first(std::min(B.size(), Limit));
    std::vector<std::string> lines;
    lines.reserve((B.size() + PerLine - 1) / PerLine);
    for (size_t at = 0; at < B.size(); at += PerLine) {
        std::string l(8, '0');
        // Offset digits are filled from the right. For example, at = 0x1234 gives "00001234".
        for (size_t i = 0, v = at; i < 8; ++i, v >>= 4)
            l[7 - i] = kHex[v & 15];
        l += "  ";
        const size_t n = std::min<size_t>(PerLine, B.size() - at);
        for (size_t i = 0; i < PerLine; ++i) {
            if (i < n) {
                l += kHex[B[at + i] >> 4];
                l += kHex[B[at + i] & 15];
                l += ' ';
            } else {
                // Missing bytes on the last line are padded, so its ASCII column lines up with the
                // full lines.
                l += "   ";
            }
            if (i == 7 && PerLine == 16)
                l += ' ';
        }
        l += " |";
        for (size_t i = 0; i < n; ++i)
            l += B[at + i] >= 0x20 && B[at + i] < 0x7F ? char(B[at + i]) : '.';
        l += '|';
        lines.push_back(std::move(l));
    }
    return lines;
}

// Picture names win first, then wav and bsp. Only after those do text names or sniffed text give
// Text; everything else is Hex.
PreviewKind KindOf(std::string_view Name, ByteView FirstBytes)
{
    const std::string ext = ExtensionOf(Name);
    if (IsPictureName(Name))
        return PreviewKind::Picture;
    if (ext == "wav")
        return PreviewKind::Sound;
    if (ext == "bsp")
        return PreviewKind::Map;
    if (IsTextName(Name) || !SniffText(FirstBytes).empty())
        return PreviewKind::Text;
    return PreviewKind::Hex;
}

} // namespace pakpreview
