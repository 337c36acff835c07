// The window's frame with a controller: a virtual PlayStation pad's button turns the footer's glyphs
// into its shapes, a key turns them back into key caps, a stick counts only at its edges, and the
// D-pad crosses between the page and the tab row. Without one: the current profile's avatar in the
// header, the set-up steps, the title picture as the logo and the moves along a page's rows.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/shell/gamepads.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/interact.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

// A launcher folder of its own with the game's files, and its options.
Options OptionsInNewFolder(const char* name) {
    // The counter gives each call a folder of its own, so a test that starts two Apps gets two
    // separate option files: "header" becomes header1, then header2.
    static int number = 0;
    const std::filesystem::path folder =
        stagefire::test::ProcessTempFolder() / (name + std::to_string(++number));
    std::filesystem::create_directories(folder / "assets");
    // The stream is a temporary, closed at the end of this statement, so the stub is on disk
    // before any App looks for the game's files.
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    Options options;
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    return options;
}

// Compares the red, green and blue bytes with a colour packed with red lowest, and ignores alpha.
// 0xff6b7bf0 is red 240, green 123 and blue 107, so with the default tolerance a red byte passes
// from 216 up. The casts to int keep a negative difference from wrapping.
bool Near(const std::uint8_t* pixel, std::uint32_t abgr, int tolerance = 24) {
    return std::abs(pixel[0] - static_cast<int>(abgr & 0xff)) <= tolerance &&
           std::abs(pixel[1] - static_cast<int>(abgr >> 8 & 0xff)) <= tolerance &&
           std::abs(pixel[2] - static_cast<int>(abgr >> 16 & 0xff)) <= tolerance;
}

// Each test gets a window, a running App and one virtual pad. Input only reaches the App while
// frames run, so the helpers below change the pad's state and then run frames.
class ChromeWithPad : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(1280, 720, error)) << error;
        app_ = &harness_.StartApp(OptionsInNewFolder("chrome"), 1, AppEnvironment{});
        harness_.Frames(2);
        pad_ = virtual_pads::Attach(0x054C, 0x0CE6, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "PS5 pad");
        harness_.Frames(3);
        // A fatal failure here skips the test's body, but TearDown still runs, so it must cope
        // with a half-finished SetUp.
        ASSERT_EQ(Gamepads::UiGamepad(), pad_);
        // The launcher's pad id is one above SDL2's instance id, which starts at 0. That leaves 0
        // free to mean that no pad is attached, as TearDown's test of pad_ relies on.
        joystick_ = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad_ - 1));
        ASSERT_NE(joystick_, nullptr);
    }
    void TearDown() override {
        // The virtual pad belongs to SDL rather than to the window, so one left attached would
        // still be connected for the next test in the process.
        if (pad_) virtual_pads::Detach(pad_);
        harness_.Frames(2);
    }
    // Holds the button over two frames and runs two more after the release, so a caller sees the
    // state after a whole press. A test that needs the state in between sets the button itself.
    void Button(int button) {
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_PRESSED);
        harness_.Frames(2);
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_RELEASED);
        harness_.Frames(2);
    }
    // The axis stays at the value until the next call, so a row of calls is one continuous
    // movement of the stick.
    void Axis(int axis, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
        harness_.Frames(1);
    }
    // The tabs share the string id "##tab", so an item has to match both that and the ImGui id.
    bool IsTab(ImGuiID id) {
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.string_id == "##tab" && item.id == id) return true;
        }
        return false;
    }

    // Only for failure messages. The index counts all recorded items, not just those of the same
    // name, and "?" means that no recorded item has the id.
    std::string Named(ImGuiID id) {
        int index = 0;
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.id == id) return item.string_id + " #" + std::to_string(index) + " at " + std::to_string(item.rect.Min.x);
            ++index;
        }
        return "?";
    }
    PageHarness harness_;
    App* app_ = nullptr;
    sdl3::JoystickID pad_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

// Each family is checked twice: by the value the App reports, and by the footer's text, which
// shows that the value also reached the drawing.
TEST_F(ChromeWithPad, AButtonLatchesItsFamilyAndAKeyTakesItBack) {
    // Unlatched, the family follows the first connected pad.
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kPlayStation);
    harness_.TapKey(XK_a);
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard) << "a key latches the keyboard";
    harness_.Frames(2);
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard) << "and the connected pad does not undo it";
    EXPECT_TRUE(harness_.FindText("P")) << "the view key's cap";
    EXPECT_FALSE(harness_.FindText("Create"));

    Button(SDL_CONTROLLER_BUTTON_BACK);
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kPlayStation);
    app_->GoToPage(kPlayPage, false);  // View opened the profiles
    harness_.Frames(2);
    EXPECT_TRUE(harness_.FindText("Create")) << "the PlayStation view button's name";
    harness_.TapKey(XK_a);
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard);
}

TEST_F(ChromeWithPad, OnlyAStickEdgeLatchesThePad) {
    // Unlatched, the family would follow the connected pad and read as PlayStation before any
    // stick moved. The key puts it on the keyboard, so that a change can only come from the axis.
    harness_.TapKey(XK_a);
    ASSERT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard);
    struct Step {
        Sint16 value;
        bool edge;
    };
    // The first motion of an axis is no edge; from beyond to further beyond is none; from inside
    // the threshold to beyond it is one.
    const Step steps[] = {{17000, false}, {20000, false}, {15000, false}, {17000, true}};
    // The order of the steps matters, as each is judged against the value before it: 20000 comes
    // from 17000, already beyond the threshold, while the last 17000 comes from 15000, inside it.
    for (const Step& step : steps) {
        Axis(SDL_CONTROLLER_AXIS_RIGHTX, step.value);
        EXPECT_EQ(app_->Family() == ui::ControllerFamily::kPlayStation, step.edge) << step.value;
        // The family stays latched after an edge, so a later step that expects none would fail.
        if (step.edge) break;
    }
}

TEST_F(ChromeWithPad, TheDpadCrossesBetweenThePageAndTheTabs) {
    const auto play = harness_.FindItem("##play");
    ASSERT_TRUE(play);
    Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);  // the cursor shows on the page's focus first
    // The number of presses depends on where the focus starts, so the loop stops at the play
    // button or after three, and the assertion below tells which.
    for (int i = 0; i < 3 && GImGui->NavId != play->id; ++i) Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    ASSERT_EQ(GImGui->NavId, play->id);
    // Up leaves the page for the tab row: the header's items take part in the window's navigation.
    for (int i = 0; i < 4 && !IsTab(GImGui->NavId); ++i) Button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    ASSERT_TRUE(IsTab(GImGui->NavId)) << Named(GImGui->NavId);
    Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_FALSE(IsTab(GImGui->NavId)) << "Down from the tab row returns to the page";
    // No focus at all would pass the check above as well, so it is ruled out here.
    EXPECT_NE(GImGui->NavId, 0u);
    EXPECT_EQ(app_->CurrentPage(), kPlayPage) << "moving the focus changes no page";
    EXPECT_EQ(app_->Pending(), PendingAction::kNone);
}

TEST_F(ChromeWithPad, StartPlaysFromAnyPageButNotWhileTheProfilesDialogIsOpen) {
    for (const Page page : {kPlayPage, kControlsPage, kGamePage, kProfileEditPage}) {
        app_->GoToPage(page, false);
        // Cleared in every round, or the kPlay left by the page before would satisfy the
        // expectation without Start doing anything.
        app_->SetPending(PendingAction::kNone);
        Button(SDL_CONTROLLER_BUTTON_START);
        EXPECT_EQ(app_->Pending(), PendingAction::kPlay) << page;
    }
    app_->GoToPage(kPlayPage, false);
    app_->SetPending(PendingAction::kNone);
    app_->profiles.dialog = 1;
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
    // One frame instead of Button(), whose four frames would hide what the press left behind in
    // its own frame.
    harness_.Frame();
    EXPECT_EQ(app_->Pending(), PendingAction::kNone) << "cancelled in the frame that asked";
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_START, SDL_RELEASED);
    // The release is played out while the dialog still counts as open, so no frame sees Start held
    // with the dialog closed.
    harness_.Frames(2);
    app_->profiles.dialog = 0;
}

// The window's frame without a controller, on a store of the test's own.
class Chrome : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(1280, 720, error)) << error;
    }
    // An App whose store holds a current profile of colour 1 when `profile`.
    App& Start(bool profile) {
        static int number = 0;
        const std::filesystem::path root = stagefire::test::ProcessTempFolder() / ("store" + std::to_string(++number));
        std::filesystem::create_directories(root);
        if (profile) {
            ProfileStore store;
            store.root = root;
            // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this
            // function has to return an App.
            EXPECT_TRUE(store.CreateProfile("Ana", "owl", 1, "test"));
        } else {
            // Without a profile the launcher asks for one; only a newer launcher's store has none and
            // no question.
            std::ofstream(root / "store.toml") << "schema = 2\ncurrent = \"\"\nwriter = \"test\"\n";
        }
        // Must come before StartApp and lives until Start returns, so the App finds this store
        // both while starting and in its first two frames.
        stagefire::test::ScopedEnvironment environment({}, {{"VELMORA_RECOMPS_DIR", root.string()}});
        App& app = harness_.StartApp(OptionsInNewFolder("header"), 1, AppEnvironment{});
        shot_ = harness_.Frame();
        shot_ = harness_.Frame();
        return app;
    }
    // A missing item is recorded as a failure and gives an empty rectangle, so the test goes on
    // without reading an empty optional.
    ImRect Item(std::string_view id) {
        const auto item = harness_.FindItem(id);
        EXPECT_TRUE(item) << id;
        return item ? item->rect : ImRect();
    }
    // Reads the stored shot, not the live window: after a change, assign a new Frame() to shot_
    // first. Coordinates round down, so 10.5 reads pixel 10.
    const std::uint8_t* Pixel(float x, float y) const {
        return shot_.At(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }
    PageHarness harness_;
    WindowShot shot_;
};

TEST_F(Chrome, TheCurrentProfilesAvatarSitsAtTheRightAndLeadsToTheProfiles) {
    {
        App& app = Start(false);
        EXPECT_FALSE(harness_.FindItem("##avatar")) << "no profile, no avatar";
        EXPECT_NEAR(Item("##donate").Max.x, 1280 - 28 * ui::Scale(), 1.0);
        harness_.TapKey(XK_p);
        EXPECT_EQ(app.CurrentPage(), kPlayPage) << "View does nothing without a profile";
    }
    App& app = Start(true);
    const float s = ui::Scale();
    const ImRect avatar = Item("##avatar");
    EXPECT_NEAR(avatar.Max.x, 1280 - 28 * s, 1.0);
    EXPECT_NEAR(avatar.GetWidth(), 42 * s, 1.0);
    // The header's height is rounded to a whole pixel before it is halved. At a scale of 1 it is
    // 72 high and its centre lies at 36.
    EXPECT_NEAR(avatar.GetCenter().y, std::floor(72 * s + 0.5f) / 2, 1.0);
    // At a scale of 1 the avatar spans 1210 to 1252, so the donate button ends at 1196. Without an
    // avatar it takes the right edge itself, as checked above.
    EXPECT_NEAR(Item("##donate").Max.x, avatar.Min.x - 14 * s, 1.0);
    const ImVec2 centre = avatar.GetCenter();
    EXPECT_TRUE(Near(Pixel(centre.x, avatar.Min.y + 1), 0xff6b7bf0)) << "the ring in the profile's colour";
    // The mark lies above the avatar: 25.5 from the centre, where the avatar's half width is 21.
    // The wider tolerance makes this check for absence stricter than the default would.
    EXPECT_FALSE(Near(Pixel(centre.x, centre.y - 25.5f * s), ui::colour::kAccent, 40)) << "no mark on Play";

    app.GoToPage(kProfilePage, false);
    shot_ = harness_.Frame();
    EXPECT_TRUE(Near(Pixel(centre.x, centre.y - 25.5f * s), ui::colour::kAccent, 40)) << "the profile pages' mark";
    for (const ui::RecordedText& text : harness_.Texts()) {
        if (text.font == ui::Font::kOswaldSemiBold) {
            EXPECT_NE(text.colour, 0xffffffffu) << "no tab is marked current: " << text.text;
        }
    }

    app.GoToPage(kPlayPage, false);
    harness_.TapKey(XK_p);
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "View opens the profiles";
    EXPECT_EQ(app.profiles.selected, app.profiles.store.Current()->id);
    app.GoToPage(kPlayPage, false);
    // The key press above already selected this profile, so without clearing it the check after
    // the click would pass on the old value.
    app.profiles.selected.clear();
    harness_.Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
    EXPECT_EQ(app.CurrentPage(), kProfilesPage) << "so does a click on the avatar";
    EXPECT_EQ(app.profiles.selected, app.profiles.store.Current()->id);
}

TEST_F(Chrome, TheTitlePictureTakesThePlaceOfTheLogo) {
    App& app = Start(false);
    const float s = ui::Scale();
    const float cy = std::floor(72 * s + 0.5f) / 2;
    EXPECT_TRUE(Near(Pixel(31 * s, cy), ui::colour::kAccent)) << "the placeholder";
    const std::vector<std::uint8_t> green(16 * 16 * 4, 0);
    std::vector<std::uint8_t> picture = green;
    // Sets green and alpha of each four-byte pixel and leaves red and blue at 0, which is the
    // 0xff00ff00 expected below.
    for (std::size_t i = 0; i < picture.size(); i += 4) picture[i + 1] = picture[i + 3] = 255;
    app.achievements.title_texture = CreateTexture(picture.data(), 16, 16);
    ASSERT_NE(app.achievements.title_texture, nullptr);
    shot_ = harness_.Frame();
    EXPECT_TRUE(Near(Pixel(31 * s, cy), 0xff00ff00)) << "the picture";
    EXPECT_TRUE(Near(Pixel(46 * s, cy), 0xff00ff00)) << "the picture, where the placeholder's icon was";
    app.ReleaseTextures();
}

TEST_F(Chrome, SetupStepsShowWhatIsDoneAndWhatComes) {
    App& app = Start(false);
    const float s = ui::Scale();
    const ImRect band(0, 0, 1280, std::floor(72 * s + 0.5f));
    struct Expect {
        const char* text;
        std::uint32_t colour;
    };
    // The colours follow from step 2, counted from 0: the first two labels are done, INSTALLATION
    // is the current one and READY is still to come.
    const Expect labels[] = {{"WELCOME", 0xffd0c9c9}, {"ISO FILE", 0xffd0c9c9}, {"INSTALLATION", 0xffffffff},
                             {"READY", 0xff8a8080}};
    float left = 282 * s;
    // Two widths for the same row. At a scale of 1 the first band runs from 282 to 998, with room
    // to centre the row around 640; the second is 50 wide, too narrow for it.
    for (const float right : {1280 - 282 * s, left + 50}) {
        SCOPED_TRACE(right);
        app.setup.step = 2;
        harness_.DrawTestPage([&] { app.DrawSetupSteps(band, left, right); });
        shot_ = harness_.Frame();
        float end_of_last = 0;
        for (const Expect& label : labels) {
            const auto text = harness_.FindText(label.text);
            ASSERT_TRUE(text) << label.text;
            EXPECT_EQ(text->colour, label.colour) << label.text;
            // The first label has none before it to measure from.
            if (end_of_last > 0) {
                // From the end of a label it is 64 to the next disc, and 40 from the disc's left
                // edge to its own label. The connector is sampled below at 32, the middle of the
                // 64.
                EXPECT_NEAR(text->min.x - end_of_last, (64 + 40) * s, 2.0) << label.text;
            }
            end_of_last = text->max.x;
        }
        const float start = harness_.FindText("WELCOME")->min.x - 40 * s;
        if (right < left + 100) {
            EXPECT_NEAR(start, std::floor(left + 0.5f), 1.0) << "a row wider than its band starts at its left";
        } else {
            EXPECT_NEAR((start + end_of_last) / 2, 640, 2.0) << "centred in the band";
        }
        EXPECT_FALSE(harness_.FindText("1")) << "a done step shows a check, not its number";
        EXPECT_EQ(harness_.FindText("3")->colour, 0xffc68cffu);
        EXPECT_EQ(harness_.FindText("4")->colour, 0xff8a8080u);
        const float cy = band.GetCenter().y;
        EXPECT_TRUE(Near(Pixel(start + 3 * s, cy), ui::colour::kAccent)) << "the done step's disc";
        const float after_welcome = harness_.FindText("WELCOME")->max.x;
        EXPECT_TRUE(Near(Pixel(after_welcome + 32 * s, cy), ui::colour::kAccent)) << "a done step's connector";
        const float after_installation = harness_.FindText("INSTALLATION")->max.x;
        EXPECT_FALSE(Near(Pixel(after_installation + 32 * s, cy), ui::colour::kAccent)) << "a later connector";
    }
    // The drawing function refers to locals of this test, so it is taken out before they go away.
    harness_.DrawTestPage({});
}

TEST_F(Chrome, UpAndDownMoveAlongTheRowsAndUpFromTheFirstGoesToTheTab) {
    App& app = Start(false);
    const float s = ui::Scale();
    std::vector<std::pair<ImGuiID, ImGuiID>> rows;
    bool handled = false;
    harness_.DrawTestPage([&] {
        // Three rows of two columns; the middle row has no second item.
        const char* names[3][2] = {{"##a0", "##a1"}, {"##b0", nullptr}, {"##c0", "##c1"}};
        // The function runs in every frame, and without this the list would grow by three rows
        // each time.
        rows.clear();
        for (int row = 0; row < 3; ++row) {
            std::pair<ImGuiID, ImGuiID> ids{0, 0};
            for (int column = 0; column < 2; ++column) {
                // The missing item keeps the id 0, which is how MoveListFocus is told that the row
                // has nothing in that column.
                if (!names[row][column]) continue;
                const ImRect rect(ImVec2(200 + column * 300 * s, 200 + row * 80 * s),
                                  ImVec2(200 + column * 300 * s + 200 * s, 200 + row * 80 * s + 50 * s));
                ui::Interact(names[row][column], rect, true);
                (column == 0 ? ids.first : ids.second) = ImGui::GetID(names[row][column]);
            }
            rows.push_back(ids);
        }
        // Comes after the loop because it needs the ids of all rows. The result is overwritten in
        // each frame, so `handled` tells only about the latest one.
        handled = app.MoveListFocus(rows);
        // A test page draws no header by itself here, and the last step needs the tab row as a
        // target for Up.
        app.DrawChrome(ImVec2(1280, 720));
    });
    // Fills `rows`, which is empty until the page has been drawn once.
    harness_.Frame();
    ui::RequestFocus(rows[0].first, true);
    harness_.Frames(2);
    ASSERT_EQ(ImGui::GetFocusID(), rows[0].first);
    struct Move {
        unsigned long key;
        ImGuiID to;
    };
    // The second Down reaches the last row and the third stays there: the list does not wrap
    // around.
    const Move moves[] = {{XK_Down, rows[1].first}, {XK_Down, rows[2].first}, {XK_Down, rows[2].first},
                          {XK_Up, rows[1].first},   {XK_Up, rows[0].first}};
    for (const Move& move : moves) {
        harness_.TapKey(move.key);
        harness_.Frame();
        EXPECT_EQ(ImGui::GetFocusID(), move.to);
    }
    ui::RequestFocus(rows[0].second, true);
    harness_.Frames(2);
    harness_.TapKey(XK_Down);
    harness_.Frame();
    EXPECT_EQ(ImGui::GetFocusID(), rows[0].second) << "no second item below: the focus stays";
    harness_.TapKey(XK_Up);
    harness_.Frame();
    const auto tab = harness_.FindItem("##tab");
    ASSERT_TRUE(tab);
    EXPECT_EQ(ImGui::GetFocusID(), tab->id) << "Up from the first row goes to the current tab";
    // TapKey's frames are over and one more has run without a key, so this is the result of a
    // frame at rest.
    EXPECT_FALSE(handled) << "no move, nothing handled";
    harness_.DrawTestPage({});
}

TEST_F(Chrome, LeavingTheControlsPageClosesTheMicrophone) {
    App& app = Start(false);
    // Only the flag is set, with no real stream behind it. The App is on the Play page, so the
    // Controls page does not draw in the next frame.
    app.controls.meter.stream_open = true;
    harness_.Frame();
    EXPECT_FALSE(app.controls.meter.stream_open) << "no page updated the meter in that frame";
}

}  // namespace
}  // namespace launcher
