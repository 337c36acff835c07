#pragma once
// The runtime's own part of the UI style, beside ImGui's, for the style callback to adjust.
namespace rex::ui {

struct Style {
    float font_size_pixels = 13.0f;  // the built-in font's size at 96 dpi, when the font callback adds none
};

}  // namespace rex::ui
