#include "launcher/setup/data_root.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/own_file.h"
#include "platform/process_info.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

}  // namespace

fs::path ResolveDataRoot(const fs::path& launcher_folder, const std::vector<std::string>& arguments) {
    // The game's runs get the player's folder on their command line: the launcher reads what they
    // write (achievements, content, caches) from the same place. The last one given wins, as in the game.
    constexpr std::string_view kGiven = "--user_data_root=";
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        if (argument->rfind(kGiven, 0) == 0 && argument->size() > kGiven.size()) return argument->substr(kGiven.size());
    }
    const fs::path candidate = launcher_folder / "userdata";
    std::error_code ignored;
    fs::create_directories(candidate, ignored);
    // Making a file is the whole test: a folder can exist and still refuse new files.
    if (platform::CanCreateFileIn(candidate, ".write_test")) return candidate;
    const fs::path documents = platform::DocumentsFolder();
    return documents.empty() ? candidate : documents / "stagefire";
}

fs::path ResolveDataRoot(const fs::path& launcher_folder) { return ResolveDataRoot(launcher_folder, platform::ProcessArguments()); }

fs::path DlcContentFolder(const fs::path& launcher_folder) {
    char title[9];
    std::snprintf(title, sizeof title, "%08X", kGameTitleId);
    return ResolveDataRoot(launcher_folder) / "0000000000000000" / title / "00000002";
}

fs::path FindGameDataRoot(const fs::path& launcher_folder) {
    const fs::path assets = launcher_folder / "assets";
    std::error_code error;
    // Any failed query counts as absent, not only a missing file.
    const fs::file_status status = fs::status(assets / "default.xex", error);
    if (error || !fs::exists(status)) return {};
    return assets;
}

bool GameFilesReady(const fs::path& launcher_folder, const std::vector<std::string>& arguments) {
    if (!FindGameDataRoot(launcher_folder).empty()) return true;
    for (const std::string& argument : arguments) {
        if (argument.find("--game_data_root") != std::string::npos) return true;
    }
    return false;
}

bool GameFilesReady(const fs::path& launcher_folder) { return GameFilesReady(launcher_folder, platform::ProcessArguments()); }

}  // namespace launcher
