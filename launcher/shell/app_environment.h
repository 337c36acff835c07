#pragma once
// What the App takes from its process, so that tests can give it another command line, address or
// clock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/pages/achievements_state.h"

namespace launcher {

struct AppEnvironment {
    std::vector<std::string> arguments;                   // without the program name
    std::string built_in_release_url;                     // the address used unless the command line gives one
    std::function<std::int64_t()> wall_clock_seconds;     // seconds since 1970, UTC
    std::optional<AchievementBodies> achievement_bodies;  // none: this build's own
    std::function<std::uint64_t()> interrupt_time;        // monotonic 100 ns units; none: the process's
    // Free bytes on a folder's volume, 0 when unknown; none: the system's answer.
    std::function<std::uint64_t(const std::filesystem::path&)> free_disk_space;
};
AppEnvironment ProcessEnvironment();

}  // namespace launcher
