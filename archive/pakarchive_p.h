// The inside of PakArchive: what its operations share beyond the public
// header. Included by the engine's sources and by tests (through
// pakinternals.h), never by a front end.
#pragma once

#include "fileio.h"
#include "journal.h"
#include "nametable.h"
#include "pakfiles.h"

#include <memory>

namespace pakfiles {

// Directory bytes are read and hashed in blocks of this many bytes: whole
// records of every layout, so a block decodes without a record split
// between two, and the digest of a directory is the same whoever reads it.
constexpr size_t kDirBlock = 1152 * 1024;

struct PakArchive::Inside {
    PakLock Lock;       // held by HoldLock until ReleaseLock or ClosePak
    PakLock BatchLock;  // taken by the pending batch's first addition
    std::unique_ptr<Journal> Batch;
    DiskFile PendingPak;
};

} // namespace pakfiles
