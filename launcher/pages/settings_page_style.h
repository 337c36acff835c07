#pragma once
// What the Settings pages' rows panel and description panel draw alike.
#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"

namespace launcher::settings_style {

// A section's name above its rows, and the category's name above the description.
inline constexpr ui::TextStyle kSectionHeading{ui::Font::kSourceSansBold, 12, 0.14f};

}  // namespace launcher::settings_style
