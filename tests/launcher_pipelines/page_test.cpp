/*
 * Drives the launcher's shader preparation screen in a real window, with a fake game program as
 * the child process. The fixture lays out an install folder, Start opens an app on it, and
 * FramesUntilPlay draws frames until the app asks for the game. Some tests enter through
 * PrepareBeforePlay, which checks the stamp; others start the preparation with a script and set
 * the preparing flag themselves, so that the screen stays in a known state while its texts,
 * positions and pixels are examined.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "launcher/setup/pipelines.h"
#include "launcher/shell/app.h"
#include "launcher/shell/picture.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

constexpr int kWidth = 1280, kHeight = 720;

class PipelinesScreen : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // A folder named after the test keeps the tests apart, and copy_file below would fail on a
        // program that is already there.
        folder_ = stagefire::test::ProcessTempFolder() / info->name();
        fs::create_directories(folder_ / "assets");
        std::ofstream(folder_ / "assets" / "default.xex") << "XEX2";
        fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
        // A pipeline list gives the check something to prepare; with neither a list nor a storage
        // file it would find no need.
        std::ofstream(folder_ / "51A70C3E.pipelines.list") << "list";
    }
    // Languages are given by number: the tests expect English texts for 1 and German ones for 3.
    // The options file lies in the test's own folder, and the two frames let the app draw before a
    // test looks at it.
    App& Start(bool devuvo_z_avezirod, LanguageCode language = 1) {
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        options.values.display_mode = DisplayMode::kWindow;
        options.values.devuvo_z_avezirod = devuvo_z_avezirod;
        App& app = harness_.StartApp(std::move(options), language, AppEnvironment{});
        harness_.Frames(2);
        return app;
    }
    // Frames until the screen has seen the run end and asked for Play again.
    void FramesUntilPlay(App& app) {
        // Gives up after 400 rounds, about four seconds of sleeping plus the drawing, and reports
        // nothing, so callers check Pending themselves. The sleep gives the child process time to
        // move on, and the frame lets the screen notice it.
        for (int i = 0; i < 400 && app.Pending() != PendingAction::kPlay; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            harness_.Frame();
        }
    }

    PageHarness harness_;
    fs::path folder_;
};

// PrepareBeforePlay answers true when it has begun a preparation and Play has to wait, and false
// when the game can start now.
TEST_F(PipelinesScreen, PlayPreparesOnceThenStartsExactlyOnce) {
    App& off = Start(false);
    EXPECT_FALSE(off.pipelines.PrepareBeforePlay(off));
    EXPECT_FALSE(off.pipelines.preparing) << "switched off, Play never prepares";

    App& app = Start(true);
    ASSERT_TRUE(app.pipelines.PrepareBeforePlay(app)) << "a pipeline list and no stamp";
    EXPECT_TRUE(app.pipelines.preparing);
    EXPECT_EQ(app.Pending(), PendingAction::kNone);
    // The fake, without a script, ends at once: a failed run still leads to the game.
    FramesUntilPlay(app);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay);
    EXPECT_FALSE(app.pipelines.preparing);
    // Idle and not Failed: the ended run has already been reset by the time Play is asked for.
    EXPECT_EQ(app.pipelines.preparation.Progress().state, PipelinePreparationState::Idle);
    // This call uses up the pass left by the preparation. The next one looks at the stamp again
    // and, as the failed run left none, prepares once more.
    EXPECT_FALSE(app.pipelines.PrepareBeforePlay(app)) << "the start right after a preparation is not checked again";
    EXPECT_TRUE(app.pipelines.PrepareBeforePlay(app)) << "a later Play checks the stamp again";
}

TEST_F(PipelinesScreen, ShowsProgressAndEscSkips) {
    App& app = Start(true);
    // The script reports 120 of 480 and then hangs, so the screen holds still until it is skipped.
    // Starting the run directly goes round PrepareBeforePlay, hence the flag set by hand.
    app.pipelines.preparation.Start(folder_, {"--fake_prepare=compiling 120 480;hang"});
    app.pipelines.preparing = true;
    stagefire::test::WindowShot shot;
    // The loop ends right after the frame that first shows the count, so the shot holds the pixels
    // of the frame whose texts and items are examined below.
    for (int i = 0; i < 400 && !harness_.FindText("120 of 480"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shot = harness_.Frame();
    }
    const auto count = harness_.FindText("120 of 480");
    ASSERT_TRUE(count) << "the count under the bar";
    EXPECT_TRUE(harness_.FindText("COMPILING SHADERS"));

    // The panel's place is worked out again here from the window size. At a scale of 1 it is 640
    // by 330, so the left edge of its content is 320 + 36 = 356, its bottom is 525 and the skip
    // button starts at 441.
    const float s = ui::Scale();
    const float width = std::min(640.0f, kWidth / s - 112) * s;
    const float height = std::min(330.0f, kHeight / s - 64) * s;
    const float left = (kWidth - width) / 2 + 36 * s;
    const float bottom = (kHeight + height) / 2;
    const auto skip = harness_.FindItem("##skip_compiling");
    ASSERT_TRUE(skip);
    EXPECT_NEAR(skip->rect.Min.x, left, 1.5f);
    EXPECT_NEAR(skip->rect.Min.y, bottom - 84 * s, 1.5f);

    // The bar, 8 high and 10 above the count: a quarter of its track in the accent colour.
    const int bar_y = static_cast<int>(count->min.y - 10 * s - 4 * s);
    const float bar_width = width - 72 * s;
    // Takes the pixel at a fraction of the track. 120 of 480 fills 0.25, so 0.23 must be filled
    // and 0.27 must not; at a scale of 1 each is about 11 pixels from the edge of the fill.
    const auto at = [&](float fraction) { return shot.At(static_cast<int>(left + fraction * bar_width), bar_y); };
    EXPECT_TRUE(stagefire::test::NearColour(at(0.12f), ui::colour::kAccent));
    EXPECT_TRUE(stagefire::test::NearColour(at(0.23f), ui::colour::kAccent));
    EXPECT_FALSE(stagefire::test::NearColour(at(0.27f), ui::colour::kAccent));
    EXPECT_FALSE(stagefire::test::NearColour(at(0.8f), ui::colour::kAccent));

    harness_.TapKey(XK_Escape);
    FramesUntilPlay(app);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay) << "Esc skips, and the game starts";
    // The flag is set although the run was cut short, so a skip counts as having had the
    // preparation.
    EXPECT_TRUE(app.pipelines.prepared);
}

// The screen's text tells the first preparation from one made again after the game or the driver
// changed, in English and German.
TEST_F(PipelinesScreen, TheTextSaysWhyItPreparesNow) {
    struct Case {
        const char* state;
        const char* stamp;  // nullptr: none
        LanguageCode language;
        const char* shown;
        // The sentence of the opposite case, so a screen showing both texts fails as well.
        const char* not_shown;
    };
    const Case cases[] = {
        {"no preparation yet", nullptr, 1, "This happens the first time you play", "since the last preparation"},
        {"a stamp out of date", "another version\n", 1, "the game or the graphics driver has changed since the last "
                                                         "preparation", "the first time you play"},
        {"no preparation yet", nullptr, 3, "Das passiert beim ersten Spielen", "seit der letzten Vorbereitung"},
        {"a stamp out of date", "another version\n", 3, "seit der letzten Vorbereitung geändert",
         "Das passiert beim ersten Spielen"},
    };
    const fs::path stamp = PipelineCacheFolder(folder_) / "51A70C3E.prepared";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " in language " + std::to_string(c.language));
        // The cases share one folder, so a stamp from the case before has to go first; removing a
        // missing file is no error.
        fs::remove(stamp);
        if (c.stamp) {
            fs::create_directories(stamp.parent_path());
            std::ofstream(stamp) << c.stamp;
        }
        App& app = Start(true, c.language);
        // This call reads the stamp and so settles which text applies. Its run ends too soon to be
        // looked at, which is why a hanging one follows.
        ASSERT_TRUE(app.pipelines.PrepareBeforePlay(app));
        FramesUntilPlay(app);
        // A run that stays on screen, with what the check found.
        app.pipelines.preparation.Start(folder_, {"--fake_prepare=hang"});
        app.pipelines.preparing = true;
        harness_.Frames(3);
        std::string paragraph;
        // The texts are joined with blanks so that a sentence drawn in several pieces, such as
        // wrapped lines, can still be found whole.
        for (const ui::RecordedText& text : harness_.Texts()) paragraph += text.text + " ";
        EXPECT_NE(paragraph.find(c.shown), std::string::npos) << paragraph;
        EXPECT_EQ(paragraph.find(c.not_shown), std::string::npos) << paragraph;
        // Ends the hanging child before the next case starts another app on the same folder.
        app.pipelines.preparation.Skip();
        FramesUntilPlay(app);
    }
}

TEST_F(PipelinesScreen, SpinnerWhileNothingIsCounted) {
    App& app = Start(true);
    app.pipelines.preparation.Start(folder_, {"--fake_prepare=hang"});
    app.pipelines.preparing = true;
    harness_.Frames(20);
    EXPECT_TRUE(harness_.FindText("COMPILING SHADERS"));
    for (const ui::RecordedText& text : harness_.Texts()) {
        // With no number to search for, a count is recognised by its font and size, so another
        // text in that style on this screen would fail here too.
        EXPECT_FALSE(text.font == ui::Font::kSourceSansSemiBold && text.size == 15) << "no count: " << text.text;
    }
    app.pipelines.preparation.Skip();
    FramesUntilPlay(app);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay);
}

// Kept for review in launcher_shots/: the screen with its bar, in English and German.
TEST_F(PipelinesScreen, Shots) {
    const fs::path keep = STAGEFIRE_SHOTS_KEEP;
    fs::create_directories(keep);
    for (const auto& [name, language, count] : {std::tuple{"pipelines_en", 1, "120 of 480"},
                                                std::tuple{"pipelines_de", 3, "120 von 480"}}) {
        SCOPED_TRACE(name);
        App& app = Start(true, language);
        app.pipelines.preparation.Start(folder_, {"--fake_prepare=compiling 120 480;hang"});
        app.pipelines.preparing = true;
        stagefire::test::WindowShot shot;
        for (int i = 0; i < 400 && !harness_.FindText(count); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shot = harness_.Frame();
        }
        // An EXPECT and not an ASSERT, so the picture is still saved and the child still stopped
        // when the count never appears.
        EXPECT_TRUE(harness_.FindText(count));
        const Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width), static_cast<std::uint32_t>(shot.height)};
        EXPECT_TRUE(SaveAvatarPng(keep / (std::string(name) + ".png"), picture));
        app.pipelines.preparation.Skip();
        FramesUntilPlay(app);
    }
}

}  // namespace
}  // namespace launcher
