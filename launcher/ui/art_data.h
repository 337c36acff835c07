#pragma once
// The art compiled into the program from assets/icons and assets/art.
#include <string_view>

namespace launcher::ui {

// The body of icon `number` (1 to 43); empty for any other number.
std::string_view IconBodyData(int number);
// The background artwork, a whole SVG document.
std::string_view BackgroundArt();

}  // namespace launcher::ui
