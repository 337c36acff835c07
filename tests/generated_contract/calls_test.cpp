/*
 * Runs the hand-written guest functions through the direct, tail and indirect call helpers and
 * checks the registers they leave behind. Each test builds its own guest memory and context, so a
 * function slot overwritten in one does not reach the next. An indirect call either finds a
 * function through its slot or leaves the refused address in indirect_target, and the tests tell
 * the two apart by that field and by what the callee wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "runtime/function_table.h"

namespace {

using fixtures::MakeGuest;

std::atomic<int> sentinel_calls{0};
// Must never run: it is planted just past the admitted range, where a count above 0 would show
// that the range test let the call through.
PPC_FUNC(Sentinel) {
    (void)ctx;
    (void)base;
    sentinel_calls.fetch_add(1);
}

void PutSlot(std::uint8_t* base, std::uint32_t guest, PPCFunc* function) {
    // The slot holds the host pointer as raw bytes in host order, so it is copied without the byte
    // swap that guest data needs.
    const auto pointer = reinterpret_cast<std::uintptr_t>(function);
    std::memcpy(rex::memory::GuestToHost(base, rex::runtime::FunctionSlotAddress(fixtures::ImageInfo(), guest)),
                &pointer, sizeof pointer);
}

TEST(Calls, DirectCallSetsTheReturnAddress) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    fixtures::DirectCaller(*guest.ctx, guest.base);
    // r4 is what the callee saw in lr on entry. lr still has the same value afterwards because
    // RecordLr does not change it.
    EXPECT_EQ(guest.ctx->r4.u64, 0x82160028u);
    EXPECT_EQ(guest.ctx->lr.u64, 0x82160028u);
}

TEST(Calls, TailBranchReturnsToTheOriginalCaller) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    fixtures::Outer(*guest.ctx, guest.base);
    EXPECT_EQ(guest.ctx->r5.u64, 1u);           // the branching function ran
    EXPECT_EQ(guest.ctx->r4.u64, 0x82160068u);  // its callee saw the outer call's return address
    EXPECT_EQ(guest.ctx->r7.u64, 0u);           // nothing after the branch ran
    EXPECT_EQ(guest.ctx->r6.u64, 1u);           // and the outer function continued
}

TEST(Calls, IndirectCallFindsTheMappedFunction) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    ppc::CallIndirect(*guest.ctx, guest.base, fixtures::kFirst, 0x82170004);
    EXPECT_EQ(guest.ctx->r3.u64, 0x10u);
    EXPECT_EQ(guest.ctx->lr.u64, 0x82170004u);
    EXPECT_EQ(guest.ctx->indirect_target, 0u);
    ppc::BranchIndirect(*guest.ctx, guest.base, fixtures::kRecordLr);  // a branch leaves lr alone
    EXPECT_EQ(guest.ctx->r4.u64, 0x82170004u);
}

TEST(Calls, IndirectCallOutsideTheTableReachesTheResolver) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    // The two addresses miss in different ways. 0x82000000 lies below the code base 0x82160000,
    // while 0x82160014 is inside the code but between kFirst (0x82160010) and kDirectCaller
    // (0x82160020), where no function starts.
    for (const std::uint32_t target : {0x82000000u, 0x82160014u /* a mapped gap */}) {
        SCOPED_TRACE(testing::Message() << std::hex << target);
        ppc::CallIndirect(*guest.ctx, guest.base, target, 0x82170008);
        EXPECT_EQ(guest.ctx->indirect_target, target);
        const auto seen = rex::runtime::testing::UnresolvedTargets();
        // Searches the list instead of comparing it whole, so targets recorded by earlier calls do
        // not matter.
        EXPECT_NE(std::find(seen.begin(), seen.end(), target), seen.end());
    }
}

TEST(Calls, AnUnknownTargetCalledOverAndOverIsRecordedOnce) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    constexpr std::uint32_t kStale = 0x82000010u;  // a stale pointer the game calls every frame
    for (int frame = 0; frame < 1000; ++frame) ppc::CallIndirect(*guest.ctx, guest.base, kStale, 0x82170008);
    const auto seen = rex::runtime::testing::UnresolvedTargets();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kStale), 1);
}

TEST(Calls, RangeTestEndsSixtyFourKilobytesPastTheCode) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    // The code is 0x97B478 bytes long, and 0x10000 more gives 0x98B478, the first offset refused.
    // The last one admitted is 4 bytes lower, one guest instruction.
    const std::uint32_t last_admitted = PPC_CODE_BASE + 0x98B474;
    const std::uint32_t first_refused = PPC_CODE_BASE + 0x98B478;
    // Starts at 1 so that the 0 expected below can only have come from guest memory.
    std::uint64_t span_slot = 1;
    std::memcpy(&span_slot,
                rex::memory::GuestToHost(guest.base, rex::runtime::FunctionSlotAddress(fixtures::ImageInfo(),
                                                                                   PPC_CODE_BASE + PPC_CODE_SIZE + 0x100)),
                sizeof span_slot);
    EXPECT_EQ(span_slot, 0u);  // the extra span reads 0

    PutSlot(guest.base, last_admitted, fixtures::First);
    // Cleared so that 0x10 afterwards proves that First ran through the planted slot.
    guest.ctx->r3.u64 = 0;
    ppc::CallIndirect(*guest.ctx, guest.base, last_admitted, 0);
    EXPECT_EQ(guest.ctx->r3.u64, 0x10u);

    PutSlot(guest.base, first_refused, Sentinel);
    ppc::CallIndirect(*guest.ctx, guest.base, first_refused, 0);
    EXPECT_EQ(sentinel_calls.load(), 0);
    EXPECT_EQ(guest.ctx->indirect_target, first_refused);
}

TEST(Calls, NonVolatileLocalsSurviveACalleeThatRewritesTheContext) {
    auto guest = MakeGuest();
    ASSERT_TRUE(guest.memory);
    guest.ctx->r3.u64 = 0x1234;
    guest.ctx->r1.u64 = 0x7000F000;
    fixtures::KeepsR31(*guest.ctx, guest.base);
    EXPECT_EQ(guest.ctx->r4.u64, 0x1234u);  // the local kept the caller's value
    EXPECT_EQ(guest.ctx->r3.u64, 7u);       // the callee's result
    // The callee's fill stays in the context, since KeepsR31 does not write its local back. r1
    // lies before the filled range and so keeps its value.
    EXPECT_EQ(guest.ctx->r31.u64, 0xEEEEEEEEEEEEEEEEu);
    EXPECT_EQ(guest.ctx->r1.u64, 0x7000F000u);
}

}  // namespace
