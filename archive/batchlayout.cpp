/*
 * Keeps the batch's final layout as pieces that carry only a length and a source, so a byte's
 * position is the sum of the lengths in front of it, and inserting or erasing a piece shifts
 * everything behind it. Write, Replace and Cut edit that list through SplitAt, and Fill gives
 * bytes to stretches that were unknown. Plan turns the list into moves from the pak and writes
 * from Blocks, and OrderMoves sequences the moves so that no source is overwritten before it is
 * read.
 */
#include "batchlayout.h"
#include "pakarchive_p.h"

#include <algorithm>
#include <queue>

namespace pakfiles::detail {

BatchLayout::BatchLayout(int64_t Size) : size_(std::max<int64_t>(Size, 0))
{
    if (size_ > 0)
        Pieces.push_back({size_, 0, kInPak});
}

size_t BatchLayout::SplitAt(int64_t At)
{
    if (At >= size_)
        return Pieces.size();
    // From the end: additions, the most frequent, land there.
    int64_t end = size_;
    // No piece stores its start, so each start is found by subtracting lengths from size_, going
    // backwards.
    for (size_t i = Pieces.size(); i-- > 0;) {
        Piece& p = Pieces[i];
        const int64_t start = end - p.Len;
        if (At == start)
            return i;
        if (At > start) {
            const int64_t head = At - start;
            // An unknown piece has no source, so its tail keeps From 0. E.g. a piece of 10 bytes
            // at start 20 from 100, split at 24, leaves 4 bytes from 100 and 6 from 104.
            Piece tail{p.Len - head, p.Block == kUnknown ? 0 : p.From + head, p.Block};
            p.Len = head;
            Pieces.insert(Pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        end = start;
    }
    return 0;
}

void BatchLayout::Write(int64_t At, const Piece& P)
{
    if (P.Len <= 0)
        return;
    if (At > size_) {
        // Nothing in the batch has said what lies between the old end and At, so that gap is
        // unknown.
        Pieces.push_back({At - size_, 0, kUnknown});
        size_ = At;
    }
    const size_t first = SplitAt(At);
    // The second split is clipped to size_, so a piece reaching past the end removes everything
    // from At on.
    const size_t last = SplitAt(std::min(At + P.Len, size_));
    Pieces.erase(Pieces.begin() + static_cast<std::ptrdiff_t>(first), Pieces.begin() + static_cast<std::ptrdiff_t>(last));
    Pieces.insert(Pieces.begin() + static_cast<std::ptrdiff_t>(first), P);
    size_ = std::max(size_, At + P.Len);
}

void BatchLayout::Replace(int64_t Pos, int64_t OldLen, const Piece& P, int64_t TailEnd)
{
    // The tail is made to end exactly at TailEnd first, so erasing the old bytes pulls it forward
    // by itself.
    if (TailEnd > size_)
        Pieces.push_back({TailEnd - size_, 0, kUnknown});
    else
        Cut(TailEnd);
    size_ = TailEnd;
    const size_t first = SplitAt(Pos);
    const size_t last = SplitAt(Pos + OldLen);
    Pieces.erase(Pieces.begin() + static_cast<std::ptrdiff_t>(first), Pieces.begin() + static_cast<std::ptrdiff_t>(last));
    if (P.Len > 0)
        Pieces.insert(Pieces.begin() + static_cast<std::ptrdiff_t>(first), P);
    // E.g. TailEnd 100, OldLen 10 and P.Len 25 give a size of 115.
    size_ += P.Len - OldLen;
}

void BatchLayout::Cut(int64_t Size)
{
    if (Size >= size_)
        return;
    Pieces.erase(Pieces.begin() + static_cast<std::ptrdiff_t>(SplitAt(Size)), Pieces.end());
    size_ = Size;
}

void BatchLayout::Fill(int64_t At, const std::vector<uint8_t>& Bytes)
{
    const int64_t end = std::min(At + static_cast<int64_t>(Bytes.size()), size_);
    if (end <= At)
        return;
    size_t i = SplitAt(At);
    const size_t last = SplitAt(end);
    int64_t pos = At;
    for (; i < last; ++i) {
        Piece& p = Pieces[i];
        // Known pieces keep their bytes; each unknown one gets its own copy of its slice of Bytes.
        if (p.Block == kUnknown) {
            Blocks.emplace_back(Bytes.begin() + (pos - At), Bytes.begin() + (pos - At + p.Len));
            p = {p.Len, 0, static_cast<int>(Blocks.size() - 1)};
        }
        pos += p.Len;
    }
}

BatchLayout::Result BatchLayout::Plan(int64_t WrittenAt, int64_t WrittenLen) const
{
    Result r;
    int64_t at = 0;
    for (const Piece& p : Pieces) {
        if (p.Block == kInPak) {
            MoveSegment* last = r.Moves.empty() ? nullptr : &r.Moves.back();
            // Pieces 4 from 100 and 6 from 104, met at offset 0, merge into one move of 10 bytes
            // with delta -100.
            if (last && last->From + last->Count == p.From && last->Delta == at - p.From)
                last->Count += p.Len;
            else
                r.Moves.push_back({p.From, p.Len, at - p.From});
        } else if (p.Block >= 0) {
            const std::vector<uint8_t>& b = Blocks[static_cast<size_t>(p.Block)];
            r.Writes.push_back({at, std::vector<uint8_t>(b.begin() + p.From, b.begin() + p.From + p.Len)});
        } else {
            // Only the header and the directory may be left to the end.
            const int64_t from = std::max<int64_t>(at, static_cast<int64_t>(kHeaderSize));
            const int64_t to = at + p.Len;
            // Unknown bytes within the header or within the written range are allowed.
            if (from < to && (from < WrittenAt || to > WrittenAt + WrittenLen))
                r.Complete = false;
        }
        at += p.Len;
    }
    return r;
}

std::vector<MoveSegment> OrderMoves(std::vector<MoveSegment> Moves, int64_t& ScratchAt)
{
    std::erase_if(Moves, [](const MoveSegment& m) { return m.Count <= 0 || m.Delta == 0; });
    const size_t n = Moves.size();
    // Sources by where they start; they do not overlap.
    std::vector<size_t> bySource(n);
    for (size_t i = 0; i < n; ++i)
        bySource[i] = i;
    std::sort(bySource.begin(), bySource.end(), [&](size_t a, size_t b) { return Moves[a].From < Moves[b].From; });
    // readers[j]: the moves that write where j reads, so wait for it.
    std::vector<std::vector<size_t>> readers(n);
    std::vector<size_t> waits(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t to = Moves[i].From + Moves[i].Delta, toEnd = to + Moves[i].Count;
        // Sources are sorted and do not overlap, so their ends are sorted too, and the search
        // finds the first source ending past this target.
        auto it = std::partition_point(bySource.begin(), bySource.end(), [&](size_t j) {
            return Moves[j].From + Moves[j].Count <= to;
        });
        for (; it != bySource.end() && Moves[*it].From < toEnd; ++it)
            if (*it != i) {
                readers[*it].push_back(i);
                ++waits[i];
            }
    }
    // A min-heap of indices: among ready moves the earliest given runs first, so the order is
    // repeatable.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t i = 0; i < n; ++i)
        if (waits[i] == 0)
            ready.push(i);
    std::vector<bool> emitted(n, false);
    std::vector<MoveSegment> out;
    out.reserve(n);
    auto release = [&](size_t j) {
        for (size_t r : readers[j])
            if (--waits[r] == 0)
                ready.push(r);
        readers[j].clear();
    };
    size_t left = n;
    while (left > 0) {
        if (ready.empty()) {
            // Every move left waits for another: one that others wait for
            // goes away to the scratch room first; from there, it waits only
            // for what lies where it goes.
            // The shortest such move is the one copied twice.
            size_t k = n;
            for (size_t j = 0; j < n; ++j)
                if (!emitted[j] && !readers[j].empty() && (k == n || Moves[j].Count < Moves[k].Count))
                    k = j;
            MoveSegment& m = Moves[k];
            // E.g. A (4 bytes from 0 to 4) and B (4 bytes from 4 to 0) wait on each other; A, the
            // lower index on a tie, goes to scratch, which frees B, and after B, A runs from
            // scratch.
            out.push_back({m.From, m.Count, ScratchAt - m.From});
            const int64_t to = m.From + m.Delta;
            m.From = ScratchAt;
            m.Delta = to - ScratchAt;
            ScratchAt += m.Count;
            // Its source is copied away, so the moves waiting on it may run; it still waits for
            // its own target to be read.
            release(k);
            continue;
        }
        const size_t i = ready.top();
        ready.pop();
        out.push_back(Moves[i]);
        emitted[i] = true;
        --left;
        release(i);
    }
    return out;
}

} // namespace pakfiles::detail
