// The packed stream of compressed entries. Control bytes:
//   0..63    literal: the next B+1 bytes
//   64..127  B-62 zero bytes
//   128..191 the next byte V, B-126 times
//   192..253 B-190 bytes copied from D+2 places back (D the next byte),
//            one at a time, so a short distance repeats what it just wrote
//   254      skip
//   255      end
// Every command is checked against the input and output bounds before it
// touches a byte, so a hostile stream can neither read nor write out of range.
#include "unpackstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pakfiles {

namespace {

constexpr size_t kHistory = 257;  // the farthest a back copy reaches
constexpr size_t kMaxCommand = 65; // control byte and a 64-byte literal
constexpr size_t kMaxRun = 65;     // the most bytes one command makes

inline void BackCopy(uint8_t* Dst, size_t Dist, size_t Count)
{
    const uint8_t* src = Dst - Dist;
    if (Dist >= Count) {
        std::memcpy(Dst, src, Count);
    } else {
        for (size_t i = 0; i < Count; ++i)
            Dst[i] = src[i];
    }
}

} // namespace

const char* UnpackResultText(UnpackResult R)
{
    switch (R) {
    case UnpackResult::Ok: return "unpacked";
    case UnpackResult::ReadPastInput: return "the packed stream reads past its packed length";
    case UnpackResult::WritePastOutput: return "the packed stream makes more bytes than the file length";
    case UnpackResult::CopyBeforeStart: return "a back copy reaches before the start of the file";
    case UnpackResult::EndedEarly: return "the packed stream ends before the file length is reached";
    }
    return "unknown unpack result";
}

// The whole-buffer form is the streaming one reading from and writing to
// memory, so there is one decoder to keep right.
UnpackResult Unpack(const uint8_t* In, size_t InLen, uint8_t* Out, size_t OutLen)
{
    size_t in = 0, out = 0;
    return UnpackStream(
        [&](uint8_t* Buf, size_t Count) {
            std::memcpy(Buf, In + in, Count);
            in += Count;
        },
        static_cast<int64_t>(InLen), static_cast<int64_t>(OutLen),
        [&](const uint8_t* Data, size_t Count) {
            std::memcpy(Out + out, Data, Count);
            out += Count;
        });
}

UnpackResult UnpackStream(const std::function<void(uint8_t*, size_t)>& Read, int64_t PackedLen,
                          int64_t FileLen, const std::function<void(const uint8_t*, size_t)>& Write,
                          UnpackStreamSizes Sizes)
{
    if (PackedLen < 0 || FileLen < 0)
        return UnpackResult::EndedEarly;
    const size_t inCap = std::max(Sizes.Input, 2 * kMaxCommand);
    // History in front, then room for at least one command.
    const size_t outCap = kHistory + std::max(Sizes.Output, kMaxRun);
    std::vector<uint8_t> inBuf(inCap), outBuf(outCap);
    uint8_t* const ib = inBuf.data();
    uint8_t* const ob = outBuf.data();

    int64_t inLeft = PackedLen; // bytes not yet read from the source
    size_t inPos = 0, inEnd = 0;
    size_t pos = 0;       // next output byte in outBuf
    size_t unwritten = 0; // first byte of outBuf not yet handed to Write
    int64_t outLeft = FileLen;
    int64_t made = 0;

    UnpackResult result = UnpackResult::Ok;
    for (;;) {
        if (inEnd - inPos < kMaxCommand && inLeft > 0) {
            const size_t keep = inEnd - inPos;
            std::memmove(ib, ib + inPos, keep);
            const size_t want = static_cast<size_t>(std::min<int64_t>(int64_t(inCap - keep), inLeft));
            Read(ib + keep, want);
            inLeft -= static_cast<int64_t>(want);
            inPos = 0;
            inEnd = keep + want;
        }
        if (inPos == inEnd) {
            result = outLeft == 0 ? UnpackResult::Ok : UnpackResult::EndedEarly;
            break;
        }
        if (outCap - pos < kMaxRun) {
            Write(ob + unwritten, pos - unwritten);
            const size_t keep = std::min(pos, kHistory);
            std::memmove(ob, ob + pos - keep, keep);
            pos = keep;
            unwritten = keep;
        }

        // While input remains at the source, at least 64 operand bytes are
        // buffered; only at the very end can a command run short.
        const unsigned b = ib[inPos++];
        const size_t avail = inEnd - inPos;
        size_t n;
        if (b < 64) {
            n = b + 1;
            if (n > avail) {
                result = UnpackResult::ReadPastInput;
                break;
            }
            if (int64_t(n) > outLeft) {
                result = UnpackResult::WritePastOutput;
                break;
            }
            std::memcpy(ob + pos, ib + inPos, n);
            inPos += n;
        } else if (b < 128) {
            n = b - 62;
            if (int64_t(n) > outLeft) {
                result = UnpackResult::WritePastOutput;
                break;
            }
            std::memset(ob + pos, 0, n);
        } else if (b < 192) {
            if (avail < 1) {
                result = UnpackResult::ReadPastInput;
                break;
            }
            n = b - 126;
            if (int64_t(n) > outLeft) {
                result = UnpackResult::WritePastOutput;
                break;
            }
            std::memset(ob + pos, ib[inPos++], n);
        } else if (b < 254) {
            if (avail < 1) {
                result = UnpackResult::ReadPastInput;
                break;
            }
            n = b - 190;
            const size_t dist = size_t(ib[inPos++]) + 2;
            if (int64_t(dist) > made) {
                result = UnpackResult::CopyBeforeStart;
                break;
            }
            if (int64_t(n) > outLeft) {
                result = UnpackResult::WritePastOutput;
                break;
            }
            // pos >= min(made, 257) >= dist: the history always holds it.
            BackCopy(ob + pos, dist, n);
        } else if (b == 255) {
            result = outLeft == 0 ? UnpackResult::Ok : UnpackResult::EndedEarly;
            break;
        } else {
            continue; // 254: skip
        }
        pos += n;
        made += int64_t(n);
        outLeft -= int64_t(n);
    }
    if (result == UnpackResult::Ok && pos > unwritten)
        Write(ob + unwritten, pos - unwritten);
    return result;
}

} // namespace pakfiles
