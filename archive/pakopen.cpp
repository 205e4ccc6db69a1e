// Opening, creating, saving and closing a pak.
#include "pakfiles.h"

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
        DiskFile file(Path, DiskFile::Mode::Read);
        const int64_t size = file.Size();
        if (size < static_cast<int64_t>(kHeaderSize))
            throw PakError(NotAPak(Path, "it is " + std::to_string(size) +
                                             " bytes long, shorter than the 12-byte header"));
        uint8_t raw[kHeaderSize];
        file.ReadExactAt(0, raw, kHeaderSize);
        PakHeader header = DecodeHeader(raw);
        const bool isPak = header.Ident == PakHeader{}.Ident;

        // The path goes in as an argument, so a "%" in it stays as it is.
        Log("Loaded %s with %d entrys", {Path, static_cast<int64_t>(header.DirLength / kEntrySize)});

        if (!isPak) {
            // Not a pak: nothing of it is kept, so nobody can write to it.
            file.Close();
            return kResultRefused;
        }

        const int64_t offset = header.DirOffset;
        const int64_t length = header.DirLength;
        if (length % static_cast<int64_t>(kEntrySize) != 0)
            throw PakError(NotAPak(Path, "its directory length " + std::to_string(length) +
                                             " is not a multiple of 72"));
        if (offset >= 0 && offset < static_cast<int64_t>(kHeaderSize))
            throw PakError(NotAPak(Path, "its directory offset " + std::to_string(offset) +
                                             " lies inside the 12-byte header"));
        if (offset < 0 || offset + length > size)
            throw PakError(NotAPak(Path, "its directory (offset " + std::to_string(offset) + ", " +
                                             std::to_string(length) + " bytes) lies outside the file of " +
                                             std::to_string(size) + " bytes"));

        // The range is within the file, so this block is bounded by its size.
        std::vector<uint8_t> block(static_cast<size_t>(length));
        file.ReadExactAt(offset, block.data(), block.size());
        file.Close();

        std::vector<PakEntry> dir(block.size() / kEntrySize);
        for (size_t i = 0; i < dir.size(); ++i)
            dir[i] = DecodeEntry(block.data() + i * kEntrySize);

        Header = header;
        PakDir = std::move(dir);
        RebuildNameIndex();
        open_ = true;
        return kResultOk;
    } catch (...) {
        ClosePak();
        throw;
    }
}

void PakArchive::CreatePak(const std::string& Path)
{
    Log("Creating %s", {Path});
    ClosePak();
    PakFileName = Path;

    DiskFile file(Path, DiskFile::Mode::Create);
    uint8_t raw[kHeaderSize];
    EncodeHeader(Header, raw);
    file.WriteAt(0, raw, kHeaderSize);
    file.Close();
    open_ = true;

    RebuildTree();
}

void PakArchive::SavePakDir()
{
    if (!open_)
        throw PakError("Cannot save the directory of " + PakFileName + ": no pak is open");
    Log("Saving pack to %s", {PakFileName});
    ReleasePendingPak();

    std::vector<uint8_t> block(PakDir.size() * kEntrySize);
    for (size_t i = 0; i < PakDir.size(); ++i)
        EncodeEntry(PakDir[i], block.data() + i * kEntrySize);
    uint8_t raw[kHeaderSize];
    EncodeHeader(Header, raw);

    DiskFile file(PakFileName, DiskFile::Mode::ReadWrite);
    file.WriteAt(0, raw, kHeaderSize);
    if (!block.empty())
        file.WriteAt(Header.DirOffset, block.data(), block.size());
    file.Close();

    RebuildTree();
}

void PakArchive::ClosePak()
{
    try {
        ReleasePendingPak();
    } catch (const PakError&) {
        // Closing writes nothing of ours; the pak is being let go anyway.
    }
    FreeDirTree(&DirTree);
    std::vector<PakEntry>().swap(PakDir);
    Header = PakHeader{};
    RebuildNameIndex();
    open_ = false;
}

} // namespace pakfiles
