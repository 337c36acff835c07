// Shots of the Achievements page (the full list, the empty state, a revealed secret) in English and
// German, kept in the build folder for review; each is checked to hold its page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/shell/picture.h"
#include "tests/launcher_achievements/page_fixture.h"

namespace launcher::test {
namespace {

namespace fs = std::filesystem;
using stagefire::test::WindowShot;

TEST_F(AchievementsPage, ShotsKeptForReview) {
    struct Case {
        const char* name;
        LanguageCode language;
        bool empty;
        bool reveal;
        const char* shown;  // a text the shot must hold
    } cases[] = {
        {"achievements_en", kEnglish, false, false, "Unlocked on 03/05/2024"},
        {"achievements_de", kGerman, false, false, "Freigeschaltet am 05.03.2024"},
        {"achievements_empty_en", kEnglish, true, false, "This game has no achievements"},
        {"achievements_empty_de", kGerman, true, false, "Dieses Spiel hat keine Erfolge"},
        {"achievements_revealed_en", kEnglish, false, true, "Hide again"},
        {"achievements_revealed_de", kGerman, false, true, "Hidden Encore"},
    };
    const fs::path keep = STAGEFIRE_SHOTS_KEEP;
    fs::create_directories(keep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(c.empty ? "achievements = []\n" : kFourList, kFourUnlocks);
        App& app = Start(c.language);
        if (c.reveal) {
            app.achievements.selected = 1;
            app.achievements.revealed.insert(2);
            harness_->Frames(2);
        }
        const WindowShot shot = harness_->Frame();
        bool found = false;
        for (const ui::RecordedText& text : harness_->Texts()) found = found || text.text.starts_with(c.shown);
        EXPECT_TRUE(found) << c.shown;
        Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width), static_cast<std::uint32_t>(shot.height)};
        EXPECT_TRUE(SaveAvatarPng(keep / (std::string(c.name) + ".png"), picture));
    }
}

}  // namespace
}  // namespace launcher::test
