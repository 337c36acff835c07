// The Controls page in the launcher program as a player uses it: virtual pads of the control hook
// (the series' PS3 guitar, a PS4 pad and an Xbox One pad) move around the device list, calibrate
// the whammy bar and reassign a function; the mouse and the keyboard choose rows and capture a key;
// Y resets. Checked by the hook's dumps, the log and the options file.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_lines.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace {

using namespace stagefire::test;
using namespace std::chrono_literals;

constexpr int kA = 0, kB = 1, kY = 3, kRightShoulder = 10, kUp = 11, kDown = 12, kLeft = 13, kRight = 14;
constexpr int kRightX = 2;

void Press(LauncherRun& run, int button, const std::string& pad = "Pad") { run.PressPadButton(pad, button); }

std::string Options(LauncherRun& run) { return FileText(run.folder() / "stagefire_options.toml"); }

// Waits for the options file to hold the line.
bool OptionsSay(LauncherRun& run, const std::string& line) {
    for (int i = 0; i < 120; ++i) {
        if (Options(run).find(line + "\r\n") != std::string::npos) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// The options file's line of a key.
std::string OptionLine(LauncherRun& run, const std::string& key) {
    const std::string text = Options(run);
    const std::size_t at = text.find("\r\n" + key + " = ");
    return at == std::string::npos ? "" : text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// Waits for the options file's line of a key to end with `end` (the file is written after the frame).
bool OptionLineEnds(LauncherRun& run, const std::string& key, const std::string& end) {
    for (int i = 0; i < 120; ++i) {
        if (OptionLine(run, key).ends_with(end)) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

bool Shows(const std::string& dump, const std::string& text) { return !TextLines(dump, text).empty(); }

// The middle of an item of the dump, in the window's coordinates.
bool ClickItem(LauncherRun& run, const std::string& dump, std::uint64_t id) {
    const std::string line = ItemName(dump, id);
    return run.ClickInWindow(static_cast<int>(Number(line, "x") + Number(line, "w") / 2),
                             static_cast<int>(Number(line, "y") + Number(line, "h") / 2));
}

class ControlsProgram : public testing::Test {
protected:
    void SetUp() override {
        LauncherRun::Setup setup;
        setup.options_lines = {"mnk_mouse = true", "mnk_sensitivity = 2.50", "keybind_a = \"P\"",
                               "usb_microphone_1 = \"default\"", "usb_microphone_1_channel = 2",
                               "usb_microphone_2 = \"Other\"", "usb_microphone_2_gain = 6"};
        // A driver with one recording device on any machine.
        setup.environment = {"SDL_AUDIODRIVER=dummy"};
        ASSERT_TRUE(run_.Start(setup));
        ASSERT_TRUE(run_.WaitForLog("page: Play")) << run_.Log();
        // The Xbox One pad drives the launcher: the first one connected. (SDL treats a virtual pad
        // named "Xbox" apart: its buttons did not reach the launcher, so it has another name.)
        for (const char* attach : {"Pad 045E:02EA gamepad", "Guitar 12BA:0100 guitar", "PS4 054C:09CC gamepad"}) {
            ASSERT_TRUE(run_.Send(std::string("pad attach ") + attach));
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(run_.WaitForLog("controller connected: PS4", 10s)) << run_.Log();
        for (int i = 0; i < 3; ++i) Press(run_, kRightShoulder);
        ASSERT_TRUE(run_.WaitForLog("page: Controls", 10s)) << run_.Log();
        dump_ = Dump(run_);
        devices_ = ItemIds(dump_, "##device");
        ASSERT_EQ(devices_.size(), 5u) << "three pads, the keyboard and the microphone";
    }
    void TearDown() override { EXPECT_EQ(run_.Close(), 0); }
    std::uint64_t Focused() {
        dump_ = Dump(run_);
        return Field(dump_, "focused");
    }
    // Dumps into dump_ until one draws `text` (a click's events reach the window after its frames).
    bool ShowsSoon(const std::string& text) { return run_.DumpUntil("\"text\":\"" + text + "\"", dump_); }

    LauncherRun run_{STAGEFIRE_LAUNCHER_PROGRAM};
    std::string dump_;
    std::vector<std::uint64_t> devices_;
};

TEST_F(ControlsProgram, RowsAreWalkedWithThePadAndChosenWithTheMouse) {
    EXPECT_TRUE(Shows(dump_, "MAPPING \u00b7 PS3 RIFFLINE GUITAR")) << "the guitar is chosen first";
    EXPECT_EQ(Field(dump_, "focused"), devices_[1]) << "the page opens on the chosen row";

    Press(run_, kDown);
    EXPECT_EQ(Focused(), devices_[2]);
    EXPECT_TRUE(Shows(dump_, "MAPPING \u00b7 PS3 RIFFLINE GUITAR")) << "moving keeps the choice";
    Press(run_, kRight);
    const std::uint64_t focused = Focused();
    EXPECT_TRUE(Shows(dump_, "MAPPING \u00b7 PS4"));
    const std::vector<std::uint64_t> chips = ItemIds(dump_, "##chip");
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(focused, chips[0]) << "Right puts the focus on the panel's first item, the instrument";
    Press(run_, kLeft);
    EXPECT_EQ(Focused(), devices_[2]) << "Left goes back to the chosen row";
    Press(run_, kUp);
    EXPECT_EQ(Focused(), devices_[1]);
    EXPECT_TRUE(Shows(dump_, "MAPPING \u00b7 PS4"));

    // A click chooses the keyboard; the focus stays out of the panel.
    ASSERT_TRUE(ClickItem(run_, dump_, devices_[3]));
    EXPECT_TRUE(ShowsSoon("MAPPING \u00b7 KEYBOARD AND MOUSE"));
    const std::uint64_t after_click = Field(dump_, "focused");
    for (const std::uint64_t slot : ItemIds(dump_, "##slot")) EXPECT_NE(after_click, slot);

    // Y while a key is captured resets nothing; once the capture is over it resets the keyboard.
    const std::vector<std::uint64_t> slots = ItemIds(dump_, "##slot");
    ASSERT_FALSE(slots.empty());
    ASSERT_TRUE(ClickItem(run_, dump_, slots[0]));
    ASSERT_TRUE(ShowsSoon("Press a key\u2026")) << "the capture runs";
    Press(run_, kY);
    run_.TapKey(XK_Escape);
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(Options(run_).find("mnk_sensitivity = 2.50"), std::string::npos) << Options(run_);
    EXPECT_EQ(run_.CountInLog("page: Play"), 1u) << "Escape ended the capture, not the page";
    Press(run_, kY);
    EXPECT_TRUE(OptionsSay(run_, "mnk_sensitivity = 1.00")) << Options(run_);
    EXPECT_TRUE(OptionsSay(run_, "mnk_mouse = false"));
    EXPECT_TRUE(OptionsSay(run_, "keybind_a = \"D\""));

    // On the Microphone row both microphones are cleared, the second one too.
    ASSERT_TRUE(ClickItem(run_, Dump(run_), devices_[4]));
    EXPECT_TRUE(ShowsSoon("MICROPHONE"));
    Press(run_, kY);
    for (const char* line : {"usb_microphone_1 = \"\"", "usb_microphone_2 = \"\"", "usb_microphone_1_channel = 0",
                             "usb_microphone_2_channel = 0", "usb_microphone_1_gain = -12",
                             "usb_microphone_2_gain = -12"}) {
        EXPECT_TRUE(OptionsSay(run_, line)) << line << "\n" << Options(run_);
    }
}

TEST_F(ControlsProgram, APadIsCalibratedReassignedAndReset) {
    // Up to the Xbox One pad, Right into its panel: instrument, strum, whammy bar, tilt, slot a.
    Press(run_, kUp);
    Press(run_, kRight);
    EXPECT_TRUE(Shows(Dump(run_), "MAPPING \u00b7 PAD"));
    Press(run_, kDown);
    Press(run_, kDown);
    const std::uint64_t focused = Focused();
    const std::vector<std::uint64_t> chips = ItemIds(dump_, "##chip");
    ASSERT_GE(chips.size(), 4u);
    EXPECT_EQ(focused, chips[1]) << "the whammy bar's chip";

    // The bar pushed all the way for a second, then let go.
    Press(run_, kA);
    EXPECT_TRUE(Shows(Dump(run_), "...")) << "the chip waits";
    ASSERT_TRUE(run_.Send("pad Pad axis " + std::to_string(kRightX) + " 32767"));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(run_.Send("pad Pad axis " + std::to_string(kRightX) + " 0"));
    ASSERT_TRUE(run_.WaitForLog(": rx:0:32767", 5s)) << run_.Log();
    EXPECT_NE(run_.Log().find("the whammy bar's assignment for "), std::string::npos);
    EXPECT_TRUE(OptionLineEnds(run_, "gamepad_whammy_calibration", "=rx:0:32767\"")) << Options(run_);

    // Slot a: A starts the assignment, the pad's B completes it; the B does not leave the page.
    Press(run_, kDown);
    Press(run_, kDown);
    EXPECT_EQ(Focused(), chips[3]);
    Press(run_, kA);
    EXPECT_TRUE(Shows(Dump(run_), "Press a button\u2026"));
    Press(run_, kB);
    EXPECT_TRUE(OptionLineEnds(run_, "gamepad_device_remap", ":a=east,b=south|paddle2\"")) << Options(run_);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run_.CountInLog("page: Play"), 1u) << "the assigned B went nowhere";
    EXPECT_EQ(Focused(), chips[3]);
    // South back on slot a: the controller's entry goes.
    Press(run_, kA);
    Press(run_, kA);
    EXPECT_TRUE(OptionsSay(run_, "gamepad_device_remap = \"\""));

    Press(run_, kA);
    Press(run_, kB);
    EXPECT_TRUE(OptionLineEnds(run_, "gamepad_device_remap", ":a=east,b=south|paddle2\""));
    Press(run_, kY);
    EXPECT_TRUE(OptionsSay(run_, "gamepad_device_remap = \"\"")) << "Reset takes the remap entry";
    EXPECT_TRUE(OptionsSay(run_, "gamepad_whammy_calibration = \"\"")) << "and the calibration";
}

// While a function waits for its new button, F11 and Alt+Enter are the assignment's: the window
// stays as it is and the assignment still takes the pad's button. Once it is over, F11 switches.
TEST_F(ControlsProgram, FullscreenKeysGoToARunningAssignment) {
    Press(run_, kUp);
    Press(run_, kRight);
    for (int i = 0; i < 4; ++i) Press(run_, kDown);
    const std::vector<std::uint64_t> chips = ItemIds(Dump(run_), "##chip");
    ASSERT_GE(chips.size(), 4u);
    EXPECT_EQ(Focused(), chips[3]) << "slot a";
    Press(run_, kA);
    ASSERT_TRUE(ShowsSoon("Press a button\u2026"));
    run_.TapKey(XK_F11);
    run_.TapKey(XK_Return, XK_Alt_L);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run_.CountInLog("fullscreen "), 0u) << run_.Log();
    EXPECT_TRUE(ShowsSoon("Press a button\u2026")) << "the assignment still waits";
    Press(run_, kB);
    EXPECT_TRUE(OptionLineEnds(run_, "gamepad_device_remap", ":a=east,b=south|paddle2\"")) << Options(run_);
    EXPECT_NE(Options(run_).find("launcher_ui_fullscreen = false"), std::string::npos);

    // Without a window manager the switch is asked and not granted; either way it is logged and kept.
    run_.TapKey(XK_F11);
    EXPECT_TRUE(run_.WaitForLog("fullscreen ", 5s)) << run_.Log();
    EXPECT_TRUE(OptionsSay(run_, "launcher_ui_fullscreen = true"));
}

}  // namespace
