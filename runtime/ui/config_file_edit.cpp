#include "runtime/ui/config_file_edit.h"

#include <optional>
#include <sstream>
#include <variant>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/append_file.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "runtime/config_file_plan.h"

namespace rex::ui {
namespace {

bool Refuse(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

}  // namespace

std::string TomlValueText(cvar::FlagType type, std::string_view text) {
    if (type != cvar::FlagType::kString) return std::string(text);
    // Basic (double-quoted) strings, as the configuration template writes them.
    const toml::value<std::string> value{std::string(text)};
    std::ostringstream out;
    out << toml::toml_formatter(value, toml::format_flags::none);
    return out.str();
}

bool SaveConfigValues(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& values,
                      std::string* reason) {
    if (platform::IsReadOnlyForItsOwner(file)) {
        return Refuse(reason, fmt::format("{} is read-only: left as it is", file.string()));
    }
    // Never an open that waits (a FIFO) or a read without end (/dev/zero, a huge file).
    platform::ReadFailure failure;
    std::optional<std::string> content = platform::ReadBoundedFile(file, platform::kSettingsFileLimit, &failure);
    if (!content) {
        if (failure.refusal != platform::ReadRefusal::kMissing) {
            return Refuse(reason, fmt::format("{} cannot be read ({}): left as it is", file.string(),
                                              platform::DescribeReadFailure(failure)));
        }
        content.emplace();  // made anew
    }
    std::vector<ConfigKeyEdit> edits;
    for (const auto& [key, value] : values) edits.push_back({key, fmt::format("{} = {}\n", key, value), value});
    const ConfigEdit plan = PlanConfigEdit(*content, edits);
    if (const auto* refused = std::get_if<ConfigEditRefused>(&plan)) {
        return Refuse(reason, fmt::format("{}: not saved, left as it is: {}", file.string(), refused->reason));
    }
    std::string why;
    if (const auto* append = std::get_if<ConfigEditAppend>(&plan)) {
        // The keys at the end, in place: a linked file stays a link, and a failure part way takes the
        // appended bytes back.
        if (content->empty() ? !platform::ReplaceFile(file, append->bytes, &why)
                             : !platform::AppendToFile(file, append->bytes, &why)) {
            return Refuse(reason, why);
        }
    } else if (const auto* rewrite = std::get_if<ConfigEditRewrite>(&plan)) {
        if (!platform::ReplaceFile(file, rewrite->bytes, &why)) return Refuse(reason, why);
    }
    return true;
}

}  // namespace rex::ui
