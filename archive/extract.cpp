// Reading entries and writing them to disk.
#include "unpackstream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pakfiles {

namespace {

// Packed streams make at most 65 bytes from one input byte (a zero run).
constexpr int64_t kMaxExpansion = 65;

[[noreturn]] void ThrowCorrupt(std::string_view Name, const std::string& Why)
{
    throw PakError("Corrupt entry " + std::string(Name) + ": " + Why);
}

// Refuses a record whose data the pak file cannot hold, before any byte of
// it is read or any buffer sized from it.
void CheckEntryData(const PakEntry& E, std::string_view Name, int64_t PakSize)
{
    if (E.FilePos < 0 || E.FileLen < 0 || E.PackedLen < 0)
        ThrowCorrupt(Name, "negative position or length (offset " + std::to_string(E.FilePos) + ", length " +
                               std::to_string(E.FileLen) + ", packed length " + std::to_string(E.PackedLen) + ")");
    const int64_t stored = StoredLength(E);
    if (int64_t(E.FilePos) + stored > PakSize)
        ThrowCorrupt(Name, "its data (offset " + std::to_string(E.FilePos) + ", " + std::to_string(stored) +
                               " bytes) lie outside the pak file of " + std::to_string(PakSize) + " bytes");
    if (E.Compressed != 0 && int64_t(E.FileLen) > int64_t(E.PackedLen) * kMaxExpansion)
        ThrowCorrupt(Name, UnpackResultText(UnpackResult::EndedEarly));
}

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

bool IsSeparator(char C)
{
    return C == '/' || C == '\\';
}

enum class NameCheck { Safe, Outside, NoFile };

// An entry name must stay inside the folder it is extracted to (relative, no
// ".." level, no ":") and name a file (not empty, not ending in a separator
// or "."). "\" counts as a separator too, whatever the platform.
NameCheck CheckExtractName(std::string_view Name)
{
    if (Name.empty())
        return NameCheck::NoFile;
    if (IsSeparator(Name.front()) || Name.find(':') != std::string_view::npos)
        return NameCheck::Outside;
    NameCheck result = NameCheck::Safe;
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = start;
        while (end < Name.size() && !IsSeparator(Name[end]))
            ++end;
        std::string_view level = Name.substr(start, end - start);
        if (level == "..")
            return NameCheck::Outside;
        if (end == Name.size() && (level.empty() || level == "."))
            result = NameCheck::NoFile;
        start = end + 1;
    }
    return result;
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
    File.Open(PakFileName, DiskFile::Mode::Read);
    FilePos = e->FilePos;
    FileLen = e->FileLen;
    PackedLen = e->PackedLen;
    Compressed = e->Compressed;
    return false;
}

std::optional<std::vector<uint8_t>> PakArchive::ReadEntryData(std::string_view Name, int32_t& Size)
{
    DiskFile pak;
    PakEntry rec;
    if (OpenEntry(pak, Name, rec.FilePos, rec.FileLen, rec.PackedLen, rec.Compressed))
        return std::nullopt;
    CheckEntryData(rec, Name, pak.Size());
    Size = rec.FileLen;

    std::vector<uint8_t> out(static_cast<size_t>(rec.FileLen));
    if (rec.Compressed == 0) {
        pak.ReadExactAt(rec.FilePos, out.data(), out.size());
    } else {
        std::vector<uint8_t> in(static_cast<size_t>(rec.PackedLen));
        pak.ReadExactAt(rec.FilePos, in.data(), in.size());
        UnpackResult r = Unpack(in.data(), in.size(), out.data(), out.size());
        if (r != UnpackResult::Ok)
            ThrowCorrupt(Name, UnpackResultText(r));
    }
    pak.Close();
    return out;
}

int PakArchive::SaveEntryAs(std::string_view Name, const std::string& Destination)
{
    DiskFile pak;
    PakEntry rec;
    if (OpenEntry(pak, Name, rec.FilePos, rec.FileLen, rec.PackedLen, rec.Compressed))
        return kResultMissing;
    CheckEntryData(rec, Name, pak.Size());

    // A failure must leave no partial file and an existing destination as it
    // was. A new destination is written in place and removed on failure; an
    // existing one is replaced only once every byte is written to a file
    // beside it.
    DiskFile out;
    const bool fresh = out.TryCreateNew(Destination);
    const std::string temp = fresh ? Destination : Destination + ".vnxpart";
    if (!fresh)
        out.Open(temp, DiskFile::Mode::Create);
    try {
        if (rec.Compressed == 0) {
            CopyRange(pak, rec.FilePos, out, 0, rec.FileLen);
        } else {
            int64_t readPos = rec.FilePos;
            int64_t writePos = 0;
            UnpackResult r = UnpackStream(
                [&](uint8_t* Buf, size_t Count) {
                    pak.ReadExactAt(readPos, Buf, Count);
                    readPos += static_cast<int64_t>(Count);
                },
                rec.PackedLen, rec.FileLen,
                [&](const uint8_t* Data, size_t Count) {
                    out.WriteAt(writePos, Data, Count);
                    writePos += static_cast<int64_t>(Count);
                });
            if (r != UnpackResult::Ok)
                ThrowCorrupt(Name, UnpackResultText(r));
        }
        out.Close();
        if (!fresh)
            RenameFile(temp, Destination);
    } catch (...) {
        out = DiskFile();
        RemoveFile(temp);
        throw;
    }
    pak.Close();
    return kResultOk;
}

std::optional<std::string> PakArchive::ExtractTarget(std::string_view Name) const
{
    if (CheckExtractName(Name) != NameCheck::Safe)
        return std::nullopt;
    std::string rel(Name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string base = ExtractRoot.empty() ? FolderOf(PakFileName) : ExtractRoot;
    return JoinPath(base, rel);
}

void PakArchive::ExtractEntry(std::string_view Name)
{
    std::optional<std::string> target = ExtractTarget(Name);
    if (!target) {
        if (CheckExtractName(Name) == NameCheck::NoFile)
            Log("Refused to extract %s: the name names no file", {Name});
        else
            Log("Refused to extract %s: the name leads outside the folder of the pak", {Name});
        return;
    }
    if (FileExists(*target)) {
        // A stored file named like the pak itself would replace the archive
        // being read with one of its entries.
        if (SameFile(*target, PakFileName)) {
            Log("Refused to extract %s: it would overwrite the pak file itself", {Name});
            return;
        }
        if (services_.ConfirmOverwrite() && !services_.AskYesNo(*target + " already exists. Overwrite?"))
            return;
    }
    const std::string folder = FolderOf(*target);
    if (!DirectoryExists(folder)) {
        Log("Making directory %s", {folder});
        CreateDirectories(folder);
    }
    Log("Extracting file to %s", {*target});
    SaveEntryAs(Name, *target);
}

void PakArchive::ExtractAllEntries(bool& Cancelled)
{
    const size_t count = PakDir.size();
    for (size_t i = 0; i < count; ++i) {
        ExtractEntry(EntryName(PakDir[i]));
        services_.Progress(static_cast<int64_t>(i + 1), static_cast<int64_t>(count));
        Cancelled = services_.EscapePressed();
        if (Cancelled)
            break;
    }
}

} // namespace pakfiles
