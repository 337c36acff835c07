#pragma once
// An achievement's picture: its icon (darkened while locked) or a placeholder letter, with the lock
// badge on locked ones that are not hidden. UI thread only, inside a frame.
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/shell/device.h"

namespace launcher::ui {

// `rect` in screen pixels; no texture, or a hidden achievement, draws the placeholder.
void DrawAchievementIcon(TextureId texture, const ImRect& rect, bool unlocked, bool hidden);

}  // namespace launcher::ui
