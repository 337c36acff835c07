// Completing "stagefire.toml" from the built-in template.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "runtime/file_open.h"
#include "runtime/logging.h"
#include "src/startup.h"
#include "src/startup_config_completion.h"
#include "src/startup_path_check.h"

namespace stagefire {
namespace {

// Adds `bytes` at the end of the existing file; false with the system's reason.
bool AppendBytes(const std::filesystem::path& path, std::string_view bytes, std::string& reason) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            reason = count < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (::close(fd) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool EnsureConfigFile(const std::filesystem::path& path) {
    switch (CheckPath(path)) {
        case PathState::kUnknown:
            return false;
        case PathState::kAbsent:
            // A failed write is not fatal: the registry then loads no file and the defaults stand.
            platform::ReplaceFile(path, kConfigFileTemplate);
            return true;
        case PathState::kPresent:
            break;
    }
    platform::ReadFailure failure;
    const std::optional<std::string> content =
        platform::ReadBoundedFile(path, rex::filesystem::kSettingsFileLimit, &failure);
    if (!content) {
        // Completing what could not be read would append every key a second time, and a file with
        // duplicate keys loses all its settings to the TOML reader.
        REX_LOG_WARN("[startup] {}: cannot be read ({}); not completed", path.string(),
                     platform::DescribeReadFailure(failure));
        return true;
    }
    const Completion plan = PlanCompletion(*content, kConfigFileTemplate);
    std::string reason;
    if (const auto* refused = std::get_if<CompletionRefused>(&plan)) {
        REX_LOG_WARN("[startup] {}: not completed, left as it is: {}", path.string(), refused->reason);
    } else if (const auto* append = std::get_if<CompletionAppend>(&plan)) {
        // Appended in place, never written anew over the file: a linked file (a dotfiles set-up) stays a
        // link and the file keeps its owner and mode. One write: the keys go in together or not at all
        // on anything but a full disc.
        if (!AppendBytes(path, append->bytes, reason)) {
            REX_LOG_WARN("[startup] {}: the missing settings could not be added ({})", path.string(), reason);
        }
    } else if (const auto* rewrite = std::get_if<CompletionRewrite>(&plan)) {
        // Keys added at the end would land in the file's last table: the file is written whole, with the
        // keys before its first table, through the temporary file so that a failure keeps the old one.
        if (!platform::ReplaceFile(path, rewrite->bytes)) {
            REX_LOG_WARN("[startup] {}: the missing settings could not be added (the file could not be replaced)",
                         path.string());
        }
    }
    return true;
}

}  // namespace stagefire
