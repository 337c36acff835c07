/*
 * Plays the game's achievements-only run for the launcher's tests, with the outcome picked by an
 * environment variable. A true result tells main to end at once with exit_code; an unknown
 * behaviour counts as success and writes nothing.
 */
#include "fake_achievements.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

bool RunAchievementsCacheOnly(const std::vector<std::string>& arguments, int& exit_code) {
    if (std::find(arguments.begin(), arguments.end(), "--achievements_cache_only=true") == arguments.end()) return false;
    const char* variable = std::getenv("FAKE_STAGEFIRE_ACHIEVEMENTS");
    const std::string_view behaviour = variable ? variable : "none";
    exit_code = 0;
    if (behaviour == "fail") {
        exit_code = 1;  // as the game does when it could not write the list
        return true;
    }
    if (behaviour == "hang") {
        for (;;) pause();
    }
    if (behaviour.starts_with("copy:")) {
        namespace fs = std::filesystem;
        const fs::path source(behaviour.substr(5));
        const fs::path target = fs::path("userdata") / "achievements";
        std::error_code error;
        fs::create_directories(target, error);
        // The target is relative to the working folder. A failed copy sets error instead of
        // throwing, and so becomes exit code 1.
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if (error) exit_code = 1;
    }
    return true;
}
