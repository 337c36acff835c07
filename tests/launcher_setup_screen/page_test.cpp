// The set-up screen on a real window under the test's X server: the App in a launcher folder
// without the game's files, disc images the tests write, real clicks and keys, and a free-space
// query the test answers.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <tuple>

#include "launcher/pages/setup_screen.h"
#include "launcher/setup/setup_texts.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "setup_images.h"
#include "tests/support/file_lines.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::ImageKind;
using stagefire::test::PageHarness;

// The layout test works out the card's edges from this size, and ui::Scale() is applied on top, so
// a new size moves the expected positions with it.
constexpr int kWidth = 1280, kHeight = 720;

// Fixture that owns the window, a temp folder per test and a PATH without a real dialog. A test
// calls Start for a fresh App, then Checked to bring it to the disc image's step with a result, or
// sets app.setup.step itself to skip the screens before the one it needs. What was drawn is read
// back through harness_, so a lookup tells about frames that have already run.
class SetupScreenWindow : public testing::Test {
protected:
    // A window that fails to open ends the set-up here, and googletest then skips the test's body
    // but still calls TearDown. The "tools" folder becomes the whole PATH, so a script placed
    // there has to call other programs by absolute path.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = stagefire::test::ProcessTempFolder() / info->name();
        fs::create_directories(root_ / "tools");
        // No zenity on PATH unless a test writes one: the typed-path prompt stands in for the dialog.
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{{"PATH", (root_ / "tools").string()}});
    }
    void TearDown() override { environment_.reset(); }

    // A new App in a launcher folder of its own (`name`), on the Welcome step.
    App& Start(const std::string& name, LanguageCode language = 1) {
        // folder_ follows the latest Start, so a test that starts several Apps looks for extracted
        // files in the folder of the current one and finds nothing left by the one before.
        folder_ = root_ / name;
        fs::create_directories(folder_);
        Options options;
        options.path = folder_ / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        options.values.display_mode = DisplayMode::kWindow;
        AppEnvironment environment;
        // The query reads free_space_ each time it is called, not once at the start, so a test can
        // set the amount after the image was checked and its need is known.
        environment.free_disk_space = [this](const fs::path&) { return free_space_; };
        App& app = harness_.StartApp(std::move(options), language, std::move(environment));
        harness_.Frames(3);
        return app;
    }
    // Numbers each image (image1.iso, image2.iso and so on), so a test that checks several can
    // tell by the file name which one the screen shows. A failed write is reported, but the path
    // is still returned.
    fs::path Image(ImageKind kind, std::uint64_t payload = 5000) {
        const fs::path image = root_ / ("image" + std::to_string(++images_) + ".iso");
        EXPECT_TRUE(stagefire::test::WriteDiscImage(image, kind, payload));
        return image;
    }
    // On the disc image's step with the check of `image` finished.
    void Checked(App& app, const fs::path& image) {
        // The step is set directly, without clicking through Welcome, and the check starts without
        // the dialog.
        app.setup.step = 1;
        app.setup.StartIsoCheck(image.string());
        // Both conditions matter: on a first check there is no result yet, and on a later one the
        // old result is still there, so only Pending() holds the loop. It gives up after 300
        // rounds of 5 ms plus the frames' own time, and the caller's assertions then report what
        // is lacking.
        for (int i = 0; i < 300 && (app.setup.iso_task.Pending() || !app.setup.iso); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            harness_.Frame();
        }
        harness_.Frames(3);
    }
    std::optional<ui::RecordedText> FrameUntil(std::string_view text) { return harness_.FrameUntil(text); }
    // Clicks the middle of the item as last drawn, so the item must be in the latest frame. The
    // assertion returns from this helper only: after a miss the test goes on without a click.
    void ClickItem(std::string_view id) {
        const auto item = harness_.FindItem(id);
        ASSERT_TRUE(item) << id;
        harness_.Click(static_cast<int>(item->rect.GetCenter().x), static_cast<int>(item->rect.GetCenter().y));
    }
    // The window as it stands, kept in the build folder for review.
    void Keep(const std::string& name) { EXPECT_TRUE(harness_.KeepFrame(fs::path(STAGEFIRE_SHOTS_KEEP) / (name + ".png"))); }

    PageHarness harness_;
    fs::path root_;
    fs::path folder_;
    // Bytes the App is told are free. The Extract button takes 0 as unknown and lets the
    // extraction start, so tests that don't care about space leave it at 0.
    std::uint64_t free_space_ = 0;
    int images_ = 0;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
};

// Pins the limit to the byte. The need is the total of the image's listing plus
// kExtractionReserve: that amount starts the extraction, one byte less refuses it, and an unknown
// amount doesn't block the player.
TEST_F(SetupScreenWindow, TheFreeSpaceDecidesWhetherTheExtractionStarts) {
    const fs::path image = Image(ImageKind::kSupported);
    struct Case {
        const char* name;
        std::int64_t beyond_need;  // free space less the listing's total and the reserve; none: unknown (0)
        bool unknown;
        bool starts;
    };
    const Case cases[] = {
        {"exactly enough", 0, false, true},
        {"one byte short", -1, false, false},
        {"the space cannot be read", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also the folder's name, so the check for a missing "assets" in the
        // refused case can't be upset by the extraction of the case before it.
        App& app = Start(c.name);
        Checked(app, image);
        ASSERT_TRUE(app.setup.iso);
        ASSERT_EQ(app.setup.iso->status, 0);
        const std::uint64_t needed = app.setup.iso->volume.total + kExtractionReserve;
        // beyond_need is signed and needed is not. For -1 the sum wraps around and comes out as
        // needed - 1, which is the wanted value.
        free_space_ = c.unknown ? 0 : needed + c.beyond_need;
        ClickItem("##extract");
        harness_.Frames(2);
        if (c.starts) {
            EXPECT_EQ(app.setup.step, 2);
            EXPECT_TRUE(FrameUntil("EXTRACTION COMPLETE"));
            EXPECT_TRUE(fs::exists(folder_ / "assets" / "default.xex"));
        } else {
            // A refusal must leave everything as it was: the same step, the message in red, and
            // not even an empty "assets" folder.
            EXPECT_EQ(app.setup.step, 1);
            // Builds the expected message from the App's own text, with the need first and the
            // free space second. The two differ by a single byte here, so they may read alike once
            // rounded to a tenth of a gigabyte.
            const std::string message = FormatText(app.Text(274), FormatGigabytes(needed, 1), FormatGigabytes(free_space_, 1));
            const auto shown = harness_.FindText(message);
            ASSERT_TRUE(shown) << message;
            EXPECT_EQ(shown->colour, ui::colour::kRed);
            EXPECT_FALSE(fs::exists(folder_ / "assets"));
        }
    }
}

// Free space equal to kNeededSpaceEstimate already counts as enough, so the limit is inclusive.
// Zero is shown here as 0.0 GB in red, although the Extract button on the next step takes the same
// zero as unknown and goes ahead.
TEST_F(SetupScreenWindow, WelcomeNamesTheFreeSpaceAndMarksTooLittleInRed) {
    for (const auto& [free, text, colour] :
         {std::tuple{std::uint64_t{0}, "5.1 GB on the launcher's drive (0.0 GB free).", ui::colour::kRed},
          std::tuple{std::uint64_t{kNeededSpaceEstimate}, "5.1 GB on the launcher's drive (5.1 GB free).",
                     ui::colour::kTextMuted}}) {
        free_space_ = free;
        Start("welcome" + std::to_string(free));
        const auto row = harness_.FindText(text);
        ASSERT_TRUE(row) << text;
        EXPECT_EQ(row->colour, colour) << text;
    }
}

TEST_F(SetupScreenWindow, ARunningExtractionStopsShortOfAHundredAndEscCancelsIt) {
    free_space_ = 0;
    App& app = Start("cancel");
    // The payload sets the percentage: 400,000 bytes of song.bin against an executable with a
    // 3,000-byte body puts the progress at 99% once song.bin is written and the executable is
    // still to come. With the default 5,000 bytes it would stand far lower.
    Checked(app, Image(ImageKind::kSupported, 400000));
    // The worker waits before default.xex (copied last) until the screen cancels it.
    app.setup.extraction.SetPieceHook([](std::size_t index, const std::atomic<bool>& stop) {
        while (index > 0 && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // The hook has to be in place before this click, because the click starts the worker. Piece 0
    // passes the hook at once, and later pieces wait until the stop flag is set.
    ClickItem("##extract");
    ASSERT_TRUE(FrameUntil("CURRENT FILE"));
    const std::optional<ui::RecordedText> percentage = FrameUntil("99%");
    ASSERT_TRUE(percentage) << "all but the executable written";
    EXPECT_EQ(percentage->colour, ui::colour::kAccent);
    EXPECT_FALSE(harness_.FindText("100%"));
    EXPECT_TRUE(harness_.FindItem("##cancel"));

    // Esc is also what frees the worker: the hook's loop ends only when the stop flag is set, so
    // without a cancel the extraction would stay at 99%.
    harness_.TapKey(XK_Escape);
    harness_.Frames(2);
    EXPECT_EQ(app.setup.step, 1) << "back at the disc image";
    EXPECT_EQ(app.setup.extraction.Progress().state, ExtractionState::Cancelled);
    EXPECT_FALSE(fs::exists(folder_ / "assets" / "default.xex"));
    // Cancelling throws away the copy but not the check, so the player can extract again without
    // choosing the image a second time.
    ASSERT_TRUE(app.setup.iso) << "the check's result stays";
    EXPECT_TRUE(harness_.FindText("Valid ISO"));
}

TEST_F(SetupScreenWindow, ADialogAnswerAfterTheDiscImageStepWasLeftIsDropped) {
    // zenity answers only once the test lets it, after the player has gone back to Welcome.
    const fs::path image = Image(ImageKind::kSupported);
    const fs::path release = root_ / "release";
    // The script polls for the "release" file, prints the path, and only then creates "answered".
    // That order lets the test take the existence of "answered" as proof that the path was already
    // printed. Sleep is called as /bin/sleep because PATH holds nothing but the tools folder.
    const std::string script = "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do /bin/sleep 0.02; done\necho '" +
                               image.string() + "'\n: > '" + (root_ / "answered").string() + "'\n";
    std::ofstream(root_ / "tools" / "zenity") << script;
    fs::permissions(root_ / "tools" / "zenity", fs::perms::owner_all);
    App& app = Start("late");
    app.setup.step = 1;
    harness_.Frames(2);
    ClickItem("##browse");
    harness_.Frames(2);
    // Leaves the disc image's step while the dialog is still open. The script is still waiting for
    // "release", so the answer is certain to come after the step has changed.
    harness_.TapKey(XK_Escape);
    harness_.Frames(2);
    ASSERT_EQ(app.setup.step, 0);
    std::ofstream(release) << "go";
    for (int i = 0; i < 300 && !fs::exists(root_ / "answered"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "answered" shows that the script printed the path, not that the launcher has read it. The
    // pause and the frames after it give the answer time to arrive while Welcome is showing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    harness_.Frames(3);
    // Going back to the step is the real test: an answer that was kept for later would show up now
    // as a running check or as a result.
    app.setup.step = 1;
    harness_.Frames(3);
    EXPECT_FALSE(app.setup.iso_task.Pending());
    EXPECT_FALSE(app.setup.iso);
    EXPECT_FALSE(harness_.FindText("Checking\u2026"));
}

TEST_F(SetupScreenWindow, WithoutADialogATypedPathIsChecked) {
    // Typed keys carry no shift: the path has no capitals.
    const fs::path image = stagefire::test::ProcessTempFolder() / "typed.iso";
    // The image lies directly in the process's temp folder, not under root_, because root_ ends in
    // the test's name and that has capitals.
    ASSERT_TRUE(stagefire::test::WriteDiscImage(image, ImageKind::kSupported));
    App& app = Start("typed");
    app.setup.step = 1;
    harness_.Frames(2);
    ClickItem("##browse");
    // The prompt may take some frames to appear after the click, so up to 20 are drawn. The
    // assertion after the loop tells a prompt that came from a loop that ran out.
    for (int i = 0; i < 20 && !harness_.FindItem("##path_prompt_ok"); ++i) harness_.Frame();
    ASSERT_TRUE(harness_.FindItem("##path_prompt_ok")) << "the prompt in place of the dialog";
    harness_.Frames(3);
    harness_.input().Type(image.string());
    harness_.Frames(3);
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(FrameUntil("Valid ISO"));
    EXPECT_EQ(app.setup.iso->image, image);
    EXPECT_TRUE(harness_.FindText(image.filename().string()));

    // Esc closes the prompt and nothing more: the step stays.
    ClickItem("##browse");
    for (int i = 0; i < 20 && !harness_.FindItem("##path_prompt_ok"); ++i) harness_.Frame();
    ASSERT_TRUE(harness_.FindItem("##path_prompt_ok"));
    // On this step Esc normally goes back to Welcome, so the open prompt has to take the key for
    // itself. The unchanged step below shows that it did.
    harness_.TapKey(XK_Escape);
    harness_.Frames(3);
    EXPECT_FALSE(harness_.FindItem("##path_prompt_ok")) << "the prompt closed";
    EXPECT_EQ(app.setup.step, 1);
    EXPECT_EQ(app.setup.iso->image, image) << "a cancelled prompt changes nothing";
}

TEST_F(SetupScreenWindow, ADroppedImageIsCheckedOnlyAtTheDiscImageStep) {
    const fs::path image = root_ / "my disc #1.iso";
    ASSERT_TRUE(stagefire::test::WriteDiscImage(image, ImageKind::kSupported));
    App& app = Start("drops");
    // Step 1 comes last on purpose. Its drop starts a check, and the result would make the
    // "ignored" expectation fail for a step tried after it.
    for (const int step : {0, 3, 1}) {
        SCOPED_TRACE(step);
        app.setup.step = step;
        harness_.Frames(2);
        // The window is driven from the test's own thread, so DropFiles is given a callback that
        // draws frames and lets the window respond while the drop is under way.
        EXPECT_TRUE(harness_.input().DropFiles({image.string()}, 400, 300, [this] { harness_.Frame(); }))
            << "the window takes the drop on every step";
        if (step != 1) {
            EXPECT_FALSE(app.setup.iso_task.Pending() || app.setup.iso) << "ignored";
        }
    }
    ASSERT_TRUE(FrameUntil("Valid ISO"));
    EXPECT_EQ(app.setup.iso->image, image) << "the path as dropped";
    EXPECT_TRUE(harness_.FindText("my disc #1.iso"));
}

// Compares drawn rectangles with the layout's lengths, each multiplied by the UI scale. At a scale
// of 1 the card's left edge is 56 and its bottom 720 - 52 - 32 = 636, so Start begins at x = 56 +
// 36 = 92 and y = 636 - 92 = 544. The tolerance of 1.5 pixels allows for rounding.
TEST_F(SetupScreenWindow, TheCardAndItsButtonsStandWhereTheLayoutPutsThem) {
    App& app = Start("layout");
    const float s = ui::Scale();
    const float card_left = 56 * s;
    const float card_bottom = kHeight - std::floor(52 * s + 0.5f) - 32 * s;
    const auto start = harness_.FindItem("##start");
    const auto quit = harness_.FindItem("##quit");
    ASSERT_TRUE(start && quit);
    EXPECT_NEAR(start->rect.Min.x, card_left + 36 * s, 1.5f);
    EXPECT_NEAR(start->rect.GetHeight(), 60 * s, 1.5f);
    EXPECT_NEAR(start->rect.Min.y, card_bottom - 92 * s, 1.5f);
    EXPECT_NEAR(quit->rect.Min.x, start->rect.Max.x + 14 * s, 1.5f);
    EXPECT_NEAR(quit->rect.Min.y, start->rect.Min.y, 0.5f);

    // The card itself: its fill darkens the background from 56 right of the window's left edge.
    const stagefire::test::WindowShot shot = harness_.Frame();
    // The card is 600 wide unless the window less 112 is narrower. At a scale of 1 that is
    // min(1168, 600) = 600, which puts the right edge at 656.
    const float card_right = card_left + std::min(kWidth - 112 * s, 600 * s);
    // A row 8 above the buttons, sampled 4 inside each edge of the card. That is within the 36 by
    // which the Start button is set in, so the pixels show the card's fill and not a button.
    const int mid_y = static_cast<int>(start->rect.Min.y - 8 * s);
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(static_cast<int>(card_left + 4 * s), mid_y), 0xff151212, 12));
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(static_cast<int>(card_right - 4 * s), mid_y), 0xff151212, 12));

    app.setup.step = 1;
    harness_.Frames(2);
    const auto browse = harness_.FindItem("##browse");
    const auto extract = harness_.FindItem("##extract");
    ASSERT_TRUE(browse && extract);
    EXPECT_NEAR(browse->rect.GetHeight(), 40 * s, 1.5f);
    EXPECT_FALSE(extract->enabled) << "no valid image yet";
    const auto drag = harness_.FindText("Drag the .iso file here");
    ASSERT_TRUE(drag);
    EXPECT_LT(drag->max.y, browse->rect.Min.y);
    EXPECT_LT(browse->rect.Max.y - drag->min.y, 150 * s) << "both inside the drop zone";
    // A refused image replaces the drop zone with the error card, which is the only way to get the
    // "##other" button on screen for measuring.
    Checked(app, Image(ImageKind::kOtherTitle));
    const auto other = harness_.FindItem("##other");
    ASSERT_TRUE(other);
    EXPECT_NEAR(other->rect.GetHeight(), 44 * s, 1.5f);
    EXPECT_NEAR(other->rect.Min.x, card_left + 36 * s, 1.5f);
}

TEST_F(SetupScreenWindow, EachRefusedImageShowsItsCard) {
    struct Case {
        ImageKind kind;
        const char* title;
        const char* detail;
    };
    // The kinds carry the check's statuses 2 to 5. The first three share a title and differ in the
    // detail line. The titles are in capitals here, while ErrorCard returns them in ordinary case.
    const Case cases[] = {
        {ImageKind::kNoXboxImage, "THIS ISO IS NOT THE RIGHT GAME", "None (not an Xbox 360 disc)"},
        {ImageKind::kNoExecutable, "THIS ISO IS NOT THE RIGHT GAME", "No default.xex"},
        {ImageKind::kOtherTitle, "THIS ISO IS NOT THE RIGHT GAME", "Title ID 12345678"},
        {ImageKind::kOtherBuild, "THIS VERSION OF THE GAME IS NOT SUPPORTED", "Stagefire (CRC 0BADF00D)"},
    };
    // One App goes through all the cases, so each card also has to replace the one before it. The
    // first three titles are the same, and the file name, which is new for each image, shows that
    // the card is the current one.
    App& app = Start("cards");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        const fs::path image = Image(c.kind);
        Checked(app, image);
        EXPECT_TRUE(harness_.FindText(c.title));
        EXPECT_TRUE(harness_.FindText(c.detail));
        EXPECT_TRUE(harness_.FindText(image.filename().string()));
        EXPECT_TRUE(harness_.FindItem("##other"));
        EXPECT_FALSE(harness_.FindItem("##browse")) << "the card in place of the drop zone";
        const auto extract = harness_.FindItem("##extract");
        ASSERT_TRUE(extract);
        EXPECT_FALSE(extract->enabled);
    }
}

TEST_F(SetupScreenWindow, PlayOnTheLastStepShowsThePreparationInItsPlace) {
    App& app = Start("prepare");
    app.setup.step = 3;
    harness_.Frames(2);
    ASSERT_TRUE(harness_.FindItem("##play"));
    fs::copy_file(FAKE_STAGEFIRE, folder_ / "StagefireRecomp");
    // The fake game reports 120 of 480 and then hangs, so the preparation can't finish by itself
    // and the end of the run below comes from Esc. The preparation is started by hand and its flag
    // set by hand, in place of a click on Play.
    app.pipelines.preparation.Start(folder_, {"--fake_prepare=compiling 120 480;hang"});
    app.pipelines.preparing = true;
    ASSERT_TRUE(FrameUntil("120 of 480"));
    EXPECT_TRUE(harness_.FindText("COMPILING SHADERS"));
    EXPECT_FALSE(harness_.FindItem("##play")) << "the preparation replaces the last step";
    const float s = ui::Scale();
    // The panel is 330 high unless the window is too low for it, and stands in the middle. At a
    // scale of 1 its bottom is (720 + 330) / 2 = 525, and the Skip button starts 84 above that, at
    // 441.
    const float height = std::min(330.0f, kHeight / s - 64) * s;
    const auto skip = harness_.FindItem("##skip_compiling");
    ASSERT_TRUE(skip);
    EXPECT_NEAR(skip->rect.Min.y, (kHeight + height) / 2 - 84 * s, 1.5f);

    harness_.TapKey(XK_Escape);
    // The run is a separate process, so its end is awaited for up to 400 rounds of 10 ms, with
    // frames in between. Skipping the preparation still leads to the game: Play becomes the
    // pending action.
    for (int i = 0; i < 400 && app.Pending() != PendingAction::kPlay; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        harness_.Frame();
    }
    EXPECT_EQ(app.Pending(), PendingAction::kPlay) << "the run ended, the game starts";
    EXPECT_TRUE(app.InSetupMode());
    harness_.Frames(2);
    EXPECT_TRUE(harness_.FindItem("##play")) << "the last step is back";
}

// Kept for review in launcher_shots/: each step, a refused image and the extraction, in English and German.
TEST_F(SetupScreenWindow, Shots) {
    free_space_ = 0;
    for (const auto& [suffix, language] : {std::pair{"en", 1}, std::pair{"de", 3}}) {
        SCOPED_TRACE(suffix);
        App& app = Start(std::string("shots_") + suffix, language);
        Keep(std::string("setup_welcome_") + suffix);
        Checked(app, Image(ImageKind::kSupported));
        Keep(std::string("setup_valid_") + suffix);
        Checked(app, Image(ImageKind::kOtherBuild));
        Keep(std::string("setup_error_") + suffix);
        // A supported image is checked again because the refused one before it leaves the Extract
        // button disabled.
        Checked(app, Image(ImageKind::kSupported));
        ClickItem("##extract");
        // Only the worker's state is polled and no frame is drawn, so the two frames after the
        // loop are what bring the finished extraction into the picture.
        for (int i = 0; i < 300 && app.setup.extraction.Progress().state != ExtractionState::Done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        harness_.Frames(2);
        Keep(std::string("setup_extracted_") + suffix);
        app.setup.step = 3;
        harness_.Frames(2);
        Keep(std::string("setup_done_") + suffix);
    }
}

}  // namespace
}  // namespace launcher
