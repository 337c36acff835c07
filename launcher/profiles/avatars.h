#pragma once
// A profile's avatar as a disc: a ring in the profile's colour around the built-in picture of that
// name, or the profile's photo.
#include <imgui.h>

#include <string_view>

#include "launcher/shell/device.h"

namespace launcher::ui {

// `position` is the top-left, `size` logical pixels; the colour index is clamped to the profile
// colours; "photo" draws `photo` as a circle.
void DrawAvatar(ImVec2 position, float size, std::string_view avatar, TextureId photo, int colour);

}  // namespace launcher::ui
