// The window's frame with a controller: a virtual PlayStation pad's button turns the footer's glyphs
// into its shapes, a key turns them back into key caps, a stick counts only at its edges, and the
// D-pad crosses between the page and the tab row.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/shell/gamepads.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

using stagefire::test::PageHarness;

class ChromeWithPad : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(1280, 720, error)) << error;
        const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / "chrome";
        std::filesystem::create_directories(folder / "assets");
        std::ofstream(folder / "assets" / "default.xex") << "XEX2";
        Options options;
        options.path = folder / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        app_ = &harness_.StartApp(std::move(options), 1, AppEnvironment{});
        harness_.Frames(2);
        pad_ = virtual_pads::Attach(0x054C, 0x0CE6, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "PS5 pad");
        harness_.Frames(3);
        ASSERT_EQ(Gamepads::UiGamepad(), pad_);
        joystick_ = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad_ - 1));
        ASSERT_NE(joystick_, nullptr);
    }
    void TearDown() override {
        if (pad_) virtual_pads::Detach(pad_);
        harness_.Frames(2);
    }
    void Button(int button) {
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_PRESSED);
        harness_.Frames(2);
        SDL_JoystickSetVirtualButton(joystick_, button, SDL_RELEASED);
        harness_.Frames(2);
    }
    void Axis(int axis, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
        harness_.Frames(1);
    }
    bool IsTab(ImGuiID id) {
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.string_id == "##tab" && item.id == id) return true;
        }
        return false;
    }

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
    EXPECT_TRUE(harness_.FindText("Create")) << "the PlayStation view button's name";
    harness_.TapKey(XK_a);
    EXPECT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard);
}

TEST_F(ChromeWithPad, OnlyAStickEdgeLatchesThePad) {
    harness_.TapKey(XK_a);
    ASSERT_EQ(app_->Family(), ui::ControllerFamily::kKeyboard);
    struct Step {
        Sint16 value;
        bool edge;
    };
    // The first motion of an axis is no edge; from beyond to further beyond is none; from inside
    // the threshold to beyond it is one.
    const Step steps[] = {{17000, false}, {20000, false}, {15000, false}, {17000, true}};
    for (const Step& step : steps) {
        Axis(SDL_CONTROLLER_AXIS_RIGHTX, step.value);
        EXPECT_EQ(app_->Family() == ui::ControllerFamily::kPlayStation, step.edge) << step.value;
        if (step.edge) break;
    }
}

TEST_F(ChromeWithPad, TheDpadCrossesBetweenThePageAndTheTabs) {
    const auto play = harness_.FindItem("##play");
    ASSERT_TRUE(play);
    Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);  // the cursor shows on the page's focus first
    for (int i = 0; i < 3 && GImGui->NavId != play->id; ++i) Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    ASSERT_EQ(GImGui->NavId, play->id);
    // Up leaves the page for the tab row: the header's items take part in the window's navigation.
    for (int i = 0; i < 4 && !IsTab(GImGui->NavId); ++i) Button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    ASSERT_TRUE(IsTab(GImGui->NavId)) << Named(GImGui->NavId);
    Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_FALSE(IsTab(GImGui->NavId)) << "Down from the tab row returns to the page";
    EXPECT_NE(GImGui->NavId, 0u);
    EXPECT_EQ(app_->CurrentPage(), kPlayPage) << "moving the focus changes no page";
    EXPECT_EQ(app_->Pending(), PendingAction::kNone);
}

TEST_F(ChromeWithPad, StartPlaysFromAnyPage) {
    for (const Page page : {kPlayPage, kControlsPage, kGamePage, kProfileEditPage}) {
        app_->GoToPage(page, false);
        app_->SetPending(PendingAction::kNone);
        Button(SDL_CONTROLLER_BUTTON_START);
        EXPECT_EQ(app_->Pending(), PendingAction::kPlay) << page;
    }
    app_->SetPending(PendingAction::kNone);
}

}  // namespace
}  // namespace launcher
