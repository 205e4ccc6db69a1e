// Deleting entries (the pak file shrinks) and renaming entries and folders
// (the directory in memory only).
#include "pakfiles.h"
#include "pakwrite.h"

#include <algorithm>
#include <deque>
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
    const PakEntry& entry = PakDir[static_cast<size_t>(index)];
    const int64_t pos = entry.FilePos;
    const int64_t len = detail::OccupiedLength(entry);
    if (len != 0)
        detail::CheckDataRange(*this, name, pos, len, "delete");
    const int64_t size = pak.Size();
    RemoveDirEntry(name);
    ShiftEntryOffsets(pos + len, -len, nullptr);
    Header.DirOffset = static_cast<int32_t>(Header.DirOffset - len);
    try {
        WriteForward(pak, nullptr, {{pos + len, size - pos - len, -len}}, {}, size);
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
    PakDir.erase(PakDir.begin() + index);
    Header.DirLength -= static_cast<uint32_t>(kEntrySize);
    RebuildNameIndex();
}

int PakArchive::RenameEntry(std::string_view OldName, std::string_view NewName)
{
    Log("Renaming %s to %s", {OldName, NewName});
    const int64_t index = FindEntryIndex(OldName);
    if (NewName.size() > kMaxRenameLen)
        return kResultRefused;
    if (EntryExists(NewName)) {
        Log("%s already exists", {NewName});
        return kResultRefused;
    }
    if (index < 0)
        return kResultMissing;
    const std::string oldName(OldName);
    SetEntryName(PakDir[static_cast<size_t>(index)], NewName);
    IndexRecordRenamed(static_cast<size_t>(index), oldName);
    return kResultOk;
}

void PakArchive::RenameDirectory(std::string_view OldPrefix, std::string_view NewPrefix)
{
    Log("Renaming directory %s to %s", {OldPrefix, NewPrefix});
    for (size_t i = 0; i < PakDir.size(); ++i) {
        const std::string oldName = EntryName(PakDir[i]);
        if (oldName.size() < OldPrefix.size() || std::string_view(oldName).substr(0, OldPrefix.size()) != OldPrefix)
            continue;
        std::string newName = std::string(NewPrefix) + oldName.substr(OldPrefix.size());
        if (newName.size() > kMaxRenameLen) {
            Error("Filename to long. %s", {newName});
            continue;
        }
        // The index already knows the names this pass has changed.
        if (EntryExists(newName)) {
            Log("%s already exists", {newName});
            continue;
        }
        SetEntryName(PakDir[i], newName);
        IndexRecordRenamed(i, oldName);
    }
}

// One pass over the file for a whole batch. The result equals deleting the
// names one by one with DeleteEntry, byte for byte. Where the order of the
// deletions could change that result (stored ranges that overlap, a record
// starting inside a deleted entry's data, data behind the directory: paks
// from other tools), the batch deletes one by one instead.
// The log has the same "Deleting" lines in the same order, and a line for each
// name that is not stored, at its turn. The "moving" lines differ: one line
// per stretch of kept data that moves (the stretches between and behind the
// deleted entries, up to the directory), all after the "Deleting" lines,
// instead of one line per deleted entry that carries the whole tail.
size_t PakArchive::DeleteEntries(const std::vector<std::string>& Names)
{
    detail::RequireOpen(*this);
    ReleasePendingPak();
    // Which record each name deletes: the first one of that name still in the
    // directory at its turn, as one by one would find it.
    std::unordered_map<std::string, std::deque<size_t>> byName;
    for (size_t i = 0; i < PakDir.size(); ++i)
        byName[EntryName(PakDir[i])].push_back(i);
    struct Victim {
        const std::string* name; // null for a name that is not stored
        size_t index;
    };
    std::vector<Victim> plan; // one per given name, in their order
    std::vector<bool> doomed(PakDir.size(), false);
    for (const std::string& n : Names) {
        auto it = n.size() <= kNameSize ? byName.find(n) : byName.end();
        if (it == byName.end() || it->second.empty()) {
            plan.push_back({nullptr, 0});
            continue;
        }
        plan.push_back({&n, it->second.front()});
        doomed[it->second.front()] = true;
        it->second.pop_front();
    }

    // The ranges that go, in file order.
    struct Range {
        int64_t pos, len;
    };
    std::vector<Range> gone;
    bool onePass = true;
    for (size_t i = 0; i < PakDir.size(); ++i) {
        const int64_t len = detail::OccupiedLength(PakDir[i]);
        const int64_t pos = PakDir[i].FilePos;
        // Data behind the directory (paks from other tools) would leave
        // different stale bytes behind; one by one handles them.
        if (len < 0 || pos + len > Header.DirOffset)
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
    for (size_t i = 0; onePass && i < PakDir.size(); ++i) {
        if (doomed[i])
            continue;
        const int64_t q = PakDir[i].FilePos;
        auto after = std::upper_bound(gone.begin(), gone.end(), q,
                                      [](int64_t v, const Range& r) { return v < r.pos; });
        if (after != gone.begin() && q > (after - 1)->pos && q < (after - 1)->pos + (after - 1)->len)
            onePass = false;
    }

    size_t deleted = 0;
    if (!onePass) {
        for (const std::string& n : Names) {
            int r = DeleteEntry(n);
            if (r == kResultMissing)
                Log("%s is not in the pack, skipped", {n});
            else
                ++deleted;
        }
        return deleted;
    }

    DiskFile pak;
    PakLock lock;
    BeginChange(pak, lock);
    const int64_t size = pak.Size();
    for (size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].name) {
            Log("Deleting %s from pack", {*plan[k].name});
            ++deleted;
        } else {
            Log("%s is not in the pack, skipped", {Names[k]});
        }
    }
    if (deleted == 0)
        return 0;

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
    kept.reserve(PakDir.size() - deleted);
    for (size_t i = 0; i < PakDir.size(); ++i)
        if (!doomed[i]) {
            PakEntry e = PakDir[i];
            e.FilePos = static_cast<int32_t>(e.FilePos - shiftFor(e.FilePos));
            kept.push_back(e);
        }
    PakDir = std::move(kept);
    Header.DirLength -= static_cast<uint32_t>(deleted * kEntrySize);
    RebuildNameIndex();

    // Close the gaps: each stretch of kept data moves down once, by all the
    // bytes gone in front of it. The old directory is not carried along; it
    // is written anew from memory.
    const int64_t total = before.back();
    std::vector<MoveSegment> moves;
    for (size_t k = 0; k < gone.size(); ++k) {
        const int64_t from = gone[k].pos + gone[k].len;
        const int64_t to = k + 1 < gone.size() ? gone[k + 1].pos : static_cast<int64_t>(Header.DirOffset);
        moves.push_back({from, to - from, -before[k + 1]});
    }
    Header.DirOffset = static_cast<int32_t>(Header.DirOffset - total);
    try {
        WriteForward(pak, nullptr, std::move(moves), {}, size);
    } catch (const std::exception& e) {
        FailChange(pak, e);
    }
    return deleted;
}

} // namespace pakfiles
