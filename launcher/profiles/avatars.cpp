/*
 * Draws a profile's avatar by laying a smaller picture over a filled disc, so that the disc's
 * uncovered edge forms the coloured ring.
 */
#include "launcher/profiles/avatars.h"

#include <algorithm>
#include <cmath>

#include "launcher/ui/fonts.h"
#include "launcher/ui/svg.h"

namespace launcher {

std::uint32_t ProfileColour(int index) {
    const std::uint32_t rgb = ProfileColors[static_cast<std::size_t>(std::clamp(index, 0, 5))];
    // Red and blue trade places and alpha is set to full: 0x4FC1B5 becomes 0xffb5c14f.
    return 0xff000000u | (rgb & 0xff) << 16 | (rgb & 0xff00) | (rgb >> 16 & 0xff);
}

namespace ui {

void DrawAvatar(ImVec2 position, float size, std::string_view avatar, TextureId photo, int colour) {
    const float scale = Scale();
    const float s = size * scale;
    // The width is chosen by logical size and then scaled: size 48 at scale 2 gives a 6-pixel
    // ring.
    const float ring = (size >= 96 ? 4 : size >= 48 ? 3 : 2) * scale;
    const ImVec2 centre(std::floor(position.x + s / 2 + 0.5f), std::floor(position.y + s / 2 + 0.5f));
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, s / 2, ProfileColour(colour), 64);
    const ImRect inner(position.x + ring, position.y + ring, position.x + s - ring, position.y + s - ring);
    if (avatar == "photo") {
        if (photo) {
            DrawTexture(photo, inner, true);
        } else {
            DrawSvg(AvatarBody(kPhotoSilhouette), 100, inner, true);
        }
        return;
    }
    const auto found = std::find(BuiltinAvatars.begin(), BuiltinAvatars.end(), avatar);
    // An unknown name takes index 0, which keeps the index inside the table.
    const std::size_t index = found == BuiltinAvatars.end() ? 0 : static_cast<std::size_t>(found - BuiltinAvatars.begin());
    DrawSvg(AvatarBody(index), 100, inner, true);
}

}  // namespace ui
}  // namespace launcher
