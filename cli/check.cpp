// varnex-cli check: reads the pak's bytes itself, so that a pak the engine
// refuses to open still gets a list of what is wrong with it.
#include "cli.h"
#include "paklayout.h"
#include "unpackstream.h"

#include <unordered_map>
#include <unordered_set>

using namespace pakfiles;

namespace varnexcli {

namespace {

std::string N(int64_t v)
{
    return std::to_string(v);
}

class Checker {
public:
    Checker(Context& C, std::string Path) : c_(C), path_(std::move(Path)) {}

    int Run()
    {
        RefuseNonFile(path_);
        if (!FileExists(path_))
            throw Failure(path_ + ": File not found");
        // A change cut short is finished or undone first, as any open does;
        // the pak stays locked for reading while it is checked.
        if (FileExists(JournalPath(path_)))
            c_.Open(path_);
        c_.Pak.HoldLock(path_, false);
        DiskFile f(path_, DiskFile::Mode::Read);
        // A pak that cannot be written is checked as its journal describes it.
        if (c_.Pak.IsOpen())
            f.ReadThrough(c_.Pak.ReadView());
        const int64_t size = f.Size();
        if (ReadLayout(f, size))
            CheckRecords(f, size);
        if (problems_ == 0) {
            c_.Out.Write(EscapeText(path_) + ": ok, " + N(int64_t(dir_.size())) +
                         (dir_.size() == 1 ? " entry\n" : " entries\n"));
            return kExitOk;
        }
        throw Failure(path_ + ": " + N(problems_) + (problems_ == 1 ? " problem" : " problems") + " found");
    }

private:
    void Problem(const std::string& what)
    {
        ++problems_;
        // Names and paths are printed as list prints names: one line each.
        c_.Out.Write(EscapeText(path_ + ": " + what) + "\n");
    }

    // Header and directory; false when the records cannot be read.
    bool ReadLayout(DiskFile& f, int64_t size)
    {
        const bool hasHeader = size >= int64_t(kHeaderSize);
        if (hasHeader) {
            uint8_t raw[kHeaderSize];
            f.ReadExactAt(0, raw, kHeaderSize);
            header_ = DecodeHeader(raw);
        }
        const std::vector<LayoutRule> findings = CheckLayout(hasHeader ? &header_ : nullptr, size);
        for (LayoutRule r : findings)
            Problem(LayoutText(r, size));
        if (!RecordsReadable(findings))
            return false;
        const size_t count = size_t(header_.DirLength) / kEntrySize;
        std::vector<uint8_t> bytes(count * kEntrySize);
        f.ReadExactAt(header_.DirOffset, bytes.data(), bytes.size());
        dir_ = DecodeDirectory(bytes);
        return true;
    }

    std::string LayoutText(LayoutRule r, int64_t size) const
    {
        const int64_t off = header_.DirOffset, len = header_.DirLength;
        switch (r) {
        case LayoutRule::ShortFile: return "header: the file has " + N(size) + " bytes, fewer than the 12 of a header";
        case LayoutRule::NotPack: return "header: the file does not begin with PACK";
        case LayoutRule::DirLengthOdd: return "directory: its length " + N(len) + " is not a multiple of 72";
        case LayoutRule::DirOffsetNegative:
        case LayoutRule::DirOffsetInHeader: return "directory: its offset " + N(off) + " lies in front of the data";
        case LayoutRule::DirPastEnd:
            return "directory: " + N(len) + " bytes at " + N(off) + " reach past the end of the file (" + N(size) +
                   " bytes)";
        default: return {};
        }
    }

    static std::string RecordText(LayoutRule r, const PakEntry& e, int64_t size)
    {
        const int64_t start = e.FilePos, len = StoredLength(e);
        switch (r) {
        case LayoutRule::NegativeField:
            return "negative position or length (FilePos " + N(e.FilePos) + ", FileLen " + N(e.FileLen) +
                   ", PackedLen " + N(e.PackedLen) + ")";
        case LayoutRule::LengthsDiffer:
            return "stored entry with PackedLen " + N(e.PackedLen) + " but FileLen " + N(e.FileLen);
        case LayoutRule::DataPastEnd:
            return "its data (" + N(len) + " bytes at " + N(start) + ") reach past the end of the file (" + N(size) +
                   " bytes)";
        case LayoutRule::DataOverHeader: return "its data at " + N(start) + " overlap the header";
        case LayoutRule::DataOverDirectory:
            return "its data (" + N(len) + " bytes at " + N(start) + ") overlap the directory";
        default: return {};
        }
    }

    // Packed streams are unpacked to nowhere; stored bytes are not read.
    class Discard : public EntrySink {
    public:
        void Write(const uint8_t*, size_t) override {}
        void CopyStored(const DiskFile&, int64_t, int64_t) override {}
    };

    void CheckRecords(DiskFile& f, int64_t size)
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(dir_.size());

        // The engine decides which names it would refuse to extract.
        CliServices quiet;
        PakArchive pak(quiet);
        bool engineOpen = false;
        try {
            engineOpen = pak.OpenPak(path_) == kResultOk;
        } catch (const PakError& e) {
            Problem(std::string("the engine refuses to open it: ") + e.what());
        }

        // Extracted paths of the names that can be extracted, to find a file
        // stored where another entry needs a folder.
        std::unordered_map<std::string, std::string_view> filePaths;
        if (engineOpen)
            for (const PakEntry& e : dir_)
                if (pak.ExtractTarget(EntryNameView(e)))
                    filePaths.emplace(ExtractedPath(EntryNameView(e)), EntryNameView(e));

        Discard discard;
        for (size_t i = 0; i < dir_.size(); ++i) {
            const PakEntry& e = dir_[i];
            std::string_view name = EntryNameView(e);
            const std::string who = name.empty() ? "record " + N(int64_t(i)) + " (empty name)" : "entry " + std::string(name);

            if (name.empty())
                Problem(who + ": the name is empty");
            else if (!seen.insert(name).second)
                Problem(who + ": the name is stored twice; only the first record can be reached by it");
            if (engineOpen && !name.empty() && !pak.ExtractTarget(name))
                Problem(who + ": the name leads outside the folder it would be extracted to");
            else if (engineOpen && !name.empty())
                CheckExtractedPath(who, name, filePaths);
            if (HasControlBytes(name))
                Problem(who + ": the name holds control bytes");

            for (LayoutRule r : CheckLayout(e, header_, size))
                Problem(who + ": " + RecordText(r, e, size));
            if (DataFault(e, size))
                continue;
            // Streamed, so a huge entry needs no more memory than a small one.
            try {
                StreamEntry(f, size, e, name, discard);
            } catch (const CorruptEntry& x) {
                Problem(who + ": corrupt packed stream: " + x.Why);
            }
        }
    }

    // Another name that extracts to the same file ("f" and "./f", "d//e" and
    // "d/e", "d\\e" and "d/e"): the later one would replace the earlier on
    // disk. Or a file stored at one of the folders on the way: the two cannot
    // both be extracted.
    void CheckExtractedPath(const std::string& who, std::string_view Name,
                            const std::unordered_map<std::string, std::string_view>& FilePaths)
    {
        const std::string Path = ExtractedPath(Name);
        auto first = FilePaths.find(Path);
        if (first != FilePaths.end() && first->second != Name) {
            Problem(who + ": it extracts to the same file as " + std::string(first->second));
            return;
        }
        for (size_t slash = Path.find('/'); slash != std::string::npos; slash = Path.find('/', slash + 1)) {
            auto file = FilePaths.find(Path.substr(0, slash));
            if (file != FilePaths.end()) {
                Problem(who + ": " + std::string(file->second) +
                        " is stored as a file, so the two cannot both be extracted");
                return;
            }
        }
    }

    Context& c_;
    std::string path_;
    PakHeader header_;
    std::vector<PakEntry> dir_;
    int problems_ = 0;
};

} // namespace

int CmdCheck(Context& C)
{
    return Checker(C, C.Args[0]).Run();
}

} // namespace varnexcli
