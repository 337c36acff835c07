// Icons, SVG pictures and the artwork without a window: the caches (no device, so every entry holds
// "no texture"), the pixels a document rasterises to, and the compiled-in art itself.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "launcher/ui/art_data.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/svg.h"
#include "ui_frame.h"

namespace launcher::ui {
namespace {

// Exercises the drawing caches through their counters, then checks rasterised pixels and the
// built-in art directly. The fixture sets scale 1 and empties the caches before each test, and the
// drawing calls run inside a frame of the headless context, where a miss adds an entry or raises
// the raster count and a hit does neither. The remaining tests need no frame: they turn SVG text
// into RGBA bytes and probe single pixels, and the last two put each icon and the artwork through
// that same rasteriser.
class Caches : public testing::Test {
protected:
    void SetUp() override {
        SetScale(1.0f);
        ReleaseCaches();
    }
    void TearDown() override { SetScale(1.0f); }
    // ReleaseCaches does not reset this count: the artwork test releases between two draws and
    // still expects the sum of both. Compare against a count taken beforehand when a test may
    // follow other rasters.
    int Rasters() const { return SvgRasterStats().count; }
    test::HeadlessUi ui_;
};

TEST_F(Caches, IconEntriesByNumberSizeStrokeAndForm) {
    ui_.Frame([&] {
        // The empty icon and a number past the last one must return before touching the cache, so
        // neither leaves an entry nor runs the rasteriser.
        DrawIcon(Icon::kNone, ImVec2(0, 0), 24, colour::kText);
        DrawIcon(static_cast<Icon>(44), ImVec2(0, 0), 24, colour::kText);
        EXPECT_EQ(IconCacheCount(), 0u);
        EXPECT_EQ(Rasters(), 0);

        SetScale(1.5f);
        // Icon sizes are design units: 24 at scale 1.5 makes a raster of 36 x 36 pixels, and the
        // cache works with that pixel size.
        DrawIcon(Icon::kCheck, ImVec2(3, 4), 24, colour::kText, 2);
        EXPECT_EQ(IconCacheCount(), 1u);
        EXPECT_EQ(SvgRasterStats().last_width, 36);
        EXPECT_EQ(SvgRasterStats().last_height, 36);
        const int after_first = Rasters();
        // Position and colour differ but number, pixel size, stroke and form are the same, so this
        // must find the first entry. That entry holds a null texture, which still counts as a hit;
        // otherwise a failing raster would be repeated in every frame.
        DrawIcon(Icon::kCheck, ImVec2(50, 4), 24, colour::kAccent, 2);
        EXPECT_EQ(IconCacheCount(), 1u) << "a colour is a tint, not a raster";
        EXPECT_EQ(Rasters(), after_first) << "an entry without a texture is not tried again";

        SetScale(1.0f);
        struct Stroke {
            float width;
            std::size_t entries_after;
        };
        // Strokes are told apart to a hundredth: 1.601, 1.604 and 1.6 all share the 1.60 entry,
        // while 1.64 and 1.61 each add one. The counts start at 2 because the 36 pixel icon from
        // above is still cached.
        constexpr Stroke kStrokes[] = {{1.601f, 2}, {1.604f, 2}, {1.6f, 2}, {1.64f, 3}, {1.61f, 4}};
        for (const Stroke& s : kStrokes) {
            SCOPED_TRACE(s.width);
            DrawIcon(Icon::kCheck, ImVec2(0, 0), 20, colour::kText, s.width);
            EXPECT_EQ(IconCacheCount(), s.entries_after);
        }
        DrawIcon(Icon::kCheck, ImVec2(0, 0), 20, colour::kText, 1.6f, true);
        EXPECT_EQ(IconCacheCount(), 5u) << "filled and outline apart";
        // A size of 0.2 would round to zero pixels, which the rasteriser refuses, so the size is
        // held at 1.
        DrawIcon(Icon::kCheck, ImVec2(0, 0), 0.2f, colour::kText, 1.6f, true);
        EXPECT_EQ(SvgRasterStats().last_width, 1) << "at least one pixel";

        const std::string_view body = "<path d='M4 4h16'/>";
        DrawIconPath(body, ImVec2(0, 0), 20, colour::kText, 2);
        // Only the pixel size separates these three calls: the moved, green one with stroke 2.001
        // reuses the first entry, and size 21 adds the second.
        DrawIconPath(body, ImVec2(9, 9), 20, colour::kGreen, 2.001f);
        DrawIconPath(body, ImVec2(0, 0), 21, colour::kText, 2);
        EXPECT_EQ(IconPathCacheCount(), 2u);
    });
    ReleaseCaches();
    EXPECT_EQ(IconCacheCount(), 0u);
    EXPECT_EQ(IconPathCacheCount(), 0u);
}

TEST_F(Caches, InlinePicturesUseTheRectanglesSquare) {
    const std::string_view body = "<rect width='10' height='10' fill='red'/>";
    ui_.Frame([&] {
        // The rectangle is 40 wide and 60 high, and the shorter side decides, so the raster is 40
        // x 40.
        DrawSvg(body, 10, ImRect(5, 5, 45, 65));
        EXPECT_EQ(SvgRasterStats().last_width, 40);
        EXPECT_EQ(SvgRasterStats().last_height, 40);
        // Here the sides are 40.2 and 40, so the square is 40 pixels again. The rounded form is
        // cut when drawing and shares the square's entry, which keeps the count at 1.
        DrawSvg(body, 10, ImRect(100, 5, 140.2f, 45), true);
        EXPECT_EQ(InlinePictureCount(), 1u);
        DrawSvg(body, 10, ImRect(0, 0, 20, 20));
        EXPECT_EQ(InlinePictureCount(), 2u);
    });
}

TEST_F(Caches, ArtworkIsRasterisedPerSize) {
    ui_.Frame([&] {
        const int before = Rasters();
        // A height of 0.4 rounds to no pixel at all, so the call must end before it rasterises.
        DrawArt(ImRect(0, 0, 300, 0.4f), ImVec2(kArtFocusX, kArtFocusY));
        EXPECT_EQ(Rasters(), before) << "nothing below one pixel";
        DrawArt(ImRect(0, 0, 300, 200), ImVec2(kArtFocusX, kArtFocusY));
        // 300.2 x 199.9 rounds to 300 x 200, the size already held, and the moved origin plays no
        // part, so the two calls cost one raster.
        DrawArt(ImRect(10, 10, 310.2f, 209.9f), ImVec2(kArtFocusX, kArtFocusY));
        EXPECT_EQ(Rasters(), before + 1);
        EXPECT_EQ(ArtSlotSize().x, 300);
        EXPECT_EQ(ArtSlotSize().y, 200);
        ReleaseCaches();
        // A released slot reports size zero, and the next draw at the old size has to rasterise
        // again.
        EXPECT_EQ(ArtSlotSize().x, 0);
        DrawArt(ImRect(0, 0, 300, 200), ImVec2(kArtFocusX, kArtFocusY));
        EXPECT_EQ(Rasters(), before + 2);
    });
}

TEST_F(Caches, NoTextureDrawsNothing) {
    // Frame returns the number of vertices drawn. Without a device the icon's texture is null as
    // well, so it must end the same way as the three explicit null textures.
    const int vertices = ui_.Frame([] {
        DrawTexture(nullptr, ImRect(0, 0, 10, 10));
        DrawTexture(nullptr, ImRect(0, 0, 10, 10), true);
        DrawTextureRounded(nullptr, ImRect(0, 0, 10, 10), 4);
        DrawIcon(Icon::kPlay, ImVec2(0, 0), 20, colour::kText);
    });
    EXPECT_EQ(vertices, 0);
}

using Pixels = std::vector<std::uint8_t>;

// Reads one pixel as red, green, blue and alpha from tightly packed rows. The width must be the
// one the pixels were rasterised with, and x and y must lie inside the picture, as nothing here
// checks them. The cast makes the index arithmetic run in size_t.
std::array<int, 4> PixelAt(const Pixels& pixels, int width, int x, int y) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(SvgPixels, StraightColoursAndShapes) {
    // Colours come back straight, not multiplied by alpha: half-opaque red keeps 255 in its red
    // byte and has alpha 128, from 0.5 x 255 rounded. Premultiplied output would show 128 in both.
    const auto red = RasteriseSvgPixels(
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
        "<rect width='8' height='8' fill='#ff0000' fill-opacity='0.5'/></svg>",
        8, 8, 1, 0, 0);
    ASSERT_TRUE(red);
    EXPECT_EQ(PixelAt(*red, 8, 4, 4), (std::array<int, 4>{255, 0, 0, 128}));

    // At scale 2 the circle's centre lies at (24, 24) with radius 18, so the ring crosses y = 6 at
    // the top and x = 42 at the right. The stroke of 2 units is 4 pixels wide, which puts both
    // probes well inside the ink.
    const auto ring = RasteriseSvgPixels(OutlineSvg("<circle cx='12' cy='12' r='9'/>", 2), 48, 48, 2, 0, 0);
    ASSERT_TRUE(ring);
    EXPECT_EQ(PixelAt(*ring, 48, 24, 24)[3], 0) << "the centre stays clear";
    EXPECT_EQ(PixelAt(*ring, 48, 24, 6), (std::array<int, 4>{255, 255, 255, 255})) << "ink on the ring";
    EXPECT_EQ(PixelAt(*ring, 48, 42, 24), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(*ring, 48, 1, 1)[3], 0);

    // The shift counts output pixels and is applied after scaling: the unit square becomes 2 x 2
    // pixels with its corner at (6, 10), covering columns 6 and 7 and rows 10 and 11. A shift that
    // was scaled too would land at (12, 20).
    const auto shifted = RasteriseSvgPixels("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4'>"
                                            "<rect width='1' height='1' fill='#00ff00'/></svg>",
                                            16, 16, 2, 6, 10);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(PixelAt(*shifted, 16, 6, 10), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(*shifted, 16, 7, 11), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(*shifted, 16, 8, 12)[3], 0);
    EXPECT_EQ(PixelAt(*shifted, 16, 5, 10)[3], 0);
}

TEST(SvgPixels, NothingForNoSizeOrNoDocument) {
    // A valid document, so the first two calls can fail only because of their size.
    const std::string_view good = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    EXPECT_FALSE(RasteriseSvgPixels(good, 0, 4, 1, 0, 0));
    EXPECT_FALSE(RasteriseSvgPixels(good, 4, -1, 1, 0, 0));
    EXPECT_FALSE(RasteriseSvgPixels("", 4, 4, 1, 0, 0));
    EXPECT_FALSE(RasteriseSvgPixels("<svg", 4, 4, 1, 0, 0));
    EXPECT_FALSE(RasteriseSvgPixels("not a picture", 4, 4, 1, 0, 0));
    EXPECT_EQ(RasteriseSvg(good, 4, 4, 1, 0, 0).texture, nullptr) << "no device, no texture";
    // With no width, height or viewBox there is nothing to take a natural size from.
    EXPECT_FALSE(SvgNaturalSize("<svg xmlns='http://www.w3.org/2000/svg'/>"));
}

TEST(SvgPixels, CoverPlacementKeepsTheFocusPoint) {
    // A marker at the artwork's focus point of a 1280 x 760 document; covering 600 x 600 scales by
    // 600 / 760 and crops 205.3 pixels at the left, none at the top, so the marker lands at (300, 84).
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='760'>"
        "<rect x='630' y='96.4' width='20' height='20' fill='#ff0000'/></svg>";
    // The larger of 600 / 1280 and 600 / 760 wins so that no side is left uncovered. The picture
    // is then 1010.5 pixels wide, and shift_x is about -205.3, which moves it left.
    const ArtPlacement placement = CoverPlacement(ImVec2(1280, 760), 600, 600, ImVec2(kArtFocusX, kArtFocusY));
    const auto pixels = RasteriseSvgPixels(svg, 600, 600, placement.scale, placement.shift_x, placement.shift_y);
    ASSERT_TRUE(pixels);
    // The marker covers 292.1 to 307.9 across and 76.1 to 91.9 down.
    struct Probe {
        int x, y, alpha;
    };
    // Each probe keeps clear of the marker's edges, where pixels are only partly covered: column
    // 293 is fully inside the edge at 292.1, and column 290 is fully outside it.
    constexpr Probe kProbes[] = {{300, 84, 255}, {293, 77, 255}, {306, 90, 255}, {290, 84, 0},
                                 {310, 84, 0},   {300, 74, 0},   {300, 94, 0}};
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(PixelAt(*pixels, 600, p.x, p.y)[3], p.alpha);
    }
}

TEST(Art, EveryIconIsAnOutlineDrawingOfItsOwn) {
    // Matches opening tags only: in a closing tag the slash after the bracket stops the match, so
    // each element is checked once.
    const std::regex element("<\\s*([a-zA-Z]+)");
    // Holds whole rasters, so an insert fails only when two icons agree in every byte at 20
    // pixels.
    std::set<Pixels> rasters;
    for (int number = 1; number <= kIconCount; ++number) {
        SCOPED_TRACE(number);
        const std::string body(IconBody(static_cast<Icon>(number)));
        ASSERT_FALSE(body.empty());
        for (auto it = std::sregex_iterator(body.begin(), body.end(), element); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1];
            EXPECT_TRUE(name == "path" || name == "rect" || name == "circle" || name == "ellipse" ||
                        (name == "g" && number == static_cast<int>(Icon::kGuitar)))
                << name;
        }
        // Icon bodies are drawn in a box of 24 units, so 20 / 24 fits the box exactly into 20
        // pixels.
        const auto pixels = RasteriseSvgPixels(OutlineSvg(body, 2), 20, 20, 20.0f / 24, 0, 0);
        ASSERT_TRUE(pixels);
        int ink = 0;
        // Starts at the first alpha byte and steps a pixel at a time, counting pixels that are
        // more than half covered. Of the 400 pixels, 9 to 199 may be inked.
        for (std::size_t i = 3; i < pixels->size(); i += 4) ink += (*pixels)[i] > 128;
        EXPECT_GT(ink, 8) << "too little ink to read";
        EXPECT_LT(ink, 20 * 20 / 2) << "a line drawing, not a blot";
        EXPECT_TRUE(rasters.insert(*pixels).second) << "looks like another icon";
    }
    EXPECT_TRUE(IconBody(Icon::kNone).empty());
    EXPECT_TRUE(IconBody(static_cast<Icon>(44)).empty());
}

TEST(Art, TheArtworkIsADarkPicture) {
    const std::string_view art = BackgroundArt();
    const auto size = SvgNaturalSize(art);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->x, 1280);
    EXPECT_EQ(size->y, 760);
    EXPECT_NE(art.find("<linearGradient"), std::string_view::npos);
    EXPECT_NE(art.find("<radialGradient"), std::string_view::npos);

    // The height decides here: 760 / 760 is 1 and beats 1200 / 1280, so the artwork is rasterised
    // at its natural size and 80 pixels of its width are cropped.
    const ArtPlacement placement = CoverPlacement(*size, 1200, 760, ImVec2(kArtFocusX, kArtFocusY));
    const auto pixels = RasteriseSvgPixels(art, 1200, 760, placement.scale, placement.shift_x, placement.shift_y);
    ASSERT_TRUE(pixels);
    double sum = 0;
    double squares = 0;
    const double count = 1200.0 * 760.0;
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        EXPECT_EQ((*pixels)[i + 3], 255) << "opaque everywhere";
        // The weights of the three channels add up to 1, so the luminance stays between 0 and 255
        // like the bytes themselves.
        const double luminance = 0.2126 * (*pixels)[i] + 0.7152 * (*pixels)[i + 1] + 0.0722 * (*pixels)[i + 2];
        sum += luminance;
        squares += luminance * luminance;
        // One hole in the picture is enough to fail; without the break it could be reported for up
        // to 912,000 pixels.
        if ((*pixels)[i + 3] != 255) break;
    }
    const double mean = sum / count;
    // The standard deviation, from the mean of the squares less the square of the mean, which
    // needs only one pass over the pixels.
    const double spread = std::sqrt(squares / count - mean * mean);
    EXPECT_LT(mean, 50) << "light text must stay readable over it";
    EXPECT_GT(spread, 8) << "a picture, not a flat fill";
}

}  // namespace
}  // namespace launcher::ui
