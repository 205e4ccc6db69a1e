// Opening, creating, saving and closing a pak.
#include "paklayout.h"
#include "pakwrite.h"

#include <algorithm>
#include <vector>

namespace pakfiles {

namespace {

std::string NotAPak(const std::string& Path, const std::string& Why)
{
    return Path + " is not a valid pak: " + Why;
}

// Why opening refuses a pak of Size bytes with this header, and the
// layouts that were tried.
std::string RefusalText(LayoutRule Rule, const PakHeader& H, int64_t Size)
{
    const std::string size = std::to_string(Size);
    const std::vector<const RecordCodec*> tried = LayoutsOfIdent(H);
    const std::vector<const RecordCodec*> fit = LayoutsFor(H);
    const std::string layouts = " (layouts tried: " + LayoutTitles(fit.empty() ? tried : fit) + ")";
    switch (Rule) {
    case LayoutRule::ShortFile: return "it is " + size + " bytes long, shorter than the 12-byte header";
    case LayoutRule::DirLengthOdd:
        return "its directory length " + std::to_string(H.DirLength) + " is not a multiple of " + RecordSizes(tried) +
               layouts;
    case LayoutRule::DirOffsetInHeader:
        return "its directory offset " + std::to_string(H.DirOffset) + " lies inside the 12-byte header" + layouts;
    default:
        return "its directory (offset " + std::to_string(H.DirOffset) + ", " + std::to_string(H.DirLength) +
               " bytes) lies outside the file of " + size + " bytes" + layouts;
    }
}


} // namespace

PakEntry PakArchive::DecodeVisited(const uint8_t* Record)
{
    return visitCodec_->Decode(Record, &longNames_);
}

int PakArchive::OpenPak(const std::string& Path)
{
    return ReadPak(Path, nullptr);
}

int PakArchive::ReadPakDirectory(const std::string& Path, const DirectoryVisitor& Visit)
{
    return ReadPak(Path, &Visit);
}

int PakArchive::ReadPak(const std::string& Path, const DirectoryVisitor* Visit)
{
    if (!FileExists(Path)) {
        if (!Visit) {
            // The name no longer names an open pak, whatever was open before.
            pakFileName_ = Path;
            open_ = false;
        }
        return kResultMissing;
    }
    // A listing only reads: the open pak, if any, stays as it is. Opening
    // drops the old directory whatever happens from here on: a failure
    // leaves no pak open rather than a half-loaded one.
    if (!Visit) {
        pakFileName_ = Path;
        ClosePak();
        detail::RemoveStaleConvertFiles(Path);
    }
    try {
        PakLock own;
        RecoveryReport recovery;
        DiskFile file;
        OpenForReading(Path, file, own, recovery);
        file.ReadThrough(recovery.View);
        const int result = LoadDirectory(file, Path, true, Visit);
        if (!Visit && open_)
            view_ = recovery.View;
        return result;
    } catch (...) {
        if (!Visit)
            ClosePak();
        throw;
    }
}

void PakArchive::OpenForReading(const std::string& Path, DiskFile& File, PakLock& Own, RecoveryReport& Recovery)
{
    // A journal beside the pak means a change was cut short: finishing or
    // undoing it needs the pak to itself. A pak that cannot be written is
    // only read as the journal describes it, beside other readers.
    // A journal that recovery leaves alone needs no more than readers do:
    // judged once before the lock (a change under way may be writing it)
    // and once more under it.
    const bool journal = FileExists(JournalPath(Path));
    const bool writable = journal && CanWrite(Path);
    bool exclusive = writable && JournalLeftAlone(Path).empty();
    auto lock = [&](bool Exclusive) {
        if (in_->Lock.Held())
            in_->Lock.Acquire(Path, in_->Lock.Exclusive() || Exclusive);
        else
            Own.Acquire(Path, Exclusive);
    };
    lock(exclusive);
    if (writable && !exclusive && FileExists(JournalPath(Path)) && JournalLeftAlone(Path).empty())
        lock(true);
    if (journal) {
        Recovery = RecoverPak(Path);
        switch (Recovery.What) {
        case Recovery::None: break;
        case Recovery::RolledBack:
        case Recovery::Completed:
        case Recovery::Discarded:
        case Recovery::ReadOnly: services_.LogMessage(Recovery.Message); break;
        // Read as it stands, or as the journal describes it: reading goes
        // on, and the pak cannot be changed.
        case Recovery::Foreign:
        case Recovery::Stalled: services_.Notice(Recovery.Message); break;
        case Recovery::Damaged: services_.ErrorBox(Recovery.Message); break;
        }
    }
    File.Open(Path, DiskFile::Mode::Read);
}

int PakArchive::LoadDirectory(DiskFile& file, const std::string& Path, bool LogOpen, const DirectoryVisitor* Visit)
{
    const int64_t size = file.Size();
    PakHeader header;
    uint8_t raw[kHeaderSize] = {};
    if (size >= static_cast<int64_t>(kHeaderSize)) {
        file.ReadExactAt(0, raw, kHeaderSize);
        header = DecodeHeader(raw);
    }
    const std::vector<LayoutRule> findings =
        CheckLayout(size >= static_cast<int64_t>(kHeaderSize) ? &header : nullptr, size);
    if (!findings.empty() && findings.front() == LayoutRule::ShortFile)
        throw PakError(NotAPak(Path, RefusalText(LayoutRule::ShortFile, header, size)));

    const bool notPak = !findings.empty() && findings.front() == LayoutRule::NotPack;
    // The records' layout, from the bytes alone. Only a length that fits
    // more than one layout reads the records to decide, and only when the
    // directory lies inside the file.
    LayoutChoice choice;
    if (!notPak && findings.empty())
        choice = ChooseLayout(header, size, [&](int64_t At, uint8_t* Buf, size_t Len) { file.ReadExactAt(At, Buf, Len); });
    const RecordCodec& codec = choice.Codec ? *choice.Codec : CodecOf(PakFormat::Records72);

    // The path goes in as an argument, so a "%" in it stays as it is.
    if (LogOpen)
        Log("Loaded %s with %d entrys", {Path, static_cast<int64_t>(header.DirLength / codec.RecordSize)});

    if (notPak) {
        // Not a pak: nothing of it is kept, so nobody can write to it.
        file.Close();
        return kResultRefused;
    }
    const int64_t length = header.DirLength;
    if (!findings.empty())
        throw PakError(NotAPak(Path, RefusalText(findings.front(), header, size)));
    if (const std::string why = ChoiceText(Path, header, choice); !why.empty())
        services_.Caution(why);

    if (Visit) {
        // Handed on in blocks of whole records, so a listing of any size
        // needs little memory and keeps nothing.
        visitCodec_ = &codec;
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(length, int64_t(codec.RecordSize) * 1024)));
        for (int64_t done = 0; done < length;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(length - done, int64_t(buf.size())));
            file.ReadExactAt(header.DirOffset + done, buf.data(), n);
            (*Visit)(buf.data(), n / codec.RecordSize);
            done += int64_t(n);
        }
        file.Close();
        return kResultOk;
    }

    // The range is within the file, so the records are bounded by its size.
    // The bytes are read in blocks and decoded as they come: a directory
    // of millions of records is held once, not twice.
    std::vector<PakEntry> dir;
    dir.reserve(static_cast<size_t>(length) / codec.RecordSize);
    AdviseLargeBlock(dir.data(), dir.capacity() * sizeof(PakEntry));
    LongNames names;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(length, int64_t(kDirBlock))));
    uint64_t digest = DigestOf(raw, nullptr, 0);
    for (int64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - done, int64_t(buf.size())));
        file.ReadExactAt(header.DirOffset + done, buf.data(), n);
        digest = DigestMore(digest, buf.data(), n);
        for (size_t at = 0; at + codec.RecordSize <= n; at += codec.RecordSize)
            dir.push_back(codec.Decode(buf.data() + at, &names));
        done += int64_t(n);
    }
    const DiskStamp stamp = StampOf(file);
    // Through a read-only journal's view this is the digest of what is
    // shown, not of the file; such a pak is compared by its stamp alone.
    file.Close();

    TreeChanging();
    header_ = header;
    codec_ = &codec;
    longNames_ = std::move(names);
    pakDir_ = std::move(dir);
    RebuildNameIndex();
    stamp_ = stamp;
    digest_ = digest;
    open_ = true;
    return kResultOk;
}

void PakArchive::CreatePak(const std::string& Path, PakFormat Format)
{
    Log("Creating %s", {Path});
    ClosePak();
    pakFileName_ = Path;
    codec_ = &CodecOf(Format);
    header_.Ident = codec_->Ident;

    PakLock own;
    if (!in_->Lock.Held() && FileExists(Path))
        own.Acquire(Path, true);
    // A change of the file this one replaces that was cut short is put right
    // first, as opening does: its journal goes only once the file is whole
    // again, so that a kill before the new pak stands leaves the old one
    // whole. A journal of ours still there (damaged, or stalled by a full
    // disk) must not be applied to the new pak: it goes, or nothing is made.
    const std::string journal = JournalPath(Path);
    if (FileExists(journal)) {
        const RecoveryReport recovery = RecoverPak(Path);
        if (!recovery.Message.empty())
            services_.LogMessage(recovery.Message);
        RemoveOwnJournal(Path);
        if (FileExists(journal) && recovery.What != Recovery::Foreign)
            throw PakError("Cannot create " + Path + ": " + journal + " cannot be removed");
    }
    DiskFile file(Path, DiskFile::Mode::Create);
    uint8_t raw[kHeaderSize];
    EncodeHeader(header_, raw);
    file.WriteAt(0, raw, kHeaderSize);
    stamp_ = StampOf(file);
    digest_ = DigestOf(raw, nullptr, 0);
    file.Close();
    open_ = true;

    RebuildTree();
}

bool PakArchive::AdoptLayout(PakFormat Format)
{
    const RecordCodec& codec = CodecOf(Format);
    if (&codec == codec_)
        return true;
    if (!open_ || !pakDir_.empty() || header_.DirLength != 0 || in_->Batch || codec.Ident != header_.Ident)
        return false;
    codec_ = &codec;
    return true;
}

void PakArchive::SavePakDir()
{
    if (!open_)
        throw PakError("Cannot save the directory of " + pakFileName_ + ": no pak is open");
    Log("Saving pack to %s", {pakFileName_});
    if (batchLayout_) {
        // A batch that updated entries ends with its plan, which writes
        // this directory too.
        ReleasePendingPak();
        RebuildTree();
        return;
    }

    const std::vector<uint8_t> block = detail::EncodeDirectory(*this);
    uint8_t raw[kHeaderSize];
    EncodeHeader(header_, raw);

    DiskFile* file = &in_->PendingPak;
    DiskFile own;
    PakLock ownLock;
    std::unique_ptr<Journal> journal;
    if (!in_->Batch) {
        // Renames: the directory is written over itself, so its old bytes
        // and the header are kept for a rollback first.
        BeginChange(own, ownLock);
        file = &own;
    }
    try {
        if (!in_->Batch) {
            journal = Journal::Begin(own, uint32_t(codec_->RecordSize), {{0, kHeaderSize}, {header_.DirOffset, static_cast<int64_t>(block.size())}});
        }
        if (!block.empty())
            file->WriteAt(header_.DirOffset, block.data(), block.size());
        file->WriteAt(0, raw, kHeaderSize);
        (in_->Batch ? in_->Batch : journal)->Finish(*file);
        in_->Batch.reset();
        journal.reset();
        EndChange(*file);
        in_->BatchLock.Release();
    } catch (const std::exception& e) {
        journal.reset();
        FailChange(*file, e);
    }

    RebuildTree();
}

void PakArchive::ClosePak()
{
    // Additions that were never saved are undone: the pak goes back to its
    // last saved state.
    RollBackPendingBatch();
    refusal_ = ChangeRefusal::None;
    FreeDirTree(&dirTree_);
    std::vector<PakEntry>().swap(pakDir_);
    longNames_.Clear();
    header_ = PakHeader{};
    codec_ = &CodecOf(PakFormat::Records72);
    RebuildNameIndex();
    view_.reset();
    open_ = false;
}

} // namespace pakfiles
