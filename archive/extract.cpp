// Reading entries and writing them to disk.
#include "paklayout.h"
#include "unpackstream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace pakfiles {

namespace {

// The folder of a disk path: its text up to the last "/", which stays only
// for the root (or when it directly follows another "/"). A bare file name
// lies in the current folder.
std::string FolderOf(const std::string& Path)
{
    size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0 || Path[slash - 1] == '/')
        return Path.substr(0, slash + 1);
    return Path.substr(0, slash);
}

std::string JoinPath(const std::string& Folder, std::string_view Rel)
{
    std::string out = Folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += Rel;
    return out;
}

// The levels of an entry name, in order; "\\" counts as a separator too,
// whatever the platform. Empty levels are kept: Name "a//b/" has four.
std::vector<std::string_view> SplitLevels(std::string_view Name)
{
    std::vector<std::string_view> levels;
    for (;;) {
        const size_t end = Name.find_first_of("/\\");
        levels.push_back(Name.substr(0, end));
        if (end == std::string_view::npos)
            return levels;
        Name.remove_prefix(end + 1);
    }
}

enum class NameCheck { Safe, Outside, NoFile };

// An entry name must stay inside the folder it is extracted to (relative, no
// ".." level, no ":") and name a file (not empty, not ending in a separator
// or ".").
NameCheck CheckExtractName(std::string_view Name)
{
    if (Name.empty())
        return NameCheck::NoFile;
    const std::vector<std::string_view> levels = SplitLevels(Name);
    if (levels.front().empty() || Name.find(':') != std::string_view::npos)
        return NameCheck::Outside;
    for (std::string_view level : levels)
        if (level == "..")
            return NameCheck::Outside;
    if (levels.back().empty() || levels.back() == ".")
        return NameCheck::NoFile;
    return NameCheck::Safe;
}

} // namespace

bool PakArchive::OpenEntry(DiskFile& File, std::string_view Name, int32_t& FilePos, int32_t& FileLen,
                           int32_t& PackedLen, int32_t& Compressed)
{
    const PakEntry* e = FindEntry(Name);
    if (!e) {
        FilePos = -1;
        PackedLen = -1;
        Compressed = -1;
        return true;
    }
    File.Open(pakFileName_, DiskFile::Mode::Read);
    File.ReadThrough(view_);
    FilePos = e->FilePos;
    FileLen = e->FileLen;
    PackedLen = e->PackedLen;
    Compressed = e->Compressed;
    return false;
}

namespace {

// Packed streams make at most 65 bytes from one input byte (a zero run).
constexpr int64_t kMaxExpansion = 65;

// The bytes of the entry's packed stream, read from Pak as the unpacker asks.
class PakReader {
public:
    PakReader(const DiskFile& Pak, int64_t Pos) : pak_(Pak), pos_(Pos) {}
    void operator()(uint8_t* Buf, size_t Count)
    {
        pak_.ReadExactAt(pos_, Buf, Count);
        pos_ += static_cast<int64_t>(Count);
    }

private:
    const DiskFile& pak_;
    int64_t pos_;
};

// The contents kept whole in memory.
class MemorySink : public EntrySink {
public:
    std::vector<uint8_t> Bytes;
    void Write(const uint8_t* Data, size_t Count) override { Bytes.insert(Bytes.end(), Data, Data + Count); }
    void CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count) override
    {
        Bytes.resize(static_cast<size_t>(Count));
        Pak.ReadExactAt(Pos, Bytes.data(), Bytes.size());
    }
};

// The contents written to a new disk file.
class FileSink : public EntrySink {
public:
    explicit FileSink(DiskFile& Out) : out_(Out) {}
    void Write(const uint8_t* Data, size_t Count) override
    {
        out_.WriteAt(pos_, Data, Count);
        pos_ += static_cast<int64_t>(Count);
    }
    void CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count) override { CopyRange(Pak, Pos, out_, 0, Count); }

private:
    DiskFile& out_;
    int64_t pos_ = 0;
};

// Writes the entry's contents as the file Leaf in Folder (see WriteFileIn:
// no partial file is ever left, a replaced file stays whole until the new
// one is complete). The caller has checked that the entry is stored.
void SaveEntryIn(PakArchive& Pak, std::string_view Name, const DiskFolder& Folder, const std::string& Leaf)
{
    WriteFileIn(Folder, Leaf, [&](DiskFile& out) {
        FileSink sink(out);
        if (!Pak.ReadEntryTo(Name, sink))
            throw PakError("No entry " + std::string(Name));
    });
}

} // namespace

void EntrySink::CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count)
{
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, int64_t(kMoveBufferSize))));
    while (Count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(Count, int64_t(buf.size())));
        Pak.ReadExactAt(Pos, buf.data(), n);
        Write(buf.data(), n);
        Pos += static_cast<int64_t>(n);
        Count -= static_cast<int64_t>(n);
    }
}

void StreamEntry(const DiskFile& Pak, int64_t Size, const PakEntry& Record, std::string_view Name, EntrySink& Sink)
{
    switch (DataFault(Record, Size).value_or(LayoutRule::ShortFile)) {
    case LayoutRule::NegativeField:
        throw CorruptEntry(Name, "negative position or length (offset " + std::to_string(Record.FilePos) +
                                     ", length " + std::to_string(Record.FileLen) + ", packed length " +
                                     std::to_string(Record.PackedLen) + ")");
    case LayoutRule::DataPastEnd:
        throw CorruptEntry(Name, "its data (offset " + std::to_string(Record.FilePos) + ", " +
                                     std::to_string(StoredLength(Record)) + " bytes) lie outside the pak file of " +
                                     std::to_string(Size) + " bytes");
    default:
        break;
    }
    if (Record.Compressed == 0) {
        Sink.CopyStored(Pak, Record.FilePos, Record.FileLen);
        return;
    }
    // A stream too short for its length is known before it is read.
    if (int64_t(Record.FileLen) > int64_t(Record.PackedLen) * kMaxExpansion)
        throw CorruptEntry(Name, UnpackResultText(UnpackResult::EndedEarly));
    const UnpackResult r = UnpackStream(PakReader(Pak, Record.FilePos), Record.PackedLen, Record.FileLen,
                                        [&](const uint8_t* Data, size_t Count) { Sink.Write(Data, Count); });
    if (r != UnpackResult::Ok)
        throw CorruptEntry(Name, UnpackResultText(r));
}

PakFileReader::PakFileReader(const std::string& Path)
    : file_(std::make_unique<DiskFile>(Path, DiskFile::Mode::Read))
{
}

PakFileReader::~PakFileReader() = default;

void PakFileReader::ReadThrough(const PakArchive& Pak)
{
    file_->ReadThrough(Pak.ReadView());
}

int64_t PakFileReader::Size() const
{
    return file_->Size();
}

void PakFileReader::ReadExactAt(int64_t Pos, void* Buf, size_t Count) const
{
    file_->ReadExactAt(Pos, Buf, Count);
}

void PakFileReader::StreamEntry(const PakEntry& Record, std::string_view Name, EntrySink& Sink) const
{
    pakfiles::StreamEntry(*file_, file_->Size(), Record, Name, Sink);
}

bool PakArchive::ReadEntryTo(std::string_view Name, EntrySink& Sink)
{
    DiskFile pak;
    PakEntry rec;
    if (OpenEntry(pak, Name, rec.FilePos, rec.FileLen, rec.PackedLen, rec.Compressed))
        return false;
    StreamEntry(pak, pak.Size(), rec, Name, Sink);
    pak.Close();
    return true;
}

std::optional<std::vector<uint8_t>> PakArchive::ReadEntryData(std::string_view Name, int32_t& Size)
{
    MemorySink sink;
    if (!ReadEntryTo(Name, sink))
        return std::nullopt;
    Size = static_cast<int32_t>(sink.Bytes.size());
    return std::move(sink.Bytes);
}

std::vector<std::string> NameLevels(std::string_view Name)
{
    std::vector<std::string> levels;
    for (std::string_view level : SplitLevels(Name))
        if (!level.empty() && level != ".")
            levels.emplace_back(level);
    return levels;
}

std::string ExtractedPath(std::string_view Name)
{
    std::string out;
    for (std::string_view level : SplitLevels(Name))
        if (!level.empty() && level != ".")
            out.append(out.empty() ? "" : "/").append(level);
    return out;
}

PakArchive::ExtractRun::ExtractRun(PakArchive& Pak) : pak_(Pak)
{
    if (pak_.extractRuns_++ == 0)
        pak_.runRefusals_.fill(0);
}

PakArchive::ExtractRun::ExtractRun(PakArchive& Pak, const std::string& RecordsOf) : ExtractRun(Pak)
{
    // Nested in another run, the records would be mixed with that run's.
    if (pak_.extractRuns_ != 1) {
        --pak_.extractRuns_;
        throw std::logic_error("a run over records read in blocks cannot be nested");
    }
    pak_.runPak_ = RecordsOf;
}

PakArchive::ExtractRun::~ExtractRun()
{
    if (--pak_.extractRuns_ != 0)
        return;
    std::unordered_multimap<uint64_t, uint32_t>().swap(pak_.runTargets_);
    std::unordered_map<std::string_view, uint32_t, NameHash, std::equal_to<>>().swap(pak_.runFirst_);
    std::deque<PakEntry>().swap(pak_.runRecords_);
    pak_.runPak_.clear();
    // The refusals that were only counted, after the last line of the run.
    try {
        for (int64_t n : pak_.runRefusals_)
            if (n > kProblemLinesShown)
                pak_.Log(MoreProblemsText(n - kProblemLinesShown));
    } catch (...) {
        // A run that ends with an error has that error to tell.
    }
}

std::string MoreProblemsText(int64_t More)
{
    return "... and " + std::to_string(More) + (More == 1 ? " more entry" : " more entries") +
           " with the same problem";
}

void ExtractResult::Skip(SkippedEntry S)
{
    if (Counts[size_t(S.Kind)]++ < kProblemLinesShown)
        Skipped.push_back(std::move(S));
}

int64_t ExtractResult::SkippedCount() const
{
    int64_t n = 0;
    for (int64_t c : Counts)
        n += c;
    return n;
}

int64_t ExtractResult::More(ExtractProblem Kind) const
{
    return std::max<int64_t>(0, Counts[size_t(Kind)] - kProblemLinesShown);
}

void ExtractResult::Add(ExtractResult&& Other)
{
    Extracted += Other.Extracted;
    Declined += Other.Declined;
    for (SkippedEntry& s : Other.Skipped)
        Skip(std::move(s));
    for (size_t k = 0; k < kExtractProblems; ++k)
        Counts[k] += Other.More(ExtractProblem(k));
}

int PakArchive::SaveEntryAs(std::string_view Name, const std::string& Destination)
{
    if (!EntryExists(Name))
        return kResultMissing;
    const size_t slash = Destination.rfind('/');
    const std::string leaf = slash == std::string::npos ? Destination : Destination.substr(slash + 1);
    DiskFolder folder;
    if (!folder.TryOpen(FolderOf(Destination)))
        ThrowSystemError("Cannot create", Destination, ENOENT);
    SaveEntryIn(*this, Name, folder, leaf);
    return kResultOk;
}

std::optional<std::string> PakArchive::ExtractTarget(std::string_view Name) const
{
    if (CheckExtractName(Name) != NameCheck::Safe)
        return std::nullopt;
    std::string rel(Name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string base = extractRoot_.empty() ? FolderOf(ExtractPakPath()) : extractRoot_;
    return JoinPath(base, rel);
}

ExtractResult PakArchive::ExtractEntry(std::string_view Name)
{
    // A run over records read in blocks indexes its own records, not PakDir.
    if (!runPak_.empty())
        throw std::logic_error("ExtractEntry within a run over records read in blocks");
    const int64_t index = FindEntryIndex(Name);
    if (index >= 0)
        return ExtractStored(Name, pakDir_[size_t(index)], static_cast<uint32_t>(index));
    ExtractResult result;
    if (extractRuns_ == 0 || runRefusals_[size_t(ExtractProblem::NoEntry)]++ < kProblemLinesShown)
        Log("Refused to extract %s: %s", {Name, "no entry has that name"});
    result.Skip({std::string(Name), "no entry has that name", ExtractProblem::NoEntry});
    return result;
}

ExtractResult PakArchive::ExtractRecord(const PakEntry& Record)
{
    if (runPak_.empty())
        throw std::logic_error("ExtractRecord outside a run over records read in blocks");
    const std::string_view name = EntryNameView(Record);
    // As in the open pak, a name stands for its first record. Only a name
    // that may be written is kept: the others are refused by name alone,
    // whichever of their records comes.
    if (auto it = runFirst_.find(name); it != runFirst_.end())
        return ExtractStored(name, runRecords_[it->second], it->second);
    if (HasControlBytes(name) || CheckExtractName(name) != NameCheck::Safe)
        return ExtractStored(name, Record, 0);
    const uint32_t index = static_cast<uint32_t>(runRecords_.size());
    const PakEntry& kept = runRecords_.emplace_back(Record);
    runFirst_.emplace(EntryNameView(kept), index);
    return ExtractStored(EntryNameView(kept), kept, index);
}

// The folders on the way to the target are opened one by one from the
// extraction folder down and never through a link: a link planted there
// (to a folder outside, say) must not carry the file out of it.
ExtractResult PakArchive::ExtractStored(std::string_view Name, const PakEntry& Data, uint32_t Index)
{
    ExtractResult result;
    auto refuse = [&](ExtractProblem Kind, const std::string& Why) {
        // Within a run, a kind met more often than this is only counted.
        if (extractRuns_ == 0 || runRefusals_[size_t(Kind)]++ < kProblemLinesShown)
            Log("Refused to extract %s: %s", {Name, Why});
        result.Skip({std::string(Name), Why, Kind});
        return result;
    };
    using enum ExtractProblem;
    // A control byte in a file name breaks listings and scripts that read
    // the folder line by line.
    if (HasControlBytes(Name))
        return refuse(ControlBytes, "the name holds control bytes");
    switch (CheckExtractName(Name)) {
    case NameCheck::NoFile:
        return refuse(NoFile, "the name names no file");
    case NameCheck::Outside:
        return refuse(Outside, extractRoot_.empty() ? std::string("the name leads outside the folder of the pak")
                                                    : "the name leads outside " + extractRoot_);
    case NameCheck::Safe:
        break;
    }
    // Another entry of this run wrote the same file ("f" and "./f"): the
    // later one would silently replace it. The same name met twice (a
    // folder and a file in it both selected) is the same entry again.
    const std::string relPath = ExtractedPath(Name);
    const uint64_t pathHash = std::hash<std::string_view>{}(relPath);
    if (extractRuns_ > 0) {
        auto [it, end] = runTargets_.equal_range(pathHash);
        for (; it != end; ++it) {
            const std::string_view earlier =
                EntryNameView(runPak_.empty() ? pakDir_[it->second] : runRecords_[it->second]);
            if (earlier != Name && ExtractedPath(earlier) == relPath)
                return refuse(SameFile, "it extracts to the same file as " + std::string(earlier));
        }
    }
    const std::string target = *ExtractTarget(Name);
    const std::string base = extractRoot_.empty() ? FolderOf(ExtractPakPath()) : extractRoot_;
    std::vector<std::string> levels = NameLevels(Name);
    const std::string leaf = levels.back();
    levels.pop_back();

    // Down through the folders that exist.
    DiskFolder folder;
    size_t depth = 0;
    if (folder.TryOpen(base)) {
        for (; depth < levels.size(); ++depth) {
            DiskFolder next;
            const DiskFolder::Step step = folder.OpenChild(levels[depth], next);
            if (step == DiskFolder::Step::Missing)
                break;
            if (step == DiskFolder::Step::Link)
                return refuse(Link, folder.PathOf(levels[depth]) + " is a symbolic link");
            if (step == DiskFolder::Step::NotFolder)
                return refuse(NotFolder, folder.PathOf(levels[depth]) + " is not a folder");
            folder = std::move(next);
        }
    }

    if (folder.IsOpen() && depth == levels.size()) {
        switch (folder.KindOf(leaf)) {
        case DiskFolder::Kind::Missing:
            break;
        case DiskFolder::Kind::Folder:
            return refuse(IsFolder, folder.PathOf(leaf) + " is a folder");
        default:
            // A stored file named like the pak itself would replace the
            // archive being read with one of its entries.
            if (folder.IsSameFile(leaf, ExtractPakPath()))
                return refuse(PakItself, "it would overwrite the pak file itself");
            if (services_.ConfirmOverwrite() && !services_.AskYesNo(target + " already exists. Overwrite?")) {
                ++result.Declined;
                return result;
            }
        }
    } else {
        Log("Making directory %s", {FolderOf(target)});
        if (!folder.IsOpen()) {
            CreateDirectories(base);
            if (!folder.TryOpen(base))
                ThrowSystemError("Cannot open the folder", base, ENOENT);
        }
        for (; depth < levels.size(); ++depth) {
            DiskFolder next;
            const DiskFolder::Step step = folder.MakeChild(levels[depth], next);
            if (step == DiskFolder::Step::Link)
                return refuse(Link, folder.PathOf(levels[depth]) + " is a symbolic link");
            if (step != DiskFolder::Step::Opened)
                return refuse(NotFolder, folder.PathOf(levels[depth]) + " is not a folder");
            folder = std::move(next);
        }
    }
    Log("Extracting file to %s", {target});
    try {
        WriteFileIn(folder, leaf, [&](DiskFile& out) {
            DiskFile pak(ExtractPakPath(), DiskFile::Mode::Read);
            // Records read in blocks come from a pak with no journal's view.
            if (runPak_.empty())
                pak.ReadThrough(view_);
            FileSink sink(out);
            StreamEntry(pak, pak.Size(), Data, Name, sink);
        });
    } catch (const CorruptEntry& e) {
        return refuse(Corrupt, "the entry is corrupt: " + e.Why);
    }
    ++result.Extracted;
    if (extractRuns_ > 0)
        runTargets_.emplace(pathHash, Index);
    return result;
}

ExtractResult PakArchive::ExtractAllEntries(bool& Cancelled)
{
    ExtractRun run(*this);
    ExtractResult result;
    const size_t count = pakDir_.size();
    for (size_t i = 0; i < count; ++i) {
        result.Add(ExtractEntry(EntryName(pakDir_[i])));
        services_.Progress(static_cast<int64_t>(i + 1), static_cast<int64_t>(count));
        Cancelled = services_.EscapePressed();
        if (Cancelled)
            break;
    }
    return result;
}

} // namespace pakfiles
