#pragma once
// What the profile pages draw alike: the panel and dark-control colours.
#include "launcher/ui/colours.h"

namespace launcher::profile_style {

inline constexpr ui::Colour kPanelFill = 0xed151212;
inline constexpr ui::Colour kPanelOutline = 0x14ffffff;
inline constexpr ui::Colour kDarkFill = 0xb30d0a0a;  // pills, chips and buttons that are not the accent
inline constexpr ui::Colour kDarkOutline = 0x2effffff;
inline constexpr ui::Colour kTrack = 0x1fffffff;  // rings and bars

}  // namespace launcher::profile_style
