// Converting a pak to another record layout: a new file written beside the
// target and renamed over it once whole and flushed, so the target is either
// what it was or the whole new pak, and the source is only read.
#include "paklayout.h"
#include "pakwrite.h"
#include "unpackstream.h"

#include <random>

namespace pakfiles {

namespace {

// Appends whatever it is given to the new pak at its end.
class AppendSink : public EntrySink {
public:
    AppendSink(DiskFile& To, int64_t& At) : to_(To), at_(At) {}
    void Write(const uint8_t* Data, size_t Count) override
    {
        to_.WriteAt(at_, Data, Count);
        at_ += static_cast<int64_t>(Count);
    }
    void CopyStored(const DiskFile& Pak, int64_t Pos, int64_t Count) override
    {
        CopyRange(Pak, Pos, to_, at_, Count);
        at_ += Count;
    }

private:
    DiskFile& to_;
    int64_t& at_;
};

// A new file beside Path that no one else has: Path + ".convert-" + six
// letters.
DiskFile CreateBeside(const std::string& Path, std::string& Made)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::mt19937 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        Made = Path + ".convert-";
        for (int i = 0; i < 6; ++i)
            Made.push_back(kChars[gen() % (sizeof kChars - 1)]);
        DiskFile f;
        if (f.TryCreateNew(Made))
            return f;
    }
    throw PakError("Cannot create a file beside " + Path);
}

} // namespace

ConvertResult ConvertPak(PakArchive& Source, const std::string& Out, PakFormat Format, const ConvertOptions& Options)
{
    detail::RequireOpen(Source);
    const RecordCodec& to = CodecOf(Format);
    const std::string& in = Source.PakFileName();
    if (SameFile(in, Out))
        throw PakError("Cannot convert " + in + " to " + Out + ": it is the same file");
    if (!Options.Force && FileExists(Out))
        throw PakError("Cannot convert " + in + " to " + Out + ": " + Out + " exists");
    if (!Options.Force && DirectoryExists(Out))
        throw PakError("Cannot convert " + in + " to " + Out + ": " + Out + " is a folder");

    ConvertResult result;
    // Every name the new layout cannot hold is named before anything is
    // written: without SkipLong nothing is.
    for (const PakEntry& e : Source.PakDir())
        if (EntryNameView(e).size() > to.NameSize)
            result.TooLong.emplace_back(EntryNameView(e));
    if (!result.TooLong.empty() && !Options.SkipLong)
        return result;

    PakServices& services = Source.Services();
    services.LogMessage(FormatMessage("Converting %s to %s as %s",
                                      {in, Out, std::string_view(to.Title)}));
    DiskFile src(in, DiskFile::Mode::Read);
    src.ReadThrough(Source.ReadView());
    const int64_t srcSize = src.Size();

    std::string temp;
    DiskFile file = CreateBeside(Out, temp);
    try {
        std::vector<PakEntry> records;
        records.reserve(Source.PakDir().size());
        int64_t at = static_cast<int64_t>(kHeaderSize);
        AppendSink sink(file, at);
        const int64_t total = static_cast<int64_t>(Source.PakDir().size());
        int64_t done = 0;
        for (const PakEntry& e : Source.PakDir()) {
            services.Progress(done++, total);
            if (services.EscapePressed()) {
                result.Cancelled = true;
                break;
            }
            const std::string_view name = EntryNameView(e);
            if (name.size() > to.NameSize)
                continue;
            PakEntry rec = e;
            rec.FilePos = static_cast<int32_t>(at);
            if (e.Compressed != 0 && to.HoldsPacked) {
                // Kept packed: the stream goes over as it is.
                if (DataFault(e, srcSize))
                    StreamEntry(src, srcSize, e, name, sink);  // throws with the entry's fault
                sink.CopyStored(src, e.FilePos, e.PackedLen);
            } else {
                StreamEntry(src, srcSize, e, name, sink);
                if (e.Compressed != 0)
                    ++result.Unpacked;
                rec.Compressed = 0;
                rec.PackedLen = e.FileLen;
            }
            if (!detail::FitsPak(at))
                throw PakError(detail::TooBigText(in));
            records.push_back(rec);
        }
        if (result.Cancelled) {
            file.Close();
            RemoveFile(temp);
            services.LogMessage("Conversion cancelled; nothing written");
            return result;
        }
        services.Progress(total, total);
        const std::vector<uint8_t> dir = to.EncodeDirectory(records);
        if (!detail::FitsPak(at + static_cast<int64_t>(dir.size())))
            throw PakError(detail::TooBigText(in));
        PakHeader header;
        header.Ident = to.Ident;
        header.DirOffset = static_cast<int32_t>(at);
        header.DirLength = static_cast<uint32_t>(dir.size());
        file.WriteAt(at, dir.data(), dir.size());
        uint8_t raw[kHeaderSize];
        EncodeHeader(header, raw);
        file.WriteAt(0, raw, kHeaderSize);
        file.Sync();
        file.Close();
        // No other program may be changing the pak this replaces, and a
        // journal of its changes must not be applied to the new one.
        PakLock lock;
        if (FileExists(Out)) {
            lock.Acquire(Out, true);
            RemoveOwnJournal(Out);
        }
        RenameFile(temp, Out);
        SyncFolderOf(Out);
        result.Written = static_cast<int64_t>(records.size());
    } catch (...) {
        if (file.IsOpen()) {
            try {
                file.Close();
            } catch (...) {
            }
        }
        RemoveFile(temp);
        throw;
    }
    services.LogMessage(FormatMessage("Wrote %s with %d entrys", {Out, result.Written}));
    return result;
}

} // namespace pakfiles
