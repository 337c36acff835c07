// The real program writes the achievement list in its run mode and the launcher reads it back: the
// file formats of both sides held together.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/setup/achievements.h"
#include "tests/app_program/program_fixture.h"
#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/scoped_environment.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Runs the real program on a definitions file with two achievements in English and German, then
// reads its output through ReadAchievements and compares texts, flags, scores and icon pixels. The
// request has to come before the read, and the environment has to be in place before both, since
// it names the definitions and keeps the home and data folders inside the test's own folder.
TEST(AchievementsRoundTrip, TheProgramWritesWhatTheLauncherReads) {
    stagefire::test::ProgramFolder program;
    program.WriteGameFiles();
    const fs::path defs = program.path() / "defs";
    // The two icons differ in size, 8 by 6 and 3 by 3, so icons swapped between the achievements
    // would fail the pixel checks.
    test::WritePng(defs / "first.png", 8, 6);
    test::WritePng(defs / "second.png", 3, 3);
    test::WriteText(defs / "achievements.toml", R"(default_language = "en"
[[achievements]]
id = 1
gamerscore = 10
flags = 8
icon = "first.png"
label = { en = "First Note", de = "Erste Note" }
description = { en = "Play a note.", de = "Spiele eine Note." }

[[achievements]]
id = 2
gamerscore = 20
icon = "second.png"
label = { en = "Encore", de = "Zugabe" }
unachieved_description = { en = "Keep playing.", de = "Weiterspielen." }
)");
    const fs::path home = program.path() / "home";
    stagefire::test::ScopedEnvironment env(
        {"XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"},
        {{"HOME", home.string()},
         {"XDG_DATA_HOME", (home / "data").string()},
         {"VELMORA_RECOMPS_DIR", (home / "profiles").string()},
         {"REXTEST_ACHIEVEMENTS", (defs / "achievements.toml").string()}});
    ASSERT_TRUE(RequestAchievementList(program.path()));
    // Language 3 picks the German texts, which shows that the program writes more than the default
    // language.
    const AchievementList list = ReadAchievements(program.path(), 3);
    ASSERT_TRUE(list.list_read);
    ASSERT_EQ(list.achievements.size(), 2u);
    EXPECT_EQ(list.achievements[0].label, "Erste Note");
    EXPECT_EQ(list.achievements[0].description, "Spiele eine Note.");
    EXPECT_EQ(list.achievements[0].flags, 8u);
    EXPECT_EQ(list.achievements[1].label, "Zugabe");
    EXPECT_EQ(list.achievements[1].unachieved_description, "Weiterspielen.");
    // The total is the sum over both achievements, 10 + 20, though neither is unlocked here.
    EXPECT_EQ(list.total_gamerscore, 30u);
    EXPECT_EQ(list.achievements[0].icon_pixels, test::PatternPixels(8, 6));
    EXPECT_EQ(list.achievements[1].icon_pixels, test::PatternPixels(3, 3));
}

}  // namespace
}  // namespace launcher
