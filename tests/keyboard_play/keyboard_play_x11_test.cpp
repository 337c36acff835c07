// The keyboard and the mouse buttons as user 0's controller: the bindings' keys and modifiers, what a
// control reads, the focus, and the key binds a played key keeps from firing.
#include <atomic>
#include <vector>

#include "keyboard_fixture.h"
#include "runtime/input/x_input.h"
#include "runtime/ui/key_binds.h"
#include "runtime/ui/window_listener.h"

namespace keyboard_test {
namespace {

using namespace rex::input;

// One case's input. In the tables below a modifier stands before the key it goes with, so it is
// already down when that key is pressed. Mouse buttons are SDL's numbers: 1 is the left, 3 the
// right.
struct Press {
    std::vector<SDL_Scancode> keys;  // down in this order, up afterwards
    std::vector<int> mouse_buttons = {};
};

class KeyboardPlay : public KeyboardWindow {
protected:
    // The state the game reads while `press` is held; everything is released afterwards.
    X_INPUT_STATE Held(const Press& press) {
        for (SDL_Scancode key : press.keys) Key(key, true);
        for (int button : press.mouse_buttons) Mouse(button, true);
        // The events are only queued until the loop runs; reading before this would miss them.
        Pump();
        X_INPUT_STATE state;
        EXPECT_EQ(Read(state), kErrorSuccess);
        for (SDL_Scancode key : press.keys) Key(key, false);
        for (int button : press.mouse_buttons) Mouse(button, false);
        // Handles the releases too, so that the next case starts with nothing held.
        Pump();
        return state;
    }
};

TEST_F(KeyboardPlay, OffTheKeysPlayNothingAndWithoutAControllerUserZeroIsNotConnected) {
    Key(SDL_SCANCODE_D, true);
    Pump();
    X_INPUT_STATE state;
    EXPECT_EQ(Read(state), kErrorDeviceNotConnected);
    // A read that fails must still clear the state, so the game finds no stale buttons in it.
    EXPECT_EQ(state.gamepad.buttons.get(), 0);

    // No event is pumped between this and the next read: the setting acts at once, and D counts as
    // held because keys are followed even while keyboard play is off.
    Set("mnk_mode", "true");
    EXPECT_EQ(Read(state), kErrorSuccess) << "connected with the keyboard alone";
    EXPECT_EQ(state.gamepad.buttons.get(), kButtonA) << "D, held since before, plays A";
    X_INPUT_STATE other;
    EXPECT_EQ(input_->GetState(1, other), kErrorDeviceNotConnected) << "the keyboard plays user 0 only";
}

TEST_F(KeyboardPlay, EachBindingPlaysItsControlWithItsOwnModifiersOnly) {
    Set("mnk_mode", "true");
    struct Case {
        const char* what;
        Press press;
        std::uint16_t buttons;
        std::uint8_t left_trigger = 0;
        std::int16_t right_x = 0;
    };
    // The rows rest on the default bindings, as only mnk_mode is set. Modifiers must match
    // exactly: Left alone plays nothing because its binding names Shift, and Ctrl + D plays
    // nothing because D's binding names no Ctrl. Right pushes the right stick to 32767, but with
    // Shift it is the D-pad instead and the stick stays at 0.
    const Case kCases[] = {
        {"D", {{SDL_SCANCODE_D}}, kButtonA},
        {"the frets together", {{SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L}},
         kButtonA | kButtonB | kButtonY | kButtonX | kButtonLeftShoulder},
        {"Space", {{SDL_SCANCODE_SPACE}}, kButtonBack},
        {"Backspace", {{SDL_SCANCODE_BACKSPACE}}, kButtonBack},
        {"Return", {{SDL_SCANCODE_RETURN}}, kButtonStart},
        {"the arrows strum", {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}}, kButtonDpadUp | kButtonDpadDown},
        {"Left alone", {{SDL_SCANCODE_LEFT}}, 0},
        {"Shift + Left", {{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LEFT}}, kButtonDpadLeft},
        {"right Shift + Left", {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LEFT}}, kButtonDpadLeft},
        {"Right", {{SDL_SCANCODE_RIGHT}}, 0, 0, 32767},
        {"Shift + Right", {{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RIGHT}}, kButtonDpadRight, 0, 0},
        {"Ctrl + D: a modifier the binding does not name", {{SDL_SCANCODE_LCTRL, SDL_SCANCODE_D}}, 0},
        {"Q", {{SDL_SCANCODE_Q}}, 0, 255},
        {"I, the trigger's other key", {{SDL_SCANCODE_I}}, 0, 255},
        {"the right button, bound to nothing", {{}, {3}}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const X_INPUT_STATE state = Held(c.press);
        // All four values are checked for every row, so a press that also plays some other control
        // fails as well.
        EXPECT_EQ(state.gamepad.buttons.get(), c.buttons);
        EXPECT_EQ(state.gamepad.left_trigger, c.left_trigger);
        EXPECT_EQ(state.gamepad.thumb_rx.get(), c.right_x);
        EXPECT_EQ(state.gamepad.thumb_ry.get(), 0);
    }
    EXPECT_EQ(Buttons(), 0) << "all released";
}

TEST_F(KeyboardPlay, ValuesAreReadAsWrittenByHandWithMouseButtonsModifierKeysAndUnknownNames) {
    Set("mnk_mode", "true");
    // A value is a comma-separated list. Spaces around a name are dropped, and an unknown name is
    // skipped without spoiling the others. The text replaces the default, which is why D no longer
    // plays A below.
    Set("keybind_a", " RMB , Nonsense,Ctrl+Alt+Z");
    Set("keybind_b", "LShift");
    // Shift means either side, while LShift above means the left one only. The left key therefore
    // plays both B and the stick, the right key just the stick.
    Set("keybind_lstick_up", "Shift");
    Set("keybind_lstick_down", "Numpad2");
    struct Case {
        const char* what;
        Press press;
        std::uint16_t buttons;
        std::int16_t left_y = 0;
    };
    // A stick's axis is a signed 16-bit value, so full up is 32767 and full down -32768. In the
    // last row the held Shift pushes the stick up, and it also rules out Numpad2, whose binding
    // names no modifier; the result is 32767, not a mix of both.
    const Case kCases[] = {
        {"the right button", {{}, {3}}, kButtonA},
        {"the left button", {{}, {1}}, 0},
        {"Ctrl + Alt + Z", {{SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_Z}}, kButtonA},
        {"Ctrl + Z", {{SDL_SCANCODE_LCTRL, SDL_SCANCODE_Z}}, 0},
        {"D, no longer bound", {{SDL_SCANCODE_D}}, 0},
        {"left Shift: a modifier key as a control", {{SDL_SCANCODE_LSHIFT}}, kButtonB, 32767},
        {"right Shift: only the Shift of either side", {{SDL_SCANCODE_RSHIFT}}, 0, 32767},
        {"the keypad's 2", {{SDL_SCANCODE_KP_2}}, 0, -32768},
        {"right Shift and the keypad's 2, which names no Shift", {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_KP_2}}, 0, 32767},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const X_INPUT_STATE state = Held(c.press);
        EXPECT_EQ(state.gamepad.buttons.get(), c.buttons);
        EXPECT_EQ(state.gamepad.thumb_ly.get(), c.left_y);
    }
}

TEST_F(KeyboardPlay, LosingTheFocusReleasesEveryKey) {
    Set("mnk_mode", "true");
    Key(SDL_SCANCODE_D, true);
    Key(SDL_SCANCODE_Q, true);
    Mouse(1, true);
    // Can follow the press, which is still waiting in the queue until Pump runs.
    Set("keybind_start", "LMB");
    Pump();
    // Proves that the keys were down; without it the zeros below would show nothing.
    ASSERT_EQ(Buttons(), kButtonA | kButtonStart);
    // No release is pushed for D, Q or the mouse button, so only the loss of focus can clear them.
    FocusLost();
    Pump();
    X_INPUT_STATE state;
    ASSERT_EQ(Read(state), kErrorSuccess);
    EXPECT_EQ(state.gamepad.buttons.get(), 0);
    EXPECT_EQ(state.gamepad.left_trigger, 0);
    // The key already counts as up, and a second release must change nothing.
    Key(SDL_SCANCODE_D, false);  // the release that came while another window had the focus
    Pump();
    EXPECT_EQ(Buttons(), 0);
}

TEST_F(KeyboardPlay, TheGamesReadsSeeANewPacketAtEachChange) {
    Set("mnk_mode", "true");
    X_INPUT_STATE state;
    Read(state);
    const std::uint32_t first = state.packet_number.get();
    Read(state);
    // The packet number is how a game tells that the state changed, so a read by itself must not
    // advance it.
    EXPECT_EQ(state.packet_number.get(), first) << "nothing changed";
    Key(SDL_SCANCODE_D, true);
    Pump();
    Read(state);
    EXPECT_NE(state.packet_number.get(), first);
    Key(SDL_SCANCODE_D, false);
    Pump();
}

// The application's key binds, heard below the input system as the frame's window listener hears them.
class BindListener final : public rex::ui::WindowInputListener {
public:
    bool OnKeyDown(rex::ui::KeyEvent& event) override { return rex::ui::ProcessKeyEvent(event); }
};

TEST_F(KeyboardPlay, AKeyThatPlaysAControlFiresNoKeyBind) {
    BindListener binds;
    window_->AddInputListener(&binds, 0);
    std::atomic<int> opened{0};
    rex::ui::RegisterBind("bind_achievements", "F7", "Achievements", [&] { ++opened; }, false);
    struct Case {
        const char* mnk_mode;
        const char* keybind_start;
        int opened;
        std::uint16_t buttons;
    };
    // F7 is pressed in each row, and what differs is who gets it. It opens the bind unless
    // keyboard play is on and F7 is bound to a control, as in the second row, where Start is read
    // and `opened` stays 0.
    constexpr Case kCases[] = {
        {"false", "F7", 1, 0},       // keyboard play off: the bind
        {"true", "F7", 0, kButtonStart},  // the key plays Start only
        {"true", "Return", 1, 0},    // F7 bound to nothing: the bind
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.mnk_mode << " " << c.keybind_start);
        Set("mnk_mode", c.mnk_mode);
        Set("keybind_start", c.keybind_start);
        opened = 0;
        Key(SDL_SCANCODE_F7, true);
        Pump();
        EXPECT_EQ(opened.load(), c.opened);
        X_INPUT_STATE state;
        // With keyboard play off and no controller, user 0 is not connected and there are no
        // buttons to compare.
        if (Read(state) == kErrorSuccess) {
            EXPECT_EQ(state.gamepad.buttons.get(), c.buttons);
        }
        // Released before the next row, so that its F7 is a fresh press and not a key still held.
        Key(SDL_SCANCODE_F7, false);
        Pump();
    }
    // The bind's callback refers to `opened` and the window was given the address of `binds`. Both
    // are locals, while the window lives on until TearDown, so they must be unhooked before the
    // test returns.
    rex::ui::UnregisterBind("bind_achievements");
    window_->RemoveInputListener(&binds);
}

}  // namespace
}  // namespace keyboard_test
