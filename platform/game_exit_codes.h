#pragma once
// The exit codes by which the game tells the program that started it (the launcher) how a run
// ended, beyond 0 for a clean end: both programs read them from here.
#include <cstdint>

namespace platform {

// The player answered No to the game's "Start anyway?" box about a different version of its files:
// the player's choice, not a failure of the game, and the launcher says so instead of reporting an
// error.
inline constexpr std::uint32_t kGameStartDeclinedExitCode = 2;

}  // namespace platform
