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
        REX_LOG_ERROR("[startup] cannot check {}: {}", path.string(), error.message());
        return PathState::kUnknown;
    }
    return status.type() == std::filesystem::file_type::not_found ? PathState::kAbsent : PathState::kPresent;
}

}  // namespace stagefire
