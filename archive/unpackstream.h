// Unpacking a packed stream that is too large to hold whole: input is read
// in blocks and output leaves through a bounded buffer that keeps the last
// 257 bytes for back copies.
#pragma once

#include "pakfiles.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pakfiles {

struct UnpackStreamSizes {
    size_t Input = 65536;            // bytes read from the source at a time
    size_t Output = kMoveBufferSize; // bytes handed to the sink at a time (at most)
};

// Read(Buf, Count) fills Buf with exactly the next Count bytes of the stream
// or throws. Write(Data, Count) takes the next Count bytes of output. Never
// reads more than PackedLen bytes nor makes more than FileLen bytes; on a
// result other than Ok some output may already have gone to Write.
UnpackResult UnpackStream(const std::function<void(uint8_t*, size_t)>& Read, int64_t PackedLen,
                          int64_t FileLen, const std::function<void(const uint8_t*, size_t)>& Write,
                          UnpackStreamSizes Sizes = {});

} // namespace pakfiles
