#pragma once
// What an installation's user data folder holds that a migration would move into a profile, and the
// profile the game is to use.
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// The runtime's own profile, under which an installation keeps its saves.
inline constexpr const char* kRuntimeProfileFolder = "B13EBABEBABEBABE";

// Full paths, in the order of the folder listings.
struct MigrationFiles {
    std::vector<std::filesystem::path> saves;         // <installation>/B13EBABEBABEBABE/<TID> holding files
    std::vector<std::filesystem::path> settings;      // <installation>/<TID>/profile/User holding files
    std::vector<std::filesystem::path> achievements;  // <installation>/achievements/<TID>.toml
};

struct ActiveProfile {
    std::filesystem::path folder;
    std::string name;
};

// The title id of a settings path: <installation>/<TID>/profile/User gives <TID>.
inline std::filesystem::path SettingsTitle(const std::filesystem::path& settings) {
    return settings.parent_path().parent_path().filename();
}

// True when `folder` is a folder with at least one regular file anywhere below it (links to folders are
// not walked into).
bool FolderHasFiles(const std::filesystem::path& folder);

}  // namespace launcher
