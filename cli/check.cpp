// varnex-cli check: reads the pak's bytes itself, so that a pak the engine
// refuses to open still gets a list of what is wrong with it.
#include "cli.h"
#include "paklayout.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <unordered_map>
#include <unordered_set>

using namespace pakfiles;

namespace varnexcli {

namespace {

std::string N(int64_t v)
{
    return std::to_string(v);
}

// What a problem line is about. Lines of one cause are alike but for the
// entry they name: past kProblemLinesShown of a cause the rest are only
// counted, so a pak of millions of bad records gives a readable report.
enum Cause : size_t {
    kHeader,
    kEngine,
    kEmptyName,
    kStoredTwice,
    kOutside,
    kSameFile,
    kFileOnFolder,
    kControlBytes,
    kCorrupt,
    kRecordRule,  // + the record's LayoutRule
    kCauses = kRecordRule + size_t(LayoutRule::DataOverDirectory) + 1,
};

// The records are read in blocks of this many, so a check needs no more
// memory for a directory of millions than for one of a thousand; only the
// names are kept.
constexpr size_t kRecordsPerBlock = 1024;

// Calls Visit(Index, Record) for every record of the directory, in order,
// read in the layout Codec.
template <class F>
void ForEachRecord(const PakFileReader& File, const PakHeader& Header, const RecordCodec& Codec, size_t Count,
                   F&& Visit)
{
    const size_t size = Codec.RecordSize;
    std::vector<uint8_t> block(std::min(Count, kRecordsPerBlock) * size);
    LongNames names;
    for (size_t done = 0; done < Count;) {
        const size_t n = std::min(Count - done, kRecordsPerBlock);
        File.ReadExactAt(int64_t(Header.DirOffset) + int64_t(done * size), block.data(), n * size);
        names.Clear();
        for (size_t i = 0; i < n; ++i)
            Visit(done + i, Codec.Decode(block.data() + i * size, &names));
        done += n;
    }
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
        PakFileReader f(path_);
        // A pak that cannot be written is checked as its journal describes it.
        if (c_.Pak.IsOpen())
            f.ReadThrough(c_.Pak);
        const int64_t size = f.Size();
        if (ReadLayout(f, size))
            CheckRecords(f, size);
        for (size_t cause = 0; cause < kCauses; ++cause)
            if (counts_[cause] > kProblemLinesShown)
                Line(MoreProblemsText(counts_[cause] - kProblemLinesShown));
        if (problems_ == 0) {
            c_.Out.Write(EscapeText(path_) + ": ok, " + N(int64_t(records_)) +
                         (records_ == 1 ? " entry" : " entries") + LayoutNote() + "\n");
            return kExitOk;
        }
        throw Failure(path_ + ": " + N(problems_) + (problems_ == 1 ? " problem" : " problems") + " found" +
                      LayoutNote());
    }

private:
    // Text gives the line; it is made only for a line that is printed, so
    // a run of millions of one problem costs no text each.
    template <std::invocable F> void Problem(Cause Why, F&& Text)
    {
        ++problems_;
        if (counts_[Why]++ < kProblemLinesShown)
            Line(Text());
    }
    void Problem(Cause Why, const std::string& What)
    {
        Problem(Why, [&] { return What; });
    }

    // The layout the records were read in, where it is not the game's own
    // (whose reports stay as they always were).
    std::string LayoutNote() const
    {
        return codec_ && codec_->Format != PakFormat::Records72 ? std::string(" (") + codec_->Title + ")" : "";
    }

    // Names and paths are printed as list prints names: one line each.
    void Line(const std::string& what) { c_.Out.Write(EscapeText(path_ + ": " + what) + "\n"); }

    // The header and where the directory lies; false when the records
    // cannot be read.
    bool ReadLayout(PakFileReader& f, int64_t size)
    {
        const bool hasHeader = size >= int64_t(kHeaderSize);
        if (hasHeader) {
            uint8_t raw[kHeaderSize];
            f.ReadExactAt(0, raw, kHeaderSize);
            header_ = DecodeHeader(raw);
        }
        const std::vector<LayoutRule> findings = CheckLayout(hasHeader ? &header_ : nullptr, size);
        for (LayoutRule r : findings)
            Problem(kHeader, LayoutText(r, size));
        if (!RecordsReadable(findings))
            return false;
        const LayoutChoice choice = ChooseLayout(header_, size, [&](int64_t At, uint8_t* Buf, size_t Len) {
            f.ReadExactAt(At, Buf, Len);
        });
        codec_ = choice.Codec;
        if (const std::string why = ChoiceText(path_, header_, choice); !why.empty())
            c_.Out.Write(EscapeText(why) + "\n");
        records_ = size_t(header_.DirLength) / codec_->RecordSize;
        return true;
    }

    std::string LayoutText(LayoutRule r, int64_t size) const
    {
        const int64_t off = header_.DirOffset, len = header_.DirLength;
        switch (r) {
        case LayoutRule::ShortFile: return "header: the file has " + N(size) + " bytes, fewer than the 12 of a header";
        case LayoutRule::NotPack: return "header: the file does not begin with PACK or SPAK";
        case LayoutRule::DirLengthOdd: {
            const std::vector<const RecordCodec*> tried = LayoutsOfIdent(header_);
            return "directory: its length " + N(len) + " is not a multiple of " + RecordSizes(tried) +
                   " (layouts tried: " + LayoutTitles(tried) + ")";
        }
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

    // The first name stored for each extracted path, to find a file stored
    // where another entry needs a folder. The name is kept only where it
    // differs from the path.
    using PathIndex = std::unordered_map<std::string, std::string>;

    void CheckRecords(PakFileReader& f, int64_t size)
    {
        // The engine decides whether it opens the pak and which names it
        // would refuse to extract. It reads the records as opening does,
        // keeping none of them; its pass gives the extracted paths.
        CliServices quiet;
        quiet.ReportsCautions = true;  // the layout line of the report says it
        PakArchive pak(quiet);
        bool engineOpen = false;
        PathIndex filePaths;
        try {
            engineOpen = pak.ReadPakDirectory(path_, [&](const uint8_t* Records, size_t Count) {
                const RecordCodec& codec = pak.VisitedCodec();
                for (size_t i = 0; i < Count; ++i) {
                    const std::string_view name = codec.NameIn(Records + i * codec.RecordSize);
                    if (!pak.ExtractTarget(name))
                        continue;
                    std::string path = ExtractedPath(name);
                    if (!filePaths.contains(path)) {
                        std::string first = path == name ? std::string() : std::string(name);
                        filePaths.emplace(std::move(path), std::move(first));
                    }
                }
            }) == kResultOk;
        } catch (const PakError& e) {
            Problem(kEngine, std::string("the engine refuses to open it: ") + e.what());
        }
        if (!engineOpen)
            PathIndex().swap(filePaths);

        std::unordered_set<std::string> seen;
        Discard discard;
        ForEachRecord(f, header_, *codec_, records_, [&](size_t i, const PakEntry& e) {
            std::string_view name = EntryNameView(e);
            auto who = [&] {
                return name.empty() ? "record " + N(int64_t(i)) + " (empty name)" : "entry " + std::string(name);
            };

            if (name.empty())
                Problem(kEmptyName, [&] { return who() + ": the name is empty"; });
            else if (!seen.emplace(name).second)
                Problem(kStoredTwice,
                        [&] { return who() + ": the name is stored twice; only the first record can be reached by it"; });
            if (engineOpen && !name.empty() && !pak.ExtractTarget(name))
                Problem(kOutside, [&] { return who() + ": the name leads outside the folder it would be extracted to"; });
            else if (engineOpen && !name.empty())
                CheckExtractedPath(who(), name, filePaths);
            if (HasControlBytes(name))
                Problem(kControlBytes, [&] { return who() + ": the name holds control bytes"; });

            for (LayoutRule r : CheckLayout(e, header_, size, *codec_))
                Problem(Cause(kRecordRule + size_t(r)), [&] { return who() + ": " + RecordText(r, e, size); });
            if (DataFault(e, size))
                return;
            // Streamed, so a huge entry needs no more memory than a small one.
            try {
                f.StreamEntry(e, name, discard);
            } catch (const CorruptEntry& x) {
                Problem(kCorrupt, [&] { return who() + ": corrupt packed stream: " + x.Why; });
            }
        });
    }

    // Another name that extracts to the same file ("f" and "./f", "d//e" and
    // "d/e", "d\\e" and "d/e"): the later one would replace the earlier on
    // disk. Or a file stored at one of the folders on the way: the two cannot
    // both be extracted.
    void CheckExtractedPath(const std::string& who, std::string_view Name, const PathIndex& FilePaths)
    {
        auto firstName = [](const PathIndex::value_type& p) -> std::string_view {
            return p.second.empty() ? std::string_view(p.first) : std::string_view(p.second);
        };
        const std::string Path = ExtractedPath(Name);
        auto first = FilePaths.find(Path);
        if (first != FilePaths.end() && firstName(*first) != Name) {
            Problem(kSameFile, who + ": it extracts to the same file as " + std::string(firstName(*first)));
            return;
        }
        for (size_t slash = Path.find('/'); slash != std::string::npos; slash = Path.find('/', slash + 1)) {
            auto file = FilePaths.find(Path.substr(0, slash));
            if (file != FilePaths.end()) {
                Problem(kFileOnFolder, who + ": " + std::string(firstName(*file)) +
                                           " is stored as a file, so the two cannot both be extracted");
                return;
            }
        }
    }

    Context& c_;
    std::string path_;
    PakHeader header_;
    const RecordCodec* codec_ = nullptr;
    size_t records_ = 0;
    int64_t problems_ = 0;
    std::array<int64_t, kCauses> counts_{};
};

} // namespace

int CmdCheck(Context& C)
{
    return Checker(C, C.Args[0]).Run();
}

} // namespace varnexcli
