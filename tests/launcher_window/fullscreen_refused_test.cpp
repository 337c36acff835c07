// The launcher asks for fullscreen on a display where no window manager can grant it (an Xvfb of
// 1920 x 1080 without one): the window keeps its size, the log says so, and the set-up screen and
// the Play page are laid out inside the window the player has, every text and item within it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace {

using namespace stagefire::test;

// The lines of the dump whose rectangle leaves 0,0 to width,height (half a pixel of rounding allowed).
std::string OutsideLines(const std::string& dump, int width, int height) {
    std::string outside;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"w\":") == std::string::npos) continue;
        const float x = Number(line, "x"), y = Number(line, "y"), w = Number(line, "w"), h = Number(line, "h");
        if (x < -0.5f || y < -0.5f || x + w > width + 0.5f || y + h > height + 0.5f) outside += line + "\n";
    }
    return outside;
}

TEST(FullscreenRefused, EveryItemInsideTheWindow) {
    struct Case {
        const char* what;
        bool game_files;
        const char* page;
        const char* item;  // one item the screen must draw
    };
    const Case cases[] = {{"the set-up screen", false, "\"setup\":true", "##start"},
                          {"the Play page", true, "\"page\":\"Play\"", "##play"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        LauncherRun::Setup setup;
        setup.game_files = c.game_files;
        setup.options_lines = {"launcher_ui_fullscreen = true"};
        ASSERT_TRUE(run.Start(setup));
        ASSERT_TRUE(run.WaitForLog("fullscreen asked but not granted")) << run.Log();
        std::string dump;
        ASSERT_TRUE(run.DumpUntil(c.item, dump)) << dump.substr(0, 400);
        EXPECT_NE(dump.find(c.page), std::string::npos) << dump.substr(0, 200);
        const std::optional<std::pair<int, int>> size = run.WindowSize();
        ASSERT_TRUE(size);
        EXPECT_LT(size->first, 1920) << "the window was not made fullscreen";
        EXPECT_EQ(OutsideLines(dump, size->first, size->second), "") << size->first << " x " << size->second;
        ASSERT_TRUE(run.Close());
    }
}

}  // namespace
