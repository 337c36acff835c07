#pragma once
// What the frame journals that no runtime call shows: the start-up branch taken, each teardown step,
// the watcher's join, the closing flag and the closing path's end of the run. Spelled once for the frame and its tests.
#include <string_view>

namespace rex::frame::journal {

// Details: "environment_failed", "achievements_cache_only", "install_content", "instead_of_game",
// "presentation_failed", "runtime", "runtime_failed", "deferred".
inline constexpr std::string_view kInitializeBranch = "app.initialize";
// Details: the step's number and name, e.g. "1 overlays_destroying".
inline constexpr std::string_view kTeardownStep = "app.teardown";
inline constexpr std::string_view kWatcherJoined = "app.watcher.joined";
inline constexpr std::string_view kClosingFlag = "app.closing";
// The closing path writes what the run made, between the title's end and the process's.
inline constexpr std::string_view kRunEnding = "app.closing.run_ending";
// A second launch while the watcher still runs.
inline constexpr std::string_view kLaunchRefused = "app.launch.refused";

}  // namespace rex::frame::journal
