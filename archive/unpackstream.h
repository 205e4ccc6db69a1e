// Streaming an entry's contents: a packed stream too large to hold whole is
// read in blocks and its output leaves through a bounded buffer that keeps
// the last 257 bytes for back copies. Internal to the engine: front ends
// stream an entry through PakArchive::ReadEntryTo or PakFileReader.
#pragma once

#include "fileio.h"
#include "pakfiles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// Streams the contents of the entry Record (named Name) from Pak, open on the
// pak file of Size bytes, to Sink. A record whose data the file cannot hold
// is refused before any byte is read or any buffer sized from it; that and a
// corrupt packed stream throw CorruptEntry. File errors throw PakError.
void StreamEntry(const DiskFile& Pak, int64_t Size, const PakEntry& Record, std::string_view Name, EntrySink& Sink);

} // namespace pakfiles
