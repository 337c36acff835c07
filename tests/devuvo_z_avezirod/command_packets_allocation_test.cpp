// The walk runs inside every followed Direct3D call: once the record's lists have grown, reading the
// same packets again must not allocate.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"
#include "tests/support/allocation_counter.h"

namespace {

TEST(CommandPacketAllocations, ReadingAgainIntoAClearedRecordAllocatesNothing) {
    auto memory = rex::memory::Memory::Create();
    ASSERT_TRUE(memory);
    std::uint8_t* base = memory->virtual_membase();
    constexpr std::uint32_t kStream = 0x40000000;
    standin::Pm4Writer w(base, kStream);
    const std::vector<std::uint32_t> values(16, 1);
    const std::uint32_t microcode[] = {1, 2, 3};
    for (int i = 0; i < 200; ++i) {
        w.Type0(0x2000, values);
        w.SetConstant(standin::Pm4Writer::ConstantType::kFetch, 0, values);
        w.LoadAluConstant(0x1000, standin::Pm4Writer::ConstantType::kAlu, 0, 8);
        w.ImLoadImmediate(0, 3, microcode);
        w.DrawIndx(0x4, {0x1000, 0x10});
    }
    devuvo_z_avezirod::CapturedPackets packets;
    // The first read grows the record's lists, so it has to come before the allocation count is
    // taken. The last flag has the microcode copied too, which brings that list into the test.
    devuvo_z_avezirod::ReadPackets(base, kStream, w.position(), packets, false, false, true);
    const std::size_t writes = packets.writes.size();
    const long before = test_support::AllocationCount();
    for (int i = 0; i < 10; ++i) {
        // Without clearing, the lists would grow by a full stream in each round and allocate
        // again.
        packets.Clear();
        devuvo_z_avezirod::ReadPackets(base, kStream, w.position(), packets, false, false, true);
    }
    EXPECT_EQ(test_support::AllocationCount() - before, 0);
    // The same number of writes as at first shows that the later reads did the work and did not
    // pass by doing nothing.
    EXPECT_EQ(packets.writes.size(), writes);
    // One immediate load for each of the 200 rounds above.
    EXPECT_EQ(packets.shader_loads.size(), 200u);
}

}  // namespace
