#pragma once
// A profile's avatar as a disc: a ring in the profile's colour around the built-in picture of that
// name, or the profile's photo.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "launcher/shell/device.h"

namespace launcher {

// The creation form's avatar cells 0 to 4.
inline constexpr std::array<std::string_view, 5> BuiltinAvatars = {"fox", "owl", "robot", "cat", "skull"};
// The profile colours as 0xRRGGBB, the form's swatches 0 to 5.
inline constexpr std::array<std::uint32_t, 6> ProfileColors = {0x4FC1B5, 0xF07B6B, 0xA48BF0,
                                                               0xE8C547, 0x5BB8F2, 0xF28AB2};
// The profile colour of an index (clamped into the table) in the UI's colour order, fully opaque.
std::uint32_t ProfileColour(int index);

// The SVG body (100 x 100 view box) of built-in avatar 0 to 4, or 5 for the photo's silhouette.
std::string_view AvatarBody(std::size_t index);
inline constexpr std::size_t kPhotoSilhouette = 5;

namespace ui {

// `position` is the top-left in pixels, `size` logical pixels; the colour index is clamped to the
// profile colours; "photo" draws `photo` as a circle, or the silhouette without one; any name that
// is no built-in avatar draws the fox.
void DrawAvatar(ImVec2 position, float size, std::string_view avatar, TextureId photo, int colour);

}  // namespace ui
}  // namespace launcher
