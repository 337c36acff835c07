#pragma once
// Gamepad navigation in Dear ImGui from the launcher's own gamepad keys. Dear ImGui's SDL2 backend
// would read the first gamepad itself and give X the window switcher and the shoulders the window
// cycling; the launcher keeps the backend's gamepad reading off and hands Dear ImGui its keys here.
#include "launcher/shell/gamepad_keys.h"

namespace launcher {

// Before the platform backend's new frame: the backend must not read a gamepad.
void KeepBackendOffGamepad();
// After the platform backend's new frame, before Dear ImGui's: with `on`, the keys become this
// frame's navigation inputs (never the menu or window-focus inputs); otherwise gamepad navigation is
// off for this frame and keyboard navigation stays.
void FeedGamepadNavigation(const GamepadKeys& keys, bool on);

}  // namespace launcher
