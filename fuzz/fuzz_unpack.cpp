// Unpacking arbitrary packed streams, whole and streamed through small
// buffers, against a plain reference decoder.
//
// Input: FileLen as 4 little-endian bytes (taken modulo 256 KiB), one byte
// each choosing the streaming input and output block sizes, then the stream.
#include "fuzzutil.h"
#include "unpackstream.h"

#include <cstring>

using namespace pakfiles;

namespace {

// One byte at a time, every bound checked in the decoder's own order.
UnpackResult RefUnpack(const uint8_t* In, size_t InLen, size_t OutLen, std::vector<uint8_t>& Out)
{
    size_t in = 0;
    Out.clear();
    while (in < InLen) {
        const unsigned b = In[in++];
        if (b == 255)
            break;
        if (b == 254)
            continue;
        if (b < 64) {
            const size_t n = b + 1;
            if (InLen - in < n)
                return UnpackResult::ReadPastInput;
            if (OutLen - Out.size() < n)
                return UnpackResult::WritePastOutput;
            Out.insert(Out.end(), In + in, In + in + n);
            in += n;
        } else if (b < 128) {
            const size_t n = b - 62;
            if (OutLen - Out.size() < n)
                return UnpackResult::WritePastOutput;
            Out.insert(Out.end(), n, 0);
        } else if (b < 192) {
            if (in == InLen)
                return UnpackResult::ReadPastInput;
            const size_t n = b - 126;
            const uint8_t v = In[in++];
            if (OutLen - Out.size() < n)
                return UnpackResult::WritePastOutput;
            Out.insert(Out.end(), n, v);
        } else {
            if (in == InLen)
                return UnpackResult::ReadPastInput;
            const size_t n = b - 190;
            const size_t dist = size_t(In[in++]) + 2;
            if (dist > Out.size())
                return UnpackResult::CopyBeforeStart;
            if (OutLen - Out.size() < n)
                return UnpackResult::WritePastOutput;
            for (size_t i = 0; i < n; ++i)
                Out.push_back(Out[Out.size() - dist]);
        }
    }
    return Out.size() == OutLen ? UnpackResult::Ok : UnpackResult::EndedEarly;
}

constexpr size_t kBlockSizes[] = {1, 2, 63, 64, 65, 66, 130, 131, 257, 258, 300, 4096};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 6)
        return 0;
    const size_t fileLen = (uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 |
                            uint32_t(Data[3]) << 24) % (256 * 1024);
    const size_t inBlock = kBlockSizes[Data[4] % std::size(kBlockSizes)];
    const size_t outBlock = kBlockSizes[Data[5] % std::size(kBlockSizes)];
    const uint8_t* in = Data + 6;
    const size_t inLen = Size - 6;

    std::vector<uint8_t> want;
    const UnpackResult ref = RefUnpack(in, inLen, fileLen, want);

    // Whole buffers: exactly the bytes given, into exactly FileLen bytes.
    std::vector<uint8_t> inCopy(in, in + inLen);  // so ASan sees a read past its end
    std::vector<uint8_t> out(fileLen);
    const UnpackResult whole = Unpack(inCopy.data(), inCopy.size(), out.data(), out.size());
    FUZZ_CHECK(whole == ref);
    if (ref == UnpackResult::Ok)
        FUZZ_CHECK(out == want);

    // Streamed through small blocks: never asks for more than PackedLen
    // bytes, never hands on more than FileLen.
    size_t readPos = 0;
    std::vector<uint8_t> streamed;
    const UnpackResult stream = UnpackStream(
        [&](uint8_t* Buf, size_t Count) {
            FUZZ_CHECK(Count <= inLen - readPos);
            std::memcpy(Buf, in + readPos, Count);
            readPos += Count;
        },
        int64_t(inLen), int64_t(fileLen),
        [&](const uint8_t* Bytes, size_t Count) {
            FUZZ_CHECK(Count <= fileLen - streamed.size());
            streamed.insert(streamed.end(), Bytes, Bytes + Count);
        },
        UnpackStreamSizes{inBlock, outBlock});
    FUZZ_CHECK(stream == ref);
    if (ref == UnpackResult::Ok)
        FUZZ_CHECK(streamed == want);
    else
        FUZZ_CHECK(streamed.size() <= want.size() &&
                   std::equal(streamed.begin(), streamed.end(), want.begin()));
    return 0;
}
