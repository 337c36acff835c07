// The program's own defaults for the folders the command line and the environment left empty.
#include <cctype>
#include <optional>
#include <string>
#include <system_error>

#include "platform/own_file.h"
#include "profile_store/profile_store.h"
#include "runtime/cvar.h"
#include "runtime/filesystem.h"
#include "runtime/runtime_flags.h"
#include "src/startup.h"
#include "src/startup_path_check.h"

#ifndef STAGEFIRE_DEV_ASSETS_DIR
#define STAGEFIRE_DEV_ASSETS_DIR ""
#endif

namespace stagefire {
namespace {

namespace fs = std::filesystem;

// A folder in the form in which one can be tested for lying inside another: absolute, canonical where
// it exists, "/" only, lower case, ending with "/".
std::string ComparableFolder(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) absolute = folder;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error) canonical = absolute;
    std::string text = canonical.string();
    for (char& c : text) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

// `folder` when it holds default.xex, an empty path when that cannot be checked, nothing when it does
// not hold it.
std::optional<fs::path> HoldingExecutable(const fs::path& folder) {
    switch (CheckPath(folder / "default.xex")) {
        case PathState::kPresent:
            return folder;
        case PathState::kUnknown:
            return fs::path();
        case PathState::kAbsent:
            break;
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

fs::path DefaultGameDataRoot(const fs::path& development_assets) {
    const fs::path executable_folder = rex::filesystem::GetExecutableFolder();
    const fs::path assets = executable_folder / "assets";
    if (std::optional<fs::path> found = HoldingExecutable(assets)) return *found;
    if (development_assets.empty()) return assets;
    const std::string project = ComparableFolder(development_assets.parent_path());
    const std::string running = ComparableFolder(executable_folder);
    if (project.size() < 2 || !running.starts_with(project)) return assets;
    if (std::optional<fs::path> found = HoldingExecutable(development_assets)) return *found;
    return assets;  // without default.xex; the game-file check names this folder
}

}  // namespace detail

fs::path DefaultGameDataRoot() { return detail::DefaultGameDataRoot(fs::path(STAGEFIRE_DEV_ASSETS_DIR)); }

void DefaultUserDataRoot(fs::path& user_data_root, fs::path& cache_root) {
    if (!rex::cvar::Query<std::string>("user_data_root").empty()) return;
    const fs::path folder = rex::filesystem::GetExecutableFolder() / "userdata";
    std::error_code ignored;  // a folder that cannot be made fails the probe below
    fs::create_directories(folder, ignored);
    // Never waits on a FIFO that stands at the probe's name nor writes through a link there: either
    // makes the probe fail, as an unwritable folder does.
    if (!platform::CanCreateFileIn(folder, ".write_test")) return;
    user_data_root = folder;
    if (rex::cvar::Query<std::string>("cache_root").empty()) cache_root = folder / "cache";
}

void DefaultProfileRoot(const fs::path& user_data_root) {
    if (!FLAGS_profile_root_storage_().empty()) return;
    const std::optional<launcher::ActiveProfile> active = launcher::ProfileStore::ActiveProfileFor(user_data_root);
    if (!active) return;
    // The path's own bytes: a Linux path need not be UTF-8, and a replaced byte would name another folder.
    FLAGS_profile_root_storage_() = active->folder.string();
    if (FLAGS_profile_name_storage_().empty()) FLAGS_profile_name_storage_() = active->name;
}

}  // namespace stagefire
