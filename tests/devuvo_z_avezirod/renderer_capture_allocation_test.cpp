// Capture runs inside every draw of the game: once the ring's slots have their storage, a draw with
// inline data must not allocate (its register writes move, its inline bytes reuse the slot's).
#include <gtest/gtest.h>

#include "rex/graphics/gpu_register_info.h"
#include "tests/devuvo_z_avezirod/capture_fixture.h"
#include "support/allocation_count.h"

namespace capture_test {
namespace {

namespace registers = rex::graphics::registers;

constexpr std::uint32_t kIndices = tracker_test::kDataPhysical + 0x10000;

class CaptureAllocationTest : public CaptureTest {
protected:
    // A DrawVerticesUP with 256 bytes of inline vertices and six 16-bit indices. The packets are
    // written by a member, so the call's body is a one-pointer closure that needs no allocation of
    // its own.
    void Draw() {
        SetNextPacket(tracker_test::kRing);  // every draw's packets in one place
        Play(kDrawVerticesUP, [this] { Emit([this](Pm4Writer& w) { WritePackets(w); }); });
        ++marker_;
    }

    void WritePackets(Pm4Writer& w) const {
        const std::uint32_t marker[] = {marker_};  // a write that changes, so every draw has runs
        const std::uint32_t fetch[] = {tracker_test::kData | 3, 256};
        w.Type0(0x2200, marker);
        w.SetConstant(Pm4Writer::ConstantType::kFetch, registers::SHADER_CONSTANT_FETCH_31_4 - 0x4800, fetch);
        w.DrawIndx(6u << 16, {0xA0000000 | kIndices, 0});
    }

    std::uint32_t marker_ = 1;
};

TEST_F(CaptureAllocationTest, DrawsWithInlineDataAllocateNothingOnceTheRingIsWarm) {
    keep_copies_ = false;
    for (std::uint32_t i = 0; i < 2 * dza::RenderQueue::kSlots; ++i) Draw();
    const long before = stagefire::test::AllocationCount();
    for (int i = 0; i < 10'000; ++i) Draw();
    EXPECT_EQ(stagefire::test::AllocationCount() - before, 0);
    EXPECT_EQ(executed_, 2 * dza::RenderQueue::kSlots + 10'000);
    EXPECT_EQ(last_inline_buffers_, 2u) << "the draws did copy vertices and indices";
}

}  // namespace
}  // namespace capture_test
