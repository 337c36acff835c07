/*
 * Keeps one process-wide table of log categories in which each id indexes both a name and an
 * atomically published logger, with all loggers writing through one distributing sink. Categories
 * registered before InitLoggingEarly are only recorded by name; that call creates their loggers,
 * and later registrations get one at once. InitLogging then replaces the levels and the file sink
 * while other threads may be logging. Names, levels and the file sink change under one mutex, but
 * the logger lookup is a lock-free atomic load. Warnings are raised while that mutex is not held.
 */
#include "runtime/logging.h"

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <toml++/toml.h>

#include "platform/bounded_read.h"
#include "runtime/cvar.h"
#include "runtime/cvar_registry.h"
#include "runtime/file_open.h"
#include "runtime/runtime_flags.h"

namespace rex {
namespace {

constexpr std::size_t kMaxCategories = 256;
// Lies above kMaxCategories, so GetLoggerRaw answers null for it and the log macros drop the
// message.
constexpr LogCategoryId kNoCategory = 0xFFFF;
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";
constexpr std::string_view kLevelKeyPrefix = "log_level_";

struct LoggingState {
    std::mutex mutex;
    std::vector<std::string> names;                        // by id; guarded by mutex
    // Nothing is ever removed from here, which keeps the raw pointers in `loggers` valid.
    std::vector<std::shared_ptr<spdlog::logger>> owners;   // guarded by mutex
    bool started = false;                                  // guarded by mutex
    spdlog::level::level_enum level = spdlog::level::info;              // guarded by mutex
    // An entry here wins over `level`. std::less<> allows lookup by string_view without building a
    // string.
    std::map<std::string, spdlog::level::level_enum, std::less<>> category_levels;  // guarded by mutex
    // Remembered so that a later InitLogging can take exactly this sink out of the distributor.
    std::shared_ptr<spdlog::sinks::sink> file_sink;        // guarded by mutex
    // Written under mutex, read by GetLoggerRaw without it; a logger once published lives forever.
    std::array<std::atomic<spdlog::logger*>, kMaxCategories> loggers{};
    // The pointer is const and the sink locks itself, so AddSink and FlushLogging use it without
    // the mutex.
    const std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

// Never destroyed: code may log from static destructors.
LoggingState& State() {
    static LoggingState* state = new LoggingState;
    return *state;
}

spdlog::level::level_enum LevelOf(const LoggingState& state, std::string_view category) {
    const auto found = state.category_levels.find(category);
    return found == state.category_levels.end() ? state.level : found->second;
}

// The caller holds the mutex. The logger is configured before the release store, so a thread that
// sees the pointer through GetLoggerRaw's acquire load also sees its level and flush rule.
void CreateLogger(LoggingState& state, LogCategoryId id) {
    auto logger = std::make_shared<spdlog::logger>(state.names[id], state.sink);
    logger->set_level(LevelOf(state, state.names[id]));
    logger->flush_on(spdlog::level::warn);
    state.loggers[id].store(logger.get(), std::memory_order_release);
    state.owners.push_back(std::move(logger));
}

void ApplyLevels(LoggingState& state) {
    for (LogCategoryId id = 0; id < state.names.size(); ++id) {
        // Relaxed is enough because the stores were made under the same mutex the caller holds.
        // Null means that logging has not started; CreateLogger will then pick up the stored
        // level.
        if (spdlog::logger* logger = state.loggers[id].load(std::memory_order_relaxed)) {
            logger->set_level(LevelOf(state, state.names[id]));
        }
    }
}

void Warn(std::string text) { cvar::detail::Report(spdlog::level::warn, std::move(text)); }

spdlog::level::level_enum LevelOrInfo(std::string_view text, std::string_view what) {
    if (const auto level = ParseLogLevel(text)) return *level;
    Warn(fmt::format("[logging] unknown level '{}' for {}; info instead", text, what));
    return spdlog::level::info;
}

}  // namespace

std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view text) {
    using spdlog::level::level_enum;
    constexpr std::pair<std::string_view, level_enum> kLevels[] = {
        {"trace", level_enum::trace}, {"debug", level_enum::debug},     {"info", level_enum::info},
        {"warn", level_enum::warn},   {"warning", level_enum::warn},    {"error", level_enum::err},
        {"critical", level_enum::critical}, {"off", level_enum::off},
    };
    // Matching is exact and case-sensitive: "warn" and "warning" both give warn, while "WARN"
    // gives nothing.
    for (const auto& [name, level] : kLevels) {
        if (text == name) return level;
    }
    return std::nullopt;
}

LogCategoryId RegisterLogCategory(std::string_view name) {
    LoggingState& state = State();
    std::lock_guard lock(state.mutex);
    // The scan comes before the limit check, so a known name still gets its id when the table is
    // full. With 256 names held, a new one gets kNoCategory.
    for (LogCategoryId id = 0; id < state.names.size(); ++id) {
        if (state.names[id] == name) return id;
    }
    if (state.names.size() >= kMaxCategories) return kNoCategory;
    const auto id = static_cast<LogCategoryId>(state.names.size());
    state.names.emplace_back(name);
    if (state.started) CreateLogger(state, id);
    return id;
}

spdlog::logger* GetLoggerRaw(LogCategoryId id) {
    if (id >= kMaxCategories) return nullptr;
    return State().loggers[id].load(std::memory_order_acquire);
}

void InitLoggingEarly() {
    LoggingState& state = State();
    {
        std::lock_guard lock(state.mutex);
        if (state.started) return;
        // An unknown level becomes info without a warning here; InitLogging does warn about the
        // level it is given.
        state.level = ParseLogLevel(FLAGS_log_level_storage_().get()).value_or(spdlog::level::info);
        auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console->set_pattern(kPattern);
        // The console is attached before any logger is published, so the first message already has
        // somewhere to go.
        state.sink->add_sink(std::move(console));
        state.started = true;
        for (LogCategoryId id = 0; id < state.names.size(); ++id) CreateLogger(state, id);
    }
    // Runs after the lock's scope has closed and the loggers exist. The early return above means
    // that only the first call gets here.
    for (std::string& warning : cvar::TakeEarlyWarnings()) Warn(std::move(warning));
}

std::map<std::string, std::string> ParseCategoryLevelsFromConfig(const std::filesystem::path& file) {
    std::map<std::string, std::string> levels;
    // LoadConfig reports the file's faults; here a file it refuses gives no levels either.
    const std::optional<std::string> bytes = platform::ReadBoundedFile(file, filesystem::kSettingsFileLimit);
    if (!bytes) return levels;
    toml::table table;
    try {
        table = toml::parse(std::string_view(*bytes), file.string());
    } catch (const toml::parse_error&) {
        return levels;
    }
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        // Only top-level keys with something after the prefix count: `log_level_gpu = "debug"`
        // gives "gpu" -> "debug", while `log_level` and a bare `log_level_` are skipped. Values
        // that are not strings are ignored, and the level text is checked only in InitLogging.
        if (name.size() <= kLevelKeyPrefix.size() || !name.starts_with(kLevelKeyPrefix)) continue;
        if (const auto* text = node.as_string()) levels[std::string(name.substr(kLevelKeyPrefix.size()))] = text->get();
    }
    return levels;
}

// Leaves app_name and log_folder empty; unless the caller fills in the folder, InitLogging opens
// no file.
LogConfig BuildLogConfig(std::string_view level, std::map<std::string, std::string> category_levels) {
    LogConfig config;
    config.level = std::string(level);
    config.category_levels = std::move(category_levels);
    return config;
}

// Has to run before InitLogging, which copies the levels out of the config.
void ApplyLogCvarOverrides(LogConfig& config) {
    for (auto& [category, level] : cvar::CategoryLevelOverrides()) config.category_levels[category] = std::move(level);
}

bool InitLogging(const LogConfig& config) {
    InitLoggingEarly();
    // All level texts are resolved into locals first, so that warnings come before the mutex is
    // taken and the new levels go in together.
    const auto level = LevelOrInfo(config.level, "log_level");
    std::map<std::string, spdlog::level::level_enum, std::less<>> category_levels;
    for (const auto& [category, text] : config.category_levels) {
        category_levels[category] = LevelOrInfo(text, "log_level_" + category);
    }
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    bool file_ok = true;
    if (!config.log_folder.empty()) {
        const std::filesystem::path file = config.log_folder / (config.app_name + ".log");
        std::error_code error;
        // The error is not examined: if the folder cannot be made, opening the file below fails
        // and reports it.
        std::filesystem::create_directories(config.log_folder, error);
        try {
            file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
            file_sink->set_pattern(kPattern);
        } catch (const spdlog::spdlog_ex& failure) {
            Warn(fmt::format("[logging] cannot open {}: {}", file.string(), failure.what()));
            file_ok = false;
        }
    }
    LoggingState& state = State();
    std::lock_guard lock(state.mutex);
    state.level = level;
    state.category_levels = std::move(category_levels);
    ApplyLevels(state);
    // The previous file sink goes even when no new one was opened, so a call with an empty folder
    // ends file logging.
    if (state.file_sink) state.sink->remove_sink(state.file_sink);
    state.file_sink = std::move(file_sink);
    if (state.file_sink) state.sink->add_sink(state.file_sink);
    return file_ok;
}

void RegisterLogLevelCallback() {
    cvar::RegisterChangeCallback("log_level", [](std::string_view, std::string_view text) {
        const auto level = LevelOrInfo(text, "log_level");
        LoggingState& state = State();
        std::lock_guard lock(state.mutex);
        state.level = level;
        // Without this the per-category entries would still win: with "gpu" at trace, setting
        // log_level to warn puts "gpu" at warn too.
        state.category_levels.clear();
        ApplyLevels(state);
    });
}

void AddSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    if (!sink) return;
    // Set before the sink is attached, so no message reaches it with another pattern.
    sink->set_pattern(kPattern);
    State().sink->add_sink(std::move(sink));
}

void FlushLogging() { State().sink->flush(); }

}  // namespace rex
