/*
 * Checks how the list of displays is ordered, which window sizes and frame rates are offered from
 * it, and how Options turns them into a current display, an output size and a draw scale.
 * ScopedMachine stands in for the real displays and has to be alive before ListDisplays,
 * WindowSizeChoices or Options::Load runs, since its destructor takes the fake source away again.
 * Tests that fill Options::displays by hand and ask only for values derived from it need no
 * machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "launcher/options/displays.h"
#include "launcher/options/options.h"
#include "options_fixture.h"

namespace launcher {
namespace {

using test::MakeDisplay;
using test::ScopedMachine;

std::vector<int> Rates(const std::vector<FrameRateChoice>& choices) {
    std::vector<int> rates;
    for (const FrameRateChoice& choice : choices) {
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(choice.game, choice.shown);
        rates.push_back(choice.game);
    }
    return rates;
}

TEST(Displays, PrimaryComesFirstAndMonitorPicksByPosition) {
    DisplayInfo secondary = MakeDisplay(1280, 1024, 96, 75, false);
    secondary.name = "SIDE";
    DisplayInfo primary = MakeDisplay(2560, 1440, 96, 144, true);
    primary.name = "MAIN";
    // The source lists the secondary display first, so the order expected below can only come from
    // ListDisplays.
    ScopedMachine machine({secondary, primary});
    const DisplayList list = ListDisplays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "MAIN");
    EXPECT_EQ(list[1].name, "SIDE");

    struct Case {
        int monitor;
        const char* name;
    };
    // The monitor number counts from 1. Numbers below that give the first display and numbers past
    // the end the last, so 5 of 2 is SIDE.
    const Case cases[] = {{0, "MAIN"}, {-3, "MAIN"}, {1, "MAIN"}, {2, "SIDE"}, {5, "SIDE"}};
    Options options;
    options.displays = list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor);
        options.values.monitor = c.monitor;
        EXPECT_EQ(options.CurrentDisplay().name, c.name);
        // Looking up the display leaves the stored number as it was, even when it is out of range.
        EXPECT_EQ(options.values.monitor, c.monitor);
    }
}

TEST(Displays, EmptySourceGivesOneFallbackDisplay) {
    ScopedMachine machine({});
    const DisplayList list = ListDisplays();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].width, 1280);
    EXPECT_EQ(list[0].height, 720);
    EXPECT_EQ(list[0].dpi, 96);
    EXPECT_EQ(list[0].refresh_rate, 60);
}

TEST(Displays, WindowSizesFitTheWorkAreaWithTheFrame) {
    struct Case {
        const char* what;
        DisplayInfo display;
        PixelSize frame;
        std::optional<PixelSize> extra;
        std::vector<PixelSize> expected;
    };
    DisplayInfo taskbar = MakeDisplay(1920, 1080, 96, 60, true, {{1920, 1080}, {1600, 900}, {1280, 720}, {1024, 768}});
    taskbar.work_area = {0, 0, 1920, 1040};
    const DisplayInfo full = MakeDisplay(1920, 1080, 96, 60, true, {{1920, 1080}, {1680, 1050}, {1600, 900}});
    const DisplayInfo small = MakeDisplay(1024, 768, 96, 60, true, {{1024, 768}, {800, 600}});
    // A size fits when it and the frame stay within the work area: 1920 + 16 is wider than 1920,
    // while 1680 + 16 by 1050 + 20 fits 1920 x 1080. Modes under 1280 x 720 are left out, yet 1280
    // x 720 itself is offered even on a 1024 x 768 display. The extra size skips the fit test, so
    // 1500 x 900 is offered there too.
    const Case cases[] = {
        {"a frame keeps the work area's own size out", full, {16, 20}, std::nullopt,
         {{1680, 1050}, {1600, 900}, {1280, 720}}},
        {"without a frame the whole work area fits", full, {0, 0}, std::nullopt,
         {{1920, 1080}, {1680, 1050}, {1600, 900}, {1280, 720}}},
        {"a taskbar leaves the full height out", taskbar, {0, 0}, std::nullopt, {{1600, 900}, {1280, 720}}},
        {"no mode of 1280 x 720 or more", small, {0, 0}, PixelSize{1500, 900}, {{1500, 900}, {1280, 720}}},
        {"an extra size is added once, sorted", full, {0, 0}, PixelSize{1600, 900},
         {{1920, 1080}, {1680, 1050}, {1600, 900}, {1280, 720}}},
        {"an empty extra is not added", small, {0, 0}, PixelSize{0, 900}, {{1280, 720}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame reaches WindowSizeChoices through the display source rather than as an
        // argument, so each case needs a machine of its own.
        ScopedMachine machine({c.display}, true, c.frame);
        EXPECT_EQ(WindowSizeChoices(c.display, c.extra), c.expected);
    }
}

TEST(Displays, FrameRatesFollowTheRefreshRate) {
    struct Case {
        int refresh;
        bool any;
        std::vector<int> rates;
    };
    // A display one hertz short of a rate still gets it: 119 offers 120 and 143 offers 144. With
    // the flag set the refresh rate no longer limits the list.
    const Case cases[] = {
        {59, false, {60}},
        {60, false, {60}},
        {119, false, {60, 120}},
        {143, false, {60, 120, 144}},
        {165, false, {60, 120, 144, 160, 165}},
        {240, false, {60, 120, 144, 160, 165, 240}},
        {59, true, {60, 120, 144, 160, 165, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refresh) + (c.any ? " any" : ""));
        EXPECT_EQ(Rates(OfferedFrameRates(MakeDisplay(1920, 1080, 96, c.refresh), c.any)), c.rates);
    }
}

TEST(Displays, StoredWindowSizeOfferedAfterLoadAndDroppedOnRefresh) {
    const std::filesystem::path folder = test::FreshFolder("displays_stored_window");
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // Options::Load reads it.
    std::ofstream(folder / "stagefire_options.toml") << "fullscreen = false\nlauncher_window_width = 1500\n"
                                                        "launcher_window_height = 900\nstagefire_frame_rate = 144\n";
    ScopedMachine machine({MakeDisplay(1920, 1080, 96, 120, true, {{1920, 1080}, {1600, 900}})});
    Options options = Options::Load(folder);
    EXPECT_EQ(options.values.window_width, 1500);
    EXPECT_EQ(options.values.window_height, 900);
    EXPECT_EQ(options.window_sizes, (std::vector<PixelSize>{{1920, 1080}, {1600, 900}, {1500, 900}, {1280, 720}}));
    EXPECT_EQ(options.values.frame_rate, 60);  // 144 on a 120 Hz display is not lowered to 120

    // 120 is offered on this display, so the refresh must keep it, while 1500 x 900 is no mode and
    // loses the place that loading gave it.
    options.values.frame_rate = 120;
    options.RefreshDisplayChoices();
    EXPECT_EQ(options.window_sizes, (std::vector<PixelSize>{{1920, 1080}, {1600, 900}, {1280, 720}}));
    EXPECT_EQ(options.values.window_width, 1280);
    EXPECT_EQ(options.values.window_height, 720);
    EXPECT_EQ(options.values.frame_rate, 120);

    // A refresh treats a rate that is not offered as loading does: 144 becomes 60, not the nearest
    // lower 120.
    options.values.frame_rate = 144;
    options.RefreshDisplayChoices();
    EXPECT_EQ(options.values.frame_rate, 60);
}

TEST(Displays, OutputSizeAndDrawScaleFollowTheDisplayMode) {
    Options options;
    options.displays = {MakeDisplay(3840, 2160)};
    // The window size is set from the start but has no effect until the display mode is kWindow.
    options.values.window_width = 1366;
    options.values.window_height = 768;
    EXPECT_EQ(options.OutputSize(), (PixelSize{3840, 2160}));
    EXPECT_EQ(options.DrawScale(), (PixelSize{3, 3}));
    options.values.display_mode = DisplayMode::kWindow;
    EXPECT_EQ(options.OutputSize(), (PixelSize{1366, 768}));
    EXPECT_EQ(options.DrawScale(), (PixelSize{1, 1}));
    // A render scale that is set replaces the automatic one, which was 1 for this window.
    options.values.launcher_render_scale = 2;
    EXPECT_EQ(options.DrawScale(), (PixelSize{2, 2}));
}

}  // namespace
}  // namespace launcher
