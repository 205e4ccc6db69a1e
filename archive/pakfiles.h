// The pak engine: file format, directory, directory tree, unpacking and
// extraction, adding and updating, deleting and renaming.
//
// One PakArchive holds one open pak. File errors throw PakError (pakbase.h)
// and end the operation at the failing step; everything the user must see
// otherwise goes through PakServices.
//
// This is the engine's public face: what a front end calls. The machinery
// behind it (the file layer, the journal, the plans of a change) is declared
// in headers that only the engine and its tests include (pakarchive_p.h).
//
// Names and paths are bytes (std::string); nothing here folds case, trims or
// re-encodes them.
#pragma once

#include "msgformat.h"
#include "pakbase.h"
#include "services.h"

#include <array>
#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pakfiles {

// ---------------------------------------------------------------------------
// File layout (all integers little-endian on disk, on any host)
//
// A family of layouts shares the 12-byte header (ident, directory offset,
// directory length) and differs in its directory records. The constants
// below are those of the game's own layout, 72-byte records; the layout of
// an open pak is its RecordCodec.

constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 72;
constexpr size_t kNameSize = 56;           // the name bytes a PakEntry holds in itself
constexpr size_t kMaxNewNameLen = 55;      // a name given to a new entry
constexpr size_t kMaxRenameLen = 56;       // a name given by a rename
constexpr int64_t kMaxPakOffset = 0x7FFFFFFF; // positions and lengths are signed 32-bit

struct PakHeader {
    std::array<char, 4> Ident{{'P', 'A', 'C', 'K'}};
    int32_t DirOffset = 12;
    uint32_t DirLength = 0;
};

// One directory record in memory. The name's first 56 bytes are held in
// Name; a longer name (only the 128-byte layout has room for one) is held
// whole by LongName, which points into the names kept by the archive (or
// the LongNames) that decoded or gave it. So a record costs the same few
// bytes in every layout rather than the widest layout's name field each.
struct PakEntry {
    char Name[kNameSize] = {};
    int32_t FilePos = 0;
    int32_t FileLen = 0;
    int32_t PackedLen = 0;
    int32_t Compressed = 0;
    const std::string* LongName = nullptr;
};

// Names longer than a PakEntry holds in itself, kept for as long as the
// records that point at them: an address never moves once given.
class LongNames {
public:
    const std::string* Keep(std::string_view Name)
    {
        names_.emplace_back(Name);
        return &names_.back();
    }
    void Clear() { names_.clear(); }

private:
    std::deque<std::string> names_;
};

// The record layouts a pak may have.
enum class PakFormat : uint8_t {
    Records72,   // "PACK", 72-byte records: the game's own, with packed entries
    Records64,   // "PACK", 64-byte records: name, FilePos, FileLen
    Records128,  // "SPAK", 128-byte records: 120-byte name, FilePos, FileLen
};

// A record layout as a value: what a record of it is, and the one encoder
// and decoder of such records. Everything that reads or writes records, or
// states a name limit, asks the codec of its pak.
struct RecordCodec {
    PakFormat Format;
    int Bits;                   // the record size as the user names the layout: 72, 64, 128
    size_t RecordSize;
    size_t NameSize;            // the name field
    std::array<char, 4> Ident;
    bool HoldsPacked;           // records carry PackedLen and Compressed
    const char* Title;          // "64-byte records"
    const char* FileKind;       // "Pak files", "SPAK files": how save dialogs name such files
    const char* FileExt;        // "pak", "sin": the extension such files usually have

    size_t MaxNewNameLen() const { return NameSize - 1; }  // a new name keeps a NUL behind it
    size_t MaxRenameLen() const { return NameSize; }
    // Record is a RecordSize-byte block. A name longer than a PakEntry
    // holds goes to Names (a record of such a name decoded without Names
    // gets its first 56 bytes).
    void Encode(const PakEntry& E, uint8_t* Record) const;
    PakEntry Decode(const uint8_t* Record, LongNames* Names) const;
    // The record's name, read where it stands: its bytes up to the first NUL.
    std::string_view NameIn(const uint8_t* Record) const;
    // The directory bytes of Records, RecordSize each.
    std::vector<uint8_t> EncodeDirectory(std::span<const PakEntry> Records) const;
};
const RecordCodec& CodecOf(PakFormat Format);
// The codec of the layout named by its record size (72, 64, 128), or null.
const RecordCodec* CodecForBits(int Bits);
// Every layout, in the order they are tried; the game's own first. Options,
// help texts and dialogs list the layouts from here.
std::span<const RecordCodec* const> AllCodecs();

void EncodeHeader(const PakHeader& H, uint8_t* Out12);
PakHeader DecodeHeader(const uint8_t* In12);
void EncodeEntry(const PakEntry& E, uint8_t* Out72);
PakEntry DecodeEntry(const uint8_t* In72);

// The record's name: its LongName, else its Name bytes up to the first NUL,
// at most 56 bytes.
std::string EntryName(const PakEntry& E);
std::string_view EntryNameView(const PakEntry& E);
// Fills Name with NUL bytes and copies the (at most 56) bytes of N to its
// start; LongName is cleared.
void SetEntryName(PakEntry& E, std::string_view N);
// The same for a name of any length: one longer than Name holds is kept
// whole in Names.
void SetEntryName(PakEntry& E, std::string_view N, LongNames& Names);
// True when the text holds a control byte (below 0x20, or 0x7F): in a name
// it breaks line-based listings and can drive a terminal, so no new entry
// gets one.
inline bool HasControlBytes(std::string_view Text)
{
    for (char c : Text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}
// The printed form of a name (or of a whole message line): a control byte
// (below 0x20, and 0x7F) becomes "\xHH", and a "\" becomes "\\" where the
// bytes behind it would otherwise read as an escape. Every other byte,
// including a "\" elsewhere, is printed as it is, so a printed name is one
// line, drives no terminal, and reads back unchanged with UnescapeName.
// varnex-cli prints names so; the editor copies them so.
std::string EscapeText(std::string_view Text);
// The name that a printed form stands for: "\\" is one "\", "\xHH" (two
// hex digits of either case) the byte HH, any other "\" itself.
std::string UnescapeName(std::string_view Text);
// Bytes the entry's contents are read from at FilePos: PackedLen for a
// packed entry, FileLen for a stored one (some tools write stored entries
// with PackedLen 0). What a delete or an update frees is another matter
// (OccupiedLength in pakwrite.h).
int64_t StoredLength(const PakEntry& E);

// ---------------------------------------------------------------------------
// Result codes of archive operations

constexpr int kResultOk = 0;
constexpr int kResultMissing = 1;   // the name or file is missing
constexpr int kResultMoveFailed = 2;
constexpr int kResultRefused = 4;   // refused, or not a pak

// ---------------------------------------------------------------------------
// What an extraction did

// Why an entry was not extracted, as a kind: entries of one kind are left
// out for the same cause, whatever their names.
enum class ExtractProblem {
    NoEntry,       // no record has the name
    ControlBytes,  // the name holds control bytes
    NoFile,        // the name names no file
    Outside,       // the name leads outside the extraction folder
    SameFile,      // another entry of the run was extracted to the same file
    Link,          // a symbolic link stands where a folder should be
    NotFolder,     // a file stands where a folder should be
    IsFolder,      // a folder stands where the file should be
    PakItself,     // the file would replace the pak
    Corrupt,       // the entry's data cannot be read or unpacked
    HiddenFolder,  // a file of the same name hides the entry's folder
};
constexpr size_t kExtractProblems = size_t(ExtractProblem::HiddenFolder) + 1;
// A pak of millions of bad records must not flood the log or the caller
// with millions of lines: of each kind this many are named, the rest only
// counted ("... and N more entries with the same problem").
constexpr int64_t kProblemLinesShown = 100;
// The line that stands for the entries of one kind that are not named.
std::string MoreProblemsText(int64_t More);

// An entry that was not extracted, and why (the text after "Refused to
// extract NAME: " in its log line, or what hid it).
struct SkippedEntry {
    std::string Name;
    std::string Reason;
    ExtractProblem Kind = ExtractProblem::NoEntry;
};

struct ExtractResult {
    int64_t Extracted = 0;              // files written
    int64_t Declined = 0;               // left alone by a No to the overwrite question
    // Refused or unreachable, in the order met: the first
    // kProblemLinesShown of each kind; Counts has them all.
    std::vector<SkippedEntry> Skipped;
    std::array<int64_t, kExtractProblems> Counts{};  // entries left out, by kind

    // Counts S, and keeps it in Skipped while its kind has room.
    void Skip(SkippedEntry S);
    // Every entry left out, named in Skipped or not.
    int64_t SkippedCount() const;
    // The entries of a kind left out beyond those named in Skipped.
    int64_t More(ExtractProblem Kind) const;
    void Add(ExtractResult&& Other);
};

// ---------------------------------------------------------------------------
// What an addition, a delete or a rename did

// Why an item was left out. Each has had its log line or error box, except
// where the walk of a disk folder leaves things out on purpose (Hidden,
// NotRegular, LinkedFolder, a file gone since the listing).
enum class SkipReason {
    TooLong,       // the name would not fit a record
    Exists,        // another entry has the new name already
    Hidden,        // a disk file or folder whose name begins with "."
    BadName,       // the name breaks the rules for names (NameFault), or a folder or file is in its way
    Missing,       // no entry has the name, or the disk file is gone
    PakItself,     // the disk file is the open pak
    NotRegular,    // a pipe, socket or device
    LinkedFolder,  // a symbolic link to a folder, not followed
    Unreadable,    // a disk folder that cannot be listed
    TooBig,        // the pak would grow beyond 2147483647 bytes
    MoveFailed,    // moving the data behind the entry failed
    RootFolder,    // the file-system root, which has no name to store it under
};
// The reason as the tail of a sentence ("it is the pak file itself").
const char* SkipReasonText(SkipReason Why);

struct SkippedItem {
    std::string Name;  // the entry (for a rename its old name), or the disk path
    SkipReason Why;
    bool operator==(const SkippedItem&) const = default;
};

struct OpResult {
    int64_t Done = 0;                  // entries added or updated, deleted, renamed
    int64_t Declined = 0;              // left alone by a No to the update question
    std::vector<SkippedItem> Skipped;  // in the order met

    void Add(OpResult&& Other);
};

// A disk path given to an import, as the import finds it.
struct ImportPath {
    enum Kind {
        File,     // a regular file, or a link to one
        Folder,   // a folder, or a link to one
        Missing,  // nothing there, or it cannot be looked at
        Special,  // a named pipe, a socket or a device
    } What = Missing;
    std::string Path;
    // The name it is stored under below the import's pak folder: the last
    // component of Path (LastPathComponent); for a folder named "." or ".."
    // that of the folder it leads to. Empty for the file-system root.
    std::string Name;
    // Missing: the system's reason ("no such file or folder"); Special: what
    // it is ("a named pipe").
    std::string Why;
};
// Looks at each path on disk (links followed) without touching a pak, so
// that a front end can refuse what it will not import before anything is
// stored. Throws PakError when the folder a "." or ".." leads to cannot be
// found.
std::vector<ImportPath> LookAtImportPaths(const std::vector<std::string>& Paths);

// ---------------------------------------------------------------------------
// Names given to entries
//
// An addition and a rename hold the name they give to one set of rules, so
// that no entry they make is one that extraction refuses or that check
// reports.

// Why a name may not be given.
struct NameRefusal {
    SkipReason Why;    // BadName, TooLong or Exists
    std::string Text;  // the reason as the tail of a sentence ("the name is empty")
};
// The rules a name keeps whatever the pak holds: not empty, no control
// bytes, no leading "/", no ".." level, no colon, no empty or "." level
// ("\\" separates levels as "/" does when a name is extracted). A folder path
// (ending in "/") is held to them without its last "/". Nullopt when the
// name keeps them all.
std::optional<NameRefusal> NameFault(std::string_view Name);

// What RenameEntry did. Every refusal has had its log line or error box.
struct RenameResult {
    bool Done = false;
    SkipReason Why = SkipReason::Missing;  // when not Done: BadName, TooLong, Exists or Missing
    std::string Reason;                     // when not Done: why, as the tail of a sentence
};

// The directory as it goes on disk: the records one after another, 72 bytes
// each. The only place that turns records into directory bytes.
std::vector<uint8_t> EncodeDirectory(std::span<const PakEntry> Records);
// And back: the whole records in Bytes (a trailing part record is left out).
std::vector<PakEntry> DecodeDirectory(std::span<const uint8_t> Bytes);

// Why the engine refused to begin a change, before it wrote a byte. The
// refusal itself throws PakError with the text the user sees.
enum class ChangeRefusal {
    None,
    InUse,          // another program holds the pak's lock
    JournalLeft,    // a journal lies beside the pak: a change cut short, or a file in its place
    ChangedOnDisk,  // the pak on disk is not the one read: another program changed it
    CannotOpen,     // the pak cannot be opened for writing (gone, or not writable)
};

// ---------------------------------------------------------------------------
// Directory tree

struct TDirTreeItem {
    TDirTreeItem* SubItems = nullptr;  // first child
    TDirTreeItem* NextItem = nullptr;  // next sibling
    // One part of a path ("Root" for DirTree): a view into the record's own
    // name bytes, so an item allocates nothing. It is good while the tree
    // is, that is until the next TreeChanging.
    std::string_view Name;
    const PakEntry* Entry = nullptr;   // the record of a file item; null for folders
};

// The text before the first "/"; empty when there is none or "/" comes first.
std::string_view FirstPathPart(std::string_view Name);

// One step of a walk below a folder (WalkFolder).
struct FolderStep {
    enum Kind {
        File,          // a file item
        Folder,        // a folder about to be walked; Path is its path
        FolderDone,    // the folder's items are all walked
        HiddenFolder,  // a folder named like a file before it: not walked
    } What;
    const TDirTreeItem* Item;
    std::string_view Path;  // the folder walked, or the folder met ("maps/sub/")
};
// Walks the chain First of the folder at Path ("" or ending in "/") and
// every folder below it, depth first in chain order: the order in which
// ExtractDirectory extracts. A folder named like a file earlier in its chain
// cannot be reached by its path (the lookup finds the file first) and is met
// as HiddenFolder only. Visit returns false to end the walk, and WalkFolder
// then returns false.
bool WalkFolder(const TDirTreeItem* First, std::string_view Path, const std::function<bool(const FolderStep&)>& Visit);
// The chain of the folder at Path below First, passing over files that share
// a name with a folder on the way: the items that are in the folder, whether
// or not the lookup by path (FindDirItems) reaches them. Hidden, when given,
// receives the path of the first folder so passed over. Null when no folder
// has that path.
const TDirTreeItem* FolderChain(std::string_view Path, const TDirTreeItem* First, std::string* Hidden = nullptr);

// ---------------------------------------------------------------------------
// File list helpers (the views themselves live in the window)

constexpr std::array<std::string_view, 10> FileTypeExts{
    ".wal", ".tga", ".bmp", ".bsp", ".wav", ".pcx", ".txt", ".cvm", ".sp2", ".cvf"};

// The extension of a name: the text from its last "." on; empty when there is
// no "." or a "\" or ":" follows it (a "/" after it does not end it).
std::string_view NameExtension(std::string_view Name);
// 4 + i for the first FileTypeExts entry equal to the name's extension, else 0.
int IconIndexForName(std::string_view Name);
// The "Size" column: FileLen / 1024 as in "0.3kb", "12345.0kb", "1.9531E5kb".
std::string SizeText(int64_t FileLen);
// The "Packed" column: "0%" for a stored entry, else 100 - round(PackedLen/FileLen*100) + "%".
std::string PackedText(const PakEntry& E);

// "a named pipe", "a socket" or "a device" for a disk file of that mode (as
// stat gives it), which holds no file to store: opening a pipe waits for a
// writer. Null for anything else.
const char* SpecialFileKind(uint32_t Mode);

// The last component of a disk path, the name it is stored under: trailing
// "/" do not count, so "art/" names the folder "art". Empty for a path of
// "/" only (the file-system root) and for the empty path.
std::string LastPathComponent(std::string_view Path);

// Names compare without letter case for A to Z only: every other byte,
// UTF-8 sequences included, stays as it is. The sort of the file list and
// the name patterns both fold so.
inline char FoldAsciiLetter(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A pattern for names, as the searches take it. Plain text matches anywhere
// in a name; text with a "*" (any run of bytes, also none) or a "?" (one
// byte) is a wildcard pattern that must match the whole name. Letters A to Z
// match either case; every other byte only itself.
class NamePattern {
public:
    explicit NamePattern(std::string_view Text);
    bool Matches(std::string_view Name) const;
    bool Wildcard() const { return wild_; }

    // The name a search looks at: the entry's full name, or its last level.
    bool MatchesEntry(std::string_view FullName, bool Full) const;

private:
    std::string text_;  // A-Z folded to a-z
    bool wild_ = false;
};

// A search of the whole pak: the records whose names match, in directory
// order. Only the first Limit are kept; Total counts them all.
struct EntrySearch {
    std::vector<size_t> Found;  // indexes into the records
    size_t Total = 0;
};
EntrySearch FindEntries(const std::vector<PakEntry>& Records, const NamePattern& Pattern, bool Full,
                        size_t Limit = SIZE_MAX);
// The last level of an entry name: the text behind its last "/" (all of it
// when there is none).
std::string_view LastNameLevel(std::string_view Name);

// A pak path with every "/" turned into "\".
std::string ToDosPath(std::string_view Path);
// The levels of the disk path an entry name extracts to: "/" and "\"
// separate them, empty and "." levels name nothing.
std::vector<std::string> NameLevels(std::string_view Name);
// The disk path an entry name extracts to, relative to the extraction
// folder, with "/" between its levels: names that give the same path
// ("f" and "./f", "d//e", "d\\e" and "d/e") extract to the same file.
std::string ExtractedPath(std::string_view Name);

// ---------------------------------------------------------------------------
// Unpacking of packed streams

enum class UnpackResult {
    Ok,
    ReadPastInput,      // a command wants bytes behind PackedLen
    WritePastOutput,    // a command would write behind FileLen
    CopyBeforeStart,    // a back copy reaches in front of the output
    EndedEarly,         // the stream ended before FileLen bytes were made
};
const char* UnpackResultText(UnpackResult R);

// Unpacks In[0..InLen) into exactly OutLen bytes at Out.
UnpackResult Unpack(const uint8_t* In, size_t InLen, uint8_t* Out, size_t OutLen);

// Device and inode: one file on disk, whatever names and links lead to it.
struct FileId {
    uint64_t Dev = 0, Ino = 0;
    bool operator==(const FileId&) const = default;
};

// ---------------------------------------------------------------------------
// Streaming an entry's contents

class DiskFile;

// An entry whose record or packed stream cannot give its contents: "Corrupt
// entry NAME: WHY". Unlike other errors it is about that one entry, so an
// extraction leaves it out and goes on with the rest.
class CorruptEntry : public PakError {
public:
    CorruptEntry(std::string_view Name, const std::string& Why)
        : PakError("Corrupt entry " + std::string(Name) + ": " + Why), Why(Why)
    {
    }
    std::string Why;
};

// Where the contents of an entry go.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // The next Count bytes of the contents.
    virtual void Write(const uint8_t* Data, size_t Count) = 0;
    // The whole contents of a stored entry: the Count bytes at Pos in Pak.
    // By default they go to Write through one bounded buffer.
    virtual void CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count);
};


// ---------------------------------------------------------------------------
// The open pak

class Journal;
class MoveFailure;
class PakLock;
struct MoveSegment;
struct PlanWrite;
struct ReadMap;
struct RecoveryReport;
namespace detail {
class BatchLayout;
class NameTable;
}

class PakArchive {
public:
    explicit PakArchive(PakServices& Services);
    ~PakArchive();
    PakArchive(const PakArchive&) = delete;
    PakArchive& operator=(const PakArchive&) = delete;

    PakServices& Services() { return services_; }

    // --- state: read through these; only the operations below change it,
    // and they keep the name index in step with PakDir
    // The path of the pak last opened or created (also after an OpenPak that
    // failed).
    const std::string& PakFileName() const { return pakFileName_; }
    // DirOffset and DirLength always describe PakDir, also while the file
    // still holds the old header (a pending batch of additions).
    const PakHeader& Header() const { return header_; }
    // Records in file order. A pointer to a record stays valid until the next
    // operation that adds or removes records or reads the directory again.
    const std::vector<PakEntry>& PakDir() const { return pakDir_; }
    // Root of the directory tree built from PakDir by RebuildTree.
    const TDirTreeItem& DirTree() const { return dirTree_; }
    // When not empty, extraction targets lie below this folder instead of the
    // folder of the pak (varnex-cli extract -C). The window leaves it empty.
    const std::string& ExtractRoot() const { return extractRoot_; }
    void SetExtractRoot(std::string Folder) { extractRoot_ = std::move(Folder); }
    // True after a successful OpenPak or CreatePak, false after ClosePak or a
    // failed OpenPak: no command may touch PakFileName while it is false.
    bool IsOpen() const { return open_; }
    size_t RecordCount() const { return pakDir_.size(); }
    // The record layout of the open pak, as opening judged it from the
    // pak's bytes or creating gave it; the game's own when none is open.
    const RecordCodec& Codec() const { return *codec_; }
    // During ReadPakDirectory's visits: the layout of the records handed
    // to the visitor.
    const RecordCodec& VisitedCodec() const { return *visitCodec_; }
    // A record of the layout of the pak being read (VisitedCodec), decoded
    // so that a long name lives as long as this archive's records do: for
    // ExtractRecord.
    PakEntry DecodeVisited(const uint8_t* Record);

    // --- format and directory
    // 0 opened; 1 no file at Path; 4 not a pak (wrong Ident). A header whose
    // directory the file cannot hold throws PakError; PakDir is then empty.
    int OpenPak(const std::string& Path);
    // Reads the pak at Path as OpenPak does (a journal beside it is dealt
    // with, the same lock, "Loaded" line and refusals) and hands its records
    // to Visit, raw as they stand on disk, in blocks of whole records and in
    // directory order, keeping nothing: the open pak, its name index and its
    // tree stay as they are. 0 read; 1 no file at Path; 4 not a pak.
    // The records are VisitedCodec().RecordSize bytes each.
    using DirectoryVisitor = std::function<void(const uint8_t* Records, size_t Count)>;
    int ReadPakDirectory(const std::string& Path, const DirectoryVisitor& Visit);
    // A new empty pak of the layout Format (the game's own by default). An
    // empty pak of the 64-byte layout has the same bytes as one of the
    // game's: only the archive that created it knows it for one until it
    // holds records.
    void CreatePak(const std::string& Path, PakFormat Format = PakFormat::Records72);
    // Takes Format as the layout of the open pak while it holds no records
    // and its header's ident is Format's: so an empty pak of 64-byte records,
    // which reads as one of the game's, gets its records in the layout it was
    // made for. False, changing nothing, otherwise (a pak with records keeps
    // the layout its bytes give).
    bool AdoptLayout(PakFormat Format);
    void SavePakDir();
    void ClosePak();
    // Lets go of the pak's lock and files as destroying the archive would,
    // and of nothing else: the records, names and tree stay where they are.
    // For a program about to exit, which need not give a big pak's memory
    // back item by item; the archive is used no more after this.
    void ReleaseFiles();
    bool EntryExists(std::string_view Name) const;
    // Read-only: a record changes only through the archive's methods, which
    // keep the name index in step.
    const PakEntry* FindEntry(std::string_view Name) const;
    // Index of the first record with that name, or -1.
    int64_t FindEntryIndex(std::string_view Name) const;
    // Why Name may not be given to a record of at most MaxLen name bytes:
    // NameFault, then the length, then a clash with what the pak holds:
    // another entry of that name (its own included), a folder at that path
    // ("maps" beside "maps/x"), a file stored where one of its folders would
    // be. Renamed is the index of the record that is to get the name, whose
    // old name is then no clash of a folder or a file on the way; -1 for a
    // new record. Nullopt when the name may be given.
    std::optional<NameRefusal> RefuseName(std::string_view Name, size_t MaxLen, int64_t Renamed = -1) const;

    // --- unpacking and extraction
    // The whole unpacked contents; nullopt when the name is not stored.
    // A corrupt entry throws PakError naming the entry.
    std::optional<std::vector<uint8_t>> ReadEntryData(std::string_view Name, int32_t& Size);
    // Streams the entry's contents to Sink (StreamEntry, unpackstream.h);
    // false when the name is not stored. A corrupt entry throws CorruptEntry.
    bool ReadEntryTo(std::string_view Name, EntrySink& Sink);
    // 0 written; 1 name not stored (no file created). Streams through a
    // bounded buffer; a failed or corrupt entry leaves no partial file.
    int SaveEntryAs(std::string_view Name, const std::string& Destination);
    // The extractions report what they wrote and what they left out; every
    // entry left out has had its log line too. A corrupt entry is left out
    // like a refused name; file errors still throw and end the run.
    ExtractResult ExtractEntry(std::string_view Name);
    ExtractResult ExtractAllEntries(bool& Cancelled);
    // Within a run over records read in blocks (see ExtractRun), extracts
    // Record as ExtractAllEntries extracts each record of the open pak: a
    // name met before is the data of its first record again.
    ExtractResult ExtractRecord(const PakEntry& Record);
    // The disk path an entry extracts to, or nullopt when the name would lead
    // outside the folder of the pak (absolute, ".." level, ":").
    std::optional<std::string> ExtractTarget(std::string_view Name) const;
    // Extractions made while an ExtractRun lives form one run: an entry that
    // leads to the disk file another entry of the run wrote ("f" and "./f")
    // is left out instead of replacing it. ExtractAllEntries and
    // ExtractDirectory are runs of their own; a caller that extracts several
    // selections in one command holds a run around them all.
    class ExtractRun {
    public:
        explicit ExtractRun(PakArchive& Pak);
        // A run over the records of the pak at RecordsOf as the caller reads
        // them in blocks (ReadPakDirectory), each handed to ExtractRecord in
        // directory order; the open pak, if any, is not touched. It keeps no
        // directory, only the first record of each name that may be written.
        ExtractRun(PakArchive& Pak, const std::string& RecordsOf);
        ~ExtractRun();
        ExtractRun(const ExtractRun&) = delete;
        ExtractRun& operator=(const ExtractRun&) = delete;

    private:
        PakArchive& pak_;
    };

    // --- adding and updating
    // Done 1 for the entry added or updated, Declined 1 for a No to the
    // update question, or the reason it was left out. An update of a stored
    // name belongs to the pending batch like an addition: SavePakDir (or
    // any other change) writes the batch as one change. UpdateEntry is an
    // update done alone.
    OpResult AddFileToPak(const std::string& DiskPath, std::string_view Name);
    int UpdateEntry(std::string_view Name, const std::string& DiskPath);
    // Walks a disk folder and adds every visible file below it under
    // Prefix + its relative path ("/" between levels). Does not save. The
    // result names also what the walk left out.
    OpResult AddDirTree(const std::string& Folder, const std::string& Prefix);
    // A batch of additions, which its caller ends with one SavePakDir. Its
    // result adds up every file and folder added through it, also what a
    // folder walk met before a file error ended it.
    class AddBatch {
    public:
        explicit AddBatch(PakArchive& Pak) : pak_(Pak) {}
        void AddFile(const std::string& DiskPath, std::string_view Name);
        void AddTree(const std::string& Folder, const std::string& Prefix);
        const OpResult& Result() const { return result_; }

    private:
        PakArchive& pak_;
        OpResult result_;
    };
    // An import: disk files and folders added as one batch and saved once.
    // When an addition fails, what the batch stored before it is saved
    // (unless the failure left the pak closed, or read through the journal
    // of a change still to be finished: its message says where the pak
    // stands) and the failure is thrown on; the tree is built again
    // whichever way the import ends.
    class Import {
    public:
        explicit Import(PakArchive& Pak) : pak_(Pak) {}
        // Called before and after each path of Run(Paths, ...) is stored,
        // with its place in the list.
        std::function<void(const ImportPath& Item, size_t Index, size_t Count)> BeforeEach, AfterEach;
        // Every path below the pak folder Prefix ("" or ending in "/"): a
        // folder's files below Prefix + its name + "/" (AddDirTree), any
        // other path as the file Prefix + its name (AddFileToPak, which
        // skips what is missing, not a regular file or the pak itself). A
        // path without a name (the root) refuses the whole import before
        // anything is stored: it is then the one item skipped, as
        // RootFolder.
        OpResult Run(const std::vector<ImportPath>& Paths, std::string_view Prefix);
        // The same for a caller that adds through the batch itself (files
        // under names of its choosing, a folder's contents).
        OpResult Run(const std::function<void(AddBatch&)>& Store);
        // What the batch did, also when Run threw.
        const OpResult& Result() const { return result_; }
        // After a failed addition: the save's own failure, when its text is
        // not the addition's.
        const std::string& SaveError() const { return saveError_; }

    private:
        PakArchive& pak_;
        OpResult result_;
        std::string saveError_;
    };

    // --- deleting and renaming
    int DeleteEntry(std::string_view Name);
    // Refuses what RefuseName refuses, and an old name not stored.
    RenameResult RenameEntry(std::string_view OldName, std::string_view NewName);
    // Done counts the entries renamed; those that kept their names are
    // skipped as TooLong, Exists or BadName (a folder or a file in the way),
    // under their old names. A new prefix that NameFault refuses renames
    // nothing and is skipped as BadName under the old prefix.
    OpResult RenameDirectory(std::string_view OldPrefix, std::string_view NewPrefix);
    // Deletes several entries with one move of the file's tail; the file
    // ends exactly as deleting them one by one would leave it. Done counts
    // the entries deleted; names not stored are logged and skipped as
    // Missing, and an entry whose move failed as MoveFailed.
    OpResult DeleteEntries(const std::vector<std::string>& Names);

    // --- directory tree
    // Frees DirTree, then (with records) builds it again from PakDir, then
    // Services().TreeRebuilt().
    void RebuildTree();
    // The first item of the folder's chain, or null. "" gives the top level.
    TDirTreeItem* FindDirItems(std::string_view Path, TDirTreeItem* First);
    ExtractResult ExtractDirectory(std::string_view Path, bool& Cancelled);

    // Logging through the services, formatted with FormatMessage.
    void Log(std::string_view Format, std::initializer_list<MsgArg> Args = {});
    void Error(std::string_view Format, std::initializer_list<MsgArg> Args = {});

    // --- crash safety and other programs
    // Holds the pak's lock until ReleaseLock or ClosePak: exclusive for a run
    // of changes, shared for reading (varnex-cli holds it for a whole
    // command). Without it each change takes the exclusive lock for as long
    // as it runs, and OpenPak a shared one while it reads.
    void HoldLock(const std::string& Path, bool Exclusive);
    void ReleaseLock();
    // True when the pak on disk is no longer the one this archive read or
    // last wrote: its size, modification time, header or directory differ.
    bool ChangedOnDisk() const;
    // Why the last change begun was refused before it wrote anything; None
    // when it was not (or no change was begun since the pak was opened).
    // The window looks at the pak again after a refused change.
    ChangeRefusal LastRefusal() const { return refusal_; }
    // When ChangedOnDisk: says so in an error box, opens the pak again and
    // rebuilds the tree; returns true then. For the window before a change.
    bool ReloadIfChangedOnDisk();
    // Non-null while the open pak cannot be written and is read as the
    // journal beside it describes: whoever reads the pak file reads it
    // through this (PakFileReader::ReadThrough). The pak cannot be changed
    // then.
    const std::shared_ptr<const ReadMap>& ReadView() const { return view_; }

private:
    // What the engine holds of its file layer and journal (pakarchive_p.h):
    // the locks, the pending batch's journal and its open pak file.
    struct Inside;
    std::unique_ptr<Inside> in_;

    // --- records and tree, for the operations above
    // Called before anything that changes PakDir or frees DirTree: tells
    // the services once after each TreeRebuilt (PakServices::TreeChanging).
    void TreeChanging();
    PakEntry* AppendDirEntry(const PakEntry& Record);
    void RemoveDirEntry(std::string_view Name);
    // Adds Delta to FilePos of every record at or behind Start but Skip.
    void ShiftEntryOffsets(int64_t Start, int64_t Delta, const PakEntry* Skip);
    void BuildFlatTree();
    void SplitDirTree(TDirTreeItem* Parent);
    // The items below Item are released and its SubItems set to null. Items
    // live in one arena of the archive: freeing DirTree gives all of them
    // back at once, for the next build to use again; below any other item
    // they are only unlinked, and come back with the next free of the whole
    // tree.
    void FreeDirTree(TDirTreeItem* Item);
    // A new item in the tree's arena, with an empty name, no links and no
    // entry; the caller links it. It lives until DirTree is freed.
    TDirTreeItem* NewDirTreeItem();
    // A new item named Name linked as Item's NextItem / SubItems; logs a
    // warning when that link was already set. The caller sets its Entry.
    TDirTreeItem* AddNextItem(TDirTreeItem* Item, std::string_view Name);
    TDirTreeItem* AddSubItem(TDirTreeItem* Item, std::string_view Name);
    // false when found (File is then open on the pak), true when missing.
    bool OpenEntry(DiskFile& File, std::string_view Name, int32_t& FilePos, int32_t& FileLen,
                   int32_t& PackedLen, int32_t& Compressed);
    void CopyFileIntoPak(const std::string& DiskPath, PakEntry* Record);

    // --- the pak file kept open while a batch of additions is pending
    // Additions write their data through one handle until SavePakDir (or any
    // other operation on the file) releases it, so a batch of many small
    // files does not open the pak once per file. The size is the file's size
    // as these additions left it.
    // The first addition of a batch takes the pak's lock and starts the
    // batch's journal; ReleasePendingPak saves what the batch stored and ends
    // both.
    DiskFile& PendingPakFile();
    void ReleasePendingPak();

    // --- for the operations that change the pak
    // Opens Pak for a change: the exclusive lock (in Own unless held), no
    // journal left beside it, and the file still the one read.
    void BeginChange(DiskFile& Pak, PakLock& Own);
    // The change is complete: remembers the file as it is now.
    void EndChange(DiskFile& Pak);
    // A change failed with E: rolls the pak back or forward at once, loads
    // its directory again and throws E's text with the state the pak is in.
    [[noreturn]] void FailChange(DiskFile& Pak, const std::exception& E);
    // As FailChange for a move that read or wrote short: shows the error box
    // and returns kResultMoveFailed.
    int FailMove(DiskFile& Pak, const MoveFailure& E);
    // Writes the state in memory to Pak under a journal that finishes it
    // after a crash: runs Moves (each logged as "moving %d bytes from %d to
    // %d"), copies Stage in, puts Writes in, writes directory and header,
    // and cuts the file behind them (detail::CutLength of SizeSeen). J may
    // have begun already (new contents staged behind the end).
    void WriteForward(DiskFile& Pak, std::unique_ptr<Journal> J, std::vector<MoveSegment> Moves,
                      const MoveSegment& Stage, int64_t SizeSeen, std::vector<PlanWrite> Writes);
    // An addition failed: saves the entries the batch stored before it, or
    // rolls the batch back when that cannot be done; returns the state.
    // CauseFull: a full disk stopped the addition; when the batch had stored
    // nothing before it, the refusal that says so is thrown (DiskFullError).
    std::string SaveAfterFailedAddition(int64_t KeepSize, bool CauseFull = false);

    struct DiskStamp {
        uint64_t dev = 0, ino = 0;
        int64_t size = -1, sec = 0, nsec = 0;
        bool operator==(const DiskStamp&) const = default;
    };
    static DiskStamp StampOf(const DiskFile& File);
    // A hash of the header and directory as they stand in File: a change by
    // another program that keeps the size and lands within the same tick of
    // the file system's clock still changes it.
    static uint64_t DigestOf(const DiskFile& File);
    static uint64_t DigestOf(const uint8_t* Header, const uint8_t* Dir, size_t DirLen);
    // The digest so far with the next block of directory bytes (at most
    // kDirBlock, whole blocks but the last).
    static uint64_t DigestMore(uint64_t Digest, const uint8_t* Block, size_t Len);
    // Reads header and directory from File (through a read-only journal's
    // view if File has one); the logged open when Log is set.
    int LoadDirectory(DiskFile& File, const std::string& Path, bool Log, const DirectoryVisitor* Visit = nullptr);
    // OpenPak, or with Visit ReadPakDirectory.
    int ReadPak(const std::string& Path, const DirectoryVisitor* Visit);
    // Opens the pak at Path for reading once a journal beside it has been
    // dealt with; Own takes the lock unless one is held.
    void OpenForReading(const std::string& Path, DiskFile& File, PakLock& Own, RecoveryReport& Recovery);
    void RollBackPendingBatch() noexcept;
    // DeleteEntries for a batch whose result depends on the order of the
    // deletes: worked out one by one, then written as one change.
    OpResult DeleteOneByOneInOneChange(const std::vector<std::string>& Names);

    std::string pakFileName_;
    PakHeader header_;
    const RecordCodec* codec_;
    const RecordCodec* visitCodec_;
    std::vector<PakEntry> pakDir_; // records in file order
    // The names of records too long for a PakEntry to hold in itself,
    // from the open on (a rename keeps the old name here until the pak is
    // closed).
    LongNames longNames_;
    TDirTreeItem dirTree_;         // root of the directory tree
    std::string extractRoot_;
    // The items of the directory tree below DirTree, in one arena that lives
    // as long as the archive: a few blocks, never moved as the arena grows,
    // each given back in one step. A build first makes room for an item per
    // record and some folders, so a big tree mostly lies in one block.
    // Freeing DirTree marks them all unused at once; the next build takes
    // them again, from the first.
    // A block is raw memory, each item made in it when it is first taken:
    // memory nobody wrote yet can still be given large pages.
    struct TreeBlock {
        std::unique_ptr<std::byte[]> Bytes;
        size_t Size = 0;
        TDirTreeItem* At(size_t I) { return reinterpret_cast<TDirTreeItem*>(Bytes.get()) + I; }
    };
    std::vector<TreeBlock> treeBlocks_;
    size_t treeBlock_ = 0;      // the block the next item comes from
    size_t treeBlockUsed_ = 0;  // its items in use
    size_t treeHeld_ = 0;       // items of all blocks
    // Makes the arena hold at least Count items in all.
    void ReserveTreeItems(size_t Count);
    DiskStamp stamp_;
    ChangeRefusal refusal_ = ChangeRefusal::None;
    uint64_t digest_ = 0;  // DigestOf the pak as last read or written
    std::shared_ptr<const ReadMap> view_;
    PakHeader batchStart_;

    PakServices& services_;
    // The tree has been shown (TreeRebuilt) and not yet announced to change.
    bool treeShown_ = true;
    bool open_ = false;
    int64_t pendingPakSize_ = 0;
    // True once an addition of the pending batch has found where new data
    // go (see AppendPoint in addupdate.cpp); false again with a new batch.
    bool appendPointKnown_ = false;
    FileId pendingPakId_; // of the pak while a batch is pending
    // From the pending batch's first update on: the pak as the batch's
    // steps done one by one would leave it (see batchlayout.h), where the
    // batch writes its next new bytes, and the pak's size when the first
    // update came. The header as the batch's last save point left it: the
    // directory is written again at an update or the end only when
    // something was added since.
    std::shared_ptr<detail::BatchLayout> batchLayout_;
    int64_t batchWriteAt_ = 0, batchOldEnd_ = 0;
    PakHeader batchSaved_;
    // Additions and updates the pending batch has stored so far.
    int64_t batchStored_ = 0;
    struct UpdateStep {
        int64_t Index = 0, Pos = 0, OldLen = 0, NewSize = 0;
    };
    // What UpdateEntry checks and logs before it changes anything; kResultOk
    // when the update can go ahead, with Disk open.
    int PrepareUpdate(std::string_view Name, const std::string& DiskPath, const FileId& PakId, DiskFile& Disk,
                      UpdateStep& Step);
    // The update as a change of its own, on Pak opened by BeginChange.
    int UpdateAlone(DiskFile& Pak, DiskFile& Disk, const UpdateStep& Step);
    // An update met by an addition of the pending batch: part of the batch.
    int UpdateInBatch(std::string_view Name, const std::string& DiskPath);
    // Writes Disk's contents as the data of Record, meant for At (see
    // AppendPoint in addupdate.cpp).
    void CopyIntoBatch(DiskFile& Disk, PakEntry* Record, int64_t At);
    // Ends a batch that updated entries with one plan; KeepSize as for
    // SaveAfterFailedAddition, or -1 at a normal end.
    void FinishBatchPlan(int64_t KeepSize);
    // AddFileToPak, its outcome added to Into; Known, when given, is the
    // identity of DiskPath, which the caller found to be a regular file, so
    // it is not looked at again.
    void AddFile(const std::string& DiskPath, std::string_view Name, const FileId* Known, OpResult& Into);
    void WalkDirTree(const std::string& Folder, const std::string& Prefix, OpResult& Into);
    // The pending pak, opened for a new batch when it is not open yet.
    DiskFile& BatchPakFile();
    // Rebuild after PakDir was replaced or records were removed.
    void RebuildNameIndex();
    // Call after the Name of record Index changed from OldName.
    void IndexRecordRenamed(size_t Index, std::string_view OldName);
    // Name -> index of the first record with that name, kept in step with PakDir.
    // Transparent hashing lets lookups take a string_view without a copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // The names are the records' own bytes (see nametable.h): one block for
    // the whole index, however many entries.
    std::unique_ptr<detail::NameTable> nameIndex_;
    // Every name that has been given to more than one record since the index
    // was built (a superset: a name may since have become unique). Only for
    // these does a rename have to look for the next record of the old name,
    // so renaming a folder of many entries stays linear.
    std::unordered_set<std::string, NameHash, std::equal_to<>> sharedNames_;
    // Folder paths without their last "/" ("maps", "maps/sub") with the
    // number of records below each: built when a name is first checked,
    // then kept in step with every change of a name until the name index is
    // built again.
    mutable std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> folderIndex_;
    mutable bool folderIndexBuilt_ = false;
    void CountFolders(std::string_view Name, bool Add) const;
    // The clashes of RefuseName with the folders and files of the pak.
    std::optional<NameRefusal> FolderClash(std::string_view Name, int64_t Renamed) const;
    // The files written by the open extraction run: the hash of each one's
    // path below the extraction folder (ExtractedPath) with the index of the
    // record written there. Kept this small, a run over a few hundred
    // thousand entries costs a few megabytes.
    int extractRuns_ = 0;
    std::unordered_multimap<uint64_t, uint32_t> runTargets_;
    // A run over records read in blocks: the pak they come from, and the
    // first record of each name that may be extracted (runTargets_ then
    // indexes runRecords_, not PakDir), found by name in runFirst_.
    std::string runPak_;
    std::deque<PakEntry> runRecords_;
    std::unordered_map<std::string_view, uint32_t, NameHash, std::equal_to<>> runFirst_;
    const std::string& ExtractPakPath() const { return runPak_.empty() ? pakFileName_ : runPak_; }
    // The extraction of the record Data under Name, stored in the run's
    // records at Index; ExtractEntry and ExtractRecord both end here.
    ExtractResult ExtractStored(std::string_view Name, const PakEntry& Data, uint32_t Index);
    // The "Refused to extract" lines of the open run, by kind: past
    // kProblemLinesShown they are only counted, and the end of the run logs
    // how many more there were.
    std::array<int64_t, kExtractProblems> runRefusals_{};
    friend struct PakArchiveInternals;
};

// ---------------------------------------------------------------------------
// Converting a pak to another record layout

struct ConvertOptions {
    bool SkipLong = false;  // leave out the names the new layout cannot hold
    bool Force = false;     // replace a file at the target
};
struct ConvertResult {
    int64_t Written = 0;               // entries in the new pak
    int64_t Unpacked = 0;              // packed entries stored whole
    std::vector<std::string> TooLong;  // names longer than the new layout holds, in directory order
    bool Cancelled = false;            // Esc: nothing written
};
// Writes the entries of the open pak Source, in its order, as a new pak of
// the layout Format at Out: packed entries are unpacked when Format cannot
// hold them, and a name longer than Format's field is named in TooLong and
// either left out (SkipLong) or keeps anything from being written. The new
// pak is written beside Out, flushed and renamed over it, so Out is never
// half written; the source is only read. Refuses (PakError) an Out that is
// the source, or that exists without Force. Progress and Esc go through the
// source's services. File errors and a corrupt entry throw, leaving Out as
// it was.
ConvertResult ConvertPak(PakArchive& Source, const std::string& Out, PakFormat Format, const ConvertOptions& Options);

// The bytes of a pak file as they stand, read without opening it as a pak:
// for a tool that judges or streams a pak record by record (varnex-cli check
// and cat), also one the engine refuses to open. Throws PakError.
class PakFileReader {
public:
    explicit PakFileReader(const std::string& Path);
    ~PakFileReader();
    PakFileReader(const PakFileReader&) = delete;
    PakFileReader& operator=(const PakFileReader&) = delete;

    // From here on the bytes are read as the open Pak reads them: through
    // the journal of a change it could neither finish nor undo (ReadView),
    // when it has one.
    void ReadThrough(const PakArchive& Pak);
    int64_t Size() const;
    // Throws unless exactly Count bytes were read.
    void ReadExactAt(int64_t Pos, void* Buf, size_t Count) const;
    // Streams the contents of Record (named Name) to Sink. A record whose
    // data these bytes cannot hold is refused before any byte is read; that
    // and a corrupt packed stream throw CorruptEntry.
    void StreamEntry(const PakEntry& Record, std::string_view Name, EntrySink& Sink) const;

private:
    std::unique_ptr<DiskFile> file_;
};

} // namespace pakfiles
