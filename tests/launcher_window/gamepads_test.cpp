// The launcher's set of gamepads on SDL's virtual devices: which one drives the interface as pads
// come and go, the description of every controller, the hot-plug log lines, and a held button on a
// real (virtual) pad reaching the loop's "controller held".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "platform/sdl3/init.h"
#include "tests/launcher_platform/virtual_pads.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using sdl3::JoystickID;
using virtual_pads::Attach;
using virtual_pads::Detach;

// Fixture for tests on SDL virtual joysticks, which need no hardware. SDL's gamepad support starts
// and stops around each test, while the log folder and the log are shared by the whole suite. A
// test attaches pads, runs the loop's event handling and then looks at Gamepads. An attach or
// detach shows there only once its events have been taken.
class LauncherGamepads : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/launcher_gamepads_XXXXXX";
        // mkdtemp writes the folder's real name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        StartLogging(folder_);
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    void SetUp() override {
        ASSERT_TRUE(sdl3::Init(sdl3::kInitGamepad)) << sdl3::GetError();
        // Empties the queue, so that events from starting up are not taken for the test's own.
        TakeEvents();
    }
    void TearDown() override {
        Gamepads::CloseAll();
        // Counts down because detaching a device moves the ones behind it to lower indices;
        // counting up would skip some.
        for (int index = SDL_NumJoysticks() - 1; index >= 0; --index) SDL_JoystickDetachVirtual(index);
        sdl3::Quit();
    }

    // Presses or lets go of a button of a virtual pad the launcher has opened.
    static void SetButton(JoystickID id, int button, bool down) {
        // The launcher's ids are one above SDL2's instance ids, which begin at 0, so that 0 can
        // mean no gamepad. SDL finds only opened joysticks this way, hence the check for null.
        SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(id - 1));
        ASSERT_NE(joystick, nullptr);
        SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
        // The value set above is only stored; the update reads it and queues the button event that
        // the loop's handling then takes.
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }

    // What the loop does with the events: hot-plug first, then the UI gamepad's keys.
    static void TakeEventsAsTheLoop() {
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) {
            // Hot-plug comes first so that the keys already follow the right pad when they see the
            // same event.
            TakeControllerHotplug(event);
            Gamepads::Keys().Take(event);
        }
    }

    static void TakeEvents() {
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) {
        }
    }

    static std::string LogText() {
        // The run number is padded to three digits, so run 7 is read from launcher_007.log. The
        // padding works for numbers of at most three digits, as the count of zeros is unsigned.
        std::ifstream file(LogsFolder() / ("launcher_" + std::string(3 - std::to_string(RunNumber()).size(), '0') +
                                           std::to_string(RunNumber()) + ".log"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static inline fs::path folder_;
};

// Walks the UI gamepad from none to A, past B's departure, on to C when A goes, and back to 0 when
// no pad is left.
TEST_F(LauncherGamepads, TheUiGamepadFollowsThePadsThatComeAndGo) {
    Gamepads::Refresh();
    EXPECT_EQ(Gamepads::UiGamepad(), 0u);
    EXPECT_EQ(LogControllers(), "none");

    const JoystickID a = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad A");
    const JoystickID b = Attach(0x054C, 0x09CC, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad B");
    TakeEventsAsTheLoop();
    EXPECT_EQ(Gamepads::UiGamepad(), a);
    EXPECT_TRUE(Gamepads::IsUiGamepad(a));
    // SDL returns a controller here only if it has been opened, so this shows that B is open
    // although A drives the interface.
    EXPECT_NE(SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(b - 1)), nullptr) << "every pad is open";

    // A second pad leaving changes nothing; the UI pad leaving hands over to the first one left.
    const JoystickID c = Attach(0x045E, 0x02EA, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad C");
    TakeEventsAsTheLoop();
    Detach(b);
    TakeEventsAsTheLoop();
    EXPECT_EQ(Gamepads::UiGamepad(), a);
    Detach(a);
    TakeEventsAsTheLoop();
    EXPECT_EQ(Gamepads::UiGamepad(), c);
    Detach(c);
    TakeEventsAsTheLoop();
    EXPECT_EQ(Gamepads::UiGamepad(), 0u);

    const std::string log = LogText();
    for (const char* line : {"controller connected: Pad A", "controller connected: Pad B", "controller connected: Pad C",
                             "controller disconnected: Pad B", "controller disconnected: Pad A",
                             "controller disconnected: Pad C"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // A pad is gone by the time its line is written, so its name has to be known from before; a
    // question mark would stand in its place.
    EXPECT_EQ(log.find("controller disconnected: ?"), std::string::npos) << log;
}

TEST_F(LauncherGamepads, EveryControllerIsDescribed) {
    const JoystickID pad = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad A");
    const JoystickID plain = Attach(0x1234, 0x5678, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Plain pad");
    const JoystickID guitar = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Riffline guitar", 5);
    const auto guid = [](JoystickID id) { return sdl3::GUIDToString(sdl3::JoystickGUIDForID(id)); };
    // The list is numbered from 1 in the order of attaching, with vendor and product as four
    // hexadecimal digits. The guitar has no gamepad mapping but is listed all the same, with its
    // joystick type.
    EXPECT_EQ(LogControllers(), "1. Pad A (xbox360, gamepad, 045E:028E, " + guid(pad) + "), 2. Plain pad (standard, gamepad, 1234:5678, " +
                                    guid(plain) + "), 3. Riffline guitar (no gamepad mapping, guitar, 12BA:0100, " +
                                    guid(guitar) + ")");
}

TEST_F(LauncherGamepads, AHeldButtonOfTheUiPadIsAControllerHeldUntilItGoes) {
    const JoystickID a = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad A");
    const JoystickID b = Attach(0x054C, 0x09CC, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad B");
    TakeEventsAsTheLoop();
    ASSERT_EQ(Gamepads::UiGamepad(), a);

    // B's button stays down until near the end of the test, through the change of the UI pad.
    SetButton(b, SDL_CONTROLLER_BUTTON_A, true);
    TakeEventsAsTheLoop();
    EXPECT_FALSE(ControllerHeld()) << "only the UI pad drives the interface";
    SetButton(a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    TakeEventsAsTheLoop();
    EXPECT_TRUE(ControllerHeld());
    EXPECT_TRUE(ui::AnyGamepadButtonDown());
    SetButton(a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    TakeEventsAsTheLoop();
    EXPECT_FALSE(ControllerHeld());

    // Unplugged while held: the button is not held for ever, and the launcher can sleep again.
    SetButton(a, SDL_CONTROLLER_BUTTON_START, true);
    TakeEventsAsTheLoop();
    ASSERT_TRUE(ControllerHeld());
    Detach(a);
    TakeEventsAsTheLoop();
    EXPECT_EQ(Gamepads::UiGamepad(), b);
    // B now drives the interface with its A button still down, but that press came while A was
    // followed, so it does not count. Only a new press on B, the Y below, makes a controller held
    // again.
    EXPECT_FALSE(ControllerHeld());
    SetButton(b, SDL_CONTROLLER_BUTTON_A, false);
    SetButton(b, SDL_CONTROLLER_BUTTON_Y, true);
    TakeEventsAsTheLoop();
    EXPECT_TRUE(ControllerHeld());
    EXPECT_EQ(Gamepads::Keys().HeldButtonNames(), "GamepadFaceUp");
}

}  // namespace
}  // namespace launcher
