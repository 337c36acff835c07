// The three Settings pages on a real window under the test's X server: the App driven through the
// loop's own event and frame code with real X key presses and clicks, checked by the kit's text and
// item records, the screen and the options file the pages write.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/pages/settings_rows.h"
#include "launcher/shell/language.h"
#include "launcher/ui/nav.h"
#include "platform/replace_file.h"
#include "tests/launcher_options/options_fixture.h"
#include "tests/launcher_shell/test_folder.h"
#include "tests/support/launcher_page_harness.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;
using test::MakeDisplay;

// Each test opens a window through the harness, starts an App on options in a new folder, enters
// the Game, Video or Graphics page and sends it input. The records of what was drawn serve twice:
// they give the places to click, and they show what the player would see. Input takes effect when
// frames run, so the frame calls between a key and its check are part of each test. Focus is
// checked by comparing the focused item with the id found at a position in the row or category
// list. Writes of the options file pass through a counting function that the fixture installs and
// removes.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The launcher's own window when the options name no size.
constexpr int kDefaultHeight = 760;

// The release address points at this machine and the clock stands still, so what the pages show
// depends neither on a network answer nor on the time of the run.
AppEnvironment Environment() {
    AppEnvironment environment;
    environment.built_in_release_url = "http://127.0.0.1:9/none";
    environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
    return environment;
}

// The window height is a constructor argument so that a derived fixture can run the same set-up in
// a window of another size.
class SettingsPages : public testing::Test {
protected:
    explicit SettingsPages(int height = kHeight) : height_(height) {}
    void SetUp() override {
        std::string error;
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // window.
        ASSERT_TRUE(harness_.Open(kWidth, height_, error)) << error;
        // Every write of the options file still goes through the real replacement, counted.
        SetOptionsFileWriter([this](const fs::path& path, std::string_view text) {
            ++writes_;
            return platform::ReplaceFile(path, text);
        });
    }
    // The installed function holds a pointer to this fixture, so it must be gone before the
    // fixture is destroyed.
    void TearDown() override { SetOptionsFileWriter({}); }

    Options MakeOptions(bool own_renderer = true) {
        // Counts across all tests of the process, so each call gets its own options file, also
        // where one test starts several Apps.
        static int number = 0;
        Options options;
        const fs::path folder = test::FreshFolder("settings_pages" + std::to_string(++number));
        // The game's files are in place, so the App opens on its pages rather than the set-up screen.
        fs::create_directories(folder / "assets");
        std::ofstream(folder / "assets" / "default.xex") << "XEX2";
        options.path = folder / "stagefire_options.toml";
        // A single monitor, so the monitor row on the Video page has only one value.
        options.displays = {MakeDisplay(1920, 1080)};
        options.vulkan_available = true;
        options.values.launcher_check_updates = false;
        options.values.devuvo_z_avezirod = own_renderer;
        // Comes after the displays are filled in, so that the choices are made from this one
        // monitor.
        options.RefreshDisplayChoices();
        return options;
    }
    App& Start(Options options, LanguageCode language = 1) {
        App& app = harness_.StartApp(std::move(options), language, Environment());
        // The first frames draw the page, so the records hold something before a test looks at
        // them.
        harness_.Frames(2);
        return app;
    }
    // Opens a Settings page as the header's tab does, with the focus on its category.
    void Open(App& app, Page page) {
        app.GoToPage(page, true);
        harness_.Frames(3);
    }
    // Returns copies in the order they were recorded, which the tests use as the order on the
    // page. The copies stay usable after later frames have replaced the records.
    std::vector<ui::RecordedItem> ItemsNamed(std::string_view id) const {
        std::vector<ui::RecordedItem> found;
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.string_id == id) found.push_back(item);
        }
        return found;
    }
    // Gives 0, ImGui's id for no item, when fewer rows were drawn than the index asks for.
    ImGuiID RowId(std::size_t index) const {
        const std::vector<ui::RecordedItem> rows = ItemsNamed("##row");
        return index < rows.size() ? rows[index].id : 0;
    }
    // The category items in list order: Game, Video, Graphics.
    ImGuiID CategoryId(std::size_t index) const {
        const std::vector<ui::RecordedItem> categories = ItemsNamed("##category");
        return index < categories.size() ? categories[index].id : 0;
    }
    std::string File(const App& app) const { return test::ReadBytes(app.options().path); }
    // The line end is part of the search, so a value is matched whole: "launcher_language = 3" is
    // not found in a line that ends in 30.
    bool FileSays(const App& app, const std::string& line) const {
        return File(app).find(line + "\r\n") != std::string::npos;
    }
    bool Drawn(std::string_view text) const { return harness_.FindText(text).has_value(); }

    const int height_;
    PageHarness harness_;
    // Grows over the whole test, so checks compare it with a value taken just before the action
    // instead of with a fixed number.
    int writes_ = 0;
};

// Same tests' tools in a window 760 pixels high instead of 720, for checks that depend on how many
// rows fit into view.
class SettingsPagesInTheDefaultWindow : public SettingsPages {
protected:
    SettingsPagesInTheDefaultWindow() : SettingsPages(kDefaultHeight) {}
};

TEST_F(SettingsPages, KeyboardOnlyChangesAValueAndBackLeavesStepByStep) {
    App& app = Start(MakeOptions());
    Open(app, kVideoPage);
    EXPECT_TRUE(Drawn("Settings: Video") || Drawn("How the game is shown on your screen."));
    // Categories count from 0 in the order Game, Video, Graphics, so 1 is Video here and in
    // selected_row.
    EXPECT_EQ(ui::FocusedItem(), CategoryId(1));

    // Right leads from the category list into the rows, and the focus lands on the selected one,
    // the first.
    harness_.TapKey(XK_Right);
    harness_.Frames(2);
    EXPECT_EQ(ui::FocusedItem(), RowId(0));
    harness_.TapKey(XK_Down);
    harness_.Frames(2);
    EXPECT_EQ(ui::FocusedItem(), RowId(1));
    EXPECT_EQ(app.settings.selected_row[1], 1);

    // Return starts changing the focused row's value. From here Left and Right choose a value, and
    // the footer's hints change to match.
    harness_.TapKey(XK_Return);
    harness_.Frame();
    ASSERT_TRUE(app.ValueChanging());
    EXPECT_EQ(app.FooterHints(), (std::vector<App::FooterHint>{
                                     {App::kGlyphLeftRight, 374}, {0, 508}, {3, 375}}));
    // Taken after the change mode has begun, so the single write counted below belongs to the
    // Right key alone.
    const int before = writes_;
    harness_.TapKey(XK_Right);
    EXPECT_EQ(app.options().values.display_mode, DisplayMode::kWindow);
    EXPECT_EQ(writes_, before + 1);
    EXPECT_TRUE(FileSays(app, "fullscreen = false"));

    // While a value is being changed, Up and Down must neither leave the row nor alter the value.
    for (unsigned long key : {XK_Up, XK_Down}) {
        harness_.TapKey(key);
        harness_.Frame();
        EXPECT_EQ(ui::FocusedItem(), RowId(1));
        EXPECT_EQ(app.options().values.display_mode, DisplayMode::kWindow);
        EXPECT_TRUE(app.ValueChanging());
    }

    // Each Escape goes back one level: from changing the value to the row, from the row to its
    // category, and from the category to the Play page. The chosen value is kept.
    harness_.TapKey(XK_Escape);
    harness_.Frames(2);
    EXPECT_FALSE(app.ValueChanging());
    EXPECT_EQ(app.CurrentPage(), kVideoPage);
    EXPECT_EQ(ui::FocusedItem(), RowId(1)) << "the edit ends, the focus stays";
    harness_.TapKey(XK_Escape);
    harness_.Frames(2);
    EXPECT_EQ(app.CurrentPage(), kVideoPage);
    EXPECT_EQ(ui::FocusedItem(), CategoryId(1));
    harness_.TapKey(XK_Escape);
    harness_.Frames(2);
    EXPECT_EQ(app.CurrentPage(), kPlayPage);
}

TEST_F(SettingsPages, MouseStepsWithTheArrowsSelectsRowsAndSwitchesCategories) {
    App& app = Start(MakeOptions());
    Open(app, kVideoPage);
    // The display mode row's arrows (the monitor row has a single value and none).
    const std::vector<ui::RecordedItem> next = ItemsNamed("##next");
    ASSERT_FALSE(next.empty());
    const int before = writes_;
    // The first arrow found belongs to row 1, since row 0 has none. One click both steps the
    // value, with one write, and selects that row.
    harness_.Click(static_cast<int>(next[0].rect.GetCenter().x), static_cast<int>(next[0].rect.GetCenter().y));
    EXPECT_EQ(app.options().values.display_mode, DisplayMode::kWindow);
    EXPECT_EQ(writes_, before + 1);
    EXPECT_TRUE(FileSays(app, "fullscreen = false"));
    EXPECT_EQ(app.settings.selected_row[1], 1);

    // Index 3, counted from 0, is the image format row.
    const ImRect third_row = ItemsNamed("##row")[3].rect;
    // Near the left edge, over the name and away from the arrows, so the click selects the row
    // without stepping its value or writing the file.
    harness_.Click(static_cast<int>(third_row.Min.x + 30), static_cast<int>(third_row.GetCenter().y));
    harness_.Frame();
    EXPECT_EQ(app.settings.selected_row[1], 3);
    EXPECT_FALSE(app.ValueChanging());
    EXPECT_EQ(writes_, before + 1);
    EXPECT_TRUE(Drawn("Image format"));

    const ImRect game = ItemsNamed("##category")[0].rect;
    harness_.Click(static_cast<int>(game.GetCenter().x), static_cast<int>(game.GetCenter().y));
    harness_.Frames(2);
    EXPECT_EQ(app.CurrentPage(), kGamePage);
    EXPECT_TRUE(Drawn("The launcher's language, and the game's own options, applied when the game starts."));
    // After mouse input the keyboard's focus mark is hidden.
    EXPECT_FALSE(ui::NavigationCursorVisible());
}

TEST_F(SettingsPages, ResetRestoresOnlyThatPageWithOneWrite) {
    struct Case {
        Page page;
        std::size_t row;
    };
    // One App serves all three pages, so each round sets the values away from their defaults again
    // before it resets.
    App& app = Start(MakeOptions());
    for (const Case& c : {Case{kVideoPage, 2}, Case{kGraphicsPage, 4}, Case{kGamePage, 3}}) {
        SCOPED_TRACE(c.page);
        Open(app, c.page);
        // A reference into the App's own options: the checks below see what the reset did to these
        // same values. Setting them this way writes no file.
        OptionValues& v = app.options().values;
        v.display_mode = DisplayMode::kWindow;
        v.frame_rate = 120;
        v.vsync = false;
        v.debug_hotkeys = true;
        v.game_language = 4;
        const int category = c.page == kGamePage ? 0 : c.page == kVideoPage ? 1 : 2;
        app.settings.selected_row[category] = static_cast<int>(c.row);
        harness_.Frame();
        const int before = writes_;
        harness_.TapKey(XK_r);
        EXPECT_EQ(writes_, before + 1);
        // Both sides are truth values, so each line checks two things: the value is back at its
        // default when its own page was reset, and still changed when another page was. After the
        // reset on Video, for example, vsync is still off and the debug hotkeys are still on.
        EXPECT_EQ(v.display_mode == DisplayMode::kBorderless, c.page == kVideoPage);
        EXPECT_EQ(v.vsync, c.page == kGraphicsPage);
        EXPECT_EQ(v.debug_hotkeys, c.page != kGamePage);
        // The reset changes values only; the selected row stays where it was.
        EXPECT_EQ(app.settings.selected_row[category], static_cast<int>(c.row));
    }
}

TEST_F(SettingsPages, ChoosingDeutschTurnsTheLauncherGermanInThatFrame) {
    App& app = Start(MakeOptions());
    Open(app, kGamePage);
    harness_.TapKey(XK_Right);
    harness_.Frames(2);
    ASSERT_EQ(ui::FocusedItem(), RowId(0));
    harness_.TapKey(XK_Return);
    // Automatic, then Deutsch.
    harness_.input().KeyDown(XK_Right);
    harness_.Frame();
    EXPECT_EQ(app.options().values.launcher_language, 3);
    EXPECT_EQ(app.language(), 3);
    EXPECT_TRUE(Drawn("EINSTELLUNGEN"));
    EXPECT_TRUE(FileSays(app, "launcher_language = 3"));
    harness_.input().KeyUp(XK_Right);
    harness_.Frames(2);
    // The row's help is German too, checked once the key is up and two more frames have run.
    EXPECT_TRUE(Drawn("Die Sprache der Texte dieses Launchers."));
}

TEST_F(SettingsPages, RendererSwitchChangesTheBadgeAndTheVideoRows) {
    Options options = MakeOptions();
    // Only the other renderer follows this setting: the badge says Vulkan while the own renderer
    // is chosen and DirectX 12 after the switch.
    options.values.use_vulkan = false;
    App& app = Start(std::move(options));
    Open(app, kVideoPage);
    EXPECT_EQ(ItemsNamed("##row").size(), 7u);
    Open(app, kGraphicsPage);
    EXPECT_TRUE(Drawn("Vulkan"));
    // The first arrow on the Graphics page belongs to the renderer row.
    const ImRect next = ItemsNamed("##next")[0].rect;
    // Move, press and release each get a frame of their own, so the page sees the pointer arrive
    // before the button goes down.
    harness_.input().MoveTo(static_cast<int>(next.GetCenter().x), static_cast<int>(next.GetCenter().y));
    harness_.Frame();
    harness_.input().ButtonDown();
    harness_.Frame();
    harness_.input().ButtonUp();
    harness_.Frame();
    EXPECT_FALSE(app.options().values.devuvo_z_avezirod);
    EXPECT_TRUE(Drawn("DirectX 12"));
    Open(app, kVideoPage);
    // The same page had seven rows with the own renderer; two of them do not apply to the other
    // one.
    EXPECT_EQ(ItemsNamed("##row").size(), 5u);
}

// The renderer row's help and current value, in English and German: the help describes the renderer
// chosen, not both, and the value with its badge shows whole.
TEST_F(SettingsPages, TheRendererHelpDescribesTheChosenOneAndItsValueShowsWhole) {
    struct Case {
        LanguageCode language;
        bool own_renderer;
        const char* described;
        const char* not_described;
        const char* value;
    };
    // One phrase from each help text, enough to tell which renderer is being described.
    const char* const kOwn = "Draws the game natively with Vulkan";
    const char* const kOther = "Emulates the Xbox 360 GPU";
    const char* const kEigener = "Zeichnet das Spiel nativ mit Vulkan";
    const char* const kAnderer = "Emuliert die GPU der Xbox 360";
    const Case cases[] = {
        {1, true, kOwn, kOther, "DevuvoZAvezirod \xC2\xB7 RECOMMENDED"},
        {1, false, kOther, kOwn, "Xenos"},
        {3, true, kEigener, kAnderer, "DevuvoZAvezirod \xC2\xB7 EMPFOHLEN"},
        {3, false, kAnderer, kEigener, "Xenos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + (c.own_renderer ? " own" : " other"));
        App& app = Start(MakeOptions(c.own_renderer), c.language);
        Open(app, kGraphicsPage);
        std::string shown;
        // All texts are joined with spaces, so a phrase is found even when it was drawn as several
        // pieces, such as wrapped lines or a value and its badge.
        for (const ui::RecordedText& text : harness_.Texts()) shown += text.text + " ";
        EXPECT_NE(shown.find(c.described), std::string::npos) << shown;
        EXPECT_EQ(shown.find(c.not_described), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.value), std::string::npos) << shown;
        // The badge cut short with an ellipsis must not appear; the bytes are that character in
        // UTF-8.
        EXPECT_EQ(shown.find("RECOMME\xE2\x80\xA6"), std::string::npos) << shown;
    }
}

// A page entered afresh starts at its selected row: the wheel's scroll on Video is not carried to
// Graphics, whose first row would then sit above the view.
TEST_F(SettingsPages, APageEnteredAfreshStartsAtItsSelectedRow) {
    App& app = Start(MakeOptions());
    Open(app, kGraphicsPage);
    ASSERT_FALSE(ItemsNamed("##row").empty());
    // Measured before anything has scrolled, as the position to which the page must return.
    const float graphics_top = ItemsNamed("##row")[0].rect.Min.y;
    Open(app, kVideoPage);
    const std::vector<ui::RecordedItem> rows = ItemsNamed("##row");
    ASSERT_FALSE(rows.empty());
    const float video_top = rows[0].rect.Min.y;
    const ImVec2 over = rows[0].rect.GetCenter();
    // The pointer must be over the rows for the wheel to scroll them.
    harness_.input().MoveTo(static_cast<int>(over.x), static_cast<int>(over.y));
    harness_.Frame();
    for (int i = 0; i < 6; ++i) {
        harness_.input().Wheel(false);
        harness_.Frame();
    }
    harness_.Frames(2);
    // Makes sure that the rows really moved up by more than 10 pixels; without a scroll on Video
    // the last check would prove nothing.
    ASSERT_LT(ItemsNamed("##row")[0].rect.Min.y, video_top - 10) << "the wheel scrolled the Video rows";
    Open(app, kGraphicsPage);
    harness_.Frames(2);
    EXPECT_NEAR(ItemsNamed("##row")[0].rect.Min.y, graphics_top, 0.5f) << "Graphics starts at its first row";
}

TEST_F(SettingsPages, SelectionBeyondTheRowsShowsTheLastAndSingleValuesDoNotEdit) {
    App& app = Start(MakeOptions(false));
    // Far beyond the end on purpose. With this renderer the page has five rows, so opening it must
    // bring the selection back to the last, index 4.
    app.settings.selected_row[1] = 40;
    Open(app, kVideoPage);
    EXPECT_EQ(app.settings.selected_row[1], 4);
    EXPECT_TRUE(Drawn("Internal resolution"));
    // One monitor: its row has one value, so no arrows and no editing; the SDK renderer on 16:9
    // locks the image format.
    EXPECT_EQ(ItemsNamed("##prev").size(), 2u);
    app.settings.selected_row[1] = 0;
    harness_.Frame();
    harness_.TapKey(XK_Right);
    harness_.Frames(2);
    ASSERT_EQ(ui::FocusedItem(), RowId(0));
    harness_.TapKey(XK_Return);
    harness_.Frame();
    // Return on a row with a single value does nothing, since there is nothing to choose.
    EXPECT_FALSE(app.ValueChanging());
}

// Every setting's name shows whole in the default window in each of the five languages: on one line
// or wrapped onto a second, never cut with "…", left of the row's value, and on the screen. Each row
// is reached with the Down key, so that the list scrolls it into view.
TEST_F(SettingsPagesInTheDefaultWindow, EveryNameShowsWholeInEachLanguage) {
    const std::string ellipsis = "\xE2\x80\xA6";
    for (const auto& [language, language_name] : LanguageList()) {
        for (const Page page : {kGamePage, kVideoPage, kGraphicsPage}) {
            SCOPED_TRACE(std::string(language_name) + " page " + std::to_string(page));
            // A new App for each pair of language and page, so no scroll position or selection
            // carries over from the one before.
            App& app = Start(MakeOptions(), language);
            Open(app, page);
            // The row builders work on a copy, which leaves the running App's options alone. Their
            // labels are the names expected on the screen.
            Options copy = app.options();
            const std::vector<SettingsRow> rows =
                page == kGamePage    ? GameRows(copy, app.texts(), app.controls.ReservedKeyWarning(app))
                : page == kVideoPage ? VideoRows(copy, app.texts())
                                     : GraphicsRows(copy, app.texts(), ExtraTexts(language));
            // Equal counts let index i mean the same row in the builders' list and in the records.
            ASSERT_EQ(ItemsNamed("##row").size(), rows.size());
            // Enters the rows at the first one, which is why the loop presses Down only from the
            // second row on.
            harness_.TapKey(XK_Right);
            harness_.Frames(2);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(rows[i].label);
                if (i > 0) {
                    harness_.TapKey(XK_Down);
                    harness_.Frames(2);
                }
                // The picture comes from the same frame as the records read below, so their
                // positions fit its pixels.
                const stagefire::test::WindowShot shot = harness_.Frame();
                ASSERT_EQ(ui::FocusedItem(), RowId(i));
                const ImRect row = ItemsNamed("##row")[i].rect;
                // Only text lying wholly within the row counts, which keeps out neighbouring rows
                // and the help text.
                const auto inside = [&row](const ui::RecordedText& text) {
                    return text.min.x >= row.Min.x && text.max.x <= row.Max.x && text.min.y >= row.Min.y &&
                           text.max.y <= row.Max.y;
                };
                std::vector<ui::RecordedText> lines;
                // Without a value text the limit stays at the row's right edge.
                float value_left = row.Max.x;
                for (const ui::RecordedText& text : harness_.Texts()) {
                    if (!inside(text)) continue;
                    // Font and size tell the parts of a row apart: 17 is the name, possibly on two
                    // lines, and 19 the value.
                    if (text.font == ui::Font::kSourceSansSemiBold && text.size == 17) lines.push_back(text);
                    if (text.font == ui::Font::kOswaldSemiBold && text.size == 19) value_left = text.min.x;
                }
                std::string shown;
                for (const ui::RecordedText& line : lines) {
                    // Wrapped lines are joined with one space, so "Internal" above "resolution"
                    // compares equal to the label "Internal resolution".
                    shown += (shown.empty() ? "" : " ") + line.text;
                    EXPECT_EQ(line.text.find(ellipsis), std::string::npos) << line.text;
                    EXPECT_LE(line.max.x, value_left) << line.text << " runs into the value";
                    // A record exists even for text that clipping hides, so the line must also lie
                    // within its clip area from top to bottom.
                    EXPECT_TRUE(line.min.y >= line.clip_min.y && line.max.y <= line.clip_max.y)
                        << line.text << " is outside the list's view";
                    // The glyphs are on the screen in the name's colour.
                    int inked = 0;
                    // The area is limited to the picture's size, so that no pixel outside it is
                    // read.
                    const int top = std::max(0, static_cast<int>(line.min.y));
                    const int bottom = std::min(shot.height, static_cast<int>(line.max.y));
                    const int left = std::max(0, static_cast<int>(line.min.x));
                    const int right = std::min(shot.width, static_cast<int>(line.max.x));
                    for (int y = top; y < bottom; ++y) {
                        for (int x = left; x < right; ++x) {
                            inked += stagefire::test::NearColour(shot.At(x, y), line.colour) ? 1 : 0;
                        }
                    }
                    // Only pixels close to the name's colour are counted, so a line that was
                    // recorded but painted over or left blank fails here.
                    EXPECT_GE(inked, 10) << line.text << " does not show";
                }
                // The whole label must come out, so a name with a missing line or word fails even
                // if each drawn line passed the checks above.
                EXPECT_EQ(shown, rows[i].label);
            }
        }
    }
}

}  // namespace
}  // namespace launcher
