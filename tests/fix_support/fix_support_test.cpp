// The game fixes' clock and guest base, and the fixture the game-fix tests stand on.
#include <gtest/gtest.h>

#include "runtime/kernel/kernel_state.h"
#include "src/fix_support.h"
#include "support/guest_fixture.h"

namespace {

using stagefire::test::FakeClock;
using stagefire::test::GuestFixture;

constexpr std::uint32_t kSetsR3 = 0x82573540;
PPC_FUNC(SetsR3) {
    (void)base;
    ctx.r3.u64 = 0x1234;
}
const PPCFuncMapping kMappings[] = {{kSetsR3, SetsR3}, {0, nullptr}};

TEST(FixSupport, GuestBaseFollowsTheKernelState) {
    EXPECT_EQ(stagefire::GuestBase(), nullptr);  // no runtime yet
    auto guest = GuestFixture::Create(kMappings);
    ASSERT_TRUE(guest);
    EXPECT_EQ(stagefire::GuestBase(), guest->base());
    EXPECT_NE(guest->base(), nullptr);
    guest->Call(kSetsR3);
    EXPECT_EQ(guest->ctx().r3.u64, 0x1234u);
    guest->EndKernelState();
    EXPECT_EQ(stagefire::GuestBase(), nullptr);
}

TEST(FixSupport, FakeClockStandsInForTheSteadyClock) {
    const std::int64_t before = stagefire::NowNs();
    {
        FakeClock clock;
        const std::int64_t start = stagefire::NowNs();
        EXPECT_EQ(stagefire::NowNs(), start);  // it moves only when told
        clock.Advance(250);
        EXPECT_EQ(stagefire::NowNs(), start + 250);
        clock.AdvanceSeconds(1.5);
        EXPECT_EQ(stagefire::NowNs(), start + 250 + 1'500'000'000);
    }
    // The steady clock again: never behind what it said before the fake one.
    EXPECT_GE(stagefire::NowNs(), before);
}

}  // namespace
