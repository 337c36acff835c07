/*
 * Drives the default input system with an SDL virtual controller and compares its two reads:
 * GetState, which the game uses, and GetStateForUI, which the overlays use. A read returns 0 with
 * the state filled in, or 0x48F when the user has no controller. Blockers, an inactive application
 * and the host filter turn the game's buttons to zero while its status stays 0; the overlays' read
 * is checked to stay live under the first two.
 */
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <array>
#include <cstring>

#include "runtime/input/input_system.h"
#include "virtual_pad.h"

namespace {

using rex::input::X_INPUT_STATE;

using kernel_test::VirtualPad;

// Copies bytes 4 and 5, right behind the 32-bit packet number, as they lie in memory. Going
// through buttons.get() would hide the byte order: button A must lie there as 0x10, 0x00, the high
// byte first.
std::array<std::uint8_t, 2> ButtonBytes(const X_INPUT_STATE& state) {
    std::array<std::uint8_t, 2> bytes{};
    std::memcpy(bytes.data(), reinterpret_cast<const std::uint8_t*>(&state) + 4, 2);
    return bytes;
}

TEST(Input, NoControllerAnswersDeviceNotConnected) {
    auto input = rex::input::CreateDefaultInputSystem(true);
    X_INPUT_STATE state;
    EXPECT_EQ(input->GetStateForUI(0, state), 0x48Fu);
    EXPECT_EQ(input->GetState(0, state), 0x48Fu);
    // User 4 is past the four users 0 to 3 and gets the same answer as an empty slot.
    EXPECT_EQ(input->GetStateForUI(4, state), 0x48Fu);
}

TEST(Input, ButtonsInTheConsolesByteOrderWithANewPacket) {
    auto input = rex::input::CreateDefaultInputSystem(true);
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    X_INPUT_STATE state;
    ASSERT_EQ(input->GetStateForUI(0, state), 0u);
    EXPECT_EQ(ButtonBytes(state), (std::array<std::uint8_t, 2>{0, 0}));
    const std::uint32_t before = state.packet_number.get();

    pad.Press(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(input->GetStateForUI(0, state), 0u);
    EXPECT_EQ(ButtonBytes(state), (std::array<std::uint8_t, 2>{0x10, 0x00}));
    EXPECT_NE(state.packet_number.get(), before);
    const std::uint32_t pressed = state.packet_number.get();
    ASSERT_EQ(input->GetStateForUI(0, state), 0u);
    EXPECT_EQ(state.packet_number.get(), pressed) << "an unchanged state keeps its packet";
    EXPECT_EQ(input->GetStateForUI(1, state), 0x48Fu) << "one controller is user 0 only";
}

TEST(Input, BlockersAndInactivityMakeTheGamesReadNeutral) {
    auto input = rex::input::CreateDefaultInputSystem(true);
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    pad.Press(SDL_CONTROLLER_BUTTON_A, true);
    X_INPUT_STATE state;
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), rex::input::kButtonA);

    input->AddUIInputBlocker();
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), 0u);
    ASSERT_EQ(input->GetStateForUI(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), rex::input::kButtonA) << "the overlays still read live";
    input->RemoveUIInputBlocker();
    input->RemoveUIInputBlocker();  // one too many changes nothing
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), rex::input::kButtonA);

    bool active = false;
    // The answer is already false when the callback is given, and the next read is neutral without
    // a RefreshActive. After the later change to true, RefreshActive comes before the read.
    input->SetActiveCallback([&] { return active; });
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), 0u);
    ASSERT_EQ(input->GetStateForUI(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), rex::input::kButtonA);
    active = true;
    input->RefreshActive();
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), rex::input::kButtonA);

    int filtered = 0;
    input->SetHostInputFilter([&](std::uint32_t user, X_INPUT_STATE&) {
        ++filtered;
        // False for user 0 withholds the input: the read still succeeds, but with no buttons. One
        // GetState asks the filter exactly once.
        return user != 0;
    });
    ASSERT_EQ(input->GetState(0, state), 0u);
    EXPECT_EQ(state.gamepad.buttons.get(), 0u);
    EXPECT_EQ(filtered, 1);
}

}  // namespace
