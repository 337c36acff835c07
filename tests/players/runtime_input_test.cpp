// The runtime's side of drop-in play on SDL's virtual game controllers: the press window gives user 0
// to the controller that presses first, and each change of the kind of controller on a user is taken
// once.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <memory>

#include "runtime/cvar.h"
#include "runtime/input/device_kinds.h"
#include "runtime/input/input_system.h"
#include "runtime/input/press_window.h"
#include "runtime_kernel/virtual_pad.h"

namespace {

using kernel_test::VirtualPad;
using rex::input::DeviceKind;

// Reads a user's buttons through the input system, with 0xFFFF standing for a failed read so that
// a missing controller differs from one with nothing pressed, which reads 0. The tests press
// buttons on two virtual pads and look at which user reports them. Reading is more than looking:
// it is during a read that the press window notes held buttons, finds a new press and swaps the
// users, and that the kind of controller is noted. That is why some tests read a user and drop the
// result. The window and the kinds are reached through free functions rather than through the
// input system object.
std::uint16_t Buttons(rex::system::IInputSystem& input, std::uint32_t user) {
    rex::input::X_INPUT_STATE state;
    return input.GetStateForUI(user, state) == 0 ? state.gamepad.buttons.get() : 0xFFFF;
}

class RuntimeInput : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = rex::input::CreateDefaultInputSystem(true);
        first_ = std::make_unique<VirtualPad>();
        second_ = std::make_unique<VirtualPad>();
        ASSERT_TRUE(first_->ok() && second_->ok()) << SDL_GetError();
        // Reading user 1 as 0 rather than 0xFFFF shows that the second pad has its place before a
        // test starts.
        ASSERT_EQ(Buttons(*input_, 1), 0u) << "both connected, in order";
    }
    // The window is switched by a free function and not on input_, so it is closed here lest one
    // test's open window reach the next.
    void TearDown() override { rex::input::SetPrimaryPressWindow(false); }

    // Declared before the pads and so destroyed after them: members go in reverse order, and both
    // pads are gone before the input system.
    std::unique_ptr<rex::system::IInputSystem> input_;
    std::unique_ptr<VirtualPad> first_;
    std::unique_ptr<VirtualPad> second_;
};

TEST_F(RuntimeInput, TheFirstControllerToPressInTheWindowBecomesUserZero) {
    first_->Press(SDL_CONTROLLER_BUTTON_Y, true);  // held since before the window
    rex::input::SetPrimaryPressWindow(true);
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonY);
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonY) << "a held button does not count";

    second_->Press(SDL_CONTROLLER_BUTTON_A, true);
    // This read finds the new press and already answers with the new order, so no further call is
    // needed between the press and the swap.
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonA) << "the second controller is user 0 now";
    EXPECT_EQ(Buttons(*input_, 1), rex::input::kButtonY) << "the first took its place";

    // Once decided, another press moves nobody; closing keeps the assignment.
    first_->Press(SDL_CONTROLLER_BUTTON_Y, false);
    first_->Press(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonA);
    rex::input::SetPrimaryPressWindow(false);
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonA);
    EXPECT_EQ(Buttons(*input_, 1), rex::input::kButtonB);
}

TEST_F(RuntimeInput, AClosedWindowOrAPressOnUserZeroMovesNobody) {
    second_->Press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(Buttons(*input_, 1), rex::input::kButtonA) << "no window: nothing moves";
    second_->Press(SDL_CONTROLLER_BUTTON_A, false);

    rex::input::SetPrimaryPressWindow(true);
    // This read notes that nothing is held. Without it the X below could count as held since the
    // opening instead of as a press.
    EXPECT_EQ(Buttons(*input_, 0), 0u);
    first_->Press(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(Buttons(*input_, 0), rex::input::kButtonX);
    second_->Press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(Buttons(*input_, 1), rex::input::kButtonA) << "user 0 pressed first: it keeps its place";
}

TEST(DeviceKinds, EachChangeOfKindOnAUserIsTakenOnce) {
    rex::input::NoteDeviceKind(3, DeviceKind::Gamepad);
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(3)) << "the first controller is no change";
    // None does not replace the remembered kind: gamepad, none, gamepad is no change, while
    // gamepad, none, guitar further down is exactly one.
    rex::input::NoteDeviceKind(3, DeviceKind::None);
    rex::input::NoteDeviceKind(3, DeviceKind::Gamepad);
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(3)) << "the same kind coming back";
    rex::input::NoteDeviceKind(3, DeviceKind::None);
    rex::input::NoteDeviceKind(3, DeviceKind::Guitar);  // a guitar where the gamepad was
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(3));
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(3));
    // Two changes before anyone asks, guitar to drum kit and back. Both are kept and handed out
    // one by one, so the changes are counted and not merely flagged, even though the kind ends
    // where it began.
    rex::input::NoteDeviceKind(3, DeviceKind::DrumKit);
    rex::input::NoteDeviceKind(3, DeviceKind::Guitar);
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(3));
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(3));
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(3));
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(2)) << "each user counts its own";
    // User 4 is one past the last of the four users and gets false like a user without changes.
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(4));
}

TEST_F(RuntimeInput, VirtualPadsAreGamepadsAndTheirSwapIsNoChangeOfKind) {
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(0));
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(1));
    rex::input::SetPrimaryPressWindow(true);
    // Read only for its effect: it notes that no button is held, so that the A below counts as a
    // press.
    Buttons(*input_, 0);
    second_->Press(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(Buttons(*input_, 0), rex::input::kButtonA);
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(0)) << "a gamepad for a gamepad";
    rex::input::NoteDeviceKind(1, DeviceKind::Guitar);  // the keyboard playing guitar on user 1
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(1));
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(1));
}

TEST_F(RuntimeInput, KeyboardPlayIsAGuitarOnUserZero) {
    Buttons(*input_, 0);
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(0));
    ASSERT_TRUE(rex::cvar::SetFlagByName("mnk_mode", "true"));
    // The flag alone changes nothing yet; this read notes the guitar in place of the gamepad. The
    // same holds for the way back, which is a second change.
    Buttons(*input_, 0);
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(0)) << "the gamepad's user now plays on the keyboard";
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(1));
    ASSERT_TRUE(rex::cvar::SetFlagByName("mnk_mode", "false"));
    Buttons(*input_, 0);
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(0)) << "and back on its gamepad";
    EXPECT_FALSE(rex::input::TakeDeviceKindChange(0));
}

}  // namespace
