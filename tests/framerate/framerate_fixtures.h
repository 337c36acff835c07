#pragma once
// Translations in the generated form of the guest functions that hold the frame-rate hooks, cut down to
// what happens around each site, with the game data they read. Locals ("r31", "f31") are host locals as
// the generated code keeps them; everything else is the context.
#include <cstdint>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "generated/default/stagefire_pch.h"
#include "support/guest_fixture.h"

namespace framerate_test {

// Guest functions.
constexpr std::uint32_t kStartWaitKind8 = 0x825734F0;  // r3 wait state, r4 frames
constexpr std::uint32_t kStartWaitKind1 = 0x82573540;  // r3 wait state, r4 frames
constexpr std::uint32_t kStepWait = 0x82573840;        // r3 wait state; answers r3 = 1 once the wait is over
constexpr std::uint32_t kVblankClock = 0x82631D88;     // r3 vblanks -> f1 seconds; f1 seconds -> r3 vblanks
constexpr std::uint32_t kNoteSpeed = 0x824AB8C0;       // r3 object (kind at +8), r4 owner; answers f1
constexpr std::uint32_t kTwoChannelHold = 0x821E7168;  // r3 object: channels at +0 and +16
constexpr std::uint32_t kOneChannelHold = 0x821E1D48;  // r3 object: a channel at +0
constexpr std::uint32_t kControllerUpdate = 0x824B5A98;  // r3 button record, r4 buttons held now
constexpr std::uint32_t kAskPressed = 0x824C0770;        // r3 button mask, r4 script id; answers r3 0 or 1
constexpr std::uint32_t kScriptStep = 0x824C1000;        // as kAskPressed, inside an interrupt-disabled section

// Game data.
constexpr std::uint32_t kVblanksPerSecond = 0x82B26E7C;
constexpr std::uint32_t kNoteSpeedValue = 0x82000B5C;    // 2.0
constexpr std::uint32_t kNoteSpeedFactor = 0x82003A60;   // 0.5: the scaled branch's factor
constexpr std::uint32_t kChangeThreshold = 0x82003A64;   // 0.1
constexpr std::uint32_t kControllerList = 0x82D9D000;    // four button record addresses, 0 = none

// A channel of the hold functions: current value at +0, the game's previous value at +4, the hold in
// frames that a large change sets at +8.
constexpr std::uint32_t kChannelStride = 16;
constexpr std::uint32_t kHeldOffset = 48;
constexpr std::uint32_t kPressedOffset = 52;
constexpr std::uint32_t kReleasedOffset = 56;

// The fixture with the game data written; null after a test failure.
std::unique_ptr<stagefire::test::GuestFixture> CreateGame();

// The runtime's keys: vsync on and the vertical blank at `hz`; and the fix's own key.
void SetVblank(double hz);
void SetVsync(bool on);
void SetFixEnabled(bool on);
void SetKey(std::string_view name, std::string_view text);  // fails the test when refused

// The two ways the game keeps its own timing: the console's rate, and a faster one with the fix off.
struct ConsoleTiming {
    const char* name;
    double hz;
    bool fix;
};
inline constexpr ConsoleTiming kConsoleTimings[] = {{"60 Hz", 60, true}, {"144 Hz, fix off", 144, false}};

// A game on a clock that moves only when the test says.
class FrameRateTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = CreateGame();
        ASSERT_TRUE(game_);
    }
    // Sets the vertical blank and lets this thread's rate cache expire, so that the hooks see it.
    void UseVblank(double hz) {
        SetVblank(hz);
        clock_.AdvanceSeconds(1.5);
    }
    void Use(const ConsoleTiming& timing) {
        SetFixEnabled(timing.fix);
        UseVblank(timing.hz);
    }
    std::uint32_t Allocate(std::uint32_t size) { return game_->memory().AllocateVirtual(size); }
    std::uint32_t Load(std::uint32_t address) const { return ppc::LoadU32(game_->base(), address); }
    void Store(std::uint32_t address, std::uint32_t value) { ppc::StoreU32(game_->base(), address, value); }
    PPCContext& ctx() { return game_->ctx(); }

    stagefire::test::FakeClock clock_;
    std::unique_ptr<stagefire::test::GuestFixture> game_;
};

}  // namespace framerate_test
