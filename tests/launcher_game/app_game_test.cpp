// The App's side of the game's run on a real window: the bookkeeping when the game starts and ends,
// the banner after it, a Play asked while the profiles dialog is open, and the starting screen.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <signal.h>

#include "launcher/shell/app.h"
#include "launcher/shell/main_loop.h"
#include "launcher/ui/fonts.h"
#include "tests/support/file_lines.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

constexpr std::int64_t kNow = 1700000000;

class AppGame : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(1200, 760, error)) << error;
        static int number = 0;
        folder_ = stagefire::test::ProcessTempFolder() / ("game" + std::to_string(++number));
        fs::create_directories(folder_ / "assets");
        std::ofstream(folder_ / "assets" / "default.xex") << "XEX2";
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.built_in_release_url = "http://127.0.0.1:9/none";
        environment.wall_clock_seconds = [] { return kNow; };
        harness_.StartApp(std::move(options), 1, std::move(environment));
        harness_.Frames(3);
    }
    App& app() { return harness_.app(); }

    PageHarness harness_;
    fs::path folder_;
};

TEST_F(AppGame, TheGameEndingBringsThePlayPageWithItsCode) {
    struct Case {
        std::uint32_t code;
        int signal;  // the signal that ended the game, 0 for none
        const char* banner;
    };
    const Case cases[] = {
        {1, 0, "The game closed with an error (code 1)."},
        {65535, 0, "The game closed with an error (code 65535)."},
        {0x10000, 0, "The game closed with an error (code 0x00010000)."},
        {0xC0000005, 0, "The game closed with an error (code 0xC0000005)."},
        {0, 0, nullptr},
        // The same number from the game's own exit, and from a signal.
        {137, 0, "The game closed with an error (code 137)."},
        {137, 9, "The game was ended by signal 9 (SIGKILL)."},
        {143, 15, "The game was ended by signal 15 (SIGTERM)."},
        {2, 0, "The game did not start: you chose not to start a different version of its files."},
    };
    for (const auto& [code, signal, banner] : cases) {
        SCOPED_TRACE(code);
        app().GoToPage(kControlsPage, true);
        app().SetValueChanging(true);
        app().OnGameStarted();
        harness_.Frame();
        EXPECT_TRUE(harness_.FindText("Starting the game\u2026")) << "the starting screen while the game runs";
        const int reads = app().profiles.reads_started;
        app().OnGameEnded(code, signal);
        harness_.Frame();
        EXPECT_FALSE(app().game.running);
        EXPECT_EQ(app().CurrentPage(), kPlayPage);
        EXPECT_FALSE(app().ValueChanging());
        EXPECT_EQ(app().profiles.reads_started, reads + 1) << "the profile's games are read again";
        EXPECT_FALSE(harness_.FindText("Starting the game\u2026"));
        if (banner) {
            EXPECT_TRUE(harness_.FindText(banner)) << banner;
            // Only a failure sends the player to the logs.
            EXPECT_EQ(harness_.FindText("Open the logs folder").has_value(), code != 2) << banner;
        } else {
            for (const ui::RecordedText& text : harness_.Texts()) {
                EXPECT_EQ(text.text.find("closed with an error"), std::string::npos) << text.text;
            }
        }
    }
}

// The launcher's end can come between the game's start and its being marked running (a lost X
// connection while the player's input is taken from it): the game started is ended all the same.
TEST_F(AppGame, AnEndRightAfterTheGameStartedEndsIt) {
    GameRun run;
    ASSERT_TRUE(run.process.Start("/bin/sleep", {"30"}, folder_));
    const int pid = run.process.process.Pid();
    ASSERT_FALSE(app().game.running);
    EndGameForClose(app(), run, 0);
    EXPECT_FALSE(run.process.Running());
    EXPECT_NE(kill(pid, 0), 0) << "the game outlived the end";
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

TEST_F(AppGame, TheGameStartingMarksTheProfileUsedAndClearsTheNotice) {
    ProfileStore& store = app().profiles.store;
    store = ProfileStore();
    store.root = folder_ / "recomps";
    const Profile* created = store.CreateProfile("Player", "fox", 0, "test");
    ASSERT_NE(created, nullptr);
    const std::string id = created->id;
    app().profiles.notice = "Welcome back";
    app().game.last_exit_code = 3;
    const int stops = app().controls.meter_stops;
    app().SetPending(PendingAction::kPlay);
    app().OnGameStarted();
    EXPECT_EQ(app().Pending(), PendingAction::kNone);
    EXPECT_TRUE(app().game.running);
    EXPECT_EQ(app().game.last_exit_code, 0u);
    EXPECT_TRUE(app().profiles.notice.empty());
    EXPECT_EQ(app().controls.meter_stops, stops + 1);
    const fs::path file = store.Find(id)->folder / "profile.toml";
    EXPECT_NE(stagefire::test::FileText(file).find("last_used = " + std::to_string(kNow)), std::string::npos)
        << stagefire::test::FileText(file);
    app().OnGameEnded(0);
}

TEST_F(AppGame, APlayAskedWhileTheProfilesDialogIsOpenIsDropped) {
    app().profiles.dialog = 1;
    app().SetPending(PendingAction::kPlay);
    harness_.Frame();
    EXPECT_EQ(app().Pending(), PendingAction::kNone);
    app().profiles.dialog = 0;
    app().SetPending(PendingAction::kPlay);
    harness_.Frame();
    EXPECT_EQ(app().Pending(), PendingAction::kPlay) << "without the dialog the loop gets it";
    app().SetPending(PendingAction::kNone);
}

// Which pixels of the shot have the accent colour, by angle around the spinner's centre.
std::vector<bool> ArcAngles(const stagefire::test::WindowShot& shot, float cx, float cy, float radius) {
    std::vector<bool> lit(36, false);
    for (int step = 0; step < 360; ++step) {
        const float angle = step * 3.14159265f / 180;
        const int x = static_cast<int>(std::lround(cx + radius * std::cos(angle)));
        const int y = static_cast<int>(std::lround(cy + radius * std::sin(angle)));
        const std::uint8_t* p = shot.At(x, y);
        if (std::abs(p[0] - 0xff) < 40 && std::abs(p[1] - 0x3d) < 40 && std::abs(p[2] - 0x9a) < 40) lit[step / 10] = true;
    }
    return lit;
}

TEST_F(AppGame, TheStartingScreenDimsThePageAndTurnsItsArc) {
    app().OnGameStarted();
    stagefire::test::WindowShot shot = harness_.Frame();
    const std::optional<ui::RecordedText> text = harness_.FindText("Starting the game\u2026");
    ASSERT_TRUE(text);
    const float s = ui::Scale();
    const float cx = 1200 / 2.0f;
    const float cy = 760 / 2.0f - 28 * s;
    EXPECT_NEAR((text->min.x + text->max.x) / 2, cx, 1.5f) << "centred under the spinner";
    EXPECT_EQ(text->font, ui::Font::kSourceSansSemiBold);
    EXPECT_EQ(text->size, 18);
    // The arc covers 1.9 of the circle's 6.28 radians; the rest of the ring is the dark track.
    const std::vector<bool> first = ArcAngles(shot, cx, cy, 18 * s);
    const int lit = static_cast<int>(std::count(first.begin(), first.end(), true));
    EXPECT_GE(lit, 8);
    EXPECT_LE(lit, 14);
    // A corner of the page lies under the 88 % dim: dark, whatever the page drew there.
    const std::uint8_t* corner = shot.At(5, 755);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 3 * 0x30);
    // A little later the arc has moved on.
    std::vector<bool> later = first;
    for (int i = 0; i < 40 && later == first; ++i) later = ArcAngles(harness_.Frame(), cx, cy, 18 * s);
    EXPECT_NE(later, first) << "the arc turns";
    app().OnGameEnded(0);
}

}  // namespace
}  // namespace launcher
