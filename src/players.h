#pragma once
// Drop-in play: in Jamhopper, the first controller to press a button takes the signed-in profile. The
// quit prompt's hook, which reads the game's state each frame, drives the press window through
// UpdatePressWindow. The controller-kind hook is declared with the other hook sites.
#include <cstdint>

namespace stagefire {

enum class PressWindowState : std::int32_t {
    Idle = 0,    // the game has not been seen in Jamhopper yet
    Open = 1,    // the runtime's press window is open: waiting for user 0's first press
    Paused = 2,  // Jamhopper with a dialog on screen: closed until the dialog goes
    Done = 3,    // finished for the rest of the run
};

// One call per run of the quit prompt's hook, on that hook's thread only: the state needs no lock.
void UpdatePressWindow(bool jamhopper, bool dialog);

// The state now, for tests and diagnostics (the hook's thread).
PressWindowState CurrentPressWindowState();

}  // namespace stagefire
