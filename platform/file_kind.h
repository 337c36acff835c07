#pragma once
// Naming what stands at a path when a file was expected, for the lines that refuse it.
#include <sys/stat.h>

#include <string_view>

namespace platform {

inline constexpr std::string_view kNotARegularFile = "not a regular file";

// "a folder", "a FIFO", "a symlink", "a device", "a socket"; kNotARegularFile for anything else.
// Meant for modes that are not S_ISREG: a regular file gets the last text too.
std::string_view KindOfNonFile(mode_t mode);

}  // namespace platform
