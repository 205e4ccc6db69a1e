// Shared by the benchmark programs: the entry names of the big paks and the
// row format of the results table.
#pragma once

#include <cstdio>
#include <string>

namespace benchutil {

// Entry i of a big benchmark pak: four folder levels, folders recurring far
// apart in the directory as they do in real paks.
inline std::string EntryName(int i)
{
    return "d" + std::to_string(i % 37) + "/s" + std::to_string((i / 37) % 53) + "/t" + std::to_string(i % 11) +
           "/file" + std::to_string(i) + ".wal";
}

inline void Row(const char* Figure, const char* Ours, const char* Baseline)
{
    std::printf("%-40s %-28s %s\n", Figure, Ours, Baseline);
    std::fflush(stdout);
}

} // namespace benchutil
