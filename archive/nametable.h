// The archive's name index: name -> index of a record, in one block.
// Internal to the engine.
#pragma once

#include "fileio.h"
#include "pakfiles.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pakfiles::detail {

// An open-addressing table (linear probing) whose slots hold a record index
// and the hash of that record's name. The names are not copied: a lookup
// compares against the record's own bytes in the directory it is given, so
// a pak of a million entries costs one allocation here, not one per name,
// and dropping the table frees one block.
//
// The stored hash lets a probe skip most slots without touching a record,
// lets the table grow and close gaps without hashing a name again, and
// lets a slot be found by the name its record had when it was put in
// (EraseIndex), after the record has been given another name.
//
// The caller keeps the table in step with the directory: a record's name
// changes only with EraseIndex/Insert around it, and records that move or
// go away mean a Clear and a new fill.
class NameTable {
public:
    using Dir = std::span<const PakEntry>;
    static constexpr uint32_t kNone = UINT32_MAX;

    static uint32_t Hash(std::string_view Name) noexcept
    {
        // FNV-1a over the bytes, then mixed so the low bits (the slot) depend
        // on every byte: names of a folder differ mostly at their ends.
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : Name) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 32;
        return static_cast<uint32_t>(h);
    }

    size_t Size() const { return count_; }
    void Clear()
    {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
        mask_ = 0;
    }
    // Room for Count names without growing.
    void Reserve(size_t Count)
    {
        size_t want = 16;
        while (want * 3 / 4 < Count)
            want *= 2;
        if (want > slots_.size())
            Rehash(want);
    }

    // The index stored for Name, or kNone.
    uint32_t Find(std::string_view Name, Dir Records) const
    {
        if (count_ == 0)
            return kNone;
        const uint32_t h = Hash(Name);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.Index == kNone)
                return kNone;
            if (s.Hash == h && EntryNameView(Records[s.Index]) == Name)
                return s.Index;
        }
    }

    // Stores Index under the name Records[Index] has, unless the name is in
    // the table already: returns the index stored for the name and whether
    // it is Index.
    std::pair<uint32_t, bool> Insert(uint32_t Index, Dir Records)
    {
        if ((count_ + 1) * 4 > slots_.size() * 3)
            Rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const std::string_view name = EntryNameView(Records[Index]);
        const uint32_t h = Hash(name);
        size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.Index == kNone)
                break;
            if (s.Hash == h && EntryNameView(Records[s.Index]) == name)
                return {s.Index, false};
        }
        slots_[i] = {Index, h};
        ++count_;
        return {Index, true};
    }

    // Fills the empty table with every record of Records in order, so the
    // first record of a name wins, and calls Taken(i) for each record i
    // whose name an earlier record has. The hashes are worked out first,
    // in one pass over the records, so the slot of a record some way ahead
    // can be fetched from memory while this one goes in: in a big table
    // nearly every slot is a cache miss.
    template <class F>
    void Fill(Dir Records, F&& Taken)
    {
        Reserve(Records.size());
        std::vector<uint32_t> hashes(Records.size());
        for (size_t i = 0; i < Records.size(); ++i)
            hashes[i] = Hash(EntryNameView(Records[i]));
        constexpr size_t kAhead = 16;
        for (size_t r = 0; r < Records.size(); ++r) {
            if (r + kAhead < Records.size())
                __builtin_prefetch(&slots_[hashes[r + kAhead] & mask_]);
            const uint32_t h = hashes[r];
            const std::string_view name = EntryNameView(Records[r]);
            size_t i = h & mask_;
            bool taken = false;
            for (;; i = (i + 1) & mask_) {
                const Slot& s = slots_[i];
                if (s.Index == kNone)
                    break;
                if (s.Hash == h && EntryNameView(Records[s.Index]) == name) {
                    taken = true;
                    break;
                }
            }
            if (taken) {
                Taken(r);
                continue;
            }
            slots_[i] = {static_cast<uint32_t>(r), h};
            ++count_;
        }
    }

    // Lets the slot of the name Records[Index] has hold Index; the name must
    // be in the table.
    void Replace(uint32_t Index, Dir Records)
    {
        const std::string_view name = EntryNameView(Records[Index]);
        const uint32_t h = Hash(name);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.Index == kNone)
                return;
            if (s.Hash == h && EntryNameView(Records[s.Index]) == name) {
                s.Index = Index;
                return;
            }
        }
    }

    // Removes the slot that holds Index under Name, the name its record had
    // when it was stored (the record may since have another); true when
    // there was one.
    bool EraseIndex(std::string_view Name, uint32_t Index)
    {
        if (count_ == 0)
            return false;
        const uint32_t h = Hash(Name);
        size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.Index == kNone)
                return false;
            if (s.Index == Index && s.Hash == h)
                break;
        }
        // Close the gap: a later slot of the run moves back when the gap
        // lies between its home and where it stands, so every probe still
        // reaches its name before an empty slot.
        size_t gap = i;
        for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            const Slot& s = slots_[j];
            if (s.Index == kNone)
                break;
            const size_t home = s.Hash & mask_;
            if (((j - home) & mask_) >= ((j - gap) & mask_)) {
                slots_[gap] = s;
                gap = j;
            }
        }
        slots_[gap] = Slot{};
        --count_;
        return true;
    }

    size_t MemoryBytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t Index = kNone;
        uint32_t Hash = 0;
    };
    std::vector<Slot> slots_;
    size_t count_ = 0;
    size_t mask_ = 0;

    void Rehash(size_t Capacity)
    {
        std::vector<Slot> old;
        old.reserve(Capacity);
        AdviseLargeBlock(old.data(), Capacity * sizeof(Slot));
        old.resize(Capacity);
        old.swap(slots_);
        mask_ = Capacity - 1;
        for (const Slot& s : old) {
            if (s.Index == kNone)
                continue;
            size_t i = s.Hash & mask_;
            while (slots_[i].Index != kNone)
                i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
};

} // namespace pakfiles::detail
