#pragma once
// One entry of the window's footer: a glyph kind (0 to 6 a ui::Hint, 7 both shoulders, 8 the
// left/right pair) and the number of its label text.
#include <cstdint>

namespace launcher {

struct FooterHint {
    std::int32_t glyph = 0;
    int label = 0;
    friend bool operator==(const FooterHint&, const FooterHint&) = default;
};
inline constexpr std::int32_t kFooterGlyphShoulders = 7;
inline constexpr std::int32_t kFooterGlyphLeftRight = 8;

}  // namespace launcher
