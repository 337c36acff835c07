/*
 * Draws icons in two steps: a lookup in one of two maps, which on a miss wraps the body in an SVG
 * document and rasterises it, then a tinted image added to the window's draw list. Built-in icons
 * are keyed by number, caller-given bodies by their text, both together with pixel size and
 * stroke. Colour is not in the key, so one white texture serves differently coloured draws.
 * Entries stay until ReleaseCaches, so a size or width that keeps changing keeps adding textures.
 */
#include "launcher/ui/icons.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "launcher/ui/art_data.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/glyph_cache.h"
#include "launcher/ui/picture_key.h"
#include "launcher/ui/svg.h"

namespace launcher::ui {
namespace {

struct IconKey {
    int icon = 0;
    int pixels = 0;
    int stroke = 0;
    bool filled = false;
    // Compares all four fields: one left out would make two different pictures share an entry.
    bool operator<(const IconKey& other) const {
        return std::tie(icon, pixels, stroke, filled) < std::tie(other.icon, other.pixels, other.stroke, other.filled);
    }
};

struct IconCaches {
    std::map<IconKey, TextureRecord> icons;
    std::map<PictureKey, TextureRecord, PictureKeyLess> paths;
};
IconCaches g_icons;  // UI thread only

// Rounds to the nearest whole pixel and never below 1: size 22 at scale 1.5 gives 33, size 0 gives
// 1.
int PixelSize(float size) { return std::max(1, static_cast<int>(std::floor(size * Scale() + 0.5f))); }
// Hundredths of a grid unit, so 1.75 becomes 175; widths that round to the same hundredth share
// the texture made first.
int StrokeKey(float stroke_width) { return static_cast<int>(std::floor(stroke_width * 100 + 0.5f)); }

TextureRecord RasteriseIcon(const std::string& svg, int pixels) {
    return RasteriseSvg(svg, pixels, pixels, static_cast<float>(pixels) / 24.0f, 0, 0);
}

// Snaps the corner to whole pixels, so the texture, drawn at the pixel size it was made for, is
// not blurred by a fractional offset. A record without a texture draws nothing and, still being in
// its map, is not tried again before ReleaseCaches.
void DrawTinted(const TextureRecord& record, ImVec2 position, int pixels, Colour colour) {
    if (!record.texture) return;
    const ImVec2 a(std::floor(position.x + 0.5f), std::floor(position.y + 0.5f));
    const ImVec2 b(a.x + static_cast<float>(pixels), a.y + static_cast<float>(pixels));
    ImGui::GetWindowDrawList()->AddImage(record.texture, a, b, ImVec2(0, 0), ImVec2(1, 1), colour);
}

}  // namespace

std::string_view IconBody(Icon icon) { return IconBodyData(static_cast<int>(icon)); }

std::string OutlineSvg(std::string_view body, float stroke_width) {
    char start[256];
    std::snprintf(start, sizeof(start),
                  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#FFFFFF' "
                  "stroke-width='%g' stroke-linecap='round' stroke-linejoin='round'>",
                  static_cast<double>(stroke_width));
    return std::string(start) + std::string(body) + "</svg>";
}

std::string FilledSvg(std::string_view body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='#FFFFFF' stroke='none'>" +
           std::string(body) + "</svg>";
}

void DrawIcon(Icon icon, ImVec2 position, float size, Colour colour, float stroke_width, bool filled) {
    const int number = static_cast<int>(icon);
    if (number < 1 || number > kIconCount) return;
    const IconKey key{number, PixelSize(size), StrokeKey(stroke_width), filled};
    auto found = g_icons.icons.find(key);
    if (found == g_icons.icons.end()) {
        const std::string svg = filled ? FilledSvg(IconBody(icon)) : OutlineSvg(IconBody(icon), stroke_width);
        found = g_icons.icons.emplace(key, RasteriseIcon(svg, key.pixels)).first;
    }
    DrawTinted(found->second, position, key.pixels, colour);
}

void DrawIconPath(std::string_view body, ImVec2 position, float size, Colour colour, float stroke_width) {
    const PictureKeyView key{body, PixelSize(size), StrokeKey(stroke_width)};
    auto found = g_icons.paths.find(key);
    if (found == g_icons.paths.end()) {
        // The text is copied into the stored key, because the caller's view need not outlive this
        // call.
        found = g_icons.paths
                    .emplace(PictureKey{std::string(body), key.pixels, key.stroke},
                             RasteriseIcon(OutlineSvg(body, stroke_width), key.pixels))
                    .first;
    }
    DrawTinted(found->second, position, key.pixels, colour);
}

void ReleaseCaches() {
    // Textures go before the maps are cleared, as the records hold the handles needed to release
    // them.
    for (const auto& [key, record] : g_icons.icons) ReleaseTexture(record.texture);
    for (const auto& [key, record] : g_icons.paths) ReleaseTexture(record.texture);
    g_icons.icons.clear();
    g_icons.paths.clear();
    ReleaseSvgCaches();
    ReleaseGlyphPages();
}

std::size_t IconCacheCount() { return g_icons.icons.size(); }
std::size_t IconPathCacheCount() { return g_icons.paths.size(); }

}  // namespace launcher::ui
