/*
 * Checks guest setjmp and longjmp: the value that arrives, the registers that are rolled back, and
 * which setjmp a reused buffer leads to. The fixtures do the jumping and record arrivals in global
 * vectors, which the tests clear before calling them.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "runtime/guest_thread_context.h"
#include "support_fixtures.h"

namespace {

// Serves as a key and not as storage: the fixtures ignore their base pointer and are passed null.
// Both jumping tests use this one address, so the map holds a single entry whichever of them has
// run.
constexpr std::uint32_t kBuffer = 0x70001000;

// Puts the thread's SSE control word back when the scope ends, so the mode changes do not leak
// into later tests.
struct KeepControlWord {
    std::uint32_t saved = _mm_getcsr();
    ~KeepControlWord() { _mm_setcsr(saved); }
};

TEST(LongJumps, SetjmpContinuesWithZeroThenWithTheJumpsValue) {
    KeepControlWord keep;
    struct Case {
        std::uint32_t value, arrives;
    };
    // A jump value of 0 arrives as 1, as in C. Arriving as 0 it would look like the first return,
    // and the fixture would jump again without end.
    constexpr Case kCases[] = {{7, 7}, {0, 1}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        auto ctx = rex::runtime::NewGuestContext();
        ppc::EnterScalarMode(*ctx);
        ctx->r3.u64 = kBuffer;
        ctx->r5.u64 = 0xAAAA;
        ctx->r6.u64 = c.value;
        ctx->r7.u64 = kBuffer;
        ctx->f1.f64 = 2.5;
        fixtures::setjmp_results.clear();
        fixtures::JumpsBackToItself(*ctx, nullptr);
        EXPECT_EQ(fixtures::setjmp_results, (std::vector<std::uint32_t>{0, c.arrives}));
        // The context is as saved at the setjmp, except r3.
        EXPECT_EQ(ctx->r3.u64, c.arrives);
        // The fixture sets r5 to 0xBBBB after the setjmp, so 0xAAAA proves the rollback.
        EXPECT_EQ(ctx->r5.u64, 0xAAAAu);
        EXPECT_EQ(ctx->lr.u64, 0x82160108u);
        EXPECT_EQ(ctx->f1.f64, 2.5);
        // The jump came from vector mode; the control word follows the restored scalar mode.
        EXPECT_EQ(ctx->fpu_mode & 0x8040u, 0u);
        EXPECT_EQ(_mm_getcsr(), ctx->fpu_mode);
    }
    EXPECT_EQ(GuestJmpBufMap.size(), 1u);
}

TEST(LongJumps, SecondSetjmpOnOneBufferReplacesTheFirst) {
    auto ctx = rex::runtime::NewGuestContext();
    ctx->r3.u64 = kBuffer;
    fixtures::arrival_sites.clear();
    fixtures::JumpsToTheLaterSetjmp(*ctx, nullptr);
    EXPECT_EQ(fixtures::arrival_sites, std::vector<int>{2});
    // r8 was 3 at the jump and 2 at the second setjmp, so 2 shows whose saved context came back.
    EXPECT_EQ(ctx->r8.u64, 2u);
    EXPECT_EQ(ctx->r3.u64, 5u);
    EXPECT_EQ(ctx->lr.u64, 0x82160218u);
    EXPECT_EQ(GuestJmpBufMap.size(), 1u);
}

TEST(LongJumpsDeathTest, UnknownBufferAbortsAfterSayingWhich) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process whose stderr is matched, so logging is set up inside
    // it.
    EXPECT_DEATH(
        {
            rex::InitLoggingEarly();
            GuestLongjmp(0x12345678, 1);
        },
        "longjmp to guest buffer 12345678 that thread [0-9]+ never passed to setjmp");
}

}  // namespace
