#include "src/startup_path_check.h"

#include <cerrno>
#include <system_error>

#include "runtime/logging.h"

namespace stagefire {

PathState CheckPath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::filename_too_long) {
            return PathState::kAbsent;
        }
        if (error == std::errc::too_many_symbolic_link_levels) {
            // A loop at the file itself stands there as a FIFO would; a loop among the folders above it
            // is no folder, and the file is as absent as under a regular file.
            std::error_code link_error;
            const std::filesystem::file_status link = std::filesystem::symlink_status(path, link_error);
            return !link_error && link.type() == std::filesystem::file_type::symlink ? PathState::kPresent
                                                                                      : PathState::kAbsent;
        }
        REX_LOG_ERROR("[startup] cannot check {}: {}", path.string(), error.message());
        return PathState::kUnknown;
    }
    return status.type() == std::filesystem::file_type::not_found ? PathState::kAbsent : PathState::kPresent;
}

}  // namespace stagefire
