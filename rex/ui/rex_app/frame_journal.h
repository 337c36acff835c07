#pragma once
// What the frame journals that no runtime call shows: the start-up branch taken, each teardown step,
// the watcher's join and the closing flag. Spelled once for the frame and its tests.
#include <string_view>

namespace rex::frame::journal {

// Details: "environment_failed", "achievements_cache_only", "install_content", "instead_of_game",
// "presentation_failed", "runtime", "runtime_failed", "deferred".
inline constexpr std::string_view kInitializeBranch = "app.initialize";
// Details: the step's number and name, e.g. "1 overlays_destroying".
inline constexpr std::string_view kTeardownStep = "app.teardown";
inline constexpr std::string_view kWatcherJoined = "app.watcher.joined";
inline constexpr std::string_view kClosingFlag = "app.closing";
// A second launch while the watcher still runs.
inline constexpr std::string_view kLaunchRefused = "app.launch.refused";

}  // namespace rex::frame::journal
