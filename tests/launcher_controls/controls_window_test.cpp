// The Controls page on a real window: SDL's virtual pads in the device list, the mouse choosing
// rows and pressing chips, a calibration on a made-up clock and inputs, and the Microphone section
// recording through SDL's disk driver (a generated 48 kHz S16LE stereo file, left a full-scale
// square, right silence) or through an audio driver that has no recording device at all. Checked
// by the drawn texts and items, the screen read back, the log and the options file.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "launcher/controls/microphones.h"
#include "launcher/shell/log.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/file_lines.h"
#include "tests/launcher_controls/controls_fixture.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

constexpr std::int64_t kMs = 1'000'000;
constexpr int kRx = 2;

class ControlsWindow : public testing::Test {
protected:
    // The audio driver of the test, set before the App first looks at the microphones.
    virtual void ChooseAudio(const fs::path& folder) {
        test::UseDiskRecording(folder);
    }
    void SetUp() override {
        folder_ = stagefire::test::ProcessTempFolder() / ("controls" + std::to_string(++folders_));
        fs::create_directories(folder_);
        ChooseAudio(folder_);
        std::string error;
        // Wider than the design at its scale, so that the calibration rows' labels are not shortened.
        ASSERT_TRUE(harness_.Open(1800, 760, error)) << error;
        App& app = test::StartTestApp(harness_, folder_, now_);
        app.GoToPage(kControlsPage, false);
        harness_.Frames(2);
    }
    void TearDown() override {
        for (const sdl3::JoystickID pad : pads_) virtual_pads::Detach(pad);
        harness_.Frames(1);
    }

    App& app() { return harness_.app(); }
    sdl3::JoystickID Attach(std::uint16_t vendor, std::uint16_t product, SDL_JoystickType type, const char* name) {
        const sdl3::JoystickID id = virtual_pads::Attach(vendor, product, type, name);
        pads_.push_back(id);
        harness_.Frames(2);
        return id;
    }
    void Detach(sdl3::JoystickID id) {
        virtual_pads::Detach(id);
        std::erase(pads_, id);
        harness_.Frames(2);
    }
    bool Shows(std::string_view text) { return harness_.FindText(text).has_value(); }
    int Count(std::string_view text) {
        int count = 0;
        for (const ui::RecordedText& record : harness_.Texts()) count += record.text == text;
        return count;
    }
    int Items(std::string_view id) {
        int count = 0;
        for (const ui::RecordedItem& item : harness_.Items()) count += item.string_id == id && item.enabled;
        return count;
    }
    // A click on the middle of the first (or last) drawn text that reads `text`, and the frame that shows
    // what it did (a press counts when the button is let go).
    void ClickText(std::string_view text, int button = 1, bool last = false) {
        std::optional<ui::RecordedText> record;
        for (const ui::RecordedText& drawn : harness_.Texts()) {
            if (drawn.text == text && (!record || last)) record = drawn;
        }
        ASSERT_TRUE(record) << text;
        const int x = static_cast<int>((record->min.x + record->max.x) / 2);
        const int y = static_cast<int>((record->min.y + record->max.y) / 2);
        if (button == 1) {
            harness_.Click(x, y);
            harness_.Frame();
            return;
        }
        harness_.input().MoveTo(x, y);
        harness_.Frame();
        harness_.input().ButtonDown(button);
        harness_.Frame();
        harness_.input().ButtonUp(button);
        harness_.Frames(2);
    }
    OptionValues Saved() { return Options::Load(folder_).values; }

    PageHarness harness_;
    fs::path folder_;
    std::vector<sdl3::JoystickID> pads_;
    std::int64_t now_ = 10'000 * kMs;
    static inline int folders_ = 0;
};

TEST_F(ControlsWindow, TheListChoosesByTheRuleAndEachKindGetsItsSection) {
    EXPECT_TRUE(Shows("No controller connected"));
    EXPECT_TRUE(Shows("MAPPING \u00b7 KEYBOARD AND MOUSE")) << "no controller: the keyboard row";

    // SDL has no gamepad mapping of its own for a drum kit: this one gets one as a player would.
    const sdl3::JoystickID drums = Attach(0x1234, 0x5678, SDL_JOYSTICK_TYPE_DRUM_KIT, "Drums");
    ASSERT_TRUE(sdl3::SetGamepadMapping(drums, "0,Drums,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                                               "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,"
                                               "dpleft:b13,dpright:b14"));
    const sdl3::JoystickID pad = Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    // The series' guitar, named by the mapping the launcher gives it.
    const sdl3::JoystickID guitar = Attach(0x12ba, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Axe");
    EXPECT_FALSE(Shows("No controller connected"));
    EXPECT_TRUE(Shows("MAPPING \u00b7 PS3 RIFFLINE GUITAR")) << "a guitar is chosen first";
    EXPECT_EQ(Count("Assign"), 2) << "the whammy bar and the tilt";
    EXPECT_EQ(Items("##toggle"), 0) << "a guitar has no strum switch";
    EXPECT_FALSE(Shows("Instrument")) << "nor an instrument";
    EXPECT_TRUE(Shows("GUITAR")) << "the help card's title";

    ClickText("Drums");
    EXPECT_TRUE(Shows("MAPPING \u00b7 DRUMS"));
    EXPECT_EQ(Items("##chip"), 13) << "14 default rows, the D-pad's not pressable";
    EXPECT_TRUE(Shows("Guide button"));
    EXPECT_EQ(Count("Assign"), 0);

    ClickText("Pad");
    EXPECT_TRUE(Shows("MAPPING \u00b7 PAD"));
    EXPECT_EQ(Items("##toggle"), 1);
    EXPECT_EQ(Count("Assign"), 2);
    EXPECT_TRUE(Shows("Instrument"));
    EXPECT_EQ(app().controls.selection.device_id, pad);

    // Unplugged, the chosen pad gives way to the rule; its id stays remembered.
    Detach(pad);
    EXPECT_TRUE(Shows("MAPPING \u00b7 PS3 RIFFLINE GUITAR"));
    EXPECT_EQ(app().controls.selection.device_id, pad);
    ClickText("Keyboard and mouse");
    EXPECT_TRUE(Shows("MAPPING \u00b7 KEYBOARD AND MOUSE"));
    EXPECT_TRUE(Shows("Off \u00b7 Experimental"));
    Detach(guitar);
}

// Instruments that SDL types as a guitar or a drum kit but maps as no gamepad are listed beside a
// gamepad, the guitar chosen first; the keyboard's tip names the clear key that the footer names.
TEST_F(ControlsWindow, TheFooterSaysSavedOnlyWhileTheFileIsWritten) {
    EXPECT_TRUE(Shows("Changes are saved automatically"));
    EXPECT_FALSE(Shows("Changes are not being saved."));
    // An options file that the launcher may not write (as its load finds a read-only one).
    Options options = app().options();
    options.read_only = true;
    AppEnvironment environment;
    environment.built_in_release_url = "http://127.0.0.1:9/none";
    harness_.StartApp(std::move(options), 1, std::move(environment)).GoToPage(kControlsPage, false);
    harness_.Frames(2);
    EXPECT_TRUE(Shows("Changes are not being saved."));
    EXPECT_FALSE(Shows("Changes are saved automatically"));
}

TEST_F(ControlsWindow, AGuitarAndADrumKitAreListedBesideAGamepad) {
    Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    Attach(0x1430, 0x4748, SDL_JOYSTICK_TYPE_GUITAR, "Strat");
    Attach(0x1234, 0x5678, SDL_JOYSTICK_TYPE_DRUM_KIT, "Kit");
    harness_.Frames(2);
    EXPECT_EQ(Items("##device"), 5) << "three controllers, the keyboard and the microphone";
    for (const char* name : {"Pad", "Strat", "Kit"}) EXPECT_TRUE(Shows(name)) << name;
    EXPECT_TRUE(Shows("MAPPING \u00b7 STRAT")) << "the guitar is chosen first";
    EXPECT_TRUE(Shows("GUITAR"));
}

TEST_F(ControlsWindow, TheKeyboardsTipNamesTheFootersClearKey) {
    ClickText("Keyboard and mouse");
    EXPECT_TRUE(Shows("MAPPING \u00b7 KEYBOARD AND MOUSE"));
    EXPECT_TRUE(Shows("F (or Delete) clears a function's key.")) << "the footer's clear hint is F";
    EXPECT_FALSE(Shows("X (or Delete) clears a function's key."));
    EXPECT_TRUE(Shows("Esc cancels the assignment.")) << "other tips stay as they are";
}

TEST_F(ControlsWindow, AChipReassignsAFunctionAndXClearsIt) {
    const sdl3::JoystickID pad = Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    const std::string key = app().controls.DeviceKey(pad);
    EXPECT_EQ(Count("Unassigned"), 0);

    // The right click clears the hovered chip; pressing it then waits for a button of that pad.
    std::vector<ui::RecordedItem> chips;
    for (const ui::RecordedItem& item : harness_.Items()) {
        if (item.string_id == "##chip" && item.enabled) chips.push_back(item);
    }
    ASSERT_GT(chips.size(), 4u);
    const ui::RecordedItem fret = chips[3];  // instrument, two calibrations, then the first fret
    const int x = static_cast<int>(fret.rect.GetCenter().x), y = static_cast<int>(fret.rect.GetCenter().y);
    harness_.input().MoveTo(x, y);
    harness_.Frame();
    harness_.input().ButtonDown(3);
    harness_.Frame();
    harness_.input().ButtonUp(3);
    harness_.Frames(2);
    EXPECT_EQ(Count("Unassigned"), 1);
    EXPECT_EQ(Saved().gamepad_device_remap, key + ":a=");

    harness_.Click(x, y);
    harness_.Frame();
    EXPECT_EQ(app().controls.assigned_control, 0);
    EXPECT_TRUE(Shows("Press a button\u2026"));
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad) - 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_Y, 1);
    harness_.Frames(2);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_Y, 0);
    harness_.Frames(2);
    EXPECT_EQ(app().controls.assigned_control, -1);
    EXPECT_EQ(Count("Unassigned"), 0);
    const std::string remap = Saved().gamepad_device_remap;
    // Y is also the page's Reset: had the press that was taken reset the pad, its entry would be gone.
    EXPECT_NE(remap.find(key + ":a=north"), std::string::npos) << remap;
}

// A calibration fed from a table: `inputs_` is what the pad reads, `open_` whether it is there.
class CalibrationWindow : public ControlsWindow {
protected:
    void SetUp() override {
        ControlsWindow::SetUp();
        logs_ = folder_ / "launcher";
        StartLogging(logs_);
        pad_ = Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
        app().controls.calibration_inputs = [this](sdl3::JoystickID id, CalibrationKind) {
            return id == pad_ && open_ ? std::optional<CalibrationValues>(inputs_) : std::nullopt;
        };
        inputs_[kRx] = -32768;
        harness_.Frames(2);
    }
    // Frames 100 ms apart for `span`.
    void Run(std::int64_t span) {
        for (std::int64_t t = 0; t < span; t += 100 * kMs) {
            now_ += 100 * kMs;
            harness_.Frame();
        }
    }
    std::string Log() {
        char name[32];
        std::snprintf(name, sizeof name, "launcher_%03d.log", RunNumber());
        return stagefire::test::FileText(LogsFolder() / name);
    }

    fs::path logs_;
    sdl3::JoystickID pad_ = 0;
    CalibrationValues inputs_{};
    bool open_ = true;
};

TEST_F(CalibrationWindow, TheWhammyBarIsLearntShownAndCleared) {
    const std::string key = app().controls.DeviceKey(pad_);
    EXPECT_TRUE(Shows("Whammy bar \u00b7 automatic"));
    ClickText("Assign");
    EXPECT_TRUE(Shows("Push the whammy bar all the way and hold it"));
    EXPECT_TRUE(Shows("..."));
    EXPECT_TRUE(app().controls.PadButtonsTaken(app())) << "the pad's buttons do not move around the page meanwhile";

    inputs_[kRx] = 32767;
    Run(900 * kMs);
    EXPECT_TRUE(Shows("Now let it go"));
    inputs_[kRx] = -32768;
    Run(700 * kMs);
    EXPECT_TRUE(Shows("Whammy bar \u00b7 assigned (RX)"));
    EXPECT_TRUE(Shows("Assign again"));
    EXPECT_EQ(Saved().gamepad_whammy_calibration, key + "=rx:-32768:32767");
    EXPECT_NE(Log().find("the whammy bar's assignment for " + key + ": rx:-32768:32767"), std::string::npos) << Log();
    Run(2600 * kMs);
    EXPECT_EQ(app().controls.calibration, CalibrationState::kIdle);

    ClickText("Assign again", 3);
    EXPECT_EQ(Saved().gamepad_whammy_calibration, "") << "a right click clears it";
    EXPECT_TRUE(Shows("Whammy bar \u00b7 automatic"));

    // R (the Y shortcut) resets this pad alone: its remap entry and both calibrations go.
    OptionValues& values = app().options().values;
    values.gamepad_whammy_calibration = "OTHER=rx:1:2," + key + "=rx:-32768:32767";
    values.gamepad_tilt_calibration = key + "=ry:0:-20000,OTHER=ry:1:2";
    values.gamepad_device_remap = "OTHER:a=east;" + key + ":a=west";
    harness_.Frame();
    EXPECT_TRUE(Shows("Tilt \u00b7 assigned (RY)"));
    harness_.TapKey(XK_r);
    EXPECT_EQ(Saved().gamepad_whammy_calibration, "OTHER=rx:1:2");
    EXPECT_EQ(Saved().gamepad_tilt_calibration, "OTHER=ry:1:2");
    EXPECT_EQ(Saved().gamepad_device_remap, "OTHER:a=east");
}

TEST_F(CalibrationWindow, AGonePadOrItsEastButtonEndsTheCalibration) {
    // The tilt's chip is the second "Assign".
    std::vector<ui::RecordedText> assigns;
    for (const ui::RecordedText& text : harness_.Texts()) {
        if (text.text == "Assign") assigns.push_back(text);
    }
    ASSERT_EQ(assigns.size(), 2u);
    const int x = static_cast<int>((assigns[1].min.x + assigns[1].max.x) / 2);
    const int y = static_cast<int>((assigns[1].min.y + assigns[1].max.y) / 2);
    harness_.Click(x, y);
    harness_.Frame();
    EXPECT_TRUE(Shows("Tilt the neck up as for Flarecharge and hold it"));
    open_ = false;
    Run(100 * kMs);
    EXPECT_TRUE(Shows("No movement found: try again"));
    EXPECT_NE(Log().find("the tilt's assignment: the controller is not open"), std::string::npos);
    open_ = true;

    harness_.Click(x, y);
    harness_.Frame();
    EXPECT_EQ(app().controls.calibration, CalibrationState::kWaitHeld);
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad_) - 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);
    harness_.Frames(2);
    EXPECT_EQ(app().controls.calibration, CalibrationState::kIdle);
    EXPECT_TRUE(app().controls.PadButtonsTaken(app())) << "the East button is latched until it is let go";
    EXPECT_EQ(app().CurrentPage(), kControlsPage);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 0);
    harness_.Frames(2);
    EXPECT_FALSE(app().controls.PadButtonsTaken(app()));
    EXPECT_EQ(app().CurrentPage(), kControlsPage) << "the latched B did not go back";
    EXPECT_EQ(Saved().gamepad_tilt_calibration, "");
}

// Where the level bar lies: in the chip column of the row under the gain's chip.
ImRect LevelBar(const std::vector<ui::RecordedItem>& items) {
    ImRect gain;
    int chips = 0;
    for (const ui::RecordedItem& item : items) {
        if (item.string_id == "##chip" && ++chips == 3) gain = item.rect;
    }
    const float centre = gain.GetCenter().y + 50;
    return ImRect(gain.Min.x, centre - 5, gain.Max.x, centre + 5);
}

TEST_F(ControlsWindow, TheMicrophoneSectionShowsTheLevelAndStepsItsChips) {
    // The section as it works where the game hears the microphone.
    app().controls.game_hears_microphone = true;
    ClickText("Microphone");
    EXPECT_TRUE(Shows("MICROPHONE"));
    EXPECT_TRUE(Shows("EXPERIMENTAL"));
    EXPECT_TRUE(Shows("System default")) << "the device chip";
    EXPECT_TRUE(Shows("Mono")) << "the disk driver's device has one channel";
    EXPECT_TRUE(Shows("\u221212 dB"));
    EXPECT_TRUE(app().controls.meter.stream_open);

    // A full-scale square at -12 dB fills the bar to -12 dBFS: through the green into the yellow.
    WindowShot shot;
    float level = 0;
    for (int i = 0; i < 200 && (level == 0 || app().controls.meter.level != level); ++i) {
        level = app().controls.meter.level;
        shot = harness_.Frame();
        SDL_Delay(10);
    }
    EXPECT_NEAR(app().controls.meter.level, 0.2512f, 2e-3f);
    const ImRect bar = LevelBar(harness_.Items());
    const int y = static_cast<int>(bar.GetCenter().y);
    const auto at = [&](float fraction) { return shot.At(static_cast<int>(bar.Min.x + bar.GetWidth() * fraction), y); };
    EXPECT_TRUE(stagefire::test::NearColour(at(0.3f), 0xff89c45b)) << "green";
    EXPECT_TRUE(stagefire::test::NearColour(at(0.78f), 0xff47c5e8)) << "yellow up to 80 %";
    EXPECT_FALSE(stagefire::test::NearColour(at(0.83f), 0xff47c5e8)) << "and no further";
    EXPECT_FALSE(stagefire::test::NearColour(at(0.95f), 0xff6b7bf0)) << "nothing red";

    // The gain steps up round, from between two steps to the next.
    const struct {
        int stored;
        const char* before;
        const char* after;
        int saved;
    } steps[] = {{-12, "\u221212 dB", "\u22126 dB", -6}, {6, "+6 dB", "\u221224 dB", -24}, {-15, "\u221215 dB", "\u221212 dB", -12}};
    for (const auto& step : steps) {
        app().options().values.usb_microphone_gain[0] = step.stored;
        harness_.Frame();
        ClickText(step.before);
        EXPECT_TRUE(Shows(step.after)) << step.before;
        EXPECT_EQ(Saved().usb_microphone_gain[0], step.saved);
    }

    // The next device is the disk driver's own; choosing it resets the channel.
    app().options().values.usb_microphone_channel[0] = 3;
    harness_.Frame();
    EXPECT_TRUE(Shows("Mono")) << "a stored channel beyond a mono device's";
    ClickText("System default", 1, true);
    const std::vector<RecordingDevice> devices = ListRecordingDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Saved().usb_microphone[0], devices[0].name);
    EXPECT_EQ(Saved().usb_microphone_channel[0], 0);
    EXPECT_TRUE(Shows(devices[0].name));

    // Another row: the stream closes with the next frame and is no reason to stay busy.
    ClickText("Keyboard and mouse");
    EXPECT_FALSE(app().controls.meter.stream_open);
    EXPECT_EQ(app().BusyReason().find("the microphone's meter"), std::string::npos) << app().BusyReason();
}

// The game here hears no microphone: the section shows the stored choice, opens no recording, changes
// nothing on a click, and says that this PC does not have it, as the help card does.
TEST_F(ControlsWindow, TheMicrophoneIsShownAsNotAvailableAndKeepsItsChoice) {
    app().options().values.usb_microphone_gain[0] = -6;
    ClickText("Microphone");
    harness_.Frames(2);
    EXPECT_TRUE(Shows("System default"));
    EXPECT_TRUE(Shows("\u22126 dB"));
    EXPECT_EQ(Count("Not available on this PC."), 2) << "under the chips and on the help card";
    EXPECT_FALSE(Shows("The game hears the microphone you choose here as its own USB microphone. The singer plays "
                       "with a controller whose instrument is Vocals: choose it on that controller."));
    EXPECT_FALSE(app().controls.meter.stream_open) << "no recording is opened";
    EXPECT_EQ(Items("##chip"), 0) << "no chip takes a press";
    ClickText("\u22126 dB");
    ClickText("System default", 1, true);
    EXPECT_EQ(app().options().values.usb_microphone_gain[0], -6);
    EXPECT_EQ(app().options().values.usb_microphone[0], kDefaultMicrophone);
}

// An audio driver without any recording device.
class NoRecordingDevice : public ControlsWindow {
protected:
    void ChooseAudio(const fs::path& folder) override {
        std::ofstream(folder / "asound.conf").put('\n');
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("ALSA_CONFIG_PATH", (folder / "asound.conf").c_str(), 1);
    }
    void TearDown() override {
        ControlsWindow::TearDown();
        unsetenv("ALSA_CONFIG_PATH");
    }
};

TEST_F(NoRecordingDevice, TheDefaultIsShownNotConnectedAndTriedOnceASecond) {
    // The section as it works where the game hears the microphone.
    app().controls.game_hears_microphone = true;
    ASSERT_TRUE(RecordingAudioReady());
    ASSERT_TRUE(ListRecordingDevices().empty());
    const std::optional<ui::RecordedText> detail = harness_.FindText("System default (not connected)");
    ASSERT_TRUE(detail) << "the device list's Microphone row";
    const WindowShot shot = harness_.Frame();
    const int dot_x = static_cast<int>(detail->min.x) - 10, dot_y = static_cast<int>((detail->min.y + detail->max.y) / 2);
    EXPECT_TRUE(stagefire::test::NearColour(shot.At(dot_x, dot_y), 0xff6b7bf0, 40)) << "a red dot";

    ClickText("Microphone");
    EXPECT_TRUE(Shows("System default")) << "the chip: the default is a choice even without devices";
    EXPECT_FALSE(app().controls.meter.stream_open);
    EXPECT_EQ(app().controls.meter.retry_at_ns, now_ + 1000 * kMs);
    now_ += 999 * kMs;
    harness_.Frame();
    EXPECT_EQ(app().controls.meter.retry_at_ns, now_ + 1 * kMs) << "not tried again yet";
    now_ += 1 * kMs;
    harness_.Frame();
    EXPECT_EQ(app().controls.meter.retry_at_ns, now_ + 1000 * kMs) << "tried again after a second";
}

}  // namespace
}  // namespace launcher
