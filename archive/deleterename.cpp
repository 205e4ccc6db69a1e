// Deleting entries (the pak file shrinks) and renaming entries and folders
// (the directory in memory only).
#include "pakarchive_p.h"
#include "pakwrite.h"

#include <algorithm>
#include <unordered_map>

namespace pakfiles {

int PakArchive::DeleteEntry(std::string_view Name)
{
    detail::RequireOpen(*this);
    ReleasePendingPak();
    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    const int64_t index = FindEntryIndex(Name);
    if (index < 0)
        return kResultMissing;
    const std::string name(Name);
    Log("Deleting %s from pack", {name});
    const PakEntry& entry = pakDir_[static_cast<size_t>(index)];
    const int64_t pos = entry.FilePos;
    const int64_t len = detail::OccupiedLength(entry);
    if (len != 0)
        detail::CheckDataRange(*this, name, pos, len, "delete");
    const int64_t size = pak.Size();
    RemoveDirEntry(name);
    ShiftEntryOffsets(pos + len, -len, nullptr);
    header_.DirOffset = static_cast<int32_t>(header_.DirOffset - len);
    try {
        WriteForward(pak, nullptr, {{pos + len, size - pos - len, -len}}, {}, size, {});
    } catch (const MoveFailure& e) {
        return FailMove(pak, e);
    } catch (const std::exception& e) {
        FailChange(pak, e);
    }
    return kResultOk;
}

void PakArchive::RemoveDirEntry(std::string_view Name)
{
    const int64_t index = FindEntryIndex(Name);
    if (index < 0)
        return;
    TreeChanging();
    pakDir_.erase(pakDir_.begin() + index);
    header_.DirLength -= static_cast<uint32_t>(codec_->RecordSize);
    RebuildNameIndex();
}

RenameResult PakArchive::RenameEntry(std::string_view OldName, std::string_view NewName)
{
    Log("Renaming %s to %s", {OldName, NewName});
    RenameResult result;
    const int64_t index = FindEntryIndex(OldName);
    std::optional<NameRefusal> refusal = RefuseName(NewName, codec_->MaxRenameLen(), index);
    if (!refusal && index < 0)
        refusal = NameRefusal{SkipReason::Missing, "no entry has that name"};
    if (refusal) {
        switch (refusal->Why) {
        case SkipReason::TooLong:
            Error("Filename to long. %s", {NewName});
            break;
        case SkipReason::Exists:
            Log("%s already exists", {NewName});
            break;
        case SkipReason::Missing:
            Log("Cannot rename %s: %s", {OldName, refusal->Text});
            break;
        default:
            Error("Cannot rename %s to %s: %s", {OldName, NewName, refusal->Text});
            break;
        }
        result.Why = refusal->Why;
        result.Reason = std::move(refusal->Text);
        return result;
    }
    const std::string oldName(OldName);
    TreeChanging();
    SetEntryName(pakDir_[static_cast<size_t>(index)], NewName, longNames_);
    IndexRecordRenamed(static_cast<size_t>(index), oldName);
    result.Done = true;
    return result;
}

OpResult PakArchive::RenameDirectory(std::string_view OldPrefix, std::string_view NewPrefix)
{
    OpResult result;
    Log("Renaming directory %s to %s", {OldPrefix, NewPrefix});
    // An empty new prefix moves the folder's contents to the top level.
    if (!NewPrefix.empty()) {
        if (const std::optional<NameRefusal> fault = NameFault(NewPrefix)) {
            Error("Cannot rename directory %s to %s: %s", {OldPrefix, NewPrefix, fault->Text});
            result.Skipped.push_back({std::string(OldPrefix), SkipReason::BadName});
            return result;
        }
    }
    for (size_t i = 0; i < pakDir_.size(); ++i) {
        // Only the names that match are copied: most records of a big pak
        // lie outside the folder.
        const std::string_view current = EntryNameView(pakDir_[i]);
        if (current.size() < OldPrefix.size() || current.substr(0, OldPrefix.size()) != OldPrefix)
            continue;
        const std::string oldName(current);
        std::string newName = std::string(NewPrefix) + oldName.substr(OldPrefix.size());
        if (newName.size() > codec_->MaxRenameLen()) {
            Error("Filename to long. %s", {newName});
            result.Skipped.push_back({oldName, SkipReason::TooLong});
            continue;
        }
        // The index already knows the names this pass has changed.
        if (EntryExists(newName)) {
            Log("%s already exists", {newName});
            result.Skipped.push_back({oldName, SkipReason::Exists});
            continue;
        }
        // The rest of the name behind the prefix is as the pak had it: only
        // a folder or a file in the way is looked for.
        if (const std::optional<NameRefusal> clash = FolderClash(newName, static_cast<int64_t>(i))) {
            Error("Cannot rename %s to %s: %s", {oldName, newName, clash->Text});
            result.Skipped.push_back({oldName, SkipReason::BadName});
            continue;
        }
        TreeChanging();
        SetEntryName(pakDir_[i], newName, longNames_);
        IndexRecordRenamed(i, oldName);
        ++result.Done;
    }
    return result;
}

namespace {

// The pak file as a row of pieces, each from the file as it was or from bytes
// in memory: what a row of changes makes of the file, worked out before a
// byte of it is written.
class Layout {
public:
    struct Piece {
        int64_t len, from;
        int block; // -1: the file as it was, at from
    };

    explicit Layout(int64_t Size) : size_(Size)
    {
        if (Size > 0)
            pieces_.push_back({Size, 0, -1});
    }
    const std::vector<Piece>& Pieces() const { return pieces_; }
    const std::vector<uint8_t>& Block(int B) const { return blocks_[static_cast<size_t>(B)]; }

    // [From, From + Count) is moved to From + Delta; the rest stays.
    void Move(int64_t From, int64_t Count, int64_t Delta)
    {
        if (Count <= 0 || Delta == 0)
            return;
        const int64_t to = From + Delta;
        std::vector<Piece> out = Slice(0, to);
        Append(out, Slice(From, From + Count));
        Append(out, Slice(to + Count, size_));
        pieces_ = std::move(out);
        size_ = std::max(size_, to + Count);
    }
    // Returns the block that holds Bytes.
    int Write(int64_t At, std::vector<uint8_t> Bytes)
    {
        const int64_t n = static_cast<int64_t>(Bytes.size());
        blocks_.push_back(std::move(Bytes));
        const int b = static_cast<int>(blocks_.size() - 1);
        if (n == 0)
            return b;
        std::vector<Piece> out = Slice(0, At);
        Append(out, {{n, 0, b}});
        Append(out, Slice(At + n, size_));
        pieces_ = std::move(out);
        size_ = std::max(size_, At + n);
        return b;
    }
    void Cut(int64_t Len)
    {
        if (Len > size_) {
            Write(size_, std::vector<uint8_t>(static_cast<size_t>(Len - size_), 0));
            return;
        }
        pieces_ = Slice(0, Len);
        size_ = Len;
    }

private:
    std::vector<Piece> Slice(int64_t A, int64_t B) const
    {
        std::vector<Piece> out;
        int64_t at = 0;
        for (const Piece& p : pieces_) {
            const int64_t a = std::max(A, at), e = std::min(B, at + p.len);
            if (a < e)
                out.push_back({e - a, p.from + (a - at), p.block});
            at += p.len;
        }
        return out;
    }
    static void Append(std::vector<Piece>& Out, const std::vector<Piece>& More)
    {
        for (const Piece& p : More) {
            if (!Out.empty() && Out.back().block == p.block && Out.back().from + Out.back().len == p.from)
                Out.back().len += p.len;
            else
                Out.push_back(p);
        }
    }

    int64_t size_;
    std::vector<Piece> pieces_;
    std::vector<std::vector<uint8_t>> blocks_;
};

// Progress of a delete's one pass follows the bytes it writes to the pak:
// the kept data as they move down, any bytes written from the journal, then
// the directory and the header.
void ReportPassProgress(PakServices& Services, DiskFile& Pak, const PakHeader& NewHeader,
                        const std::vector<MoveSegment>& Moves, const std::vector<ForwardPlan::Write>& Writes)
{
    int64_t total = static_cast<int64_t>(kHeaderSize) + NewHeader.DirLength;
    for (const MoveSegment& m : Moves)
        total += m.Count;
    for (const ForwardPlan::Write& w : Writes)
        total += static_cast<int64_t>(w.Bytes.size());
    Services.Progress(0, total);
    Pak.SetWriteObserver([&Services, total, written = int64_t(0)](size_t n) mutable {
        written = std::min(total, written + static_cast<int64_t>(n));
        Services.Progress(written, total);
    });
}

// The most bytes a delete keeps aside in its journal for data that the pak
// holds in more than one place (overlapping records from other tools).
constexpr int64_t kMaxKeptAside = 64 << 20;

} // namespace

// Deletes the names in their order exactly as DeleteEntry one by one would,
// byte for byte, but as one change under one journal: the file that the row
// of tail moves would leave is worked out first, then made in one pass. A
// name that DeleteEntry would refuse ends the row there: the deletes in
// front of it are made, then the refusal is thrown.
OpResult PakArchive::DeleteOneByOneInOneChange(const std::vector<std::string>& Names)
{
    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    const std::vector<PakEntry> dirBefore = pakDir_;
    const PakHeader headerBefore = header_;
    int64_t size = pak.Size(), sizeSeen = size;
    Layout layout(size);
    int lastDir = -1;
    OpResult result;
    std::string refused;
    for (const std::string& n : Names) {
        const int64_t index = FindEntryIndex(n);
        if (index < 0) {
            Log("%s is not in the pack, skipped", {n});
            result.Skipped.push_back({n, SkipReason::Missing});
            continue;
        }
        Log("Deleting %s from pack", {n});
        const PakEntry& entry = pakDir_[static_cast<size_t>(index)];
        const int64_t pos = entry.FilePos;
        const int64_t len = detail::OccupiedLength(entry);
        if (len != 0) {
            try {
                detail::CheckDataRange(*this, n, pos, len, "delete");
            } catch (const PakError& e) {
                refused = e.what();
                break;
            }
        }
        RemoveDirEntry(n);
        ShiftEntryOffsets(pos + len, -len, nullptr);
        header_.DirOffset = static_cast<int32_t>(header_.DirOffset - len);
        layout.Move(pos + len, size - pos - len, -len);
        lastDir = layout.Write(header_.DirOffset, detail::EncodeDirectory(*this));
        sizeSeen = size;
        size = detail::CutLength(*this, size);
        layout.Cut(size);
        ++result.Done;
    }
    if (result.Done == 0) {
        if (!refused.empty())
            throw PakError(refused);
        return result;
    }

    // Blocks of the old file that keep their order move down in one pass;
    // whatever else the file holds now (bytes found in two places, old
    // directories left behind the new one) is written from the journal. The
    // last directory and the header are the plan's own.
    std::vector<MoveSegment> moves;
    std::vector<ForwardPlan::Write> writes;
    int64_t at = 0, sourcesEnd = 0, aside = 0;
    try {
        for (const Layout::Piece& q : layout.Pieces()) {
            if (q.block == lastDir) {
            } else if (q.block < 0 && q.from >= sourcesEnd && q.from >= at) {
                if (q.from != at)
                    moves.push_back({q.from, q.len, at - q.from});
                sourcesEnd = q.from + q.len;
            } else {
                aside += q.len;
                if (aside > kMaxKeptAside)
                    throw PakError("Cannot delete these entries from " + pakFileName_ +
                                   " in one change: their stored data overlap so that more than " +
                                   std::to_string(kMaxKeptAside >> 20) + " MiB would have to be kept aside");
                std::vector<uint8_t> b(static_cast<size_t>(q.len));
                if (q.block < 0)
                    pak.ReadExactAt(q.from, b.data(), b.size());
                else
                    std::copy_n(layout.Block(q.block).begin() + q.from, q.len, b.begin());
                writes.push_back({at, std::move(b)});
            }
            at += q.len;
        }
    } catch (const PakError&) {
        TreeChanging();
        pakDir_ = dirBefore;
        header_ = headerBefore;
        RebuildNameIndex();
        throw;
    }
    ReportPassProgress(Services(), pak, header_, moves, writes);
    try {
        WriteForward(pak, nullptr, std::move(moves), {}, sizeSeen, std::move(writes));
    } catch (const std::exception& e) {
        FailChange(pak, e);
    }
    if (!refused.empty())
        throw PakError(refused);
    return result;
}

// One pass over the file for a whole batch. The result equals deleting the
// names one by one with DeleteEntry, byte for byte. Where the order of the
// deletions could change that result (stored ranges that overlap, a record
// starting inside a deleted entry's data, data behind the directory: paks
// from other tools), the file that deleting one by one leaves is worked out
// first and made in one change all the same.
// The log has the same "Deleting" lines in the same order, and a line for each
// name that is not stored, at its turn. The "moving" lines differ: one line
// per stretch of kept data that moves (the stretches between and behind the
// deleted entries, up to the directory), all after the "Deleting" lines,
// instead of one line per deleted entry that carries the whole tail.
OpResult PakArchive::DeleteEntries(const std::vector<std::string>& Names)
{
    detail::RequireOpen(*this);
    ReleasePendingPak();
    // Which record each name deletes: the first one of that name still in the
    // directory at its turn, as one by one would find it.
    // Only the given names are looked for, so a pak of a million records
    // costs one pass and no copy of its names.
    struct Stored {
        std::vector<size_t> records; // in directory order
        size_t taken = 0;
    };
    std::unordered_map<std::string_view, Stored> byName;
    for (const std::string& n : Names)
        if (n.size() <= codec_->NameSize)
            byName.try_emplace(n);
    for (size_t i = 0; i < pakDir_.size() && !byName.empty(); ++i)
        if (auto it = byName.find(EntryNameView(pakDir_[i])); it != byName.end())
            it->second.records.push_back(i);
    struct Victim {
        const std::string* name; // null for a name that is not stored
        size_t index;
    };
    std::vector<Victim> plan; // one per given name, in their order
    std::vector<bool> doomed(pakDir_.size(), false);
    for (const std::string& n : Names) {
        auto it = n.size() <= codec_->NameSize ? byName.find(n) : byName.end();
        if (it == byName.end() || it->second.taken == it->second.records.size()) {
            plan.push_back({nullptr, 0});
            continue;
        }
        const size_t index = it->second.records[it->second.taken++];
        plan.push_back({&n, index});
        doomed[index] = true;
    }

    // The ranges that go, in file order.
    struct Range {
        int64_t pos, len;
    };
    std::vector<Range> gone;
    bool onePass = true;
    for (size_t i = 0; i < pakDir_.size(); ++i) {
        const int64_t len = detail::OccupiedLength(pakDir_[i]);
        const int64_t pos = pakDir_[i].FilePos;
        // Data behind the directory (paks from other tools) would leave
        // different stale bytes behind; one by one handles them.
        if (len < 0 || pos + len > header_.DirOffset)
            onePass = false;
        if (!doomed[i] || len == 0)
            continue; // an empty entry moves nothing and shifts nothing
        if (pos < static_cast<int64_t>(kHeaderSize))
            onePass = false; // one by one refuses it at its turn
        gone.push_back({pos, len});
    }
    std::sort(gone.begin(), gone.end(), [](const Range& a, const Range& b) { return a.pos < b.pos; });
    // Ranges that overlap, or a kept record that starts inside a range that
    // goes, make the order of the deletions matter.
    for (size_t k = 0; onePass && k + 1 < gone.size(); ++k)
        if (gone[k + 1].pos < gone[k].pos + gone[k].len)
            onePass = false;
    for (size_t i = 0; onePass && i < pakDir_.size(); ++i) {
        if (doomed[i])
            continue;
        const int64_t q = pakDir_[i].FilePos;
        auto after = std::upper_bound(gone.begin(), gone.end(), q,
                                      [](int64_t v, const Range& r) { return v < r.pos; });
        if (after != gone.begin() && q > (after - 1)->pos && q < (after - 1)->pos + (after - 1)->len)
            onePass = false;
    }

    if (!onePass)
        return DeleteOneByOneInOneChange(Names);

    OpResult result;

    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    const int64_t size = pak.Size();
    for (size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].name) {
            Log("Deleting %s from pack", {*plan[k].name});
            ++result.Done;
        } else {
            Log("%s is not in the pack, skipped", {Names[k]});
            result.Skipped.push_back({Names[k], SkipReason::Missing});
        }
    }
    if (result.Done == 0)
        return result;
    const size_t deleted = static_cast<size_t>(result.Done);

    // New positions: every record moves down by the ranges that end at or in
    // front of its start.
    std::vector<int64_t> before(gone.size() + 1, 0); // bytes gone in front of range k
    for (size_t k = 0; k < gone.size(); ++k)
        before[k + 1] = before[k] + gone[k].len;
    auto shiftFor = [&](int64_t q) {
        auto end = std::upper_bound(gone.begin(), gone.end(), q,
                                    [](int64_t v, const Range& r) { return v < r.pos + r.len; });
        return before[static_cast<size_t>(end - gone.begin())];
    };

    std::vector<PakEntry> kept;
    kept.reserve(pakDir_.size() - deleted);
    for (size_t i = 0; i < pakDir_.size(); ++i)
        if (!doomed[i]) {
            PakEntry e = pakDir_[i];
            e.FilePos = static_cast<int32_t>(e.FilePos - shiftFor(e.FilePos));
            kept.push_back(e);
        }
    TreeChanging();
    pakDir_ = std::move(kept);
    header_.DirLength -= static_cast<uint32_t>(deleted * codec_->RecordSize);
    RebuildNameIndex();

    // Close the gaps: each stretch of kept data moves down once, by all the
    // bytes gone in front of it. The old directory is not carried along; it
    // is written anew from memory.
    const int64_t total = before.back();
    std::vector<MoveSegment> moves;
    for (size_t k = 0; k < gone.size(); ++k) {
        const int64_t from = gone[k].pos + gone[k].len;
        const int64_t to = k + 1 < gone.size() ? gone[k + 1].pos : static_cast<int64_t>(header_.DirOffset);
        moves.push_back({from, to - from, -before[k + 1]});
    }
    header_.DirOffset = static_cast<int32_t>(header_.DirOffset - total);
    // Progress follows the bytes the pass writes: the kept data as they move
    // down, then the directory and the header. Esc is not polled here: once
    // the journal holds the plan, the change can only be finished, and a stop
    // half-way would be completed by the recovery anyway.
    ReportPassProgress(services_, pak, header_, moves, {});
    try {
        WriteForward(pak, nullptr, std::move(moves), {}, size, {});
    } catch (const std::exception& e) {
        FailChange(pak, e);
    }
    return result;
}

} // namespace pakfiles
