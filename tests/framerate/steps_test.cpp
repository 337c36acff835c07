// Per-frame steps scaled by the real frame time, the wrap of a tuning value, a per-frame decay, and the
// note speed's branch.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

class Steps : public FrameRateTest {
protected:
    void SetUp() override {
        FrameRateTest::SetUp();
        UseVblank(144);
    }
};

TEST_F(Steps, ACarriedStepOfOneAddsUpToTheConsoleSpeed) {
    const std::vector<std::uint64_t> expected = {0, 0, 1, 0, 1, 0, 0, 1, 0, 1};
    std::vector<std::uint64_t> steps;
    for (std::size_t call = 0; call < expected.size(); ++call) {
        std::uint64_t r10 = 1;
        stagefire::ScaleStepCarry(r10);
        steps.push_back(r10);
        clock_.AdvanceSeconds(1.0 / 144);
    }
    EXPECT_EQ(steps, expected);
}

TEST_F(Steps, AStepIsScaledByTheTimeSinceItsHooksLastCall) {
    using Hook = void (*)(double&);
    struct Case {
        const char* name;
        Hook hook;
        double gap;  // since the hook's previous call; 0: its first call
        double scaled;
    };
    const double vblank = static_cast<float>(60.0 / 144);
    const Case kCases[] = {
        {"ScaleStep, first call", stagefire::ScaleStep, 0, 60.0 / 144},
        {"ScaleStep, 0.07 s", stagefire::ScaleStep, 0.07, 3.0},
        {"ScaleStep, 0.02 s", stagefire::ScaleStep, 0.02, 1.2},
        {"ScaleStep, more than 0.1 s", stagefire::ScaleStep, 0.2, 60.0 / 144},
        // Each hook has a clock of its own: the calls above do not count for these.
        {"ScaleStepSingleA, first call", stagefire::ScaleStepSingleA, 0, vblank},
        {"ScaleStepSingleA, 0.07 s", stagefire::ScaleStepSingleA, 0.07, 3.0},
        {"ScaleStepSingleB, first call", stagefire::ScaleStepSingleB, 0, vblank},
        {"ScaleStepSingleB, 0.101 s", stagefire::ScaleStepSingleB, 0.101, vblank},
        {"ScaleStepSingleB, 0.0125 s", stagefire::ScaleStepSingleB, 0.0125, 0.75},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clock_.AdvanceSeconds(c.gap);
        double value = 1.0;
        c.hook(value);
        EXPECT_NEAR(value, c.scaled, 1e-7);
        if (c.hook != stagefire::ScaleStep) {
            EXPECT_EQ(value, static_cast<float>(value)) << "rounded to single";
        }
    }
}

TEST_F(Steps, WrapToSixtyEndsBetweenMinusThirtyAndThirty) {
    struct Case {
        double value;
        double wrapped;
    };
    constexpr Case kCases[] = {{61, 1}, {90, -30}, {-90, 30}, {150, -30}, {29.5, 29.5}, {-125, -5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        double f1 = c.value;
        stagefire::WrapToSixty(f1);
        EXPECT_EQ(f1, c.wrapped);
    }
}

TEST_F(Steps, ADecayKeepsItsEffectPerSecond) {
    struct Case {
        const char* name;
        double factor;
        double decayed;
    };
    // Before any frame is measured the frame time is one vertical blank: 0.9 ^ (60/144).
    double f1 = 0.9;
    stagefire::ScaleDecay(f1);
    EXPECT_EQ(f1, static_cast<float>(std::pow(0.9, 60.0 / 144)));
    stagefire::MeasureFrameTime();
    clock_.Advance(8'333'333);  // 1/120 s
    stagefire::MeasureFrameTime();
    const Case kCases[] = {{"0.9", 0.9, static_cast<float>(std::sqrt(0.9))},
                           {"1.5", 1.5, static_cast<float>(std::sqrt(1.5))},
                           {"-0.5 is left", -0.5, -0.5},
                           {"0 is left", 0.0, 0.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        f1 = c.factor;
        stagefire::ScaleDecay(f1);
        EXPECT_NEAR(f1, c.decayed, 1e-7);
        EXPECT_EQ(f1, static_cast<float>(f1));
    }
}

TEST_F(Steps, OnlyTheOwnerOfKind473164C7TakesTheUnscaledBranch) {
    struct Case {
        const char* name;
        std::uint32_t kind;   // of the object in r3
        std::uint32_t owner;  // the word at r4 + 244
        double speed;         // 2.0 as loaded, or times the factor 0.5
    };
    constexpr Case kCases[] = {
        {"kind 4A07C332, the owner", 0x4A07C332, 0x473164C7, 2.0},
        {"kind 019176C5, the owner", 0x019176C5, 0x473164C7, 2.0},
        {"kind 4A07C332, another owner", 0x4A07C332, 0x473164C6, 1.0},
        {"an unscaled kind", 0xFC37DF05, 0, 2.0},
        {"another kind, the owner", 0x12345678, 0x473164C7, 1.0},
    };
    const std::uint32_t object = Allocate(16);
    const std::uint32_t owner = Allocate(256);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Store(object + 8, c.kind);
        Store(owner + 244, c.owner);
        ctx().r3.u64 = object;
        ctx().r4.u64 = owner;
        game_->Call(kNoteSpeed);
        EXPECT_EQ(ctx().f1.f64, c.speed);
        std::uint64_t reg = owner;
        EXPECT_EQ(stagefire::ChooseUnscaledBranch(reg), c.owner == 0x473164C7);
    }
    // Without a kernel state the hook answers false, and the game scales as it wrote.
    Store(object + 8, 0x4A07C332);
    Store(owner + 244, 0x473164C7);
    game_->EndKernelState();
    ctx().r3.u64 = object;
    ctx().r4.u64 = owner;
    game_->Call(kNoteSpeed);
    EXPECT_EQ(ctx().f1.f64, 1.0);
}

}  // namespace
}  // namespace framerate_test
