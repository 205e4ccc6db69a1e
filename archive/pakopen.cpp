// Opening, creating, saving and closing a pak.
#include "pakfiles.h"

#include <algorithm>
#include <vector>

namespace pakfiles {

namespace {

std::string NotAPak(const std::string& Path, const std::string& Why)
{
    return Path + " is not a valid pak: " + Why;
}

} // namespace

int PakArchive::OpenPak(const std::string& Path)
{
    PakFileName = Path;
    if (!FileExists(Path)) {
        // The name no longer names an open pak, whatever was open before.
        open_ = false;
        return kResultMissing;
    }

    // From here on the old directory is gone whatever happens: a failure
    // leaves no pak open rather than a half-loaded one.
    ClosePak();

    try {
        // A journal beside the pak means a change was cut short: finishing or
        // undoing it needs the pak to itself.
        const bool journal = FileExists(JournalPath(Path));
        PakLock own;
        if (lock_.Held())
            lock_.Acquire(Path, lock_.Exclusive() || journal);
        else
            own.Acquire(Path, journal);
        RecoveryReport recovery;
        if (journal) {
            recovery = RecoverPak(Path);
            switch (recovery.What) {
            case Recovery::None: break;
            case Recovery::RolledBack:
            case Recovery::Completed:
            case Recovery::ReadOnly: services_.LogMessage(recovery.Message); break;
            case Recovery::Foreign:
            case Recovery::Damaged: services_.ErrorBox(recovery.Message); break;
            case Recovery::NeedsWrite: throw PakError(recovery.Message);
            }
        }
        DiskFile file(Path, DiskFile::Mode::Read);
        return LoadDirectory(file, Path, true, recovery.What == Recovery::ReadOnly ? &recovery : nullptr);
    } catch (...) {
        ClosePak();
        throw;
    }
}

int PakArchive::LoadDirectory(DiskFile& file, const std::string& Path, bool LogOpen, const RecoveryReport* View)
{
    const int64_t size = file.Size();
    if (size < static_cast<int64_t>(kHeaderSize))
        throw PakError(NotAPak(Path, "it is " + std::to_string(size) + " bytes long, shorter than the 12-byte header"));
    uint8_t raw[kHeaderSize];
    if (View)
        std::copy(View->Header.begin(), View->Header.end(), raw);
    else
        file.ReadExactAt(0, raw, kHeaderSize);
    PakHeader header = DecodeHeader(raw);
    const bool isPak = header.Ident == PakHeader{}.Ident;

    // The path goes in as an argument, so a "%" in it stays as it is.
    if (LogOpen)
        Log("Loaded %s with %d entrys", {Path, static_cast<int64_t>(header.DirLength / kEntrySize)});

    if (!isPak) {
        // Not a pak: nothing of it is kept, so nobody can write to it.
        file.Close();
        return kResultRefused;
    }

    const int64_t offset = header.DirOffset;
    const int64_t length = header.DirLength;
    if (length % static_cast<int64_t>(kEntrySize) != 0)
        throw PakError(NotAPak(Path, "its directory length " + std::to_string(length) + " is not a multiple of 72"));
    if (offset >= 0 && offset < static_cast<int64_t>(kHeaderSize))
        throw PakError(NotAPak(Path, "its directory offset " + std::to_string(offset) +
                                         " lies inside the 12-byte header"));
    if (offset < 0 || offset + length > size || (View && static_cast<int64_t>(View->Dir.size()) != length))
        throw PakError(NotAPak(Path, "its directory (offset " + std::to_string(offset) + ", " +
                                         std::to_string(length) + " bytes) lies outside the file of " +
                                         std::to_string(size) + " bytes"));

    // The range is within the file, so this block is bounded by its size.
    std::vector<uint8_t> block(static_cast<size_t>(length));
    if (View)
        block = View->Dir;
    else
        file.ReadExactAt(offset, block.data(), block.size());
    const DiskStamp stamp = StampOf(file);
    // A read-only journal's view is not what the file holds.
    const uint64_t digest = View ? DigestOf(file) : DigestOf(raw, block.data(), block.size());
    file.Close();

    std::vector<PakEntry> dir(block.size() / kEntrySize);
    for (size_t i = 0; i < dir.size(); ++i)
        dir[i] = DecodeEntry(block.data() + i * kEntrySize);

    Header = header;
    PakDir = std::move(dir);
    RebuildNameIndex();
    stamp_ = stamp;
    digest_ = digest;
    open_ = true;
    return kResultOk;
}

void PakArchive::CreatePak(const std::string& Path)
{
    Log("Creating %s", {Path});
    ClosePak();
    PakFileName = Path;

    PakLock own;
    if (!lock_.Held() && FileExists(Path))
        own.Acquire(Path, true);
    // A journal left from the file this one replaces must not be applied to it.
    RemoveOwnJournal(Path);
    DiskFile file(Path, DiskFile::Mode::Create);
    uint8_t raw[kHeaderSize];
    EncodeHeader(Header, raw);
    file.WriteAt(0, raw, kHeaderSize);
    stamp_ = StampOf(file);
    digest_ = DigestOf(raw, nullptr, 0);
    file.Close();
    open_ = true;

    RebuildTree();
}

void PakArchive::SavePakDir()
{
    if (!open_)
        throw PakError("Cannot save the directory of " + PakFileName + ": no pak is open");
    Log("Saving pack to %s", {PakFileName});

    std::vector<uint8_t> block(PakDir.size() * kEntrySize);
    for (size_t i = 0; i < PakDir.size(); ++i)
        EncodeEntry(PakDir[i], block.data() + i * kEntrySize);
    uint8_t raw[kHeaderSize];
    EncodeHeader(Header, raw);

    DiskFile* file = &pendingPak_;
    DiskFile own;
    PakLock ownLock;
    std::unique_ptr<Journal> journal;
    if (!batch_) {
        // Renames: the directory is written over itself, so its old bytes
        // and the header are kept for a rollback first.
        BeginChange(own, ownLock);
        file = &own;
    }
    try {
        if (!batch_) {
            journal = Journal::Begin(own, {{0, kHeaderSize}, {Header.DirOffset, static_cast<int64_t>(block.size())}});
        }
        if (!block.empty())
            file->WriteAt(Header.DirOffset, block.data(), block.size());
        file->WriteAt(0, raw, kHeaderSize);
        (batch_ ? batch_ : journal)->Finish(*file);
        batch_.reset();
        journal.reset();
        EndChange(*file);
        batchLock_.Release();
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
    FreeDirTree(&DirTree);
    std::vector<PakEntry>().swap(PakDir);
    Header = PakHeader{};
    RebuildNameIndex();
    open_ = false;
}

} // namespace pakfiles
