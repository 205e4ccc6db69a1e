// A writer of packed streams, for the sample pak, the tests and the
// benchmarks. The editor itself only reads this format and never writes it.
//
// Commands: 0-63 literal of B+1 bytes; 64-127 B-62 zero bytes; 128-191 + V:
// V repeated B-126 times; 192-253 + D: B-190 bytes copied from D+2 places
// back; 254 skip; 255 end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace packstream {

struct Options {
    bool EndByte = true;     // close the stream with 255 (some tools stop at the last byte instead)
    size_t SkipEvery = 0;    // put a 254 in front of every n-th command (0: never)
};

inline std::vector<uint8_t> Pack(const uint8_t* data, size_t n, Options opt = {})
{
    std::vector<uint8_t> out;
    size_t commands = 0;
    auto command = [&](uint8_t b) {
        if (opt.SkipEvery && ++commands % opt.SkipEvery == 0)
            out.push_back(254);
        out.push_back(b);
    };
    size_t litStart = 0, i = 0;
    auto flushLiterals = [&](size_t end) {
        while (litStart < end) {
            size_t len = std::min<size_t>(64, end - litStart);
            command(uint8_t(len - 1));
            out.insert(out.end(), data + litStart, data + litStart + len);
            litStart += len;
        }
    };
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 65 && data[i + run] == data[i])
            ++run;
        // The longest back copy (distance 2 to 257, length 2 to 63); source
        // and target may overlap, which repeats a short pattern.
        size_t bestLen = 0, bestDist = 0;
        for (size_t d = 2; d <= 257 && d <= i; ++d) {
            size_t len = 0;
            while (len < 63 && i + len < n && data[i + len - d] == data[i + len])
                ++len;
            if (len > bestLen) {
                bestLen = len;
                bestDist = d;
            }
        }
        if (run >= 3 && run >= bestLen) {
            flushLiterals(i);
            if (data[i] == 0) {
                command(uint8_t(62 + run));
            } else {
                command(uint8_t(126 + run));
                out.push_back(data[i]);
            }
            i += run;
            litStart = i;
        } else if (bestLen >= 3) {
            flushLiterals(i);
            command(uint8_t(190 + bestLen));
            out.push_back(uint8_t(bestDist - 2));
            i += bestLen;
            litStart = i;
        } else {
            ++i;
        }
    }
    flushLiterals(n);
    if (opt.EndByte)
        out.push_back(255);
    return out;
}

inline std::vector<uint8_t> Pack(const std::vector<uint8_t>& data, Options opt = {})
{
    return Pack(data.data(), data.size(), opt);
}

} // namespace packstream
