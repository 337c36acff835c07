// The Play page on a real window under the test's X server: the App driven through the loop's own
// event and frame code, real X key presses and clicks, the screen read back and the kit's text and
// item records checked against the page's layout.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"
#include "loopback_server.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::NearColour;
using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

// Drives the launcher's App in one real window and judges the Play page by three records of a
// drawn frame: its pixels, its texts and its clickable items. The fixture opens the window before
// each test body, and Start then builds an App from a set of options and an environment and runs
// three frames, so that there is something to look up. After that a test sends keys or clicks or
// writes to the App's state, runs at least one frame where the page must show the change, and
// reads the records again. Distances are layout units multiplied by S(), because records and
// pixels are in window pixels.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The static counter gives each call a folder of its own (play1, play2 and so on), so an options
// file saved by one case is not found by the next. The four bytes in default.xex are only a stub
// of a game.
fs::path GameFolder() {
    static int number = 0;
    const fs::path folder = stagefire::test::ProcessTempFolder() / ("play" + std::to_string(++number));
    fs::create_directories(folder / "assets");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // folder is handed out.
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    return folder;
}

Options WindowOptions() {
    Options options;
    // Only the path is set here. The file itself does not exist until something saves to it.
    options.path = GameFolder() / "stagefire_options.toml";
    // Off unless a test wants it: the update test turns it on again for the cases that have a
    // server to ask.
    options.values.launcher_check_updates = false;
    options.values.display_mode = DisplayMode::kWindow;
    // Same size as kWidth and kHeight, and also the source of the "1280 × 720" chip the settings
    // test expects. Change them together.
    options.values.window_width = 1280;
    options.values.window_height = 720;
    return options;
}

// The default address stays on the loopback interface, so a test that names no server does not ask
// a host outside this machine. The clock is a constant, so what the App works out from the time is
// the same in each run.
AppEnvironment Environment(std::vector<std::string> arguments = {}, std::string url = "http://127.0.0.1:9/none") {
    AppEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.built_in_release_url = std::move(url);
    environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
    return environment;
}

class PlayPage : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the harness without checking that the window opened.
        ASSERT_TRUE(harness_.Open(width_, height_, error)) << error;
    }
    // Default arguments are evaluated anew at each call, so a start without options gets a new
    // game folder. Tests that loop over cases call this once per case in the same window.
    App& Start(Options options = WindowOptions(), AppEnvironment environment = Environment()) {
        App& app = harness_.StartApp(std::move(options), 1, std::move(environment));
        harness_.Frames(3);
        return app;
    }
    float S() const { return ui::Scale(); }
    // A missing item is reported here and gives an empty rectangle, so the test goes on to its
    // other checks instead of reading an empty optional. ASSERT_TRUE would not compile here, as it
    // needs a function that returns void.
    ImRect ItemRect(std::string_view id) {
        const auto item = harness_.FindItem(id);
        EXPECT_TRUE(item) << id;
        return item ? item->rect : ImRect();
    }
    // The texts drawn inside a rectangle, in drawing order.
    std::vector<std::string> TextsIn(const ImRect& rect, ui::Font font) {
        std::vector<std::string> texts;
        for (const ui::RecordedText& text : harness_.Texts()) {
            // Both corners must lie inside, so a text that sticks out of the card is left out and
            // shows up as missing in the caller's comparison.
            if (text.font == font && rect.Contains(ImRect(text.min, text.max))) texts.push_back(text.text);
        }
        return texts;
    }
    int width_ = kWidth;
    int height_ = kHeight;
    PageHarness harness_;
};

TEST_F(PlayPage, ButtonsAndCardsSitWhereTheLayoutPutsThem) {
    Start();
    const WindowShot shot = harness_.Frame();
    const float s = S();
    // The strip of 52 units at the bottom is rounded to whole pixels before it is taken off: at a
    // scale of 1 the page ends at 720 - 52 = 668.
    const float bottom = kHeight - std::floor(52 * s + 0.5f);
    const ImRect play = ItemRect("##play");
    EXPECT_NEAR(play.Min.x, 56 * s, 1);
    const float line13 = ui::LineHeight({ui::Font::kSourceSansRegular, 13, 0});
    // Measured upwards from the page's end: 44 units, one line of 13-size text, then 18 units. The
    // line height is asked of the font, since it is no fixed number of units. The tolerance of one
    // pixel allows for rounding.
    EXPECT_NEAR(play.Max.y, bottom - 44 * s - line13 - 18 * s, 1);
    EXPECT_NEAR(play.GetHeight(), 68 * s, 1);
    // Eight units in from the right edge at mid height, so the sample falls on the button's fill
    // and not on its border.
    const std::uint8_t* inside = shot.At(static_cast<int>(play.Max.x - 8 * s), static_cast<int>(play.GetCenter().y));
    // The int casts make a failure print numbers, as a std::uint8_t would be streamed as a
    // character.
    EXPECT_TRUE(NearColour(inside, 0xff9a3dff, 4)) << int(inside[0]) << "," << int(inside[1]) << "," << int(inside[2]);
    const auto label = harness_.FindText("PLAY");
    ASSERT_TRUE(label);
    EXPECT_TRUE(play.Contains(ImRect(label->min, label->max)));
    const ImRect quit = ItemRect("##quit");
    EXPECT_NEAR(quit.Min.x, play.Max.x + 14 * s, 1);
    // Compared exactly, unlike the widths: the two buttons share a row, so their tops must be the
    // same pixel.
    EXPECT_EQ(quit.Min.y, play.Min.y);
    for (const char* card : {"##achievements", "##settings", "##updates"}) {
        const ImRect rect = ItemRect(card);
        // The cards form a column 340 units wide. At a scale of 1 it runs from 1280 - 372 = 908 to
        // 1280 - 32 = 1248.
        EXPECT_NEAR(rect.Min.x, kWidth - 372 * s, 1) << card;
        EXPECT_NEAR(rect.Max.x, kWidth - 32 * s, 1) << card;
    }
    // Strictly less, so the cards must keep their order from top to bottom and may not touch or
    // overlap.
    EXPECT_LT(ItemRect("##achievements").Max.y, ItemRect("##settings").Min.y);
    EXPECT_LT(ItemRect("##settings").Max.y, ItemRect("##updates").Min.y);
    // The first frame's focus went to the Play button, without a ring for a keyboard user.
    EXPECT_EQ(GImGui->NavId, harness_.FindItem("##play")->id);
    // Zero means that no focus is shown. ImGui's NavId is set at the same moment, so having the
    // focus and showing it are two separate states.
    EXPECT_EQ(ui::RecordedFocusedId(), 0u);
    // A fresh installation: nothing read, never played, no banner.
    EXPECT_TRUE(harness_.FindText("Play once to see your achievements here."));
    EXPECT_TRUE(harness_.FindText("Not played yet with this profile"));
    EXPECT_FALSE(harness_.FindItem("notice"));
}

TEST_F(PlayPage, SettingsChipsFollowTheOptions) {
    struct Case {
        const char* name;
        bool own_renderer;
        int frame_rate;
        Scaler scaler;
        Antialiasing antialiasing;
        // The exact chips in drawing order. One chip too many fails the case as surely as a
        // missing one.
        std::vector<std::string> chips;
    };
    // The last two rows test what is left out: with Xenos neither the scaler nor the antialiasing
    // gets a chip although both are set, and a rate of 75 gets no FPS chip while 60 and 144 do.
    const Case cases[] = {
        {"own renderer", true, 144, Scaler::kFsr, Antialiasing::kSmaa,
         {"1280 \xC3\x97 720", "Window", "DevuvoZAvezirod", "144 FPS", "FSR 1", "SMAA"}},
        {"NIS and FXAA", true, 60, Scaler::kNis, Antialiasing::kFxaa,
         {"1280 \xC3\x97 720", "Window", "DevuvoZAvezirod", "60 FPS", "NIS", "FXAA"}},
        {"Xenos", false, 60, Scaler::kFsr, Antialiasing::kSmaa, {"1280 \xC3\x97 720", "Window", "Xenos", "60 FPS"}},
        {"an unlisted rate", true, 75, Scaler::kBilinear, Antialiasing::kOff,
         {"1280 \xC3\x97 720", "Window", "DevuvoZAvezirod"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = WindowOptions();
        options.values.devuvo_z_avezirod = c.own_renderer;
        options.values.frame_rate = c.frame_rate;
        // On in each case, so the missing chip at 75 comes from the rate and not from a difference
        // in this switch.
        options.values.launcher_any_frame_rate = true;
        options.values.scaler = c.scaler;
        options.values.antialiasing = c.antialiasing;
        Start(std::move(options));
        // The font tells chips apart from the card's other texts, which would otherwise end up in
        // the list.
        EXPECT_EQ(TextsIn(ItemRect("##settings"), ui::Font::kSourceSansSemiBold), c.chips);
    }
}

TEST_F(PlayPage, AchievementNumbersShareABaselineAndFillTheBar) {
    // The read's result comes from a body the test lets finish.
    std::promise<void> go;
    // Shared because the body that captures it is copied along with the bodies and the
    // environment, and a plain std::future cannot be copied.
    std::shared_future<void> released = go.get_future().share();
    AppEnvironment environment = Environment();
    AchievementBodies bodies;
    bodies.read = [released](const fs::path&, LanguageCode) {
        // Blocks the thread that runs the read. Start must still return and draw frames meanwhile,
        // so the read has to run apart from the frame loop.
        released.wait();
        AchievementList list;
        // Only the number of entries counts for "12 / 49", so they stay default-made. The unlocked
        // count and the scores are given separately and are not worked out from them.
        list.achievements.resize(49);
        list.unlocked_count = 12;
        list.earned_gamerscore = 150;
        list.total_gamerscore = 1000;
        return std::optional<AchievementList>(std::move(list));
    };
    // This body and the next return at once with empty results, which leaves the read as the one
    // that holds things up.
    bodies.load_title_picture = [](const fs::path&) { return std::optional<TitlePicture>(); };
    bodies.request_list = [](const fs::path&) { return AchievementRequest{}; };
    environment.achievement_bodies = bodies;
    App& app = Start(WindowOptions(), environment);
    EXPECT_TRUE(harness_.FindText("Play once to see your achievements here.")) << "nothing read yet";
    go.set_value();
    // At most 300 turns of 5 ms, about a second and a half plus the frames. A read that never ends
    // falls through to the checks below, which then fail, instead of hanging the test.
    for (int i = 0; i < 300 && app.BusyReason().find("achievements") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        harness_.Frame();
    }
    const WindowShot shot = harness_.Frame();
    const ImRect card = ItemRect("##achievements");
    const auto count = harness_.FindText("12 / 49");
    const auto score = harness_.FindText("150 / 1000 G");
    // Both are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(count && score);
    const float s = S();
    EXPECT_NEAR(score->max.x, card.Max.x - 20 * s, 1.5f);
    // The texts are 30 and 14 units in size, so their tops differ even when they stand on one
    // line. Each baseline is the text's top plus its size in pixels times its font's baseline
    // factor.
    const float count_baseline = count->min.y + 30 * s * ui::FactorsOf(ui::Font::kOswaldBold).baseline;
    const float score_baseline = score->min.y + 14 * s * ui::FactorsOf(ui::Font::kSourceSansBold).baseline;
    EXPECT_NEAR(count_baseline, score_baseline, 1.5f);
    EXPECT_EQ(score->colour, 0xff9a3dffu);
    // The bar: an accent run of about a quarter of its width, 10 under the number's line.
    const int y = static_cast<int>(count->max.y + 14 * s);
    int accent = 0;
    for (int x = static_cast<int>(card.Min.x + 20 * s); x < static_cast<int>(card.Max.x - 20 * s); ++x) {
        accent += NearColour(shot.At(x, y), 0xff9a3dff, 30) ? 1 : 0;
    }
    // The card's width less 20 units on each side: 300 pixels at a scale of 1. There 12 of 49
    // fills about 73 of them, and the tolerance of 0.03 allows 9 either way.
    const float bar = card.GetWidth() - 40 * s;
    EXPECT_NEAR(accent / bar, 12.0f / 49, 0.03f);
}

TEST_F(PlayPage, UpdateCardAndBannerTellWhatHappened) {
    stagefire::test::LoopbackServer server;
    // The one release is neither a draft nor a prerelease, and its 0.2.0 is above the 0.1.0 that
    // the last case shows as the running version.
    server.Route("/new", {200, {}, R"([{"tag_name":"v0.2.0","draft":false,"prerelease":false,"assets":[]}])"});
    server.Route("/broken", {500, {}, "no"});
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> arguments;
        std::vector<const char*> texts;
        // Whether the update card records an item at all. Without one its texts are still drawn,
        // but there is nothing to click.
        bool clickable;
    };
    const Case cases[] = {
        {"a newer release", server.Url("/new"), {}, {"Version 0.2.0 available"}, true},
        {"a failed check", server.Url("/broken"), {}, {"Could not check"}, true},
        {"no update source", "", {}, {"Not checked yet", "This version does not look for updates."}, false},
        {"after an update", "", {"--launcher_updated_from=0.0.9"}, {"Updated to version 0.1.0.", "See what's new"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = WindowOptions();
        // An empty address does two things in a case: no source is given, and the check at start
        // is switched off.
        options.values.launcher_check_updates = !c.url.empty();
        App& app = Start(std::move(options), Environment(c.arguments, c.url));
        // Waits at most 300 turns of 10 ms and only while the App names an update as the reason it
        // is busy. Other work does not prolong the wait.
        for (int i = 0; i < 300 && app.IsBusy() && app.BusyReason().find("update") != std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            harness_.Frame();
        }
        harness_.Frame();
        for (const char* text : c.texts) EXPECT_TRUE(harness_.FindText(text)) << text;
        EXPECT_EQ(harness_.FindItem("##updates").has_value(), c.clickable);
    }
}

// An options file with a line that cannot be read: the Play page says so once, in the banner's
// wrapped lines inside the banner, until the player leaves the page; the file saved after it is clean
// and the next start says nothing.
TEST_F(PlayPage, ADamagedOptionsFileIsToldOnce) {
    const fs::path folder = GameFolder();
    // Binary mode writes the bytes as they stand. The hex escape ends before the g, which is no
    // hex digit, so the bad line is the byte 1 followed by "garbage", with readable lines on both
    // sides of it.
    std::ofstream(folder / "stagefire_options.toml", std::ios::binary)
        << "launcher_check_updates = false\nfullscreen = false\n\x01garbage\nmonitor = 1\n";
    // Relies on drawing order: collecting starts at the text that opens the notice and takes each
    // later one of the same font and size. The flag is not cleared within a frame, so another text
    // in that style drawn afterwards would be collected too.
    const auto notice_lines = [&] {
        std::vector<ui::RecordedText> lines;
        bool in_notice = false;
        for (const ui::RecordedText& text : harness_.Texts()) {
            if (text.text.starts_with("Some settings could not be read")) in_notice = true;
            if (in_notice && text.font == ui::Font::kSourceSansMedium && text.size == 14) lines.push_back(text);
        }
        return lines;
    };
    App& app = Start(Options::Load(folder));
    const std::vector<ui::RecordedText> lines = notice_lines();
    ASSERT_GE(lines.size(), 1u);
    std::string joined;
    for (const ui::RecordedText& line : lines) {
        joined += (joined.empty() ? "" : " ") + line.text;
        // The banner's texts start at 56 units and may be 620 wide, so at a scale of 1 no line may
        // pass 676, with half a pixel to spare.
        EXPECT_LE(line.max.x, 56 * S() + 620 * S() + 0.5f) << line.text;
    }
    // The wrap may break the file name after a point: compared without the blanks between lines.
    std::string expected = "Some settings could not be read and were reset. The file as found is kept as "
                           "stagefire_options.toml.bad.";
    std::erase(joined, ' ');
    std::erase(expected, ' ');
    EXPECT_EQ(joined, expected);

    app.GoToPage(kVideoPage, false);
    harness_.Frames(2);
    app.GoToPage(kPlayPage, false);
    harness_.Frames(2);
    EXPECT_TRUE(notice_lines().empty()) << "said once";

    app.SaveOptions();
    // Reads back what was just saved. A count of zero shows that the bad line was not carried over
    // into the new file.
    const Options again = Options::Load(folder);
    EXPECT_EQ(again.unreadable_lines, 0);
    Start(again);
    EXPECT_TRUE(notice_lines().empty());
    // The copy must outlast both the save and the second load, since the notice told the player it
    // is kept.
    EXPECT_TRUE(fs::exists(folder / "stagefire_options.toml.bad"));
}

TEST_F(PlayPage, ExitCodesAreNamedInTheBanner) {
    // The form changes between the second and third rows: up to 65535 a code is written in
    // decimal, from 0x10000 on as eight hexadecimal digits.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "The game closed with an error (code 1)."},
        {65535, "The game closed with an error (code 65535)."},
        {0x10000, "The game closed with an error (code 0x00010000)."},
        {0xC0000005, "The game closed with an error (code 0xC0000005)."}};
    App& app = Start();
    for (const auto& [code, text] : cases) {
        // Written straight into the state, so no game has to run and fail. The next frame builds
        // the banner from it.
        app.game.last_exit_code = code;
        harness_.Frame();
        EXPECT_TRUE(harness_.FindText(text)) << code;
        EXPECT_TRUE(harness_.FindText("Open the logs folder"));
    }
}

TEST_F(PlayPage, KeysAndClicksMoveBetweenPagesAndAskTheLoop) {
    App& app = Start();
    harness_.TapKey(XK_e);
    EXPECT_EQ(app.CurrentPage(), kDlcPage);
    harness_.TapKey(XK_q);
    // The first Q undoes the E and lands on Play. Only this second one steps past the first tab.
    harness_.TapKey(XK_q);
    EXPECT_EQ(app.CurrentPage(), kUpdatesPage) << "Q on Play wraps to Updates";
    harness_.TapKey(XK_Escape);
    EXPECT_EQ(app.CurrentPage(), kPlayPage);
    // The Escape on Updates only changed the page. Had it asked to close as well, the action would
    // be pending here.
    EXPECT_EQ(app.Pending(), PendingAction::kNone);
    harness_.TapKey(XK_Return);
    EXPECT_EQ(app.Pending(), PendingAction::kPlay) << "Return plays while no ring shows";
    // No loop is there to take the action, so the test clears it. Otherwise the next check could
    // meet a leftover.
    app.SetPending(PendingAction::kNone);
    harness_.TapKey(XK_Escape);
    EXPECT_EQ(app.Pending(), PendingAction::kClose);
    app.SetPending(PendingAction::kNone);
    const ImRect settings = ItemRect("##settings");
    harness_.Click(static_cast<int>(settings.GetCenter().x), static_cast<int>(settings.GetCenter().y));
    EXPECT_EQ(app.CurrentPage(), kVideoPage);
}

TEST_F(PlayPage, BackLeadsWhereEachPageSays) {
    struct Case {
        const char* name;
        Page from;
        bool value_changing;
        Page to;
        // Whether Escape must leave a request to close behind. It is compared as a bool, so an
        // unwanted request fails a case too.
        bool closes;
    };
    const Case cases[] = {
        {"Play asks to close", kPlayPage, false, kPlayPage, true},
        {"Graphics goes to Play", kGraphicsPage, false, kPlayPage, false},
        {"a value being changed only ends the change", kVideoPage, true, kVideoPage, false},
        {"Profile goes to Profiles", kProfilePage, false, kProfilesPage, false},
        {"a game of the profile goes to its second view", kProfileGamePage, false, kProfilePage, false},
        {"the editor returns to its opener", kProfileEditPage, false, kProfilePage, false},
    };
    App& app = Start();
    // For the last case, where the page to return to comes from this field and not from the page
    // itself.
    app.profiles.editor_opened_from = kProfilePage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.GoToPage(c.from, false);
        // Set back before each case, so that the view 1 expected after the game page can only come
        // from the Escape.
        app.profiles.view = 0;
        harness_.Frame();
        if (c.value_changing) {
            // A value is changed as a player does it: Return on a focused row (the second, Display
            // mode; one monitor gives the first a single value).
            std::vector<ImGuiID> rows;
            for (const ui::RecordedItem& item : harness_.Items()) {
                if (item.string_id == "##row") rows.push_back(item.id);
            }
            ASSERT_GE(rows.size(), 2u);
            ui::RequestFocus(rows[1], true);
            harness_.Frames(2);
            harness_.TapKey(XK_Return);
            // Makes sure that a change is under way. Without it the Escape below would test an
            // ordinary Back from the Video page.
            ASSERT_TRUE(app.ValueChanging());
        }
        harness_.TapKey(XK_Escape);
        EXPECT_EQ(app.CurrentPage(), c.to);
        EXPECT_EQ(app.Pending() == PendingAction::kClose, c.closes);
        EXPECT_FALSE(app.ValueChanging());
        if (c.from == kProfileGamePage) {
            EXPECT_EQ(app.profiles.view, 1);
        }
        // Keeps the close request of the first case from counting in the second.
        app.SetPending(PendingAction::kNone);
    }
}

}  // namespace
}  // namespace launcher
