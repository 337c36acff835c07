#pragma once
// The guitar's names of the game's inputs, grouped into the guitar's sections, with a small glyph or
// colour each, per launcher language. Controls the table does not name keep their ordinary names.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher {

struct GuitarControl {
    std::int32_t control = 0;   // index among the 24 `keybind_*` controls
    std::string_view glyph;     // empty for the frets, whose mark is their colour
    std::uint32_t fill = 0;     // 0xRRGGBB
    std::uint32_t text_colour = 0;  // 0xRRGGBB
    std::string_view label;
    std::optional<std::string_view> alternative;  // the pad input that does the same
};

struct GuitarControlSection {
    std::string_view title;
    std::vector<GuitarControl> controls;
};

using GuitarControlTable = std::array<GuitarControlSection, 3>;
inline constexpr int kGuitarLabelTextCount = 15;

// The table from one language's 15 texts (section titles, labels, the whammy glyph, alternatives).
GuitarControlTable BuildGuitarControlLabels(const std::array<std::string_view, kGuitarLabelTextCount>& texts);
// 3 German, 4 French, 5 Spanish, 6 Italian, any other code English; built once, kept until exit.
const GuitarControlTable& GuitarControlLabels(int language_code);
// The first entry of the control, walking the sections in order; null when the table has none.
const GuitarControl* FindGuitarControl(const GuitarControlTable& table, int control);
// A 0xRRGGBB colour as an opaque 0xAABBGGRR drawing colour.
constexpr std::uint32_t DrawingColour(std::uint32_t rgb) {
    return 0xff000000u | ((rgb & 0xffu) << 16) | (rgb & 0xff00u) | ((rgb >> 16) & 0xffu);
}

}  // namespace launcher
