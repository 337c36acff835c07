#pragma once
// Whether a start-up file is there. Only "no such file", "not a folder" on the way and "name too long"
// mean absent; any other answer of the system (a loop of links, no permission to look) is not absence,
// and the start-up must not act as if the file were missing.
#include <filesystem>

namespace stagefire {

enum class PathState {
    kAbsent,
    kPresent,
    kUnknown,  // logged at error level as "[startup] cannot check <path>: <reason>"
};

PathState CheckPath(const std::filesystem::path& path);

}  // namespace stagefire
