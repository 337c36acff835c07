/*
 * Turns SVG text into pixels with librsvg and cairo and draws the results as textures. All rasters
 * go through Rasterise; RasteriseSvgPixels copies its pixels out, and RasteriseSvg uploads them.
 * DrawSvg keeps a texture for each body and pixel size it meets, whereas DrawArt has a single slot
 * that it replaces as the size changes. Both live in g_svg with the test clock and the raster
 * counts, and their textures are held until released explicitly.
 */
#include "launcher/ui/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "launcher/ui/art_data.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/picture_key.h"

namespace launcher::ui {
namespace {

struct HandleDeleter {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

// Returns null for empty or unreadable text; the error's details are dropped, so null is the only
// sign of failure. The caller owns the handle.
Handle Parse(std::string_view svg) {
    if (svg.empty()) return nullptr;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()), &error);
    if (error) g_error_free(error);
    // Set before any size is asked for, since physical units are converted with it: 1in becomes 96
    // pixels.
    if (handle) rsvg_handle_set_dpi(handle, 96.0);
    return Handle(handle);
}

std::optional<ImVec2> NaturalSize(RsvgHandle* handle) {
    gdouble width = 0;
    gdouble height = 0;
    // This fails when width and height are missing or percentages; the view box then gives the
    // size, so viewBox='0 0 24 24' alone means 24 x 24.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
        RsvgLength length_w{}, length_h{};
        RsvgRectangle view_box{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &length_w, &has_height, &length_h, &has_view_box,
                                             &view_box);
        if (!has_view_box) return std::nullopt;
        width = view_box.width;
        height = view_box.height;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // Callers may therefore divide by the result.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    return ImVec2(static_cast<float>(width), static_cast<float>(height));
}

std::int64_t RealSteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The one raster of the background artwork. The record's width and height are the size last tried,
// even when no texture came of it; rasterised_at is that moment in steady-clock nanoseconds.
struct ArtSlot {
    TextureRecord record;
    std::int64_t rasterised_at = 0;
};

// The records hold plain texture handles, so dropping one without ReleaseTexture would leak its
// texture.
struct SvgState {
    std::map<PictureKey, TextureRecord, PictureKeyLess> inline_pictures;
    ArtSlot art;
    std::optional<ImVec2> art_size;  // parsed once
    SteadyClock clock = nullptr;
    RasterStats stats;
};
SvgState g_svg;  // UI thread only

ImVec2 Snap(ImVec2 v) { return ImVec2(std::floor(v.x + 0.5f), std::floor(v.y + 0.5f)); }

}  // namespace

std::optional<ImVec2> SvgNaturalSize(std::string_view svg) {
    const Handle handle = Parse(svg);
    if (!handle) return std::nullopt;
    return NaturalSize(handle.get());
}

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The document drawn into a cleared width x height surface, its pixels then made straight (not
// premultiplied) in place: 32-bit words with alpha high and blue low, so BGRA bytes. Null for a side
// of 0 or less or a document that does not parse.
Surface Rasterise(std::string_view svg, int width, int height, float scale, float shift_x, float shift_y) {
    if (width <= 0 || height <= 0) return nullptr;
    // Counted before parsing, so a document that fails counts as well; a side of 0 or less does
    // not.
    ++g_svg.stats.count;
    g_svg.stats.last_width = width;
    g_svg.stats.last_height = height;
    const Handle handle = Parse(svg);
    if (!handle) return nullptr;
    const std::optional<ImVec2> natural = NaturalSize(handle.get());
    if (!natural) return nullptr;

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo reports failure through the status of the surface, not by a null pointer. The stride
    // must be exactly width * 4 because the pixels are later walked as one unbroken array.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(surface.get()) != width * 4) {
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface.get());
    // Translating before scaling puts the shift in raster pixels: a point p lands at p * scale +
    // shift, so x = 30 with scale 2 and shift -10 lands at 50.
    cairo_translate(cr, shift_x, shift_y);
    cairo_scale(cr, scale, scale);
    // A viewport of the natural size leaves the document unscaled, so that scale alone sets its
    // size in the raster.
    const RsvgRectangle viewport{0, 0, natural->x, natural->y};
    GError* error = nullptr;
    const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before the pixels are read directly, and is told of the
    // changes by cairo_surface_mark_dirty afterwards.
    cairo_surface_flush(surface.get());
    if (!drawn) return nullptr;

    // Cairo's words are premultiplied; the few partly covered pixels are divided by their alpha. The
    // bytes stay in cairo's order (blue first), which the texture takes as it is.
    auto* words = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface.get()));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = words[i];
        const std::uint32_t a = word >> 24;
        // One unsigned test for both ends: alpha 0 wraps round to the largest value and 255 gives
        // 254. It also keeps the division below from meeting a zero.
        if (a - 1 >= 254) continue;  // clear or opaque
        // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. A
        // premultiplied c is at most a, so the result stays within 255 and cannot spill into the
        // next channel.
        const auto straight = [a](std::uint32_t c) { return (c * 255 + a / 2) / a; };
        words[i] = straight(word & 0xFF) | (straight((word >> 8) & 0xFF) << 8) | (straight((word >> 16) & 0xFF) << 16) |
                   (a << 24);
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> RasteriseSvgPixels(std::string_view svg, int width, int height, float scale,
                                                            float shift_x, float shift_y) {
    const Surface surface = Rasterise(svg, width, height, scale, shift_x, shift_y);
    if (!surface) return std::nullopt;
    const unsigned char* bytes = cairo_image_surface_get_data(surface.get());
    std::vector<std::uint8_t> pixels(bytes, bytes + static_cast<std::size_t>(width) * height * 4);
    // Swaps blue and red in each pixel, from cairo's BGRA bytes to the RGBA that callers get.
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

TextureRecord RasteriseSvg(std::string_view svg, int width, int height, float scale, float shift_x, float shift_y) {
    const Surface surface = Rasterise(svg, width, height, scale, shift_x, shift_y);
    if (!surface) return {};
    // The pixels belong to the surface, which is destroyed on return, so the texture is made while
    // it is still alive.
    return {CreateTexture(cairo_image_surface_get_data(surface.get()), width, height, PixelOrder::kBgra), width,
            height};
}

void DrawSvg(std::string_view body, float view_box, const ImRect& rect, bool circle) {
    // The picture is square, by the shorter side: a rectangle of 30 x 24.4 gives 24 pixels. At
    // least 1, so that a tiny rectangle still has a raster.
    const int p = std::max(1, static_cast<int>(std::floor(std::min(rect.GetWidth(), rect.GetHeight()) + 0.5f)));
    // Looked up through a view, so a hit, the usual case in every frame, does not copy the body.
    auto found = g_svg.inline_pictures.find(PictureKeyView{body, p, 0});
    if (found == g_svg.inline_pictures.end()) {
        char start[160];
        std::snprintf(start, sizeof(start), "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %g %g'>",
                      static_cast<double>(view_box), static_cast<double>(view_box));
        const std::string svg = std::string(start) + std::string(body) + "</svg>";
        // A view box of 24 drawn at 48 pixels gets scale 2. Without a positive view box there is
        // nothing to divide by, and the record stays empty.
        const TextureRecord record =
            view_box > 0 ? RasteriseSvg(svg, p, p, static_cast<float>(p) / view_box, 0, 0) : TextureRecord{};
        // Failures are stored too, as a record without a texture, so a broken picture is not
        // parsed again each frame; DrawTexture skips it.
        found = g_svg.inline_pictures.emplace(PictureKey{std::string(body), p, 0}, record).first;
    }
    const float side = static_cast<float>(p);
    DrawTexture(found->second.texture, ImRect(rect.Min, ImVec2(rect.Min.x + side, rect.Min.y + side)), circle);
}

ArtPlacement CoverPlacement(ImVec2 natural, int width, int height, ImVec2 anchor) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The larger scale leaves no side uncovered. Natural 1000 x 480 into 800 x 600 takes max(0.8,
    // 1.25) = 1.25, so the picture is 1250 wide; of the spare -450, anchor 0.5 puts -225 on the
    // left. Both natural sides must be above 0.
    const float scale = std::max(w / natural.x, h / natural.y);
    return {scale, (w - natural.x * scale) * anchor.x, (h - natural.y * scale) * anchor.y};
}

void DrawArt(const ImRect& rect, ImVec2 anchor, float rounding, ImDrawFlags corners) {
    const int w = static_cast<int>(std::floor(rect.GetWidth() + 0.5f));
    const int h = static_cast<int>(std::floor(rect.GetHeight() + 0.5f));
    if (w < 1 || h < 1) return;
    const std::int64_t now = g_svg.clock ? g_svg.clock() : RealSteadyNow();
    ArtSlot& slot = g_svg.art;
    const bool other_size = w != slot.record.width || h != slot.record.height;
    // The wait, 100 ms in nanoseconds, applies only while there is an older texture to stretch;
    // with none, a new size is rasterised at once.
    if (other_size && (!slot.record.texture || now - slot.rasterised_at > 100'000'000)) {
        ReleaseTexture(slot.record.texture);
        // The size is parsed once and kept, even across ReleaseSvgCaches. The fallback gives
        // CoverPlacement sides above 0 when the artwork has no size of its own.
        if (!g_svg.art_size) g_svg.art_size = SvgNaturalSize(BackgroundArt()).value_or(ImVec2(1000, 480));
        const ArtPlacement placement = CoverPlacement(*g_svg.art_size, w, h, anchor);
        slot.record = RasteriseSvg(BackgroundArt(), w, h, placement.scale, placement.shift_x, placement.shift_y);
        slot.record.width = w;  // the size tried, so that a failed raster is not tried again at once
        slot.record.height = h;
        slot.rasterised_at = now;
    }
    // From here the texture may still be of an earlier size; it is drawn whole into the rectangle
    // and so stretched to fit.
    if (!slot.record.texture) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 a = Snap(rect.Min);
    const ImVec2 b = Snap(rect.Max);
    if (rounding > 0) {
        list->AddImageRounded(slot.record.texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding * Scale(),
                              corners);
    } else {
        list->AddImage(slot.record.texture, a, b);
    }
}

void DrawTexture(TextureId texture, const ImRect& rect, bool circle) {
    if (!texture) return;
    const ImVec2 a = Snap(rect.Min);
    const ImVec2 b = Snap(rect.Max);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (circle) {
        // Half the width as the radius makes a true circle only of a square rectangle, which is
        // what DrawSvg passes.
        list->AddImageRounded(texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, (b.x - a.x) / 2,
                              ImDrawFlags_RoundCornersAll);
    } else {
        list->AddImage(texture, a, b);
    }
}

void DrawTextureRounded(TextureId texture, const ImRect& rect, float rounding) {
    if (!texture) return;
    ImGui::GetWindowDrawList()->AddImageRounded(texture, Snap(rect.Min), Snap(rect.Max), ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, rounding * Scale(), ImDrawFlags_RoundCornersAll);
}

// Textures are released before their records go, since the records hold the only handles kept
// here. The emptied art slot has size 0 and no texture, so the next DrawArt rasterises without
// waiting.
void ReleaseSvgCaches() {
    for (const auto& [key, record] : g_svg.inline_pictures) ReleaseTexture(record.texture);
    g_svg.inline_pictures.clear();
    ReleaseTexture(g_svg.art.record.texture);
    g_svg.art = {};
}

void SetArtClock(SteadyClock clock) { g_svg.clock = clock; }
std::size_t InlinePictureCount() { return g_svg.inline_pictures.size(); }
// The size last tried, which may belong to a raster that failed; 0 x 0 after a release.
ImVec2 ArtSlotSize() {
    return ImVec2(static_cast<float>(g_svg.art.record.width), static_cast<float>(g_svg.art.record.height));
}
const RasterStats& SvgRasterStats() { return g_svg.stats; }

}  // namespace launcher::ui
