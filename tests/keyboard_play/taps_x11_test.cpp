// Frets that strum as they are pressed while the tap gate is open: chords of the keyboard's frets, the
// target's window, the gate and the target text, and a controller's own frets.
#include <chrono>
#include <thread>

#include "keyboard_fixture.h"
#include "runtime/input/x_input.h"
#include "runtime_kernel/kernel_test_support.h"
#include "runtime_kernel/virtual_pad.h"

namespace keyboard_test {
namespace {

using namespace rex::input;
using namespace std::chrono_literals;

bool Strums(const X_INPUT_STATE& state) { return (state.gamepad.buttons.get() & kButtonDpadDown) != 0; }

class Taps : public KeyboardWindow {
protected:
    void SetUp() override {
        KeyboardWindow::SetUp();
        Set("mnk_mode", "true");
        Set("mnk_tap_target", "dpad_down");
        rex::input::mnk::SetTapGate([this] { return gate_open_.load(); });
    }
    // Reads user 0 for `time`; answers how many reads strummed.
    int StrummingReads(std::chrono::milliseconds time) {
        int strums = 0;
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            X_INPUT_STATE state;
            if (Read(state) == kErrorSuccess && Strums(state)) ++strums;
            std::this_thread::sleep_for(2ms);
        }
        return strums;
    }

    std::atomic<bool> gate_open_{true};
};

TEST_F(Taps, FretsPressedTogetherStrumOnceAsOneChordAndALaterFretAgain) {
    // A window far longer than the test's own pause between the frets: a slow machine (or a sanitizer)
    // stretches that pause, and the frets must still land in one window to be the chord under test.
    Set("mnk_tap_window_ms", "300");
    Key(SDL_SCANCODE_D, true);
    Pump();
    std::this_thread::sleep_for(5ms);
    Key(SDL_SCANCODE_F, true);
    X_INPUT_STATE strum;
    ASSERT_TRUE(PumpUntilRead([&](const X_INPUT_STATE& state) {
        strum = state;
        return Strums(state);
    }));
    EXPECT_EQ(strum.gamepad.buttons.get(), kButtonA | kButtonB | kButtonDpadDown) << "both frets held as it goes down";
    // Let it end: past twice the window from the chord, and it has been read.
    std::this_thread::sleep_for(320ms);
    EXPECT_EQ(StrummingReads(60ms), 0) << "one strum for the chord, though the frets stay held";

    Key(SDL_SCANCODE_K, true);  // well past the chord's window
    ASSERT_TRUE(PumpUntilRead([&](const X_INPUT_STATE& state) {
        strum = state;
        return Strums(state);
    }));
    EXPECT_EQ(strum.gamepad.buttons.get(), kButtonA | kButtonB | kButtonX | kButtonDpadDown);
}

TEST_F(Taps, TheStrumWaitsForTheChordsWindowAndStaysUntilTheGameReadIt) {
    Set("mnk_tap_window_ms", "300");
    const auto pressed = std::chrono::steady_clock::now();
    Key(SDL_SCANCODE_J, true);
    Pump();
    X_INPUT_STATE state;
    ASSERT_EQ(Read(state), kErrorSuccess);
    EXPECT_FALSE(Strums(state)) << "frets may still join the chord";
    std::this_thread::sleep_for(900ms);  // past both windows, unread
    ASSERT_EQ(Read(state), kErrorSuccess);
    EXPECT_TRUE(Strums(state)) << "a strum the game has not seen stays";
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 300ms);
    ASSERT_EQ(Read(state), kErrorSuccess);
    EXPECT_FALSE(Strums(state)) << "seen once, and its time is over";
}

TEST_F(Taps, WithTheGateClosedOrNoGateTheFretsDoNotStrumAndTheArrowsDo) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "closed" : "no gate");
        if (installed) {
            gate_open_ = false;
        } else {
            rex::input::mnk::SetTapGate(nullptr);
        }
        Key(SDL_SCANCODE_D, true);
        Pump();
        EXPECT_EQ(StrummingReads(80ms), 0);
        Key(SDL_SCANCODE_D, false);
        Key(SDL_SCANCODE_DOWN, true);
        Pump();
        EXPECT_EQ(Buttons(), kButtonDpadDown);
        Key(SDL_SCANCODE_DOWN, false);
        Pump();
    }
}

TEST_F(Taps, AnyOtherTargetTextIsOffAndSaidOnce) {
    const kernel_test::LogCapture log;
    for (const char* target : {"dpad_up", ""}) {
        SCOPED_TRACE(target);
        Set("mnk_tap_target", target);
        for (int press = 0; press < 2; ++press) {
            Key(SDL_SCANCODE_D, true);
            Pump();
            EXPECT_EQ(StrummingReads(60ms), 0);
            Key(SDL_SCANCODE_D, false);
            Pump();
        }
    }
    const std::string text = log.text();
    const std::string line = "[input] mnk_tap_target = \"dpad_up\" is no tap target (only \"dpad_down\" is): taps off";
    const std::size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "once";
}

TEST_F(Taps, AControllersOwnFretsStrumByTheGamepadKeysUnderTheSameGate) {
    Set("mnk_mode", "false");
    kernel_test::VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    struct Case {
        const char* target;
        bool gate;
        bool strums;
    };
    constexpr Case kCases[] = {{"dpad_down", true, true}, {"dpad_down", false, false}, {"", true, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.target << "' gate " << c.gate);
        Set("gamepad_tap_target", c.target);
        gate_open_ = c.gate;
        pad.Press(SDL_CONTROLLER_BUTTON_Y, true);
        const bool strummed = PumpUntilRead([](const X_INPUT_STATE& state) { return Strums(state); }, 300ms);
        EXPECT_EQ(strummed, c.strums);
        EXPECT_NE(Buttons() & kButtonY, 0) << "the fret itself";
        pad.Press(SDL_CONTROLLER_BUTTON_Y, false);
        PumpUntilRead([](const X_INPUT_STATE& state) { return state.gamepad.buttons.get() == 0; }, 300ms);
        std::this_thread::sleep_for(60ms);
    }
}

}  // namespace
}  // namespace keyboard_test
