#pragma once
// Appending to a file that only ever grows, such as a record log or a settings file being completed.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Appends every byte to `path` (created when missing; a symlink is written through) on a descriptor
// opened for appending. All or nothing: when a write fails part of the way (a full disc, a size limit)
// the file is cut back to the length it had (empty, when this call made it), so a reader never finds
// half of what was appended. False, with `reason` (when given) set to a line for the log that
// names the path, when it cannot be opened, is not a regular file (a FIFO or device is never waited
// on), or cannot be written or closed.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, std::string* reason = nullptr);

}  // namespace platform
