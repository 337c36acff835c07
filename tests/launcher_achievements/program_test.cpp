// The Achievements tab of the launcher program as a player meets it: a list and unlocks in the
// installation's user data, the tab reached with real keys, the page read from the control hook's
// dumps and a shot.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::LauncherRun;

// 5 March 2024, 12:00 UTC, in FILETIME steps.
const std::string kMarch5 = std::to_string(1709640000ull * 10000000ull + 116444736000000000ull);

TEST(AchievementsProgram, TheTabShowsTheListWithTheUnlocks) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    const fs::path folder = run.folder() / "userdata" / "achievements";
    launcher::test::WriteText(folder / "51A70C3E.info.toml",
                              "[[achievements]]\nid = 1\ngamerscore = 30\nflags = 8\nlabel = { en = \"Opening Act\" }\n"
                              "icon = \"51A70C3E/1.png\"\n"
                              "[[achievements]]\nid = 2\ngamerscore = 70\nlabel = { en = \"Hidden Encore\" }\n");
    launcher::test::WritePng(folder / "51A70C3E" / "1.png", 16, 16);
    launcher::test::WriteText(folder / "51A70C3E.toml", "[unlocked.1]\nfiletime = " + kMarch5 + "\n");
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("focus back")) << "the window takes the keys\n" << run.Log();
    for (const char* page : {"page: DLC", "page: Achievements"}) {
        const std::size_t from = run.Log().size();
        run.TapKey(XK_e);
        ASSERT_TRUE(run.WaitForLog(page, std::chrono::seconds(10), from)) << page << "\n" << run.Log();
    }
    std::string dump = run.Dump();
    for (const char* text : {"\"text\":\"Opening Act\"", "\"text\":\"Secret achievement\"", "\"text\":\"Unlocked (1)\"",
                             "\"text\":\"Locked (1)\"", "\"text\":\"Unlocked on 03/05/2024\"", "\"text\":\"30 %\""}) {
        EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump.substr(0, 400);
    }
    EXPECT_NE(dump.find("\"item\":\"##card\""), std::string::npos);

    // Right, then R: the secret one is selected and revealed. R waits until the frame shows the
    // selection moved, as a press taken with the unlocked card still selected reveals nothing.
    run.TapKey(XK_Right);
    ASSERT_TRUE(run.DumpUntil("\"text\":\"Reveal achievement\"", dump, std::chrono::seconds(10))) << dump.substr(0, 400);
    run.TapKey(XK_r);
    EXPECT_TRUE(run.DumpUntil("\"text\":\"Hidden Encore\"", dump, std::chrono::seconds(10))) << dump.substr(0, 400);
    EXPECT_NE(dump.find("\"text\":\"Hide again\""), std::string::npos);
    const fs::path shot = run.folder() / "achievements.png";
    ASSERT_TRUE(run.Send("shot " + shot.string()));
    ASSERT_FALSE(run.Dump().empty());  // a frame later, the shot is written
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
