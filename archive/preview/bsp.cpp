// Map headers: the lump table of the common .bsp versions and the entities
// text.
#include "previewutil.h"

#include <algorithm>
#include <cstring>

namespace pakpreview {

using namespace detail;

namespace {

// Versions 29 and 30, and the "BSP2" extension of 29: 15 lumps after a
// 4-byte version or ident.
constexpr const char* kLumps29[] = {"entities", "planes",   "textures", "vertexes", "visibility",
                                    "nodes",    "texinfo",  "faces",    "lighting", "clipnodes",
                                    "leafs",    "marksurfaces", "edges", "surfedges", "models"};
// "IBSP" version 38: 19 lumps after the ident and the version.
constexpr const char* kLumps38[] = {"entities",  "planes",      "vertexes",  "visibility", "nodes",
                                    "texinfo",   "faces",       "lighting",  "leafs",      "leaffaces",
                                    "leafbrushes", "edges",     "surfedges", "models",     "brushes",
                                    "brushsides", "pop",        "areas",     "areaportals"};

} // namespace

// Reads a map's header to find its version, the start of its lump table and the names of its
// lumps, and records each lump's offset and length. Each lump is marked as fitting or not against
// the whole entry, so a caller may pass only the header bytes. Entities text is filled in through
// SetBspEntities when the entities lump lies within the bytes given. Otherwise EntitiesNote says
// why it is missing, so the caller can fetch the lump itself and call SetBspEntities.
Decoded<BspInfo> DecodeBsp(ByteView B, uint64_t EntryLength)
{
    using R = Decoded<BspInfo>;
    // Bytes beyond the entry are dropped so no lump or text is read past its end.
    if (B.size() > EntryLength)
        B = B.first(size_t(EntryLength));
    // Eight bytes cover the ident and version of IBSP, or the version and the first lump offset of
    // the others.
    if (B.size() < 8)
        return R::Fail("the entry is shorter than a map header");
    BspInfo info;
    size_t tableAt = 0;
    std::span<const char* const> names;
    if (std::memcmp(B.data(), "IBSP", 4) == 0) {
        const uint32_t v = Le32(B, 4);
        if (v != 38)
            return R::Fail("IBSP map version " + Num(v) + " is not known; version 38 is");
        info.Version = "IBSP 38";
        tableAt = 8;
        names = kLumps38;
    } else if (std::memcmp(B.data(), "BSP2", 4) == 0) {
        info.Version = "BSP2";
        tableAt = 4;
        names = kLumps29;
    } else {
        const uint32_t v = Le32(B, 0);
        if (v != 29 && v != 30)
            return R::Fail("not a map of a known version (29, 30, BSP2 or IBSP 38)");
        info.Version = Num(v);
        tableAt = 4;
        names = kLumps29;
    }
    // The table needs 15 * 8 = 120 bytes after offset 4 (124 in all), or 19 * 8 = 152 after offset
    // 8 (160) for IBSP 38.
    if (!Within(tableAt, names.size() * 8, B.size()))
        return R::Fail("the map's lump table is cut short");
    for (size_t i = 0; i < names.size(); ++i) {
        BspLump l{names[i], Le32(B, tableAt + i * 8), Le32(B, tableAt + i * 8 + 4), true};
        // Checked against EntryLength, not B, since B may hold only the header.
        l.Fits = Within(l.Offset, l.Length, EntryLength);
        info.Lumps.push_back(std::move(l));
    }
    // Entities is the first name in both tables.
    const BspLump& ents = info.Lumps[0];
    if (!ents.Fits) {
        info.EntitiesNote = "the entities lump lies outside the entry";
    } else if (!Within(ents.Offset, std::min<uint64_t>(ents.Length, kTextBytes), B.size())) {
        info.EntitiesNote = "the entities lump was not read";
    } else {
        SetBspEntities(info, B.subspan(ents.Offset, std::min<size_t>(ents.Length, kTextBytes)));
    }
    return {std::move(info), {}};
}

void SetBspEntities(BspInfo& Info, ByteView Lump)
{
    if (Info.Lumps.empty())
        return;
    const uint32_t length = Info.Lumps[0].Length;
    const size_t used = std::min<size_t>({Lump.size(), length, kTextBytes});
    std::string_view all(reinterpret_cast<const char*>(Lump.data()), used);
    // With no NUL, find gives npos and the whole view is kept.
    all = all.substr(0, all.find('\0'));
    Info.Entities = std::string(all);
    Info.EntitiesNote.clear();
    // A 2 MiB lump with no NUL in its first 1 MiB gets the note "only the first 1024 KiB".
    if (length > kTextBytes && all.size() == kTextBytes)
        Info.EntitiesNote = "only the first " + Num(kTextBytes / 1024) + " KiB of the entities are shown";
}

} // namespace pakpreview
