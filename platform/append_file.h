#pragma once
// Appending to a file that only ever grows, such as a record log.
#include <filesystem>
#include <string_view>

namespace platform {

// Appends every byte to `path` (created when missing) in one write on a descriptor opened for
// appending. False when it cannot be opened, written or closed, or is not a regular file; what was
// written before stays.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
