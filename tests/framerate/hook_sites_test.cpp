// What the generated code sees after a hook: a register that the function keeps in a host local and one
// in the context are read again after the call, so what the hook wrote is what the guest uses.
#include <cstdint>

#include "framerate_fixtures.h"

namespace framerate_test {
namespace {

class HookSites : public FrameRateTest {
protected:
    void SetUp() override {
        FrameRateTest::SetUp();
        UseVblank(144);
    }
};

TEST_F(HookSites, AHookWritingALocalChangesWhatTheFunctionComputesNext) {
    struct Case {
        std::uint32_t vblanks;
        double seconds;
        double seconds_of_vblanks;
        std::int64_t vblanks_of_seconds;
    };
    // At 144 Hz the game's 60 vertical blanks per second become 144 in both conversions.
    constexpr Case kCases[] = {{144, 0.5, 1.0, 72}, {72, 2.0, 0.5, 288}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.vblanks);
        ctx().r3.u64 = c.vblanks;
        ctx().f1.f64 = c.seconds;
        game_->Call(kVblankClock);
        EXPECT_EQ(ctx().f1.f64, c.seconds_of_vblanks);
        EXPECT_EQ(ctx().r3.s64, c.vblanks_of_seconds);
    }
    EXPECT_EQ(Load(kVblanksPerSecond), 60u);  // the game's own word is left alone
}

TEST_F(HookSites, AHookWritingAContextRegisterChangesWhatTheFunctionStores) {
    const std::uint32_t state = Allocate(64);
    ctx().r3.u64 = state;
    ctx().r4.u64 = 30;
    game_->Call(kStartWaitKind8);
    EXPECT_EQ(Load(state + 4), 30u);
    clock_.AdvanceSeconds(1.0 / 144);
    ctx().r3.u64 = state;
    game_->Call(kStepWait);
    EXPECT_EQ(Load(state + 4), 1u);  // r11 - 1 with the hook's r11 of 2, not the game's 29
    EXPECT_EQ(ctx().r3.u64, 0u);
}

}  // namespace
}  // namespace framerate_test
