// How a batch of additions and updates lays out the pak when it ends, and the
// moves that get every byte there in place. Internal to the engine.
//
// While a batch runs, nothing in front of the bytes its rollback journal
// keeps is overwritten; once it has updated an entry, every new byte (an
// addition's data, an update's new contents) is written behind everything
// else, and a BatchLayout notes where each byte of the file would lie had the
// steps been done one after another, each saving the pak. At the end that
// layout becomes one forward plan: a move for every stretch whose place
// differs, ordered so that none writes over bytes a later one still reads.
#pragma once

#include "journal.h"

#include <cstdint>
#include <vector>

namespace pakfiles::detail {

class BatchLayout {
public:
    // Where a piece's bytes are: in the pak now (From), in Blocks[Block], or
    // nowhere yet (a directory that the end of the batch writes again).
    static constexpr int kInPak = -1;
    static constexpr int kUnknown = -2;
    struct Piece {
        int64_t Len = 0;
        int64_t From = 0;
        int Block = kInPak;
    };

    // The file's first Size bytes as they are.
    explicit BatchLayout(int64_t Size);

    int64_t Size() const { return size_; }
    // Puts P at [At, At + P.Len), over what lies there; the file grows when
    // that reaches behind its end (a gap in front of At is unknown).
    void Write(int64_t At, const Piece& P);
    // Replaces the OldLen bytes at Pos with P and moves [Pos + OldLen,
    // TailEnd) to follow it; what lay behind TailEnd is gone.
    void Replace(int64_t Pos, int64_t OldLen, const Piece& P, int64_t TailEnd);
    void Cut(int64_t Size);
    // The unknown bytes within [At, At + Bytes.size()) become those of Bytes.
    void Fill(int64_t At, const std::vector<uint8_t>& Bytes);

    struct Result {
        std::vector<MoveSegment> Moves; // not yet ordered, see OrderMoves
        std::vector<ForwardPlan::Write> Writes;
        // False when a byte outside Written is still unknown.
        bool Complete = true;
    };
    // The moves and writes that make the pak this layout, given the ranges
    // the end writes anyway (header and directory).
    Result Plan(int64_t WrittenAt, int64_t WrittenLen) const;

    std::vector<Piece> Pieces; // in file order, without gaps
    std::vector<std::vector<uint8_t>> Blocks;

private:
    // Splits the piece that holds At so that a piece starts there; returns
    // its index (Pieces.size() at the end of the file).
    size_t SplitAt(int64_t At);
    int64_t size_ = 0;
};

// Orders moves whose targets do not overlap so that each runs only once no
// later one reads from where it writes; a move that stands in a ring of
// such waits goes through scratch room at ScratchAt first (advanced past
// what is used). Moves with a zero delta are dropped.
std::vector<MoveSegment> OrderMoves(std::vector<MoveSegment> Moves, int64_t& ScratchAt);

} // namespace pakfiles::detail
