#pragma once
// What the profile pages draw alike: the panel and dark-control colours, a centred line and a
// game's completion ring.
#include <cstdint>
#include <string>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher::profile_style {

inline constexpr ui::Colour kPanelFill = 0xed151212;
inline constexpr ui::Colour kPanelOutline = 0x14ffffff;
inline constexpr ui::Colour kDarkFill = 0xb30d0a0a;  // pills, chips and buttons that are not the accent
inline constexpr ui::Colour kDarkOutline = 0x2effffff;
inline constexpr ui::Colour kTrack = 0x1fffffff;  // rings and bars

// One line centred on `centre_x` with its line box's top at `top` (a box of `line` pixels when given).
inline void CentredText(const ui::TextStyle& style, float centre_x, float top, ui::Colour colour,
                        const std::string& text, float line = 0) {
    ui::DrawText(style, ImVec2(centre_x - ui::MeasureText(style, text).x / 2, top), colour, text, line);
}

// A game's whole percent as a ring of radius 28 logical pixels in the game's colour, the number
// written in its middle.
inline void CompletionRing(ImVec2 centre, std::uint32_t percent, ui::Colour colour) {
    constexpr ui::TextStyle kRingText{ui::Font::kSourceSansBold, 14, 0};
    ui::ProgressRing(centre, 28, 5, static_cast<float>(percent) / 100.0f, kTrack, colour);
    const std::string text = std::to_string(percent) + "%";
    const ImVec2 size = ui::MeasureText(kRingText, text);
    ui::DrawText(kRingText, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), ui::colour::kText, text);
}

}  // namespace launcher::profile_style
