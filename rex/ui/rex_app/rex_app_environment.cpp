// The environment stage: the folders, the configuration file, logging and its capture sink.
#include <system_error>

#include "platform/known_folders.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/cvar.h"
#include "runtime/filesystem.h"
#include "runtime/runtime_flags.h"

namespace rex {
namespace {

std::filesystem::path PathOrEmpty(const cvar::TextValue& value) { return std::filesystem::path(value.get()); }

}  // namespace

// Runs in a fixed order: folders, configuration file, logging, then the log lines about the first
// two. It returns true on every path that reaches its end.
bool ReXApp::SetupEnvironment() {
    const std::filesystem::path executable_folder = filesystem::GetExecutableFolder();

    PathConfig paths;
    paths.game_data_root = PathOrEmpty(FLAGS_game_data_root_storage_());
    paths.user_data_root = PathOrEmpty(FLAGS_user_data_root_storage_());
    if (paths.user_data_root.empty()) {
        // The runtime's user folder is the platform's application data home.
        paths.user_data_root = platform::DataHomeFolder() / name();
    }
    paths.update_data_root = PathOrEmpty(FLAGS_update_data_root_storage_());
    paths.cache_root = PathOrEmpty(FLAGS_cache_root_storage_());
    // Must follow the fallback for the user folder, since it builds on it.
    if (paths.cache_root.empty()) paths.cache_root = paths.user_data_root / "cache";
    paths.metadata_root = PathOrEmpty(FLAGS_metadata_root_storage_());
    paths.config_file = executable_folder / (name() + ".toml");
    // The hook sees the defaults filled in and may change any path. The cache folder is already
    // derived, so a hook that moves the user folder has to move the cache itself.
    OnConfigurePaths(paths);

    game_data_root_ = paths.game_data_root;
    user_data_root_ = paths.user_data_root;
    update_data_root_ = paths.update_data_root;
    cache_root_ = paths.cache_root;
    metadata_root_ = paths.metadata_root;
    config_file_ = paths.config_file;
    path_config_ = paths;

    // Loaded after the folders are fixed: folder keys in the file do not move them.
    std::error_code error;
    // The error_code overload does not throw; a failed check counts as no file.
    const bool config_exists = std::filesystem::exists(config_file_, error);
    if (config_exists) cvar::LoadConfig(config_file_);

    std::string level = FLAGS_log_level_storage_().get();
    // Verbose only replaces the level "info"; another chosen level, such as "debug", stays.
    if (FLAGS_log_verbose_storage_().get() && level == "info") level = "trace";
    LogConfig log_config = BuildLogConfig(level, ParseCategoryLevelsFromConfig(config_file_));
    log_config.app_name = name();
    log_config.log_folder = executable_folder / "logs";
    OnConfigureLogging(log_config);
    // Comes after the hook, so these overrides have the last word.
    ApplyLogCvarOverrides(log_config);
    InitLogging(log_config);
    RegisterLogLevelCallback();

    log_capture_sink_ = std::make_shared<LogCaptureSink>();
    // Added before OnLoggingReady, so what that hook logs can already be captured.
    AddSink(log_capture_sink_);
    OnLoggingReady();

    // The file was loaded before logging was set up, so the message waits until here.
    if (config_exists) REX_LOG_DEBUG("Loaded config: {}", config_file_.string());
    REX_LOG_DEBUG("{} starting", name());
    if (!game_data_root_.empty()) REX_LOG_DEBUG("  Game directory: {}", game_data_root_.string());
    if (!user_data_root_.empty()) REX_LOG_DEBUG("  User data:      {}", user_data_root_.string());
    if (!update_data_root_.empty()) REX_LOG_DEBUG("  Update data:    {}", update_data_root_.string());
    REX_LOG_DEBUG("  Cache root:     {}", cache_root_.string());
    if (!metadata_root_.empty()) REX_LOG_DEBUG("  Metadata root:  {}", metadata_root_.string());
    return true;
}

}  // namespace rex
