// Completing "stagefire.toml" from the built-in template.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/append_file.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "runtime/file_open.h"
#include "runtime/logging.h"
#include "src/startup.h"
#include "src/startup_config_completion.h"
#include "src/startup_path_check.h"

namespace stagefire {

bool EnsureConfigFile(const std::filesystem::path& path) {
    switch (CheckPath(path)) {
        case PathState::kUnknown:
            return false;
        case PathState::kAbsent: {
            // A dangling link stays a link: its target is made where it points. A failed write is not
            // fatal: the registry then loads no file and the defaults stand.
            std::string reason;
            if (!platform::ReplaceFile(path, kConfigFileTemplate, &reason)) {
                REX_LOG_WARN("[startup] the configuration file could not be written: {}", reason);
            }
            return true;
        }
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
    if (!std::holds_alternative<CompletionNotNeeded>(plan) && platform::IsReadOnlyForItsOwner(path)) {
        // The player made it read-only: it stays so, and as it is; the defaults stand for what it lacks.
        REX_LOG_WARN("[startup] {} is read-only: the settings it lacks are not added, their defaults apply",
                     path.string());
    } else if (const auto* refused = std::get_if<CompletionRefused>(&plan)) {
        REX_LOG_WARN("[startup] {}: not completed, left as it is: {}", path.string(), refused->reason);
    } else if (const auto* append = std::get_if<CompletionAppend>(&plan)) {
        // Appended in place, never written anew over the file: a linked file (a dotfiles set-up) stays a
        // link and the file keeps its owner and mode. All or nothing: the keys go in together.
        if (!platform::AppendToFile(path, append->bytes, &reason)) {
            REX_LOG_WARN("[startup] the missing settings could not be added: {}", reason);
        }
    } else if (const auto* rewrite = std::get_if<CompletionRewrite>(&plan)) {
        // Keys added at the end would land in the file's last table: the file is written whole, with the
        // keys before its first table, through the temporary file so that a failure keeps the old one.
        if (!platform::ReplaceFile(path, rewrite->bytes, &reason)) {
            REX_LOG_WARN("[startup] the missing settings could not be added: {}", reason);
        }
    }
    return true;
}

}  // namespace stagefire
