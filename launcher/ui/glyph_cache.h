#pragma once
// The kit's glyph engine: the seven fonts (and the fallback fonts behind them) asked for their
// glyphs at exactly the pixel size a text style needs, rasterised once per (font, size, character)
// onto 1024 x 1024 coverage pages the first time they are drawn. Metrics follow the font atlas's
// rules (unrounded advances, no kerning, the atlas's ascent), so widths agree with the library's own
// text width. UI thread only.
#include <array>
#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "launcher/shell/device.h"
#include "launcher/ui/font_data.h"
#include "launcher/ui/fonts.h"

namespace launcher::ui {

inline constexpr int kGlyphPageSize = 1024;

struct Glyph {
    enum class Raster : std::uint8_t { kNotYet, kReady, kNone };
    float advance = 0;
    // The ink box in pixels, relative to the pen on the baseline (y grows down).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int source = 0;       // the font file that holds it
    int glyph_index = 0;  // within that file
    Raster raster = Raster::kNotYet;
    TextureId page = nullptr;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// One font at one pixel size.
class GlyphFace {
public:
    GlyphFace(Font font, float pixel_size);

    // The atlas's ascent at this size: a whole number of pixels.
    float ascent() const { return ascent_; }
    float pixel_size() const { return pixel_size_; }
    Font font() const { return font_; }
    // The glyph of `c`: the font's own, else the first fallback font's, else the font's '?'.
    Glyph& Find(char32_t c) {
        if (c < kDirect && known_[c]) return direct_[c];
        return FindSlow(c);
    }
    // Puts the glyph on a page unless it is there already; false when it has no ink, no page can be
    // made (no device) or it does not fit on one.
    bool Rasterise(Glyph& glyph);

private:
    static constexpr char32_t kDirect = 256;
    Glyph& FindSlow(char32_t c);
    Glyph Make(char32_t c) const;

    Font font_;
    float pixel_size_;
    float ascent_ = 0;
    std::array<Glyph, kDirect> direct_{};
    std::bitset<kDirect> known_;
    std::unordered_map<char32_t, Glyph> others_;
};

// The face of `font` at `pixel_size`, made on first use; stays until ReleaseGlyphPages.
GlyphFace& FaceAt(Font font, float pixel_size);

// Releases the pages and forgets every face (the loop does it when the UI scale changes).
void ReleaseGlyphPages();

// For tests: the number of pages made since the last release; and another fallback list in place
// of FallbackFonts() (every face is forgotten).
int GlyphPageCount();
void UseFallbackFonts(const std::vector<EmbeddedFont>& fonts);

}  // namespace launcher::ui
