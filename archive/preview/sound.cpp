// WAV sounds in PCM.
#include "previewutil.h"

#include <cstring>

namespace pakpreview {

using namespace detail;

namespace {

// Compares four bytes at At with T; the caller ensures they lie within B.
bool Tag(ByteView B, size_t At, const char* T)
{
    return std::memcmp(B.data() + At, T, 4) == 0;
}

} // namespace

// B may be only the first part of the entry, and EntryLength is the entry's full size. Chunk sizes
// are checked against the full size, so a header-only read succeeds. The data bytes themselves are
// checked against B only when WithSamples asks for them.
Decoded<Sound> DecodeWav(ByteView B, uint64_t EntryLength, bool WithSamples)
{
    using R = Decoded<Sound>;
    // Bytes beyond the entry are never read as chunks.
    if (B.size() > EntryLength)
        B = B.first(size_t(EntryLength));
    if (B.size() < 12 || !Tag(B, 0, "RIFF") || !Tag(B, 8, "WAVE"))
        return R::Fail("not a WAV sound");
    Sound s;
    bool haveFormat = false;
    size_t at = 12;
    for (;;) {
        // Running out of chunk headers fails. The reason depends on whether a format chunk has
        // already been seen.
        if (!Within(at, 8, B.size()))
            return R::Fail(haveFormat ? "the WAV sound has no data chunk" : "the WAV sound has no format chunk");
        const uint32_t size = Le32(B, at + 4);
        const size_t body = at + 8;
        if (!Within(body, size, EntryLength))
            return R::Fail("a chunk of the WAV sound (" + Num(size) + " bytes at " + Num(at) +
                           ") runs past the end of the entry");
        if (Tag(B, at, "fmt ")) {
            if (size < 16 || !Within(body, 16, B.size()))
                return R::Fail("the WAV sound's format chunk is cut short");
            // Format fields: tag at 0, channels at 2, rate at 4, bits per sample at 14. An
            // extensible format (0xFFFE) counts as PCM when the first two bytes of its sub-format,
            // at 24, are 1.
            const uint16_t tag = Le16(B, body);
            const bool extensible = tag == 0xFFFE && size >= 40 && Within(body, 40, B.size());
            if (tag != 1 && !(extensible && Le16(B, body + 24) == 1))
                return R::Fail("the WAV sound is not PCM (format " + Num(tag) + ")");
            s.Channels = Le16(B, body + 2);
            s.Rate = Le32(B, body + 4);
            s.BitsPerSample = Le16(B, body + 14);
            if (s.Channels != 1 && s.Channels != 2)
                return R::Fail("the WAV sound has " + Num(s.Channels) + " channels; mono and stereo are shown");
            if (s.BitsPerSample != 8 && s.BitsPerSample != 16)
                return R::Fail("the WAV sound has " + Num(s.BitsPerSample) + "-bit samples; 8 and 16 are shown");
            if (s.Rate == 0)
                return R::Fail("the WAV sound's rate is 0");
            haveFormat = true;
        } else if (Tag(B, at, "data")) {
            if (!haveFormat)
                return R::Fail("the WAV sound's data come before its format chunk");
            const size_t frameBytes = size_t(s.Channels) * (s.BitsPerSample / 8);
            // Leftover bytes of a partial frame are dropped: 1001 bytes of 16-bit stereo (4 bytes
            // a frame) give 250 frames.
            s.Frames = size / frameBytes;
            const uint64_t samples = s.Frames * s.Channels;
            // Samples become 16-bit values, two bytes each, so the unpacked size is samples × 2
            // whatever the stored width.
            if (samples * 2 > kMaxUnpackedBytes)
                return R::Large("the sound unpacks to " + Num(samples * 2 / (1024 * 1024)) + " MiB, more than " +
                                Num(kMaxUnpackedBytes / (1024 * 1024)) + " MiB can be shown");
            if (!WithSamples)
                return {std::move(s), {}};
            if (!Within(body, size, B.size()))
                return R::Fail("only the first " + Num(B.size()) + " bytes of the WAV sound were read");
            s.Samples.resize(size_t(samples));
            const uint8_t* in = B.data() + body;
            if (s.BitsPerSample == 8) {
                for (size_t i = 0; i < s.Samples.size(); ++i)
                    s.Samples[i] = int16_t((int(in[i]) - 128) * 256);
            } else {
                for (size_t i = 0; i < s.Samples.size(); ++i)
                    s.Samples[i] = int16_t(uint16_t(in[i * 2] | in[i * 2 + 1] << 8));
            }
            return {std::move(s), {}};
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
}

} // namespace pakpreview
