// The frame's resize arithmetic and module path rule, as tables.
#include <gtest/gtest.h>

#include "rex/ui/rex_app/frame_rules.h"

namespace rex::frame {
namespace {

TEST(FrameRules, OutputSizeIsTheWindowsPixelsOnlyInStatesOneToFour) {
    struct Case {
        int state;
        PixelSize expected;
    };
    constexpr Case kCases[] = {
        {0, {0, 0}}, {1, {1001, 563}}, {2, {1001, 563}}, {3, {1001, 563}},
        {4, {1001, 563}}, {5, {0, 0}}, {-1, {0, 0}}, {6, {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(OutputSizeInState(c.state, {1001, 563}), c.expected);
    }
}

TEST(FrameRules, LogicalSizeRoundsUpAtTheWindowsDpi) {
    struct Case {
        PixelSize pixels;
        std::uint32_t dpi;
        PixelSize expected;
    };
    constexpr Case kCases[] = {
        {{1001, 563}, 144, {668, 376}},  // 1001 x 96 / 144 = 667.33
        {{1280, 720}, 96, {1280, 720}},
        {{1280, 720}, 0, {1280, 720}},   // no DPI reported: the base
        {{1, 1}, 192, {1, 1}},           // never rounds a visible pixel away
        {{0, 0}, 144, {0, 0}},
        {{4000000000u, 3}, 192, {2000000000u, 2}},  // the product needs 64 bits, the result does not
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.pixels.width << "x" << c.pixels.height << " @" << c.dpi);
        EXPECT_EQ(LogicalSize(c.pixels, c.dpi, 96), c.expected);
    }
}

TEST(FrameRules, ModulePathLosesItsDevicePrefixAndBackslashes) {
    struct Case {
        std::string_view module_path;
        std::string_view expected;
    };
    constexpr Case kCases[] = {
        {"game:\\default.xex", "default.xex"},
        {"game:\\media\\x.xex", "media/x.xex"},
        {"d:\\default.xex", "default.xex"},
        {"d:\\", ""},  // the game data folder itself
        {"game:\\", ""},  // six characters: the prefix goes, nothing is left
        {"default.xex", "default.xex"},
        {"sub\\a.xex", "sub/a.xex"},
        {"d:", "d:"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.module_path);
        EXPECT_EQ(ModuleRelativeHostPath(c.module_path), c.expected);
    }
}

}  // namespace
}  // namespace rex::frame
