// Records, names, lookups and the in-memory directory.
#include "pakarchive_p.h"
#include "pakwrite.h"

#include <cstring>

namespace pakfiles {

namespace {

// Writes v lowest byte first, whatever the host's byte order; GetLE32 reads it back. For example,
// 0x12345678 becomes 78 56 34 12.
void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Writes the 12-byte header: the ident, then the directory offset, then the directory length, each
// little-endian.
void EncodeHeader(const PakHeader& H, uint8_t* Out12)
{
    std::memcpy(Out12, H.Ident.data(), 4);
    PutLE32(Out12 + 4, static_cast<uint32_t>(H.DirOffset));
    PutLE32(Out12 + 8, H.DirLength);
}

PakHeader DecodeHeader(const uint8_t* In12)
{
    PakHeader h;
    std::memcpy(h.Ident.data(), In12, 4);
    // The cast back to int32_t makes a stored offset above 2147483647 read as negative.
    h.DirOffset = static_cast<int32_t>(GetLE32(In12 + 4));
    h.DirLength = GetLE32(In12 + 8);
    return h;
}

// The name bytes are copied raw, with no terminator required; FilePos, FileLen, PackedLen and
// Compressed follow at 56, 60, 64 and 68.
void EncodeEntry(const PakEntry& E, uint8_t* Out72)
{
    std::memcpy(Out72, E.Name, kNameSize);
    PutLE32(Out72 + 56, static_cast<uint32_t>(E.FilePos));
    PutLE32(Out72 + 60, static_cast<uint32_t>(E.FileLen));
    PutLE32(Out72 + 64, static_cast<uint32_t>(E.PackedLen));
    PutLE32(Out72 + 68, static_cast<uint32_t>(E.Compressed));
}

PakEntry DecodeEntry(const uint8_t* In72)
{
    PakEntry e;
    std::memcpy(e.Name, In72, kNameSize);
    e.FilePos = static_cast<int32_t>(GetLE32(In72 + 56));
    e.FileLen = static_cast<int32_t>(GetLE32(In72 + 60));
    e.PackedLen = static_cast<int32_t>(GetLE32(In72 + 64));
    e.Compressed = static_cast<int32_t>(GetLE32(In72 + 68));
    return e;
}

// ---------------------------------------------------------------------------
// The record layouts

namespace {

// CodecOf indexes this array by the PakFormat value, so each row must stand at its format's
// number.
constexpr RecordCodec kCodecs[] = {
    {PakFormat::Records72, 72, 72, 56, {{'P', 'A', 'C', 'K'}}, true, "72-byte records", "Pak files", "pak"},
    {PakFormat::Records64, 64, 64, 56, {{'P', 'A', 'C', 'K'}}, false, "64-byte records", "Pak files", "pak"},
    {PakFormat::Records128, 128, 128, 120, {{'S', 'P', 'A', 'K'}}, false, "128-byte records", "SPAK files", "sin"},
};
// Pointers to the static rows, so that AllCodecs can hand out a span that stays valid for the
// whole run.
constexpr const RecordCodec* kCodecList[] = {&kCodecs[0], &kCodecs[1], &kCodecs[2]};

} // namespace

const RecordCodec& CodecOf(PakFormat Format)
{
    return kCodecs[static_cast<size_t>(Format)];
}

const RecordCodec* CodecForBits(int Bits)
{
    for (const RecordCodec& c : kCodecs)
        if (c.Bits == Bits)
            return &c;
    // No layout has these bits: callers get null.
    return nullptr;
}

std::span<const RecordCodec* const> AllCodecs()
{
    return kCodecList;
}

// The name ends at the first NUL within NameSize. A name that fills the whole field has no NUL and
// is taken at its full NameSize.
std::string_view RecordCodec::NameIn(const uint8_t* Record) const
{
    const char* name = reinterpret_cast<const char*>(Record);
    const void* nul = std::memchr(name, 0, NameSize);
    return std::string_view(name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : NameSize);
}

// The 72-byte layout keeps PackedLen and Compressed. The others zero the record first, so the
// name's padding is NUL, and they store only position and length after the name field. For
// example, the 128-byte layout puts them at 120 and 124.
void RecordCodec::Encode(const PakEntry& E, uint8_t* Record) const
{
    if (Format == PakFormat::Records72) {
        EncodeEntry(E, Record);
        return;
    }
    std::memset(Record, 0, RecordSize);
    const std::string_view name = EntryNameView(E);
    std::memcpy(Record, name.data(), std::min(name.size(), NameSize));
    // These layouts store every entry whole: FileLen is what lies at FilePos.
    PutLE32(Record + NameSize, static_cast<uint32_t>(E.FilePos));
    PutLE32(Record + NameSize + 4, static_cast<uint32_t>(E.FileLen));
}

// A name longer than kNameSize (the 128-byte layout allows up to 120 bytes) is cut in Name. Its
// whole text goes to LongName only when Names is given; otherwise the name stays cut.
PakEntry RecordCodec::Decode(const uint8_t* Record, LongNames* Names) const
{
    if (Format == PakFormat::Records72)
        return DecodeEntry(Record);
    PakEntry e;
    const std::string_view name = NameIn(Record);
    std::memcpy(e.Name, name.data(), std::min(name.size(), kNameSize));
    if (name.size() > kNameSize && Names)
        e.LongName = Names->Keep(name);
    e.FilePos = static_cast<int32_t>(GetLE32(Record + NameSize));
    e.FileLen = static_cast<int32_t>(GetLE32(Record + NameSize + 4));
    // These layouts store every entry whole, so the packed length is the file length, and
    // Compressed keeps its default.
    e.PackedLen = e.FileLen;
    return e;
}

std::vector<uint8_t> RecordCodec::EncodeDirectory(std::span<const PakEntry> Records) const
{
    std::vector<uint8_t> dir(Records.size() * RecordSize);
    for (size_t i = 0; i < Records.size(); ++i)
        Encode(Records[i], dir.data() + i * RecordSize);
    return dir;
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> EncodeDirectory(std::span<const PakEntry> Records)
{
    std::vector<uint8_t> dir(Records.size() * kEntrySize);
    for (size_t i = 0; i < Records.size(); ++i)
        EncodeEntry(Records[i], dir.data() + i * kEntrySize);
    return dir;
}

std::vector<PakEntry> DecodeDirectory(std::span<const uint8_t> Bytes)
{
    // The division rounds down: 150 bytes give two records, and the last 6 bytes are dropped.
    std::vector<PakEntry> dir(Bytes.size() / kEntrySize);
    for (size_t i = 0; i < dir.size(); ++i)
        dir[i] = DecodeEntry(Bytes.data() + i * kEntrySize);
    return dir;
}

std::vector<uint8_t> detail::EncodeDirectory(const PakArchive& Pak)
{
    // DirLength is a record's size per record whenever a pak is open;
    // should the two ever part, the header's length is the one the file
    // must match.
    std::vector<uint8_t> dir = Pak.Codec().EncodeDirectory(Pak.PakDir());
    // Pads with zero bytes, or cuts, to the header's length.
    dir.resize(Pak.Header().DirLength);
    return dir;
}

// The view points into E, or into the text its LongName holds. It is good only while that record
// keeps its name.
std::string_view EntryNameView(const PakEntry& E)
{
    if (E.LongName)
        return *E.LongName;
    const void* nul = std::memchr(E.Name, 0, kNameSize);
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - E.Name) : kNameSize;
    return std::string_view(E.Name, len);
}

std::string EntryName(const PakEntry& E)
{
    return std::string(EntryNameView(E));
}

void SetEntryName(PakEntry& E, std::string_view N)
{
    // The field is cleared first, so a shorter new name leaves no bytes of the old one behind.
    std::memset(E.Name, 0, kNameSize);
    std::memcpy(E.Name, N.data(), std::min(N.size(), kNameSize));
    E.LongName = nullptr;
}

void SetEntryName(PakEntry& E, std::string_view N, LongNames& Names)
{
    SetEntryName(E, N);
    // Only names past the field's size take a LongName; shorter ones live in Name alone.
    if (N.size() > kNameSize)
        E.LongName = Names.Keep(N);
}

int64_t StoredLength(const PakEntry& E)
{
    // The number of bytes at FilePos: FileLen for an entry stored plain, PackedLen for a
    // compressed one.
    return E.Compressed == 0 ? static_cast<int64_t>(E.FileLen) : static_cast<int64_t>(E.PackedLen);
}

std::string LastPathComponent(std::string_view Path)
{
    // Trailing slashes are dropped first: "maps/e1/" gives "e1", and "///" gives "".
    while (!Path.empty() && Path.back() == '/')
        Path.remove_suffix(1);
    const size_t slash = Path.rfind('/');
    return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

std::string ToDosPath(std::string_view Path)
{
    std::string out(Path);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// ---------------------------------------------------------------------------

PakArchive::PakArchive(PakServices& Services)
    : in_(std::make_unique<Inside>()), codec_(&CodecOf(PakFormat::Records72)), visitCodec_(codec_),
      services_(Services), nameIndex_(std::make_unique<detail::NameTable>())
{
    dirTree_.Name = "Root";
}

PakArchive::~PakArchive()
{
    // Whoever showed the tree may be going too: nothing more is said.
    treeShown_ = false;
    // treeShown_ is already false here, so freeing the tree sends no TreeChanging notice.
    FreeDirTree(&dirTree_);
}

void PakArchive::ReleaseFiles()
{
    treeShown_ = false;
    // Replacing Inside lets go of the locks, the pending batch's journal and the pak file held in
    // it.
    in_ = std::make_unique<Inside>();
}

void PakArchive::TreeChanging()
{
    // The front end is told only once per showing; after that, it must show the tree again to be
    // told again.
    if (!treeShown_)
        return;
    treeShown_ = false;
    services_.TreeChanging();
    // The items view the records' names, which the change is about to move
    // or free: the tree is let go of here, not read stale until the next
    // build. Its items stay in the arena for that build.
    dirTree_.SubItems = nullptr;
}

void PakArchive::ReleaseLock()
{
    in_->Lock.Release();
}

void PakArchive::Log(std::string_view Format, std::initializer_list<MsgArg> Args)
{
    services_.LogMessage(FormatMessage(Format, Args));
}

void PakArchive::Error(std::string_view Format, std::initializer_list<MsgArg> Args)
{
    services_.ErrorBox(FormatMessage(Format, Args));
}

int64_t PakArchive::FindEntryIndex(std::string_view Name) const
{
    // Names longer than a record can hold are never stored.
    if (Name.size() > codec_->NameSize)
        return -1;
    // The table holds the first record of each name, so a name that several records share finds
    // the lowest index.
    const uint32_t i = nameIndex_->Find(Name, pakDir_);
    return i == detail::NameTable::kNone ? -1 : static_cast<int64_t>(i);
}

bool PakArchive::EntryExists(std::string_view Name) const
{
    return FindEntryIndex(Name) >= 0;
}

const PakEntry* PakArchive::FindEntry(std::string_view Name) const
{
    int64_t i = FindEntryIndex(Name);
    return i < 0 ? nullptr : &pakDir_[static_cast<size_t>(i)];
}

PakEntry* PakArchive::AppendDirEntry(const PakEntry& Record)
{
    TreeChanging();
    // A push_back can move pakDir_, so earlier PakEntry pointers and the tree's views of names end
    // here.
    pakDir_.push_back(Record);
    header_.DirLength += static_cast<uint32_t>(codec_->RecordSize);
    const auto index = static_cast<uint32_t>(pakDir_.size() - 1);
    const std::string_view name = EntryNameView(pakDir_.back());
    // Insert refuses a name an earlier record holds. Noting it in sharedNames_ lets a later rename
    // of the earlier record hand the slot on to this one.
    if (!nameIndex_->Insert(index, pakDir_).second)
        sharedNames_.emplace(name);
    // The folder counts are kept up only once FolderClash has built them; until then, that build
    // counts this record.
    if (folderIndexBuilt_)
        CountFolders(name, true);
    return &pakDir_.back();
}

void PakArchive::RebuildNameIndex()
{
    nameIndex_->Clear();
    sharedNames_.clear();
    folderIndex_.clear();
    // Marked unbuilt, the folder index is counted again from pakDir_ by the next FolderClash.
    folderIndexBuilt_ = false;
    // The first record of a name wins.
    nameIndex_->Fill(pakDir_, [&](size_t i) { sharedNames_.emplace(EntryNameView(pakDir_[i])); });
}

void PakArchive::IndexRecordRenamed(size_t Index, std::string_view OldName)
{
    if (folderIndexBuilt_) {
        CountFolders(OldName, false);
        CountFolders(EntryNameView(pakDir_[Index]), true);
    }
    const auto index = static_cast<uint32_t>(Index);
    // The record no longer has OldName: its slot is found by the index.
    if (nameIndex_->EraseIndex(OldName, index)) {
        // Another record of the old name, if any, now comes first.
        if (sharedNames_.find(OldName) != sharedNames_.end())
            for (size_t i = Index + 1; i < pakDir_.size(); ++i) {
                if (EntryNameView(pakDir_[i]) == OldName) {
                    nameIndex_->Insert(static_cast<uint32_t>(i), pakDir_);
                    break;
                }
            }
    }
    const auto [first, inserted] = nameIndex_->Insert(index, pakDir_);
    if (!inserted) {
        sharedNames_.emplace(EntryNameView(pakDir_[Index]));
        // The lower index must win. For example, records 7 and 9 named "a": renaming 9 to "a"
        // keeps 7, while renaming 3 to "a" puts 3 in the slot.
        if (index < first)
            nameIndex_->Replace(index, pakDir_);
    }
}

} // namespace pakfiles
