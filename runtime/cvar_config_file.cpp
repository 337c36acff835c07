// Applying a TOML file's keys to the registry.
#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <toml++/toml.h>

#include "platform/bounded_read.h"
#include "runtime/cvar.h"
#include "runtime/cvar_registry.h"
#include "runtime/file_open.h"

namespace rex::cvar {
namespace {

// A value as the key's parse expects it; nothing for arrays, tables and dates.
std::optional<std::string> ValueText(const toml::node& node) {
    if (const auto* text = node.as_string()) return text->get();
    // Integers go out in decimal whatever base the file used, so 0x10 reaches the key's parse as
    // "16".
    if (const auto* integer = node.as_integer()) return fmt::format("{}", integer->get());
    if (const auto* boolean = node.as_boolean()) return boolean->get() ? "true" : "false";
    if (const auto* floating = node.as_floating_point()) {
        char buffer[32];
        // The shortest text that reads back to the same double takes at most 24 characters, so the
        // buffer cannot overflow and result.ec needs no test; 2.0 becomes "2". to_chars writes no
        // terminator, hence the end taken from result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, floating->get());  // shortest, "C"
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

}  // namespace

bool LoadConfig(const std::filesystem::path& file) {
    // Read through the bounded reader: a FIFO, a device or a huge file at the path would otherwise
    // stop the start-up or end it in an allocation failure.
    platform::ReadFailure failure;
    const std::optional<std::string> bytes = platform::ReadBoundedFile(file, filesystem::kSettingsFileLimit, &failure);
    if (!bytes) {
        detail::Report(spdlog::level::warn, fmt::format("[config] {}: cannot be read: it is {}; nothing applied",
                                                        file.string(), platform::DescribeReadFailure(failure)));
        return false;
    }
    toml::table table;
    try {
        // The whole text is parsed before the first key is applied, so a syntax error on the last
        // line leaves the registry as it was.
        table = toml::parse(std::string_view(*bytes), file.string());
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        detail::Report(spdlog::level::warn, fmt::format("[config] {}: {} (line {}, column {}); nothing applied",
                                                        file.string(), error.description(), where.line, where.column));
        return false;
    }
    // Only the top level is walked: a [section] is a table, for which ValueText gives nothing, so
    // it is reported and its keys are not applied. A rejected key does not stop those after it.
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        const std::optional<std::string> text = ValueText(node);
        if (!text) {
            detail::Report(spdlog::level::warn,
                           fmt::format("[config] {}: '{}' is not a single value; skipped", file.string(), name));
            continue;
        }
        // As Origin::kFile, a value yields to one already taken from the command line or the
        // environment, and a later one from there replaces it.
        switch (detail::ApplyText(name, *text, detail::Origin::kFile)) {
            case detail::SetResult::kApplied:
                break;
            case detail::SetResult::kUnknown:
                detail::Report(spdlog::level::debug, fmt::format("[config] {}: unknown key '{}' skipped", file.string(), name));
                break;
            case detail::SetResult::kSkipped:
                detail::Report(spdlog::level::debug,
                               fmt::format("[config] {}: '{}' was set on the command line or in the environment; kept",
                                           file.string(), name));
                break;
            case detail::SetResult::kRejected:
                detail::Report(spdlog::level::warn,
                               fmt::format("[config] {}: '{}' rejected for {}", file.string(), *text, name));
                break;
        }
    }
    // True means that the file was read and parsed, even if its keys were skipped or rejected.
    return true;
}

}  // namespace rex::cvar
