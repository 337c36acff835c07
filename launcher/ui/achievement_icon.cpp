/*
 * Draws an achievement in layers from back to front: the rounded picture or a filled square with a
 * centred letter, then a faint border, then the lock badge. The rectangle is snapped first, so
 * that the layers share the same edges. Hidden wins over a loaded texture, which keeps a secret's
 * picture off the screen.
 */
#include "launcher/ui/achievement_icon.h"

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher::ui {
namespace {

constexpr Colour kPlaceholderFill = 0xff211d1d;
constexpr Colour kLockedTint = 0xff68605c;
constexpr TextStyle kPlaceholderLetter{Font::kOswaldBold, 26, 0};

}  // namespace

void DrawAchievementIcon(TextureId texture, const ImRect& rect, bool unlocked, bool hidden) {
    const float s = Scale();
    const ImRect r = SnapRect(rect);
    if (!texture || hidden) {
        FillRect(r, kPlaceholderFill, 8);
        const char* letter = hidden ? "?" : "G";
        const ImVec2 size = MeasureText(kPlaceholderLetter, letter);
        DrawText(kPlaceholderLetter, ImVec2((r.Min.x + r.Max.x - size.x) / 2, (r.Min.y + r.Max.y - size.y) / 2),
                 colour::kTextFaint, letter);
    } else {
        ImGui::GetWindowDrawList()->AddImageRounded(texture, r.Min, r.Max, ImVec2(0, 0), ImVec2(1, 1),
                                                    unlocked ? 0xffffffff : kLockedTint, 8 * s,
                                                    ImDrawFlags_RoundCornersAll);
    }
    StrokeRect(r, ScaleAlpha(colour::kText, 0.08f), 8, 1);
    if (unlocked || hidden) return;
    // The badge's centre lies 7 units inside the corner and its radius is 10, so it sticks out 3
    // units past the right and bottom edges.
    const ImVec2 centre(r.Max.x - 7 * s, r.Max.y - 7 * s);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, 10 * s, 0xff1a1717);
    list->AddCircleFilled(centre, 8.5f * s, 0xff272222);
    DrawIcon(Icon::kLock, ImVec2(centre.x - 6 * s, centre.y - 6 * s), 12, colour::kTextMuted, 2);
}

}  // namespace launcher::ui
