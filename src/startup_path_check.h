#pragma once
// Whether a start-up file is there. Only "no such file", "not a folder" on the way and "name too long"
// mean absent, and so does a loop of links among the folders on the way. A loop of links at the file
// itself is something there that is not a file, as a FIFO or a folder would be: present, for its reader
// to refuse. Any other answer of the system (no permission to look) is not
// absence, and the start-up must not act as if the file were missing.
#include <filesystem>

namespace stagefire {

enum class PathState {
    kAbsent,
    kPresent,
    kUnknown,  // logged at error level as "[startup] cannot check <path>: <reason>"
};

PathState CheckPath(const std::filesystem::path& path);

}  // namespace stagefire
