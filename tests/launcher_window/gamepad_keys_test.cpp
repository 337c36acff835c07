// The UI gamepad's keys as the loop and Dear ImGui see them: which buttons and stick directions
// count as held, quick taps between two frames, and gamepad navigation through Dear ImGui's own
// navigation with the launcher's keys fed in.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "launcher/shell/gamepad_keys.h"
#include "launcher/shell/gamepad_navigation.h"
#include "launcher/shell/gamepads.h"

namespace launcher {
namespace {

constexpr sdl3::JoystickID kPad = 7;

// A button (`number`, `value` 1 down, 0 up) or axis (`number`, `value`) event of `which`.
sdl3::Event PadEvent(std::uint32_t type, int number, int value, sdl3::JoystickID which) {
    sdl3::Event event;
    event.type = type;
    event.which = which;
    event.button = event.axis = number;
    event.down = value != 0;
    event.axis_value = static_cast<std::int16_t>(value);
    return event;
}

sdl3::Event Button(int button, bool down, sdl3::JoystickID which = kPad) {
    return PadEvent(down ? sdl3::kEventGamepadButtonDown : sdl3::kEventGamepadButtonUp, button, down ? 1 : 0, which);
}

sdl3::Event Axis(int axis, int value, sdl3::JoystickID which = kPad) {
    return PadEvent(sdl3::kEventGamepadAxisMotion, axis, value, which);
}

TEST(GamepadKeys, WhatCountsAsHeld) {
    struct Case {
        const char* what;
        sdl3::Event event;
        bool controller_held;
        bool any_button_down;
        const char* held_names;
    };
    const Case cases[] = {
        {"A", Button(0, true), true, true, "GamepadFaceDown"},
        {"B", Button(1, true), true, true, "GamepadFaceRight"},
        {"X", Button(2, true), true, true, "GamepadFaceLeft"},
        {"Y", Button(3, true), true, true, "GamepadFaceUp"},
        {"Back", Button(4, true), true, true, "GamepadBack"},
        {"Guide", Button(5, true), false, false, ""},
        {"Start", Button(6, true), true, true, "GamepadStart"},
        {"left stick press", Button(7, true), false, true, "GamepadL3"},
        {"right stick press", Button(8, true), false, true, "GamepadR3"},
        {"left shoulder", Button(9, true), true, true, "GamepadL1"},
        {"right shoulder", Button(10, true), true, true, "GamepadR1"},
        {"D-pad up", Button(11, true), true, true, "GamepadDpadUp"},
        {"D-pad right", Button(14, true), true, true, "GamepadDpadRight"},
        {"left trigger", Axis(4, 32767), false, false, "GamepadL2"},
        {"right trigger half", Axis(5, 16000), false, false, "GamepadR2"},
        {"left stick left", Axis(0, -20000), true, false, ""},
        {"left stick down", Axis(1, 32767), true, false, ""},
        {"left stick inside its dead zone", Axis(1, 9000), false, false, ""},
        {"right stick", Axis(2, 32767), false, false, ""},
        {"another gamepad's A", Button(0, true, kPad + 1), false, false, ""},
        {"a button let go", Button(0, false), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GamepadKeys& keys = Gamepads::Keys();
        keys.Follow(0);
        keys.Follow(kPad);
        keys.Take(c.event);
        EXPECT_EQ(ControllerHeld(), c.controller_held);
        EXPECT_EQ(ui::AnyGamepadButtonDown(), c.any_button_down);
        EXPECT_EQ(keys.HeldButtonNames(), c.held_names);
    }
    Gamepads::Keys().Follow(0);
}

TEST(GamepadKeys, TapsBetweenFramesAndTheGamepadFollowed) {
    GamepadKeys keys;
    keys.Take(Button(0, true));
    EXPECT_FALSE(keys.Held(GamepadKey::kFaceDown)) << "no gamepad followed";
    keys.Follow(kPad);

    // Down and up before the frame: the frame still sees one press, the next one none.
    keys.Take(Button(11, true));
    keys.Take(Button(11, false));
    EXPECT_FALSE(keys.Held(GamepadKey::kDpadUp));
    EXPECT_TRUE(keys.PressedThisFrame(GamepadKey::kDpadUp));
    EXPECT_EQ(keys.FrameValue(GamepadKey::kDpadUp), 1.0f);
    keys.EndFrame();
    EXPECT_EQ(keys.FrameValue(GamepadKey::kDpadUp), 0.0f);

    // A stick gives its travel beyond the dead zone; held keys stay across frames.
    keys.Take(Axis(0, -32768));
    EXPECT_EQ(keys.FrameValue(GamepadKey::kLStickLeft), 1.0f);
    keys.Take(Axis(0, -20000));
    EXPECT_NEAR(keys.FrameValue(GamepadKey::kLStickLeft), 12000.0f / 24768.0f, 1e-4f);
    EXPECT_EQ(keys.FrameValue(GamepadKey::kLStickRight), 0.0f);
    keys.Take(Button(6, true));
    keys.Take(Button(9, true));
    keys.EndFrame();
    EXPECT_TRUE(keys.Held(GamepadKey::kStart));
    EXPECT_FALSE(keys.PressedThisFrame(GamepadKey::kStart));
    EXPECT_EQ(keys.HeldButtonNames(), "GamepadStart, GamepadL1");

    // Another gamepad takes over: nothing it did not press is held.
    keys.Follow(kPad + 1);
    EXPECT_FALSE(keys.AnyHeld({GamepadKey::kStart, GamepadKey::kL1, GamepadKey::kLStickLeft}));
    EXPECT_EQ(keys.HeldButtonNames(), "");
}

// Dear ImGui without a window: three buttons, one frame per call.
class Navigation : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.KeyMap[ImGuiKey_Space] = 44;  // keyboard navigation wants Space mapped
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        keys_.Follow(kPad);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // The focused button after the frame (-1 for none); `clicked` gets the button activated in it.
    int Frame(bool navigation_on, int* clicked = nullptr) {
        FeedGamepadNavigation(keys_, navigation_on);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::SetNextWindowFocus();
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        int focused = -1;
        for (int i = 0; i < 3; ++i) {
            if (ImGui::Button(("button " + std::to_string(i)).c_str()) && clicked) *clicked = i;
            if (ImGui::IsItemFocused()) focused = i;
        }
        ImGui::End();
        ImGui::Render();
        keys_.EndFrame();
        return focused;
    }

    // A tap of `button` between two frames, then frames until Dear ImGui has acted on it.
    int Tap(int button, bool navigation_on, int* clicked = nullptr) {
        keys_.Take(Button(button, true));
        keys_.Take(Button(button, false));
        int focused = Frame(navigation_on, clicked);
        for (int i = 0; i < 3; ++i) focused = Frame(navigation_on, clicked);
        return focused;
    }

    GamepadKeys keys_;
};

TEST_F(Navigation, TheDpadMovesAndAActivatesOnlyWhileSwitchedOn) {
    Frame(true);
    const int start = Tap(12, true);  // D-pad down: the first button takes the focus
    ASSERT_GE(start, 0);
    EXPECT_EQ(Tap(12, true), start + 1);
    EXPECT_EQ(Tap(12, false), start + 1) << "switched off, the D-pad does nothing";
    int clicked = -1;
    Tap(0, false, &clicked);
    EXPECT_EQ(clicked, -1);
    Tap(0, true, &clicked);
    EXPECT_EQ(clicked, start + 1);
    EXPECT_EQ(Tap(11, true), start);  // D-pad up
}

TEST_F(Navigation, TheWindowSwitcherAndFocusCyclingAreNeverFed) {
    for (int button : {2, 9, 10, 0, 13}) keys_.Take(Button(button, true));  // X, LB, RB, A, D-pad left
    FeedGamepadNavigation(keys_, true);
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Menu], 0.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_FocusPrev], 0.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_FocusNext], 0.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_DpadLeft], 1.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_TweakSlow], 1.0f);
    EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);

    // Switched off, or without a UI gamepad: no gamepad navigation at all, keyboard navigation stays.
    FeedGamepadNavigation(keys_, false);
    EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);
    EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    keys_.Follow(0);
    FeedGamepadNavigation(keys_, true);
    EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
}

}  // namespace
}  // namespace launcher
