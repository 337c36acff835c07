/*
 * Gathers compile-time text styles, one fill colour and an inline panel helper in a namespace that
 * drawing code can import whole, as the help card does. The sizes are stored unscaled: the help
 * card multiplies them by ui::Scale() itself where it works out line heights.
 */
#pragma once
// What the Controls page's parts draw alike: the text styles of the device list, the mapping panel
// and the help card, and the panels they sit on.
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher::controls_style {

using ui::Font;
inline constexpr ui::TextStyle kTitle{Font::kOswaldBold, 40, 0};
inline constexpr ui::TextStyle kListHeading{Font::kSourceSansBold, 12, 0.12f};
inline constexpr ui::TextStyle kPlaceholder{Font::kSourceSansRegular, 13, 0};
inline constexpr ui::TextStyle kRowName{Font::kSourceSansBold, 15, 0};
inline constexpr ui::TextStyle kRowDetail{Font::kSourceSansRegular, 13, 0};
inline constexpr ui::TextStyle kPanelHeader{Font::kOswaldBold, 24, 0};
inline constexpr ui::TextStyle kBadge{Font::kSourceSansBold, 10, 0.08f};
inline constexpr ui::TextStyle kDescription{Font::kSourceSansRegular, 13, 0};
inline constexpr ui::TextStyle kCardTitle{Font::kSourceSansBold, 12, 0.12f};
inline constexpr ui::TextStyle kCardHeading{Font::kOswaldBold, 26, 0};
inline constexpr ui::TextStyle kCardBody{Font::kSourceSansRegular, 15, 0};
// The help card centres each bullet's square on a first line of 14 * 1.4 = 19.6 units, so changing
// the size moves the square with the text.
inline constexpr ui::TextStyle kCardBullet{Font::kSourceSansRegular, 14, 0};
inline constexpr ui::TextStyle kCardFooter{Font::kSourceSansRegular, 13, 0};
inline constexpr ui::TextStyle kResetLabel{Font::kSourceSansMedium, 15, 0};

inline constexpr ui::Colour kPanelFill = 0xed151212;

// The fill goes first and the outline second, so the outline stays visible over the fill's edge;
// both take the same rounding so that their corners match.
inline void DrawPanel(const ImRect& rect, float rounding, ui::Colour outline) {
    ui::FillRect(rect, kPanelFill, rounding);
    ui::StrokeRect(rect, outline, rounding, 1);
}

}  // namespace launcher::controls_style
