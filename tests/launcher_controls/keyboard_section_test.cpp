// The keyboard-and-mouse section on a real window: the App's section drawn on a test page, real X
// key presses and clicks, a virtual pad, the screen and the records read back, and the options file
// read again by the launcher's own reader.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "launcher/controls/control_labels.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/widgets.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "launcher/controls/binding_label.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr std::int64_t kNow = 5'000'000'000;
// The rows in drawing order: frets, strum and effects, menus, then every other control.
constexpr int kRowOrder[] = {10, 11, 13, 12, 14, 18, 19, 8, 23, 22, 0, 1, 2, 3, 4, 5, 6, 7, 9, 15, 16, 17, 20, 21};

fs::path NewFolder() {
    static int number = 0;
    const fs::path folder = stagefire::test::ProcessTempFolder() / ("keys" + std::to_string(++number));
    fs::create_directories(folder);
    return folder;
}

Options SectionOptions() {
    Options options;
    options.path = NewFolder() / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    options.values.keybinds.fill("");
    options.values.mnk_mode = true;
    options.values.mnk_mouse = true;
    return options;
}

class KeyboardSection : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
    }
    App& Start(Options options = SectionOptions()) {
        AppEnvironment environment;
        environment.built_in_release_url = "http://127.0.0.1:9/none";
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        App& app = harness_.StartApp(std::move(options), 1, std::move(environment));
        app.steady_clock_ns = [] { return kNow; };
        harness_.DrawTestPage([this] { Draw(); });
        harness_.Frames(3);
        return app;
    }
    void Draw() {
        App& app = harness_.app();
        app.controls.panel_rows.clear();
        app.controls.panel_first_item = 0;
        ui::BeginScrollArea("keys", ImRect(0, 0, kWidth, kHeight));
        if (scroll_request_ >= 0) ImGui::SetScrollY(scroll_request_);
        if (focus_request_ != 0) ui::RequestFocus(focus_request_, true);
        focus_request_ = 0;
        scroll_request_ = -1;
        scroll_y_ = ImGui::GetScrollY();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float height = app.controls.KeyboardSection(app, ImVec2(origin.x + 20, origin.y + 10), 900);
        ImGui::Dummy(ImVec2(1, height + 20));
        ui::EndScrollArea();
        ++frames_;
    }
    // Scrolls so that the control's row is on screen.
    void ShowRow(int control) {
        int position = 0;
        while (kRowOrder[position] != control) ++position;
        scroll_request_ = std::max(0, position - 4) * 50.0f * ui::Scale();
        harness_.Frames(2);
    }
    ui::RecordedItem SlotItem(int control, int slot) {
        ShowRow(control);
        int position = 0;
        while (kRowOrder[position] != control) ++position;
        int seen = 0;
        for (const ui::RecordedItem& item : harness_.Items()) {
            if (item.string_id == "##slot" && seen++ == 2 * position + slot) return item;
        }
        ADD_FAILURE() << "no slot " << control << "/" << slot;
        return {};
    }
    ImRect Slot(int control, int slot) { return SlotItem(control, slot).rect; }
    // Gives the slot the keyboard focus.
    void Focus(int control, int slot) {
        const ImGuiID id = SlotItem(control, slot).id;
        focus_request_ = id;
        harness_.Frames(3);
        ASSERT_EQ(ui::RecordedFocusedId(), id);
    }
    void ClickSlot(int control, int slot) {
        const ImVec2 centre = Slot(control, slot).GetCenter();
        harness_.Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
        harness_.Frame();
    }
    void Press(std::initializer_list<unsigned long> keys) {
        for (const unsigned long key : keys) harness_.input().KeyDown(key);
        harness_.Frame();
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) harness_.input().KeyUp(*key);
        harness_.Frame();
    }
    bool TextIn(const ImRect& rect, std::string_view text) {
        for (const ui::RecordedText& drawn : harness_.Texts()) {
            if (drawn.text == text && rect.Contains(ImRect(drawn.min, drawn.max))) return true;
        }
        return false;
    }
    OptionValues FromFile() { return Options::Load(harness_.app().options().path.parent_path()).values; }
    App& app() { return harness_.app(); }
    int Capturing() { return app().controls.capture.control; }

    PageHarness harness_;
    float scroll_request_ = -1;
    float scroll_y_ = 0;
    ImGuiID focus_request_ = 0;
    int frames_ = 0;
};

TEST_F(KeyboardSection, CaptureStoresModifiersKeysAndButtons) {
    Options options = SectionOptions();
    options.values.keybinds[18] = "Up,Down,Left";
    Start(std::move(options));

    ClickSlot(10, 0);
    EXPECT_EQ(Capturing(), 10);
    EXPECT_TRUE(harness_.FindText("Press a key…"));
    harness_.input().KeyDown(XK_Control_L);
    harness_.input().KeyDown(XK_Shift_L);
    harness_.Frame();
    harness_.Frame();
    EXPECT_TRUE(harness_.FindText("Shift + Ctrl + …"));
    Press({XK_a});
    harness_.input().KeyUp(XK_Shift_L);
    harness_.input().KeyUp(XK_Control_L);
    harness_.Frames(2);
    EXPECT_EQ(Capturing(), -1);
    EXPECT_EQ(app().options().values.keybinds[10], "Shift+Ctrl+A");
    EXPECT_EQ(FromFile().keybinds[10], "Shift+Ctrl+A");

    // Escape and the pad's B cancel; nothing is stored.
    ClickSlot(11, 0);
    Press({XK_Escape});
    EXPECT_EQ(Capturing(), -1);
    const sdl3::JoystickID pad = virtual_pads::Attach(0x045e, 0x028e, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Test pad");
    harness_.Frames(3);
    ClickSlot(11, 0);
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad) - 1);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1);
    harness_.Frames(2);
    EXPECT_EQ(Capturing(), 11) << "only B cancels";
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);
    harness_.Frames(2);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 0);
    harness_.Frames(2);
    EXPECT_EQ(Capturing(), -1);
    EXPECT_EQ(app().options().values.keybinds[11], "");
    virtual_pads::Detach(pad);

    // A key repeat is no new press.
    ClickSlot(11, 0);
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_Q;
    SDL_PushEvent(&repeat);
    harness_.Frames(2);
    EXPECT_EQ(Capturing(), 11);
    EXPECT_EQ(app().options().values.keybinds[11], "");

    // A click on another slot is the binding of the capturing one.
    const ImVec2 other = Slot(12, 1).GetCenter();
    harness_.Click(static_cast<int>(other.x), static_cast<int>(other.y));
    EXPECT_EQ(Capturing(), -1);
    EXPECT_EQ(app().options().values.keybinds[11], "LMB");
    EXPECT_EQ(app().options().values.keybinds[12], "");

    // The right slot of an empty value lands left; a third alternative survives.
    ClickSlot(13, 1);
    Press({XK_b});
    EXPECT_EQ(app().options().values.keybinds[13], "B");
    ClickSlot(18, 1);
    Press({XK_c});
    EXPECT_EQ(app().options().values.keybinds[18], "Up,C,Left");
    EXPECT_EQ(FromFile().keybinds[18], "Up,C,Left");

    // The activating key on the focused slot starts a capture; its release still reaches the
    // interface, so the next press starts one again.
    Focus(14, 0);
    harness_.TapKey(XK_space);
    harness_.Frame();
    ASSERT_EQ(Capturing(), 14);
    Press({XK_d});
    EXPECT_EQ(app().options().values.keybinds[14], "D");
    harness_.TapKey(XK_space);
    harness_.Frame();
    EXPECT_EQ(Capturing(), 14);
}

// A focused slot clears with Delete or Backspace, as the help card says; G and H clear nothing.
TEST_F(KeyboardSection, AFocusedSlotClearsWithDeleteOrBackspaceOnly) {
    Options options = SectionOptions();
    options.values.keybinds[14] = "Up,Down";
    options.values.keybinds[18] = "Left,Right";
    Start(std::move(options));
    Focus(14, 1);
    for (const unsigned long key : {XK_g, XK_h}) {
        harness_.TapKey(key);
        harness_.Frame();
    }
    EXPECT_EQ(app().options().values.keybinds[14], "Up,Down") << "G and H";
    EXPECT_EQ(Capturing(), -1);
    harness_.TapKey(XK_Delete);
    harness_.Frame();
    EXPECT_EQ(app().options().values.keybinds[14].rfind("Up", 0), 0u);
    EXPECT_EQ(app().options().values.keybinds[14].find("Down"), std::string::npos) << "Delete";
    Focus(18, 0);
    harness_.TapKey(XK_BackSpace);
    harness_.Frames(2);
    EXPECT_EQ(app().options().values.keybinds[18], "Right") << "Backspace";
    EXPECT_EQ(FromFile().keybinds[18], "Right");
}

TEST_F(KeyboardSection, NoticesNameTheKeysTheGameUses) {
    Options options = SectionOptions();
    options.values.keybinds[0] = "Shift+W";
    Start(std::move(options));
    const TextTable& texts = app().texts();

    ClickSlot(10, 0);
    harness_.input().KeyDown(XK_Shift_L);
    harness_.Frame();
    harness_.input().KeyUp(XK_Shift_L);
    harness_.Frames(2);
    EXPECT_EQ(app().options().values.keybinds[10], "LShift");
    EXPECT_EQ(app().controls.notice, FillText(texts[157], {"Left Shift", "Shift"}));
    EXPECT_EQ(app().controls.notice_until_ns, kNow + 6'000'000'000);

    app().controls.notice.clear();
    ClickSlot(12, 0);
    Press({XK_F3});
    EXPECT_EQ(app().options().values.keybinds[12], "F3");
    EXPECT_EQ(app().controls.notice, "") << "no debug keys without debug_hotkeys";
    ClickSlot(11, 0);
    Press({XK_F7});
    EXPECT_EQ(app().controls.notice, FillText(texts[159], {"F7"}));
    app().options().values.debug_hotkeys = true;
    ClickSlot(13, 0);
    Press({XK_F3});
    EXPECT_EQ(app().controls.notice, FillText(texts[158], {"F3"}));

    EXPECT_EQ(app().controls.ReservedKeyWarning(app()), "F3 (Blue fret), F3 (Yellow fret)");
    app().options().values.keybinds[1] = "Ctrl+Backtick,Shift+";
    EXPECT_EQ(app().controls.ReservedKeyWarning(app()), "` (Move back), F3 (Blue fret), F3 (Yellow fret)");
    app().options().values.mnk_mode = false;
    EXPECT_EQ(app().controls.ReservedKeyWarning(app()), "");
}

TEST_F(KeyboardSection, ClearingAndTheSensitivityBox) {
    Options options = SectionOptions();
    options.values.keybinds[10] = "A,B";
    options.values.keybinds[11] = "C";
    options.values.mnk_sensitivity = 5.0f;
    Start(std::move(options));
    // The box as it works where the game reads the mouse camera.
    app().controls.game_reads_mouse_camera = true;

    // Delete on a hovered chip without the focus clears nothing; a right click on it does.
    const ImVec2 left = Slot(11, 0).GetCenter();
    harness_.input().MoveTo(static_cast<int>(left.x), static_cast<int>(left.y));
    harness_.Frame();
    Press({XK_Delete});
    EXPECT_EQ(app().options().values.keybinds[11], "C");
    const ImVec2 fret = Slot(10, 0).GetCenter();
    harness_.input().MoveTo(static_cast<int>(fret.x), static_cast<int>(fret.y));
    harness_.Frame();
    harness_.input().ButtonDown(3);
    harness_.Frame();
    harness_.input().ButtonUp(3);
    harness_.Frame();
    EXPECT_EQ(app().options().values.keybinds[10], "B");
    EXPECT_EQ(FromFile().keybinds[10], "B");

    const auto box = [&] {
        ShowRow(21);
        const auto item = harness_.FindItem("##sensitivity");
        EXPECT_TRUE(item);
        return item ? *item : ui::RecordedItem{};
    };
    const auto click_box = [&](bool left_half) {
        const ImRect rect = box().rect;
        harness_.Click(static_cast<int>(left_half ? rect.Min.x + 30 : rect.Max.x - 30),
                       static_cast<int>(rect.GetCenter().y));
        return app().options().values.mnk_sensitivity;
    };
    struct Step {
        float before;
        bool left_half;
        float after;
    };
    for (const Step step : {Step{5.0f, false, 5.0f}, Step{0.1f, true, 0.1f}, Step{1.0f, false, 1.1f},
                            Step{0.05f, true, 0.1f}, Step{2.0f, true, 1.9f}}) {
        app().options().values.mnk_sensitivity = step.before;
        EXPECT_FLOAT_EQ(click_box(step.left_half), step.after) << step.before;
    }
    EXPECT_FLOAT_EQ(FromFile().mnk_sensitivity, 1.9f);
    harness_.Frame();
    EXPECT_TRUE(harness_.FindText("1.9×"));

    // A value of the file beyond the range steps into it. The file's own line is replaced: a key given
    // twice would be damage.
    {
        std::ifstream in(app().options().path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t line = text.find("mnk_sensitivity = ");
        ASSERT_NE(line, std::string::npos);
        text.replace(line, text.find('\r', line) - line, "mnk_sensitivity = 7.5");
        std::ofstream(app().options().path, std::ios::binary) << text;
    }
    Options reread = Options::Load(app().options().path.parent_path());
    ASSERT_FLOAT_EQ(reread.values.mnk_sensitivity, 7.5f);
    Start(std::move(reread));
    app().controls.game_reads_mouse_camera = true;
    EXPECT_FLOAT_EQ(click_box(true), 5.0f);

    // Camera off: the box neither steps nor joins the rows; its text is dimmed.
    app().options().values.mnk_mouse = false;
    harness_.Frame();
    EXPECT_FLOAT_EQ(click_box(false), 5.0f);
    EXPECT_FALSE(box().enabled);
    const auto text = harness_.FindText("5.0×");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->colour, 0xffb2a9a9u);
    EXPECT_EQ(app().controls.panel_rows.size(), 3u + 24u + 1u) << "switches, instrument, slots, camera switch";
}

// The game here does not read the mouse camera: its switch and box show what the player stored,
// cannot be changed, are left out of the rows the pad walks, and a note says so; a save keeps them.
TEST_F(KeyboardSection, TheMouseCameraIsShownAsNotAvailableAndKeepsItsValues) {
    Options options = SectionOptions();
    options.values.mnk_sensitivity = 2.5f;
    options.values.keybinds[10] = "A";
    Start(std::move(options));
    ShowRow(21);
    const auto toggle = harness_.FindItem("mouse");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->enabled);
    const auto box = harness_.FindItem("##sensitivity");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->enabled);
    EXPECT_TRUE(harness_.FindText("2.5×"));
    const auto note = harness_.FindText("Not available on this PC.");
    ASSERT_TRUE(note);
    EXPECT_GE(note->min.y, box->rect.Max.y) << "the note stands under the rows it speaks of";

    harness_.Click(static_cast<int>(box->rect.Max.x - 30), static_cast<int>(box->rect.GetCenter().y));
    harness_.Click(static_cast<int>(toggle->rect.GetCenter().x), static_cast<int>(toggle->rect.GetCenter().y));
    harness_.Frame();
    EXPECT_TRUE(app().options().values.mnk_mouse);
    EXPECT_FLOAT_EQ(app().options().values.mnk_sensitivity, 2.5f);
    EXPECT_EQ(app().controls.panel_rows.size(), 2u + 1u + 24u) << "switches, instrument, slots: no camera rows";

    // Another change saves the file: the camera's values go with it unchanged.
    ClickSlot(10, 0);
    Press({XK_b});
    const OptionValues saved = FromFile();
    EXPECT_EQ(saved.keybinds[10], "B");
    EXPECT_TRUE(saved.mnk_mouse);
    EXPECT_FLOAT_EQ(saved.mnk_sensitivity, 2.5f);
}

TEST_F(KeyboardSection, RowsShowTheirLookAndTheWheelScrollsDuringACapture) {
    Start();
    ShowRow(10);
    ClickSlot(10, 1);
    ASSERT_EQ(Capturing(), 10);
    const ImRect slot = Slot(10, 1);
    const stagefire::test::WindowShot shot = harness_.Frame();
    // The waiting chip's accent, at some point of its pulse, over the dark ground.
    const std::uint8_t* inside = shot.At(static_cast<int>(slot.Min.x + 6), static_cast<int>(slot.Max.y - 6));
    EXPECT_GT(inside[0], 0.4 * 0xff) << int(inside[0]);
    EXPECT_LT(inside[1], inside[0]);
    // The green fret's dot in its colour.
    const float row_left = 20;
    const std::uint8_t* green =
        shot.At(static_cast<int>(row_left + 21 * ui::Scale()), static_cast<int>(slot.GetCenter().y));
    EXPECT_NEAR(green[0], 0x3f, 12);
    EXPECT_NEAR(green[1], 0xae, 12);
    EXPECT_NEAR(green[2], 0x5f, 12);

    const float before = scroll_y_;
    const ImVec2 centre = slot.GetCenter();
    harness_.input().MoveTo(static_cast<int>(centre.x), static_cast<int>(centre.y) + 100);
    harness_.Frame();
    harness_.input().Wheel(false);
    harness_.Frames(3);
    EXPECT_GT(scroll_y_, before);
    EXPECT_EQ(Capturing(), 10);
}

// Labels follow the keyboard layout; the stored values name key positions and stay.
TEST_F(KeyboardSection, LabelsFollowTheLayoutAndValuesDoNot) {
    Options options = SectionOptions();
    options.values.keybinds[10] = "Z";
    options.values.keybinds[11] = "Y";
    Start(std::move(options));
    ASSERT_EQ(stagefire::test::RunCommand("setxkbmap de 2>&1").exit_code, 0);
    harness_.Frames(3);
    EXPECT_EQ(FormatBindingLabel("Z", app().texts()).text, "Y");
    EXPECT_EQ(FormatBindingLabel("Y", app().texts()).text, "Z");
    ShowRow(10);
    EXPECT_TRUE(TextIn(Slot(10, 0), "Y"));
    // A capture stores the position: the key labelled Z on this layout is "Y".
    ClickSlot(12, 0);
    Press({XK_z});
    EXPECT_EQ(app().options().values.keybinds[12], "Y");
    EXPECT_EQ(stagefire::test::RunCommand("setxkbmap us 2>&1").exit_code, 0);
    harness_.Frames(3);
    EXPECT_EQ(FormatBindingLabel("Z", app().texts()).text, "Z");
    EXPECT_EQ(FromFile().keybinds[10], "Z");
    EXPECT_EQ(FromFile().keybinds[11], "Y");
}

}  // namespace
}  // namespace launcher
