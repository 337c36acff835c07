#pragma once
// The files the game settles before anything of it starts: its configuration file, the folders of its
// data, user data and profile, and the check that default.xex is the build the program was made from.
// Nothing here throws; a failure is a value the start-up turns into a failed start.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace stagefire {

// "stagefire.toml" as the game writes it: comment lines beginning "# " and "key = value" lines, each
// ending with a line feed, no blank line, ASCII.
extern const std::string_view kConfigFileTemplate;

// Writes the template when the file is missing; otherwise gives the file each template key it lacks
// (in whatever TOML form the file writes its keys), with that key's comment block: at its end, or
// before its first table header so that they stay top-level. Every byte already in the file is kept.
// A file that cannot be read (not a regular file, larger than a settings file may be) or is not valid
// TOML is left alone, with a warning. False only when the file's presence could not be checked.
bool EnsureConfigFile(const std::filesystem::path& path);

// The top-level keys of the configuration file that no registered key reads, in name order;
// none for a file that does not parse.
std::vector<std::string> UnreadKeys(const std::filesystem::path& config_file);
// Names them in one warning, once; their lines stay in the file.
void WarnOfUnreadKeys(const std::filesystem::path& config_file);

// The executable's "assets" folder, unless only the development assets folder holds default.xex and
// the executable runs from inside the source tree. Empty when a presence check failed.
std::filesystem::path DefaultGameDataRoot();

// Moves both roots to the executable's "userdata" folder (and its "cache") when `user_data_root` is not
// configured and that folder can be written; otherwise leaves them as they are. A configured
// `cache_root` keeps the cache root.
void DefaultUserDataRoot(std::filesystem::path& user_data_root, std::filesystem::path& cache_root);

// Fills `profile_root` (and an empty `profile_name`) from the shared profile store's active profile for
// this installation, unless `profile_root` is configured.
void DefaultProfileRoot(const std::filesystem::path& user_data_root);

enum class GameFilesCheck {
    kStart,     // default.xex is the supported build, or the player chose to start another anyway
    kNotFound,  // default.xex cannot be read
    kDeclined,  // another build, and the player chose not to start it
};

// Whether the game may start, and why not.
GameFilesCheck CheckGameFiles(const std::filesystem::path& game_data_root);

// The log's name for this run: the game's own when it plays, one beside it ("<name>_achievements",
// "<name>_install_content", "<name>_pipelines") when a run mode quits instead of playing.
std::string RunModeLogName(const std::string& app_name);

namespace detail {
// DefaultGameDataRoot with the development assets folder given; an empty one is never used.
std::filesystem::path DefaultGameDataRoot(const std::filesystem::path& development_assets);
// CheckGameFiles against the given CRC-32.
GameFilesCheck CheckGameFiles(const std::filesystem::path& game_data_root, std::uint32_t expected_crc);
}  // namespace detail

}  // namespace stagefire
