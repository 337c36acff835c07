#pragma once
// Log categories over spdlog: one logger per category, all writing through one distributing sink, so
// sinks and levels can change while any thread logs. GetLoggerRaw takes no lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace rex {

using LogCategoryId = std::uint16_t;

// The same name always answers the same id.
LogCategoryId RegisterLogCategory(std::string_view name);
// Null before InitLoggingEarly and for an unknown id.
spdlog::logger* GetLoggerRaw(LogCategoryId id);

struct LogConfig {
    std::string level = "info";
    std::map<std::string, std::string> category_levels;  // category name to level text
    std::string app_name;
    std::filesystem::path log_folder;  // the log file is <log_folder>/<app_name>.log; none when empty
};

// Logging to stderr, at the level of the key `log_level`; logs the registry's early warnings.
void InitLoggingEarly();
// The `log_level_<category>` keys of a TOML file; empty when it cannot be read.
std::map<std::string, std::string> ParseCategoryLevelsFromConfig(const std::filesystem::path& file);
LogConfig BuildLogConfig(std::string_view level, std::map<std::string, std::string> category_levels);
// Puts the `log_level_<category>` values of the command line and the environment over the file's.
void ApplyLogCvarOverrides(LogConfig& config);
// Applies the levels and opens the log file, truncated (its folder is created); false when it cannot be
// opened, and logging goes on without it.
bool InitLogging(const LogConfig& config);
// Applies every later change of `log_level` to every category.
void RegisterLogLevelCallback();
// The sink gets the runtime's pattern.
void AddSink(std::shared_ptr<spdlog::sinks::sink> sink);
void FlushLogging();

// trace, debug, info, warn or warning, error, critical, off.
std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text);

namespace detail {
// The program's "core" category, registered on first use.
inline LogCategoryId CoreCategoryForMacros() {
    static const LogCategoryId id = RegisterLogCategory("core");
    return id;
}
}  // namespace detail

}  // namespace rex

// Formats only when the category's logger admits the level.
#define REX_LOG_IN(category, level, ...)                                                                 \
    do {                                                                                                 \
        if (::spdlog::logger* rex_logger_ = ::rex::GetLoggerRaw(category);                              \
            rex_logger_ != nullptr && rex_logger_->should_log(level)) {                                  \
            rex_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__); \
        }                                                                                                \
    } while (false)

#define REX_LOG_TRACE(...) REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::trace, __VA_ARGS__)
#define REX_LOG_DEBUG(...) REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::debug, __VA_ARGS__)
#define REX_LOG_INFO(...) REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::info, __VA_ARGS__)
#define REX_LOG_WARN(...) REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::warn, __VA_ARGS__)
#define REX_LOG_ERROR(...) REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::err, __VA_ARGS__)
#define REX_LOG_CRITICAL(...) \
    REX_LOG_IN(::rex::detail::CoreCategoryForMacros(), ::spdlog::level::critical, __VA_ARGS__)
