#pragma once
// The seven TrueType fonts compiled into the program, in the order of launcher::ui::Font.
#include <cstddef>

namespace launcher::ui {

struct EmbeddedFont {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

EmbeddedFont EmbeddedFontData(int index);

}  // namespace launcher::ui
