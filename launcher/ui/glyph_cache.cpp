/*
 * Turns characters into measured glyphs and, on demand, into coverage on shared texture pages.
 * FaceAt gives the face for a font and pixel size; its Find fills in metrics without touching a
 * texture, and Rasterise later claims a place through FindPlace and uploads the pixels. Faces,
 * pages and font sources are globals of the UI thread. Glyphs hold page textures and source
 * numbers, so pages and faces are dropped together, and before the sources are replaced.
 */
#include "launcher/ui/glyph_cache.h"

#include <stb_truetype.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/ui/fallback_fonts.h"
#include "launcher/ui/font_data.h"

namespace launcher::ui {
namespace {

// The seven fonts first (by number), then the fallback fonts in their order.
struct Sources {
    // Parallel to usable: an entry may be handed to stb_truetype only where usable is true at the
    // same index.
    std::vector<stbtt_fontinfo> fonts;
    std::vector<bool> usable;
};

// A file that is absent or fails to parse keeps its slot, marked unusable. That way a Font's
// number indexes the list directly and the fallbacks begin at kFontCount.
Sources MakeSources(const std::vector<EmbeddedFont>& fallbacks) {
    std::vector<EmbeddedFont> files;
    for (int i = 0; i < kFontCount; ++i) files.push_back(EmbeddedFontData(i));
    files.insert(files.end(), fallbacks.begin(), fallbacks.end());
    Sources result;
    result.fonts.resize(files.size());
    result.usable.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Index 0 selects the first font of a collection (.ttc); for a plain font file it gives
        // offset 0.
        const int offset = files[i].bytes ? stbtt_GetFontOffsetForIndex(files[i].bytes, 0) : -1;
        result.usable[i] = offset >= 0 && stbtt_InitFont(&result.fonts[i], files[i].bytes, offset) != 0;
    }
    return result;
}

// Empty until the first face needs it, or until UseFallbackFonts fills it with another list.
std::optional<Sources> g_sources;  // UI thread only

const Sources& FontSources() {
    if (!g_sources) g_sources = MakeSources(FallbackFonts());
    return *g_sources;
}

// A horizontal strip of a page. Its height is fixed by the block that opened it, and x is the next
// free column.
struct Shelf {
    int y = 0;
    int height = 0;
    int x = 0;
};

// Shelves are stacked from the top; bottom is the first row that no shelf has taken.
struct Page {
    TextureId texture = nullptr;
    std::vector<Shelf> shelves;
    int bottom = 0;
};

struct Engine {
    std::map<std::pair<int, float>, std::unique_ptr<GlyphFace>> faces;
    GlyphFace* last_face = nullptr;  // most texts in a row use one face
    std::vector<Page> pages;
};
Engine g_engine;  // UI thread only

// A place for a w x h block with one clear pixel after it on each axis, so that filtering never
// reaches a neighbour.
struct Place {
    // Points into g_engine.pages, so it holds only until another page is added. Rasterise uses it
    // at once and keeps just the texture in the glyph.
    Page* page = nullptr;
    int x = 0;
    int y = 0;
};

// Tries each page in turn: first an existing shelf, then a new shelf below the others, and only
// then a new page. Places are not given back singly; ReleaseGlyphPages drops them all. The caller
// must make sure that width and height are below kGlyphPageSize, as the steps that open a shelf do
// not check the width.
Place FindPlace(int width, int height) {
    const int w = width + 1;
    const int h = height + 1;
    for (Page& page : g_engine.pages) {
        for (Shelf& shelf : page.shelves) {
            // The upper limit keeps small glyphs from wasting tall shelves: a block with h = 20
            // accepts shelves 20 to 32 pixels high (20 + 10 + 2).
            if (shelf.height >= h && shelf.height <= h + h / 2 + 2 && shelf.x + w <= kGlyphPageSize) {
                const Place place{&page, shelf.x, shelf.y};
                shelf.x += w;
                return place;
            }
        }
        if (page.bottom + h <= kGlyphPageSize) {
            page.shelves.push_back({page.bottom, h, w});
            page.bottom += h;
            return {&page, 0, page.shelves.back().y};
        }
    }
    const TextureId texture = CreateCoverageTexture(kGlyphPageSize, kGlyphPageSize);
    if (!texture) return {};
    g_engine.pages.push_back({texture, {{0, h, w}}, h});
    return {&g_engine.pages.back(), 0, 0};
}

}  // namespace

// The ascent stays 0 when the font is unusable. Otherwise a positive ascent gets 1 added before
// the floor, so 14.3 becomes 15, and so does an exact 14.0.
GlyphFace::GlyphFace(Font font, float pixel_size) : font_(font), pixel_size_(pixel_size) {
    const Sources& sources = FontSources();
    const int index = static_cast<int>(font);
    if (!sources.usable[index]) return;
    const stbtt_fontinfo& info = sources.fonts[index];
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_size);
    // The atlas rounds the ascent away from zero to whole pixels.
    ascent_ = std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
}

// Works out metrics only. Glyph index 0 is stb_truetype's answer for a character the font lacks,
// which sends the search on to the fallbacks and finally to the font's own '?'. If the own font is
// unusable as well, the glyph is a default one with no advance and an empty box.
Glyph GlyphFace::Make(char32_t c) const {
    const Sources& sources = FontSources();
    const int own = static_cast<int>(font_);
    int source = -1;
    int glyph_index = 0;
    if (sources.usable[own]) glyph_index = stbtt_FindGlyphIndex(&sources.fonts[own], static_cast<int>(c));
    if (glyph_index != 0) {
        source = own;
    } else {
        for (std::size_t i = kFontCount; i < sources.fonts.size(); ++i) {
            if (!sources.usable[i]) continue;
            glyph_index = stbtt_FindGlyphIndex(&sources.fonts[i], static_cast<int>(c));
            if (glyph_index != 0) {
                source = static_cast<int>(i);
                break;
            }
        }
    }
    if (source < 0) {
        if (!sources.usable[own]) return {};
        source = own;
        glyph_index = stbtt_FindGlyphIndex(&sources.fonts[own], '?');
    }
    const stbtt_fontinfo& info = sources.fonts[source];
    // Scaled by the metrics of the file that holds the glyph, since a fallback font has its own
    // units and height.
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_size_);
    Glyph glyph;
    glyph.source = source;
    glyph.glyph_index = glyph_index;
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph_index, &advance, &bearing);
    glyph.advance = static_cast<float>(advance) * scale;
    stbtt_GetGlyphBitmapBox(&info, glyph_index, scale, scale, &glyph.x0, &glyph.y0, &glyph.x1, &glyph.y1);
    // A space has an advance but no ink; marking it now spares Rasterise from looking for a place.
    if (glyph.x1 <= glyph.x0 || glyph.y1 <= glyph.y0) glyph.raster = Glyph::Raster::kNone;
    return glyph;
}

// Fills the table that Find reads for characters below 256, and a hash map for the rest. Both keep
// a returned reference valid while other glyphs are added, because unordered_map does not move its
// elements when it rehashes.
Glyph& GlyphFace::FindSlow(char32_t c) {
    // Line breaks and carriage returns take no room; a tab is four spaces, as in the atlas.
    if (c == '\n' || c == '\r' || c == '\t') {
        Glyph blank;
        blank.raster = Glyph::Raster::kNone;
        // This goes through Find again, but a space is not one of the blanks handled here, so it
        // ends after one step.
        if (c == '\t') blank.advance = Find(' ').advance * 4;
        direct_[c] = blank;
        known_[c] = true;
        return direct_[c];
    }
    if (c < kDirect) {
        direct_[c] = Make(c);
        known_[c] = true;
        return direct_[c];
    }
    const auto found = others_.find(c);
    if (found != others_.end()) return found->second;
    return others_.emplace(c, Make(c)).first->second;
}

// The glyph must come from this face, because the bitmap is drawn at this face's pixel size into
// the box that Make measured.
bool GlyphFace::Rasterise(Glyph& glyph) {
    if (glyph.raster == Glyph::Raster::kReady) return true;
    if (glyph.raster == Glyph::Raster::kNone) return false;
    const int width = glyph.x1 - glyph.x0;
    const int height = glyph.y1 - glyph.y0;
    // Equality is refused too, since FindPlace adds a clear pixel: 1023 + 1 just fills a page of
    // 1024.
    if (width >= kGlyphPageSize || height >= kGlyphPageSize) {
        glyph.raster = Glyph::Raster::kNone;
        return false;
    }
    const Place place = FindPlace(width, height);
    if (!place.page) return false;  // no device: tried again once there is one
    const stbtt_fontinfo& info = FontSources().fonts[glyph.source];
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_size_);
    std::vector<unsigned char> coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    stbtt_MakeGlyphBitmap(&info, coverage.data(), width, height, width, scale, scale, glyph.glyph_index);
    if (!UpdateCoverageTexture(place.page->texture, kGlyphPageSize, kGlyphPageSize, place.x, place.y, width, height,
                               coverage.data())) {
        // A failed upload is final for this glyph until the faces are forgotten, unlike a page
        // that could not be made, which leaves the state at kNotYet.
        glyph.raster = Glyph::Raster::kNone;
        return false;
    }
    constexpr float kTexel = 1.0f / kGlyphPageSize;
    glyph.page = place.page->texture;
    glyph.u0 = static_cast<float>(place.x) * kTexel;
    glyph.v0 = static_cast<float>(place.y) * kTexel;
    glyph.u1 = static_cast<float>(place.x + width) * kTexel;
    glyph.v1 = static_cast<float>(place.y + height) * kTexel;
    glyph.raster = Glyph::Raster::kReady;
    return true;
}

GlyphFace& FaceAt(Font font, float pixel_size) {
    GlyphFace* last = g_engine.last_face;
    // Sizes are compared exactly, here and in the map, so two sizes that differ by a fraction get
    // separate faces and separate bitmaps.
    if (last && last->pixel_size() == pixel_size && last->font() == font) return *last;
    std::unique_ptr<GlyphFace>& face = g_engine.faces[{static_cast<int>(font), pixel_size}];
    if (!face) face = std::make_unique<GlyphFace>(font, pixel_size);
    g_engine.last_face = face.get();
    return *face;
}

// References from FaceAt and Find dangle after this call. last_face has to be cleared too, or the
// shortcut in FaceAt would read a destroyed face.
void ReleaseGlyphPages() {
    for (const Page& page : g_engine.pages) ReleaseTexture(page.texture);
    g_engine.pages.clear();
    g_engine.faces.clear();
    g_engine.last_face = nullptr;
}

int GlyphPageCount() { return static_cast<int>(g_engine.pages.size()); }

void UseFallbackFonts(const std::vector<EmbeddedFont>& fonts) {
    // Must come first: cached glyphs carry source numbers that would point at the wrong fonts in
    // the new list.
    ReleaseGlyphPages();
    g_sources = MakeSources(fonts);
}

}  // namespace launcher::ui
