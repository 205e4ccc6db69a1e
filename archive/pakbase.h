// What the engine's public face and its file layer share: the error every
// file failure throws, and the questions a front end asks of the disk before
// it hands a path to the engine. Public: front ends may include it.
#pragma once

#include <stdexcept>
#include <string>

namespace pakfiles {

// A file operation failed; the text names the path and the system's message.
class PakError : public std::runtime_error {
public:
    explicit PakError(const std::string& what) : std::runtime_error(what) {}
};

// A write refused for lack of room: a full disk, a quota, or a limit on the
// size of files.
class DiskFullError : public PakError {
public:
    using PakError::PakError;
};

bool FileExists(const std::string& Path);  // a regular file (or a link to one)

// The journal beside a pak: while it is there, a change of the pak was cut
// short, and the next open finishes or undoes it.
std::string JournalPath(const std::string& PakPath);

} // namespace pakfiles
