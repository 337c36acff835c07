/*
 * Checks the guest time base against the host's monotonic clock, and the routing of guest accesses
 * to device registers. A test device that logs its accesses claims one address range. The tests
 * then compare the log with what the load and store helpers were asked to do, and look at ordinary
 * memory for addresses outside the range.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <vector>

#include "support_fixtures.h"
#include "tests/generated_contract/fixtures.h"

namespace {

std::uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

TEST(TimeBase, RunsAtFiftyMegahertzOfTheMonotonicClock) {
    for (int round = 0; round < 3; ++round) {
        // The tick readings lie between an outer and an inner pair of clock readings, so the tick
        // count is bounded from both sides however the thread is scheduled.
        const std::uint64_t outer_begin = MonotonicNanoseconds();
        const std::uint64_t ticks_begin = ppc::ReadTimeBase();
        const std::uint64_t inner_begin = MonotonicNanoseconds();
        // The volatile variable keeps the loop from being optimized away, so measurable time
        // passes.
        volatile std::uint64_t sink = 0;
        for (int i = 0; i < 2'000'000; ++i) sink = sink + i;
        const std::uint64_t inner_end = MonotonicNanoseconds();
        const std::uint64_t ticks_end = ppc::ReadTimeBase();
        const std::uint64_t outer_end = MonotonicNanoseconds();
        const std::uint64_t ticks = ticks_end - ticks_begin;
        // One tick at 50 MHz is 20 ns. Rounding readings down can add a tick: from 19 ns to 40 ns
        // is 21 ns, or 1 whole tick, yet the readings go from 0 to 2.
        EXPECT_LE(ticks, (outer_end - outer_begin) / 20 + 1);
        EXPECT_GE(ticks + 1, (inner_end - inner_begin) / 20);
        EXPECT_GT(ticks, 0u);
    }
    EXPECT_EQ(rex::chrono::Clock::kGuestTickFrequency, 50'000'000u);
}

struct Access {
    bool store;
    std::uint32_t address;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
};
// Global because the device outlives a single test; a test that compares the log clears it first.
std::vector<Access> accesses;

void RegisterTestDevice() {
    // The static makes the registration happen once per process, since a second one would overlap
    // the first and be refused. The range ends at 0x7FFFFFFF, so 0x80000000 is the first address
    // outside.
    static const bool registered = rex::runtime::MMIOHandler::global_handler()->RegisterRange(
        0x7F000000, 0x01000000,
        [](std::uint32_t address) {
            accesses.push_back({false, address, 0});
            return 0x11223344u;
        },
        [](std::uint32_t address, std::uint32_t value) { accesses.push_back({true, address, value}); });
    ASSERT_TRUE(registered);
}

TEST(DeviceRegisters, TestedFormsReachTheDeviceOnlyInsideItsRange) {
    RegisterTestDevice();
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    std::string why;
    // Backs the first address after the range with ordinary memory, so an access there has
    // somewhere to go.
    ASSERT_TRUE(guest.memory->Commit(0x80000000, 0x1000, &why)) << why;
    ppc::StoreU32(guest.base, 0x80000000, 0xCAFEF00D);
    accesses.clear();

    EXPECT_EQ(ppc::LoadU32Tested(guest.base, 0x7F000000), 0x11223344u);
    EXPECT_EQ(ppc::LoadU32Tested(guest.base, 0x7FFFFFFF), 0x11223344u);
    EXPECT_EQ(ppc::LoadU32Tested(guest.base, 0x80000000), 0xCAFEF00Du);
    // The device answers in 32 bits, and the narrow load keeps the low half, 0x3344. The reversed
    // forms swap after that, giving 0x4433 for 16 bits and 0x44332211 for 32.
    EXPECT_EQ(ppc::LoadU16Tested(guest.base, 0x7F000010), 0x3344u);
    EXPECT_EQ(ppc::LoadU32ReversedTested(guest.base, 0x7F000014), 0x44332211u);
    EXPECT_EQ(ppc::LoadU16ReversedTested(guest.base, 0x7F000016), 0x4433u);
    ppc::StoreU32Tested(guest.base, 0x7F000020, 0xA1B2C3D4);
    // The swap happens before the device sees the value, so the log holds 0xD4C3B2A1.
    ppc::StoreU32ReversedTested(guest.base, 0x7F000024, 0xA1B2C3D4);
    ppc::StoreU32Tested(guest.base, 0x80000000, 0x01020304);
    EXPECT_EQ(ppc::LoadDevice32(0x7F000030), 0x11223344u);
    ppc::StoreDevice32(0x7F000034, 0x55);

    // Nine entries for eleven accesses: the load and the store at 0x80000000 must not appear.
    // Addresses are logged as given, without rounding to a word.
    const std::vector<Access> expected = {
        {false, 0x7F000000, 0},          {false, 0x7FFFFFFF, 0},          {false, 0x7F000010, 0},
        {false, 0x7F000014, 0},          {false, 0x7F000016, 0},          {true, 0x7F000020, 0xA1B2C3D4},
        {true, 0x7F000024, 0xD4C3B2A1}, {false, 0x7F000030, 0},          {true, 0x7F000034, 0x55},
    };
    EXPECT_EQ(accesses, expected);
    EXPECT_EQ(ppc::LoadU32(guest.base, 0x80000000), 0x01020304u);
}

TEST(DeviceRegisters, UnclaimedAddressesReadZeroAndReportFalse) {
    RegisterTestDevice();
    rex::runtime::MMIOHandler* handler = rex::runtime::MMIOHandler::global_handler();
    // Starts as all ones so that the zero written by the failed load is visible.
    std::uint32_t value = 0xFFFFFFFF;
    EXPECT_FALSE(handler->CheckLoad(0x7E000000, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(handler->CheckStore(0x7E000000, 1));
    EXPECT_TRUE(handler->CheckLoad(0x7F000000, &value));
    EXPECT_TRUE(handler->CheckStore(0x7F000000, 1));
    // 0x7FFFF000 to 0x7FFFF0FF lies inside the device's range. The next call uses a free address,
    // so there it is the size of 0 that is refused.
    EXPECT_FALSE(handler->RegisterRange(0x7FFFF000, 0x100, nullptr, nullptr));  // overlaps
    EXPECT_FALSE(handler->RegisterRange(0x7E000000, 0, nullptr, nullptr));
}

}  // namespace
