/*
 * Checks the sections that guest code opens by disabling interrupts, and the reserved load and
 * conditional store pairs used inside them. A section excludes other threads, can be nested by its
 * owner, and is counted in a global depth that must be back at 0 once the enters and leaves
 * balance. The usual order is to read the MSR, enter, do the work and leave with the value read.
 * The increment fixtures follow this order too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support_fixtures.h"
#include "tests/generated_contract/fixtures.h"

namespace {

TEST(Sections, MoveFromMsrGivesInterruptsOnOutsideAnySection) {
    EXPECT_EQ(GuestMfmsr(), 0x8000u);
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 0);
}

TEST(Sections, MoveFromMsrWaitsForAnotherThreadsSection) {
    PPCContext holder{};
    std::latch asking(1);
    std::atomic<bool> answered{false};
    std::uint64_t answer = 0;
    ppc::EnterSection(holder, 0);
    std::thread other([&] {
        asking.count_down();
        answer = GuestMfmsr();
        answered = true;
    });
    // The latch shows that the other thread has started, not that it is already waiting. The check
    // after it holds either way, since GuestMfmsr returns only after the section is left.
    asking.wait();
    EXPECT_FALSE(answered.load());  // cannot finish while the section is held
    ppc::LeaveSection(holder, 0x8000);
    other.join();
    EXPECT_TRUE(answered.load());
    // answer is a plain variable; reading it is sound because join orders the other thread's write
    // before this line.
    EXPECT_EQ(answer, 0x8000u);
}

TEST(Sections, NestedSectionSavesZeroAndStaysDisabledWhenLeft) {
    PPCContext ctx{};
    const std::uint64_t outer_saved = GuestMfmsr();
    ppc::EnterSection(ctx, 0);
    // The owner is not blocked by its own section and reads 0. Leaving the inner section with that
    // 0 takes the depth from 2 to 1 with interrupts still off; leaving the outer one with 0x8000
    // turns them on again.
    const std::uint64_t inner_saved = GuestMfmsr();
    EXPECT_EQ(outer_saved, 0x8000u);
    EXPECT_EQ(inner_saved, 0u);
    ppc::EnterSection(ctx, 0);
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 2);
    ppc::LeaveSection(ctx, inner_saved);
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 1);
    EXPECT_EQ(GuestMfmsr(), 0u);
    ppc::LeaveSection(ctx, outer_saved);
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 0);
    EXPECT_EQ(GuestMfmsr(), 0x8000u);
}

TEST(Sections, MoveToMsrChangesOnlyTheSectionBits) {
    struct Case {
        std::uint32_t before;
        std::uint64_t source;
        std::uint32_t after;
    };
    // The result is the old value with the bits of 0x8020 taken from the source: 0x00001000 with
    // source 0x8020 gives 0x9020, and 0x8000 with source 0x0020 gives 0x0020. The other source
    // bits, including the upper half, are ignored.
    constexpr Case kCases[] = {
        {0x00001000, 0x8020, 0x00009020},
        {0xFFFFFFFF, 0x0000, 0xFFFF7FDF},
        {0x00000000, 0xFFFFFFFFFFFF7FDF, 0x00000000},
        {0x00008000, 0x0020, 0x00000020},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.before << " " << c.source);
        PPCContext ctx{};
        ctx.msr = c.before;
        ppc::EnterSection(ctx, c.source);
        EXPECT_EQ(ctx.msr, c.after);
        ppc::LeaveSection(ctx, c.source);
        EXPECT_EQ(ctx.msr, c.after);
    }
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 0);
}

TEST(ReservedPairs, TwoThreadsIncrementExactly) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const std::uint32_t word32 = guest.memory->AllocateVirtual(4, 4);
    const std::uint32_t word64 = guest.memory->AllocateVirtual(8, 8);
    // The start values make both sums cross the 32-bit limit. After 200000 (0x30D40) increments
    // the word wraps to 0x00020D40, while the doubleword carries into its upper half and reaches
    // 0x100030D30.
    ppc::StoreU32(guest.base, word32, 0xFFFF0000u);
    ppc::StoreU64(guest.base, word64, 0x00000000FFFFFFF0u);
    constexpr int kIncrements = 100000;
    std::latch start(2);
    const auto work = [&] {
        PPCContext ctx{};
        // Releases both threads together so that their loops overlap and contend.
        start.arrive_and_wait();
        for (int i = 0; i < kIncrements; ++i) {
            ctx.r3.u64 = word32;
            fixtures::AtomicIncrement32(ctx, guest.base);
            ctx.r3.u64 = word64;
            fixtures::AtomicIncrement64(ctx, guest.base);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(ppc::LoadU32(guest.base, word32), 0xFFFF0000u + 2 * kIncrements);
    EXPECT_EQ(ppc::LoadU64(guest.base, word64), std::uint64_t{0xFFFFFFF0} + 2 * kIncrements);
    EXPECT_EQ(GuestCriticalRegionDepth.load(), 0);
}

TEST(ReservedPairs, WordChangedBetweenReserveAndStoreRunsTheSectionAgain) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const std::uint32_t word = guest.memory->AllocateVirtual(4, 4);
    ppc::StoreU32(guest.base, word, 10);
    // A lambda needs to be free of captures to convert to the plain function pointer, so the
    // counter is static. It is reset separately because a static is initialized once per process.
    static int calls = 0;
    calls = 0;
    fixtures::between_reserve_and_store = [](std::uint8_t* base, std::uint32_t ea) {
        if (calls++ == 0) ppc::StoreU32(base, ea, 100);  // host code changes the word once
    };
    PPCContext ctx{};
    ctx.r3.u64 = word;
    // The first run reserves 10, the hook writes 100 and the store of 11 fails. The second run
    // reserves 100 and stores 101.
    fixtures::AtomicIncrement32(ctx, guest.base);
    fixtures::between_reserve_and_store = nullptr;
    EXPECT_EQ(fixtures::store_results, (std::vector<bool>{false, true}));
    EXPECT_EQ(ctx.r4.u64, 2u);  // the whole section, with its move from MSR, ran twice
    EXPECT_EQ(ppc::LoadU32(guest.base, word), 101u);
}

}  // namespace
