#pragma once
// Vector pictures as textures: rasterising an SVG document, inline pictures that pages hand in, the
// background artwork, and drawing textures made elsewhere. Rasters are cached per pixel size until
// ReleaseCaches (icons.h). Into the current window's draw list; UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/shell/device.h"

namespace launcher::ui {

struct TextureRecord {
    TextureId texture = nullptr;  // none when the picture could not be made
    int width = 0;
    int height = 0;
};

// The document's size in pixels at 96 dpi: its width and height, else its view box; none when it does
// not parse or has no size.
std::optional<ImVec2> SvgNaturalSize(std::string_view svg);

// width x height straight (not premultiplied) RGBA pixels of the document drawn at its natural size
// under translate(shift) and scale(scale) on a clear ground; none for a side of 0 or less or a
// document that does not parse.
std::optional<std::vector<std::uint8_t>> RasteriseSvgPixels(std::string_view svg, int width, int height, float scale,
                                                            float shift_x, float shift_y);
// The same made into a texture; an empty record where there are no pixels.
TextureRecord RasteriseSvg(std::string_view svg, int width, int height, float scale, float shift_x, float shift_y);

// An inline picture with a square view box of `view_box` units, untinted, into the top-left square
// of the rectangle; as a circle when asked. Cached by body and pixel size.
void DrawSvg(std::string_view body, float view_box, const ImRect& rect, bool circle = false);

// How a picture of `natural` size covers a width x height raster: the larger of the two scales, and
// the spare (negative) room split by `anchor`.
struct ArtPlacement {
    float scale = 1;
    float shift_x = 0;
    float shift_y = 0;
};
ArtPlacement CoverPlacement(ImVec2 natural, int width, int height, ImVec2 anchor);

// The background artwork covering the rectangle, cropped around `anchor` (fractions of the spare
// width and height); with rounding above 0 the corners in `corners` (0: all) rounded by rounding x
// scale. While the size keeps changing a new raster is made at most every 100 ms and the last one
// is stretched meanwhile.
void DrawArt(const ImRect& rect, ImVec2 anchor, float rounding = 0, ImDrawFlags corners = 0);
// The focus point of the artwork, which the window's background keeps in view.
inline constexpr float kArtFocusX = 0.5f;
inline constexpr float kArtFocusY = 0.14f;

// A texture made elsewhere into the pixel-snapped rectangle, untinted; as a circle when asked.
void DrawTexture(TextureId texture, const ImRect& rect, bool circle = false);
// The same with all corners rounded by rounding x scale.
void DrawTextureRounded(TextureId texture, const ImRect& rect, float rounding);

// Empties the inline picture cache and the artwork slot, releasing their textures (ReleaseCaches).
void ReleaseSvgCaches();

// For tests: the steady clock (ns) that paces the artwork, the number of inline pictures cached, the
// artwork slot's size, and every raster made so far.
using SteadyClock = std::int64_t (*)();
void SetArtClock(SteadyClock clock);  // null: the real one
std::size_t InlinePictureCount();
ImVec2 ArtSlotSize();
struct RasterStats {
    int count = 0;
    int last_width = 0;
    int last_height = 0;
};
const RasterStats& SvgRasterStats();

}  // namespace launcher::ui
