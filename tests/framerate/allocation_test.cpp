// Once their keys are known, the hooks on per-frame paths allocate nothing.
#include <cstdint>
#include <functional>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"
#include "support/allocation_count.h"

namespace framerate_test {
namespace {

using Allocations = FrameRateTest;

// Each path runs 20 frames to warm up, then 180 counted ones, and the allocation count must not
// move during the latter. The paths share one game and one clock, which moves on by 1/144 s after
// every frame.
TEST_F(Allocations, WarmHooksAllocateNothing) {
    UseVblank(144);
    const std::uint32_t wait_state = Allocate(64);
    std::uint32_t records[4];
    for (std::uint32_t& record : records) record = Allocate(64);
    for (std::uint32_t i = 0; i < 4; ++i) Store(kControllerList + 4 * i, records[i]);
    const std::uint32_t counter = Allocate(4);
    struct Path {
        const char* name;
        std::function<void(int frame)> run;
    };
    const Path kPaths[] = {
        {"value history",
         [&](int frame) {
             std::uint64_t key = 0x40001000;
             double current = frame;
             double previous = 0;
             stagefire::PreviousValue0(key, current, previous);
         }},
        {"counter trigger",
         [&](int frame) {
             std::uint64_t address = counter;
             // The count goes 0 to 19 and starts over, so the counted frames hold nine whole runs,
             // restarts included.
             std::uint64_t r11 = static_cast<std::uint32_t>(frame % 20);
             stagefire::ScaleCounterTrigger(address, r11);
         }},
        {"script wait",
         [&](int frame) {
             // Set anew each frame because StepWait leaves its 0 or 1 answer in r3.
             ctx().r3.u64 = wait_state;
             ctx().r4.u64 = 2;
             if (frame % 3 == 0) game_->Call(kStartWaitKind1);
             ctx().r3.u64 = wait_state;
             game_->Call(kStepWait);
         }},
        {"controller update and question over four records",
         [&](int frame) {
             for (const std::uint32_t record : records) {
                 ctx().r3.u64 = record;
                 // Holding 0x10 on even frames only makes every even frame a new press and every
                 // odd one a release.
                 ctx().r4.u64 = frame % 2 == 0 ? 0x10 : 0;
                 game_->Call(kControllerUpdate);
             }
             ctx().r3.u64 = 0x10;
             // Questions in frames 0, 3, 6 and 9 use ids ending in 0, 3, 2 and 1, so the warm-up
             // has met all four scripts.
             ctx().r4.u64 = 0x5C120000 + frame % 4;
             if (frame % 3 == 0) game_->Call(kAskPressed);
         }},
    };
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        for (int frame = 0; frame < 20; ++frame) {
            path.run(frame);
            clock_.AdvanceSeconds(1.0 / 144);
        }
        // Read after the warm-up, so first-use allocations and the trace's own stay out of the
        // comparison.
        const long before = stagefire::test::AllocationCount();
        for (int frame = 20; frame < 200; ++frame) {
            path.run(frame);
            clock_.AdvanceSeconds(1.0 / 144);
        }
        EXPECT_EQ(stagefire::test::AllocationCount(), before);
    }
}

}  // namespace
}  // namespace framerate_test
