// Many plays in a row of a game whose windows come and go faster than the launcher can look at them:
// its own window (its title and process id) among others, drags over the launcher from windows that
// are gone before the launcher asks about them, while the launcher hides and shows again.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

constexpr int kPlays = 200;

TEST(LauncherGameWindows, PlaysOfAGameWhoseWindowsVanishAllEndBackOnPlay) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    fs::copy_file(FAKE_STAGEFIRE, run.folder() / "StagefireRecomp");
    fs::permissions(run.folder() / "StagefireRecomp", fs::perms::owner_all);
    LauncherRun::Setup setup;
    setup.arguments = {"--fake_churn_ms=250"};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();

    for (int play = 0; play < kPlays; ++play) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        const std::size_t from = run.Log().size();
        run.TapKey(XK_Return);
        ASSERT_TRUE(run.WaitForLog("the game runs (process ", 20s, from)) << run.Log().substr(from);
        ASSERT_TRUE(run.WaitForLog("controllers after the game: ", 20s, from)) << run.Log().substr(from) << run.Stderr();
        const std::string lines = run.Log().substr(from);
        EXPECT_NE(lines.find("the game exited (code 0x00000000)"), std::string::npos) << lines;
        // Back from the game on the page it was started from: no page change.
        ASSERT_EQ(lines.find("page: "), std::string::npos) << lines;
    }
    EXPECT_GT(run.CountInLog("the game's window is on screen: the launcher hides"), 0u)
        << "the launcher never found the game's window to hide behind";
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("\"page\":\"Play\"", dump)) << dump;
    EXPECT_EQ(run.CountInLog("crashed"), 0u);
    for (const fs::directory_entry& entry : fs::directory_iterator(run.folder() / "logs")) {
        EXPECT_FALSE(entry.path().filename().string().ends_with("_crash.dmp")) << entry.path();
    }
    EXPECT_EQ(run.Stderr().find("terminate called"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Close(), 0) << run.Log();
}

}  // namespace
