// A slot whose kind of controller the game knows asks again when the runtime counted a change of kind
// on its user; never during a song, and only from the known state, so no change is lost meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_state_fixture.h"
#include "runtime/cvar.h"
#include "runtime/guest_thread_context.h"
#include "runtime/input/device_kinds.h"
#include "src/hook_sites.h"
#include "support/guest_fixture.h"

namespace players_test {
namespace {

using rex::input::DeviceKind;
using Lines = std::vector<std::string>;

constexpr std::uint32_t kControllerPort = 0x8248A458;
constexpr std::uint32_t kSeenOffset = 240;  // where the fixture keeps the kind state it read after the hook

// The slot's function: the hook at its entry, then the game's read of its kind state.
PPC_FUNC(ControllerPort) {
    StagefireControllerPortHook(ctx.r3.u64);
    const std::uint32_t slot = ctx.r3.u32;
    ctx.r11.u64 = ppc::LoadU32(base, slot + 228);
    ppc::StoreU32(base, slot + kSeenOffset, ctx.r11.u32);
}

const PPCFuncMapping kMappings[] = {{kControllerPort, ControllerPort}, {0, nullptr}};

class ControllerKinds : public GameState {
protected:
    ControllerKinds() : GameState(kMappings) {}
    void SetUp() override {
        GameState::SetUp();
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_kind_follows_controller", "true"));
    }
    // A slot object for user `user` in kind state `state`.
    std::uint32_t Slot(std::uint32_t user, std::uint32_t state) {
        const std::uint32_t slot = Allocate(256);
        Store(slot + 12, user);
        Store(slot + 228, state);
        return slot;
    }
    // Runs the slot's function; answers the kind state the game read after the hook.
    std::uint32_t Run(std::uint32_t slot) {
        PPCContext& ctx = *context_;
        ctx.r3.u64 = slot;
        ppc::CallIndirect(ctx, base(), kControllerPort, 0x82400004);
        return Load(slot + kSeenOffset);
    }
    // The runtime saw a gamepad, then a guitar, on `user`: one change.
    static void ChangeKind(std::uint32_t user) {
        rex::input::NoteDeviceKind(user, DeviceKind::Gamepad);
        rex::input::NoteDeviceKind(user, DeviceKind::Guitar);
    }
    std::unique_ptr<PPCContext> context_ = rex::runtime::NewGuestContext();
};

TEST_F(ControllerKinds, AChangeMakesAKnownSlotAskAgainOnce) {
    ChangeKind(2);
    const std::uint32_t slot = Slot(2, 2);
    EXPECT_EQ(Run(slot), 1u);
    EXPECT_EQ(Info(), (Lines{"[players] slot 2: the game asks for its kind of controller again"}));
    Store(slot + 228, 2);  // the game asked and knows the kind again
    EXPECT_EQ(Run(slot), 2u) << "one change, one question";
    EXPECT_EQ(Info().size(), 1u);
}

TEST_F(ControllerKinds, OtherStatesLeaveTheSlotAndTheChangeAlone) {
    ChangeKind(1);
    for (const std::uint32_t state : {1u, 5u, 0u}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(Run(Slot(1, state)), state);
    }
    EXPECT_TRUE(Info().empty());
    EXPECT_EQ(Run(Slot(1, 2)), 1u) << "the change was kept for the known state";
}

TEST_F(ControllerKinds, DuringASongTheChangeWaitsForTheFirstCallAfterIt) {
    stagefire::test::FakeClock clock;
    ChangeKind(0);
    const std::uint32_t slot = Slot(0, 2);
    std::uint64_t r3 = 0;
    StagefireBatch20Hook(r3);  // the song's batch: a song is played
    clock.Advance(249'999'999);
    EXPECT_EQ(Run(slot), 2u);
    clock.Advance(1);
    EXPECT_EQ(Run(slot), 1u) << "250 ms after the song's last batch";
}

TEST_F(ControllerKinds, KeyOffChangesNothing) {
    ChangeKind(3);
    ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_kind_follows_controller", "false"));
    const std::uint32_t slot = Slot(3, 2);
    EXPECT_EQ(Run(slot), 2u);
    EXPECT_TRUE(Info().empty());
    EXPECT_TRUE(rex::input::TakeDeviceKindChange(3)) << "the change was not taken";
}

}  // namespace
}  // namespace players_test
