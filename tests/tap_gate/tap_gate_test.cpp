// The keyboard tap gate on a clock that moves only when the test says: open within 250 ms of the
// game's last song frame, and the one the runtime asks once installed.
#include <gtest/gtest.h>

#include "runtime/input/input_system.h"
#include "src/hook_sites.h"
#include "src/keyboard.h"
#include "support/guest_fixture.h"

namespace {

TEST(TapGate, OpensForTwoHundredFiftyMillisecondsAfterEachSongFrame) {
    stagefire::test::FakeClock clock;
    EXPECT_FALSE(stagefire::TapGateOpen()) << "before any song";
    clock.AdvanceSeconds(10);
    EXPECT_FALSE(stagefire::TapGateOpen()) << "a stamp of 0 is no song, however long ago";

    stagefire::MarkSongFrame();
    EXPECT_TRUE(stagefire::TapGateOpen());
    clock.Advance(249'999'999);
    EXPECT_TRUE(stagefire::TapGateOpen());
    clock.Advance(1);
    EXPECT_FALSE(stagefire::TapGateOpen()) << "back in the menus";

    stagefire::MarkSongFrame();
    clock.Advance(-1'000'000'000);
    EXPECT_TRUE(stagefire::TapGateOpen()) << "a stamp from the future";
}

TEST(TapGate, InstalledTheRuntimeAsksIt) {
    stagefire::test::FakeClock clock;
    clock.AdvanceSeconds(60);  // past any song frame an earlier case marked
    stagefire::InstallTapGate();
    const auto& gate = rex::input::mnk::TapGate();
    ASSERT_TRUE(gate);
    EXPECT_FALSE(gate());
    stagefire::MarkSongFrame();
    EXPECT_TRUE(gate());
    clock.Advance(250'000'000);
    EXPECT_FALSE(gate());
}

}  // namespace
