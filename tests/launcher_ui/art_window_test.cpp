// Icons and pictures on a real window: a tinted icon lights exactly the pixels its raster covers,
// inline pictures and the artwork show their rasters, and while the size keeps changing the
// artwork's previous raster is stretched until 100 ms have passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "launcher/ui/art_data.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/svg.h"
#include "ui_frame.h"

namespace launcher::ui {
namespace {

// Draws through a real window, reads the screen back and compares it with pixels worked out
// separately, mostly by rasterising the same document at the same size and placement. The fixture
// opens a window and empties the caches for each test, and at scale 1 design units equal pixels.
// The last test also replaces the artwork's clock with a number it sets before each frame, so the
// waiting time is exact and nothing sleeps.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// A colour keeps red in its lowest byte, so index 0 to 2 gives red, green and blue in the order of
// the screen's bytes: 0xff100e0e yields 14, 14 and 16.
int Channel(Colour colour, int index) { return static_cast<int>((colour >> (8 * index)) & 0xff); }

class ArtWindow : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failed assertion here makes the test body be skipped, so no test draws without a
        // window; TearDown still runs.
        ASSERT_TRUE(window_.Open(kWidth, kHeight, error)) << error;
        SetScale(1.0f);
        ReleaseCaches();
    }
    void TearDown() override {
        // The clock setting outlives the fixture, so it is put back even for tests that never
        // changed it.
        SetArtClock(nullptr);
        SetScale(1.0f);
    }
    test::UiWindow window_;
};

TEST_F(ArtWindow, TintedIconLightsWhatItsRasterCovers) {
    const Colour ground = 0xff100e0e;
    // The position is deliberately off the pixel grid: (40.4, 20.6) must snap to (40, 21), the
    // origin used for the comparison below. An unsnapped icon would be blurred by filtering and
    // miss the tolerance.
    const test::Screen screen =
        window_.Frame([] { DrawIcon(Icon::kCheck, ImVec2(40.4f, 20.6f), 30, colour::kAccent, 2.5f); }, ground);
    const auto raster = RasteriseSvgPixels(OutlineSvg(IconBody(Icon::kCheck), 2.5f), 30, 30, 30.0f / 24, 0, 0);
    ASSERT_TRUE(raster);
    int worst = 0;
    int covered = 0;
    // The loop goes two pixels beyond each side of the 30 x 30 raster, where alpha counts as 0 and
    // the bare ground must show, so an icon that is shifted or too large is caught.
    for (int y = -2; y < 32; ++y) {
        for (int x = -2; x < 32; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < 30 && y < 30;
            const int alpha = inside ? (*raster)[(static_cast<std::size_t>(y) * 30 + x) * 4 + 3] : 0;
            covered += alpha > 0;
            const std::uint8_t* pixel = screen.At(40 + x, 21 + y);
            for (int c = 0; c < 3; ++c) {
                // Ordinary blending: the tint weighs alpha / 255 and the ground the rest. Alpha 0
                // leaves the ground's 14, 14 and 16, and alpha 255 gives the pure accent colour.
                const double expected = (Channel(colour::kAccent, c) * alpha + Channel(ground, c) * (255 - alpha)) / 255.0;
                worst = std::max(worst, static_cast<int>(std::lround(std::abs(expected - pixel[c]))));
            }
        }
    }
    // Guards the comparison: an empty raster over an untouched ground would match perfectly.
    EXPECT_GT(covered, 40);
    EXPECT_LE(worst, 2);
}

TEST_F(ArtWindow, InlinePictureFillsTheTopLeftSquare) {
    const test::Screen screen = window_.Frame([] {
        // The shorter side of 40 gives a square from (20, 30) to (60, 70), leaving the lowest 20
        // rows of the rectangle empty. The second picture is cut to a circle of radius 30 around
        // (130, 60).
        DrawSvg("<rect width='10' height='10' fill='#00ff00'/>", 10, ImRect(20, 30, 60, 90));
        DrawSvg("<rect width='10' height='10' fill='#0000ff'/>", 10, ImRect(100, 30, 160, 90), true);
    });
    struct Probe {
        int x, y;
        int green, blue;
    };
    // The corner probe (101, 31) is 29 pixels from the circle's centre in both directions, so
    // about 41 away and outside the radius of 30.
    constexpr Probe kProbes[] = {
        {21, 31, 255, 0}, {58, 68, 255, 0}, {40, 75, 0, 0}, {61, 50, 0, 0},  // 40 x 40 at the top-left
        {130, 60, 0, 255}, {101, 31, 0, 0}, {158, 88, 0, 0},                  // a circle: no corners
    };
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(screen.At(p.x, p.y)[1], p.green);
        EXPECT_EQ(screen.At(p.x, p.y)[2], p.blue);
    }
}

TEST_F(ArtWindow, ArtworkShowsItsRaster) {
    // The artwork fills the whole window, so the screen and the raster have the same layout and
    // can be compared byte by byte.
    const test::Screen screen =
        window_.Frame([] { DrawArt(ImRect(0, 0, kWidth, kHeight), ImVec2(kArtFocusX, kArtFocusY)); });
    const auto natural = SvgNaturalSize(BackgroundArt());
    ASSERT_TRUE(natural);
    const ArtPlacement placement = CoverPlacement(*natural, kWidth, kHeight, ImVec2(kArtFocusX, kArtFocusY));
    const auto raster =
        RasteriseSvgPixels(BackgroundArt(), kWidth, kHeight, placement.scale, placement.shift_x, placement.shift_y);
    ASSERT_TRUE(raster);
    int worst = 0;
    for (std::size_t i = 0; i < raster->size(); ++i) {
        // Every fourth byte is alpha and is left out; only the visible colours have to agree.
        if (i % 4 != 3) worst = std::max(worst, std::abs(int((*raster)[i]) - int(screen.pixels[i])));
    }
    EXPECT_LE(worst, 1);
}

std::int64_t g_now = 0;
std::int64_t FakeNow() { return g_now; }

// The rectangle the artwork was last drawn into (its image's first and third corners).
ImRect LastImage() {
    // An image adds four vertices, clockwise from its first corner, so the fourth and second from
    // the end are opposite corners. Call this inside the frame, directly after drawing, or it
    // reads some later shape.
    const ImDrawList& list = *ImGui::GetWindowDrawList();
    const int n = list.VtxBuffer.Size;
    return n >= 4 ? ImRect(list.VtxBuffer[n - 4].pos, list.VtxBuffer[n - 2].pos) : ImRect();
}

TEST_F(ArtWindow, ResizingStretchesThePreviousRasterFor100Milliseconds) {
    SetArtClock(FakeNow);
    const ImVec2 anchor(kArtFocusX, kArtFocusY);
    struct Step {
        std::int64_t now;
        ImRect rect;
        int rasters;  // made so far
        ImVec2 slot;  // size of the raster drawn
    };
    // Times are in nanoseconds, and the wait runs from the last raster, not from the last change
    // of size: the fourth step comes 1 ns after the rectangle became 130 x 95, yet rasterises
    // because the first raster is then more than 100 ms old. The last step shows that an unchanged
    // size costs nothing.
    const Step kSteps[] = {
        {1'000'000'000, ImRect(0, 0, 100, 80), 1, ImVec2(100, 80)},
        {1'050'000'000, ImRect(0, 0, 120, 90), 1, ImVec2(100, 80)},  // stretched
        {1'100'000'000, ImRect(0, 0, 130, 95), 1, ImVec2(100, 80)},  // exactly 100 ms: still stretched
        {1'100'000'001, ImRect(0, 0, 130, 95), 2, ImVec2(130, 95)},
        {1'100'000'002, ImRect(0, 0, 130, 95), 2, ImVec2(130, 95)},
    };
    // The count carries over from earlier tests, so only the difference is compared.
    const int before = SvgRasterStats().count;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.now);
        g_now = step.now;
        window_.Frame([&] {
            DrawArt(step.rect, anchor);
            const ImRect drawn = LastImage();
            // The image must fill the new rectangle in every step, even while the raster behind it
            // still has the old size.
            EXPECT_EQ(drawn.Min.x, step.rect.Min.x);
            EXPECT_EQ(drawn.Max.x, step.rect.Max.x);
            EXPECT_EQ(drawn.Max.y, step.rect.Max.y);
        });
        EXPECT_EQ(SvgRasterStats().count - before, step.rasters);
        EXPECT_EQ(ArtSlotSize().x, step.slot.x);
        EXPECT_EQ(ArtSlotSize().y, step.slot.y);
    }
}

}  // namespace
}  // namespace launcher::ui
