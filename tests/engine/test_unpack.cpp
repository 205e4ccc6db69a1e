// The packed stream: every command, the bounds of hostile streams, and the
// streaming unpacker against the whole-buffer one.
#include "testutil.h"
#include "unpackstream.h"

#include <random>

using namespace pakfiles;
using namespace testutil;

namespace {

// Unpacks into exactly OutLen bytes; the output is only meaningful on Ok.
std::pair<UnpackResult, Bytes> RunUnpack(const Bytes& in, size_t outLen)
{
    // The 0xEE fill makes any byte the unpacker never wrote stand out from the zeros a zero run
    // writes.
    Bytes out(outLen, 0xEE);
    UnpackResult r = Unpack(in.data(), in.size(), out.data(), out.size());
    return {r, out};
}

// What one streaming run gave: its result, every byte the sink received in order, and the total
// number of bytes the reader was asked for.
struct StreamRun {
    UnpackResult result;
    Bytes out;
    size_t readBytes = 0;
};

// The reader callback copies the next n bytes of in and advances a cursor. The input's size and
// fileLen go to UnpackStream beside the two callbacks, and the sink appends to run.out.
StreamRun RunStream(const Bytes& in, int64_t fileLen, UnpackStreamSizes sizes = {})
{
    StreamRun run;
    size_t at = 0;
    run.result = UnpackStream(
        [&](uint8_t* buf, size_t n) {
            // Asking for more than remains throws instead of handing back a short or padded read.
            if (at + n > in.size())
                throw PakError("read past the input");
            std::copy(in.begin() + at, in.begin() + at + n, buf);
            at += n;
            run.readBytes += n;
        },
        int64_t(in.size()), fileLen, [&](const uint8_t* d, size_t n) { run.out.insert(run.out.end(), d, d + n); },
        sizes);
    return run;
}

// Bytes counting up from first, wrapping through the uint8_t cast: Seq(3, 254) is 254, 255, 0.
Bytes Seq(size_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

// Concatenates the parts in the order given.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// Each case is unpacked twice: whole-buffer into exactly the expected length, then streaming. Both
// must give Ok and the expected bytes.
TEST(Unpack, EveryCommandMakesWhatItShould)
{
    const Bytes lit64 = Seq(64, 1);
    // Four 0x3F literals (63 + 1 = 64 bytes each) carry 0..255, then 0x00 0x77 adds a one-byte
    // literal. That makes 257 bytes before the back copy, so 0xC0 with distance byte 0xFF (255 + 2
    // = 257) copies bytes 0 and 1.
    const Bytes lit257 = Cat({Bytes{0x3F}, Seq(64, 0), Bytes{0x3F}, Seq(64, 64), Bytes{0x3F}, Seq(64, 128),
                              Bytes{0x3F}, Seq(64, 192), Bytes{0x00, 0x77}});
    // The command byte values come from the random test below. In the first case, 0x01 is a
    // literal of two bytes, "ab". Then 0xC3 (195 - 190 = 5 bytes) with distance byte 0x00 (0 + 2 =
    // 2) copies from two back, overlapping its own output, so the result is "abababa".
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"literal then overlapping back copy", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, B("abababa")},
        {"shortest zero run", {0x40, 0xFF}, Bytes(2, 0)},
        {"longest zero run", {0x7F, 0xFF}, Bytes(65, 0)},
        {"shortest byte run", {0x80, 0x5A, 0xFF}, Bytes(2, 0x5A)},
        {"longest byte run", {0xBF, 0x5A, 0xFF}, Bytes(65, 0x5A)},
        {"longest literal", Cat({Bytes{0x3F}, lit64, Bytes{0xFF}}), lit64},
        {"back copy from 257 places back", Cat({lit257, Bytes{0xC0, 0xFF, 0xFF}}),
         Cat({Seq(256, 0), Bytes{0x77}, Bytes{0x00, 0x01}})},
        {"longest back copy, no overlap", Cat({Bytes{0x3F}, lit64, Bytes{0xFD, 62, 0xFF}}),
         Cat({lit64, Seq(63, 1)})},
        {"skips anywhere", {0xFE, 0x00, 'q', 0xFE, 0xFE, 0x80, 'z', 0xFE, 0xFF}, B("qzz")},
        {"end byte first makes nothing", {0xFF, 0x00, 'x'}, Bytes{}},
        {"input ends exactly at the length, no end byte", {0x01, 'h', 'i'}, B("hi")},
        {"empty input, empty file", Bytes{}, Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The output length is the expected size, so any extra or missing byte changes the result.
        auto [r, out] = RunUnpack(c.in, c.out.size());
        EXPECT_EQ(r, UnpackResult::Ok);
        EXPECT_EQ(out, c.out);
        StreamRun s = RunStream(c.in, int64_t(c.out.size()));
        EXPECT_EQ(s.result, UnpackResult::Ok);
        EXPECT_EQ(s.out, c.out);
    }
}

// Each malformed stream must stop with the one named result. No write may pass the file length and
// no read may pass the input, in either unpacker.
TEST(Unpack, HostileStreamsStopAtTheirBounds)
{
    // outLen is the file length the unpacker is given; want is the exact result expected.
    struct Case {
        const char* what;
        Bytes in;
        size_t outLen;
        UnpackResult want;
    } cases[] = {
        {"literal runs past the input", {0x05, 'a', 'b'}, 6, UnpackResult::ReadPastInput},
        {"byte run without its value", {0x80}, 2, UnpackResult::ReadPastInput},
        {"back copy without its distance", {0x01, 'a', 'b', 0xC0}, 4, UnpackResult::ReadPastInput},
        {"literal past the file length", {0x03, 'a', 'b', 'c', 'd', 0xFF}, 3, UnpackResult::WritePastOutput},
        {"zero run past the file length", {0x7F, 0xFF}, 64, UnpackResult::WritePastOutput},
        {"byte run past the file length", {0x80, 'x', 0x80, 'y', 0xFF}, 3, UnpackResult::WritePastOutput},
        {"back copy past the file length", {0x01, 'a', 'b', 0xC3, 0x00, 0xFF}, 6, UnpackResult::WritePastOutput},
        {"command after the file is complete", {0x01, 'a', 'b', 0x40, 0xFF}, 2, UnpackResult::WritePastOutput},
        {"back copy before the start", {0x00, 'a', 0xC0, 0x00}, 3, UnpackResult::CopyBeforeStart},
        {"back copy from nothing", {0xC0, 0x00}, 2, UnpackResult::CopyBeforeStart},
        {"end byte too early", {0x00, 'a', 0xFF}, 2, UnpackResult::EndedEarly},
        {"input runs out too early", {0x00, 'a', 0xFE}, 2, UnpackResult::EndedEarly},
        {"nothing at all", Bytes{}, 1, UnpackResult::EndedEarly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guard bytes behind the output show any write past its end.
        Bytes out(c.outLen + 8, 0xEE);
        // Unpack sees only outLen bytes of out, so the guard bytes after them must keep their
        // 0xEE.
        EXPECT_EQ(Unpack(c.in.data(), c.in.size(), out.data(), c.outLen), c.want);
        EXPECT_EQ(Bytes(out.begin() + c.outLen, out.end()), Bytes(8, 0xEE));

        // The streaming unpacker must give the same result, output no more than the file length,
        // and read no more than the input.
        StreamRun s = RunStream(c.in, int64_t(c.outLen));
        EXPECT_EQ(s.result, c.want);
        EXPECT_LE(s.out.size(), c.outLen);
        EXPECT_LE(s.readBytes, c.in.size());
        // Every failure result has a text different from Ok's.
        EXPECT_STRNE(UnpackResultText(c.want), UnpackResultText(UnpackResult::Ok));
    }
}

// Random streams of every command, valid and damaged, through both unpackers
// with buffers small enough that commands straddle every refill and flush.
TEST(Unpack, StreamingMatchesWholeBufferOnRandomStreams)
{
    // A fixed seed makes every round repeat exactly.
    std::mt19937 rng(12345);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        Bytes in;
        size_t made = 0;
        const int commands = pick(1, 400);
        for (int i = 0; i < commands; ++i) {
            int kind = pick(0, 4);
            if (kind == 0) {
                // Literal: command byte n-1 (0..63), then n bytes.
                int n = pick(1, 64);
                in.push_back(uint8_t(n - 1));
                for (int k = 0; k < n; ++k)
                    in.push_back(uint8_t(pick(0, 255)));
                made += size_t(n);
            } else if (kind == 1) {
                // Zero run: byte b alone makes b-62 zeros, so 64 gives 2 and 127 gives 65.
                int b = pick(64, 127);
                in.push_back(uint8_t(b));
                made += size_t(b - 62);
            } else if (kind == 2) {
                // Byte run: b plus a value makes b-126 copies, so 128 gives 2 and 191 gives 65.
                int b = pick(128, 191);
                in.push_back(uint8_t(b));
                in.push_back(uint8_t(pick(0, 255)));
                made += size_t(b - 126);
            } else if (kind == 3 && made >= 2) {
                int b = pick(192, 253);
                int dist = pick(2, int(std::min<size_t>(made, 257)));
                in.push_back(uint8_t(b));
                in.push_back(uint8_t(dist - 2));
                made += size_t(b - 190);
            } else {
                in.push_back(0xFE);
            }
        }
        // The end byte is added only half the time, because an input that stops at the exact
        // length is also valid.
        if (pick(0, 1))
            in.push_back(0xFF);
        size_t fileLen = made;
        // Damage 0 leaves the stream intact. Damage 1 overwrites one byte, 2 picks a file length
        // of 0..made+70, and 3 truncates the input. Kinds 1 and 2 can leave the stream valid, so
        // only damage 0 must give Ok.
        const int damage = pick(0, 3);
        if (damage == 1 && !in.empty())
            in[size_t(pick(0, int(in.size()) - 1))] = uint8_t(pick(0, 255));
        else if (damage == 2)
            fileLen = size_t(pick(0, int(made) + 70));
        else if (damage == 3 && !in.empty())
            in.resize(size_t(pick(0, int(in.size()) - 1)));

        SCOPED_TRACE(round);
        auto [r, whole] = RunUnpack(in, fileLen);
        if (damage == 0) {
            ASSERT_EQ(r, UnpackResult::Ok);
        }
        // Three sets of sizes: the default, the smallest {1, 1}, and {200, 300}.
        for (UnpackStreamSizes sizes : {UnpackStreamSizes{}, UnpackStreamSizes{1, 1}, UnpackStreamSizes{200, 300}}) {
            StreamRun s = RunStream(in, int64_t(fileLen), sizes);
            // Damaged streams too must fail with the same result as the whole-buffer unpacker.
            ASSERT_EQ(s.result, r);
            EXPECT_LE(s.readBytes, in.size());
            // Bytes are compared only on Ok, because whole-buffer output means nothing otherwise.
            if (r == UnpackResult::Ok)
                ASSERT_EQ(s.out, whole);
            else
                EXPECT_LE(s.out.size(), fileLen);
        }
    }
}
