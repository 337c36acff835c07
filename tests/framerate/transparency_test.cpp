// At the console's rate, or with the fix off, the game runs its own code: no hook changes a register or
// a byte of guest memory, and script waits count vertical blanks.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

// Pairs a hook with the registers it is given, so that hooks with different signatures can run in
// one loop and be reported by name.
struct HookCall {
    const char* name;
    std::function<void(PPCContext&)> call;
};

// Every hook of the fix, on registers that would make each one act when it is on.
std::vector<HookCall> EveryHook() {
    using namespace stagefire;
    // The hooks run in this order within a frame. ChooseUnscaledBranch answers a bool instead of
    // writing a register, so its lambda puts the answer in r12, where a true one shows up as a
    // change.
    return {
        {"MeasureFrameTime", [](PPCContext&) { MeasureFrameTime(); }},
        {"BeginFrameWait", [](PPCContext& c) { BeginFrameWait(c.r3.u64, c.r4.u64); }},
        {"StagefireFrameWaitCountHook", [](PPCContext& c) { StagefireFrameWaitCountHook(c.r3.u64, c.r11.u64); }},
        {"ScaleVblanksPerSecond", [](PPCContext& c) { ScaleVblanksPerSecond(c.r10.u64); }},
        {"ChooseUnscaledBranch", [](PPCContext& c) { c.r12.u64 = ChooseUnscaledBranch(c.r5.u64) ? 1 : 0; }},
        {"PreviousValue0", [](PPCContext& c) { PreviousValue0(c.r5.u64, c.f0.f64, c.f13.f64); }},
        {"PreviousValue1", [](PPCContext& c) { PreviousValue1(c.r5.u64, c.f0.f64, c.f13.f64); }},
        {"ScaleFrameCount", [](PPCContext& c) { ScaleFrameCount(c.r9.u64); }},
        {"ScaleCounterTrigger", [](PPCContext& c) { ScaleCounterTrigger(c.r6.u64, c.r11.u64); }},
        {"ScaleStep", [](PPCContext& c) { ScaleStep(c.f2.f64); }},
        {"ScaleStepCarry", [](PPCContext& c) { ScaleStepCarry(c.r10.u64); }},
        {"ScaleStepSingleA", [](PPCContext& c) { ScaleStepSingleA(c.f3.f64); }},
        {"ScaleStepSingleB", [](PPCContext& c) { ScaleStepSingleB(c.f0.f64); }},
        {"WrapToSixty", [](PPCContext& c) { WrapToSixty(c.f1.f64); }},
        {"ScaleDecay", [](PPCContext& c) { ScaleDecay(c.f1.f64); }},
        {"RecordPadPresses", [](PPCContext& c) { RecordPadPresses(c.r7.u64, c.r9.u64); }},
        {"AddSkippedPresses", [](PPCContext& c) { AddSkippedPresses(c.r4.u64); }},
        {"RestorePadPresses", [](PPCContext&) { RestorePadPresses(); }},
    };
}

// Puts every structure the hooks read or write into one guest block, then compares whole snapshots
// of that block and of the registers around each call.
class Transparency : public FrameRateTest {
protected:
    // Must cover all structures laid out in SetUp: the wait state at 0, the object at 0x100, the
    // frame counter at 0x200 and the pad record at 0x400. The object's word at offset 244 lies at
    // 0x1F4 and so ends before the counter begins.
    static constexpr std::uint32_t kDataSize = 0x1000;

    void SetUp() override {
        FrameRateTest::SetUp();
        data_ = Allocate(kDataSize);
        const std::uint32_t wait_state = data_;
        const std::uint32_t object = data_ + 0x100;
        const std::uint32_t record = data_ + 0x400;
        // The owner value for which ChooseUnscaledBranch answers true when the fix is on.
        Store(object + 244, 0x473164C7);
        Store(record + kHeldOffset, 0x10);
        Store(record + kPressedOffset, 0x10);
        PPCContext& c = ctx();
        c.r3.u64 = wait_state;
        c.r4.u64 = 30;
        c.r5.u64 = object;
        c.r6.u64 = data_ + 0x200;  // a frame counter
        c.r7.u64 = record;
        c.r9.u64 = 5;
        c.r10.u64 = 60;
        c.r11.u64 = 5;
        c.f0.f64 = 0.75;
        // Outside the range of -30 to 30, so WrapToSixty would turn it into 1. ScaleDecay gets the
        // same register.
        c.f1.f64 = 61;
        c.f2.f64 = 1.0;
        c.f3.f64 = 1.0;
        c.f13.f64 = 0.25;
    }

    // Runs every hook several frames in a row and answers the names of those that changed a register or
    // guest memory.
    std::vector<std::string> HooksThatChangedSomething() {
        std::vector<std::string> changed;
        // Some hooks keep state between calls, such as the carry of ScaleStepCarry, and a single
        // pass would not show what they do on a later call.
        for (int frame = 0; frame < 4; ++frame) {
            for (const HookCall& hook : EveryHook()) {
                const std::array<std::uint8_t, sizeof(PPCContext)> registers = Registers();
                const std::vector<std::uint8_t> memory = Memory();
                hook.call(ctx());
                // The comparison is by bytes, so it also notices changes that comparing
                // floating-point values would miss, such as 0 becoming -0.
                if (registers != Registers() || memory != Memory()) {
                    // A hook that acts in several frames is listed once for each of them.
                    changed.push_back(hook.name);
                    // Undoes the change so that the next hook starts from the same input.
                    // Otherwise ScaleDecay would get the 1 that WrapToSixty leaves in f1, and a
                    // power of 1 changes nothing.
                    std::memcpy(&ctx(), registers.data(), registers.size());
                    std::memcpy(game_->base() + data_, memory.data(), memory.size());
                }
                // The clock moves after every hook, not after every frame. With 18 hooks, two
                // calls of the same one are 18 / 144 = 0.125 s apart.
                clock_.AdvanceSeconds(1.0 / 144);
            }
        }
        return changed;
    }

    std::array<std::uint8_t, sizeof(PPCContext)> Registers() {
        std::array<std::uint8_t, sizeof(PPCContext)> bytes;
        std::memcpy(bytes.data(), &ctx(), bytes.size());
        return bytes;
    }
    std::vector<std::uint8_t> Memory() const {
        const std::uint8_t* begin = game_->base() + data_;
        return {begin, begin + kDataSize};
    }

    std::uint32_t data_ = 0;
};

TEST_F(Transparency, NoHookChangesAnythingAtExactlySixtyHertz) {
    UseVblank(60);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // names of the hooks that acted.
    EXPECT_EQ(HooksThatChangedSomething(), std::vector<std::string>{});
}

TEST_F(Transparency, NoHookChangesAnythingWithTheFixOff) {
    SetFixEnabled(false);
    UseVblank(144);
    EXPECT_EQ(HooksThatChangedSomething(), std::vector<std::string>{});
    // And the same registers do make the hooks act once the fix is on.
    SetFixEnabled(true);
    // This is the control: it shows that the empty list above came from the switch and not from
    // input that no hook reacts to.
    const std::vector<std::string> changed = HooksThatChangedSomething();
    // Only these hooks are required to act. The test makes no claim about the others.
    for (const char* acting : {"ScaleVblanksPerSecond", "ChooseUnscaledBranch", "ScaleFrameCount", "ScaleStep",
                               "WrapToSixty", "ScaleDecay", "StagefireFrameWaitCountHook"}) {
        EXPECT_NE(std::find(changed.begin(), changed.end(), acting), changed.end()) << acting;
    }
}

TEST_F(Transparency, AThirtyFrameWaitEndsAfterThirtyStepsAtSixtyHertzOrWithTheFixOff) {
    for (const ConsoleTiming& c : kConsoleTimings) {
        SCOPED_TRACE(c.name);
        Use(c);
        // A new wait state for each timing, so nothing carries over from the previous wait.
        const std::uint32_t wait_state = Allocate(64);
        ctx().r3.u64 = wait_state;
        ctx().r4.u64 = 30;
        game_->Call(kStartWaitKind1);
        // The limit of 1000 steps below turns a wait that never ends into a failed comparison
        // instead of a hang.
        int steps = 0;
        do {
            clock_.AdvanceSeconds(1.0 / c.hz);
            // The step function answers in r3, overwriting the address, so the argument has to be
            // set again before each call.
            ctx().r3.u64 = wait_state;
            game_->Call(kStepWait);
            ++steps;
        } while (ctx().r3.u64 == 0 && steps < 1000);
        EXPECT_EQ(steps, 30);
    }
}

}  // namespace
}  // namespace framerate_test
