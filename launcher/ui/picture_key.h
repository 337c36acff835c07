#pragma once
// The key of the picture caches that are keyed by SVG text: the text, the pixel size and the stroke
// key (0 where there is none), found without copying the text.
#include <string>
#include <string_view>
#include <tuple>

namespace launcher::ui {

struct PictureKey {
    std::string text;
    int pixels = 0;
    int stroke = 0;
};

struct PictureKeyView {
    std::string_view text;
    int pixels = 0;
    int stroke = 0;
};

struct PictureKeyLess {
    using is_transparent = void;
    static PictureKeyView View(const PictureKey& key) { return {key.text, key.pixels, key.stroke}; }
    static PictureKeyView View(const PictureKeyView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        const PictureKeyView x = View(a), y = View(b);
        return std::tie(x.text, x.pixels, x.stroke) < std::tie(y.text, y.pixels, y.stroke);
    }
};

}  // namespace launcher::ui
