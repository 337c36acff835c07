/*
 * Checks that switching between scalar and vector mode changes the flushing of denormals in the
 * SSE control word, and that the context's fpu_mode follows it. That register belongs to the host
 * thread, so tests that change it on the main thread restore it on leaving.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <thread>

#include "generated/default/stagefire_pch.h"
#include "runtime/guest_thread_context.h"

namespace {

// Restores the thread's control word, whatever a case did to it.
struct KeepControlWord {
    std::uint32_t saved = _mm_getcsr();
    ~KeepControlWord() { _mm_setcsr(saved); }
};

// The volatile operands force the product to be computed at run time. A product folded by the
// compiler would ignore the control word.
double ScalarProduct(double a, double b) {
    volatile double x = a;
    volatile double y = b;
    return x * y;
}

float VectorProduct(float a, float b) {
    volatile float x = a;
    const __m128 product = _mm_mul_ps(_mm_set1_ps(x), _mm_set1_ps(b));
    return _mm_cvtss_f32(product);
}

TEST(FpuMode, ScalarKeepsDenormalsAfterVectorFlushesThem) {
    KeepControlWord keep;
    auto ctx = rex::runtime::NewGuestContext();
    ppc::EnterVectorMode(*ctx);
    // 0x8040 is flush-to-zero (0x8000) together with denormals-are-zero (0x0040).
    EXPECT_EQ(ctx->fpu_mode & 0x8040u, 0x8040u);
    EXPECT_EQ(VectorProduct(1e-40f, 1.0f), 0.0f);  // a denormal input flushes
    ppc::EnterScalarMode(*ctx);
    EXPECT_EQ(ctx->fpu_mode & 0x8040u, 0u);
    EXPECT_EQ(ctx->fpu_mode, _mm_getcsr());
    // 1e-310 is below the smallest normal double, about 2.2e-308, so it would become 0 if flushing
    // were still on.
    EXPECT_NE(ScalarProduct(1e-310, 1.0), 0.0);
}

TEST(FpuMode, ControlWordIsLoadedOnlyWhenTheModeChanges) {
    KeepControlWord keep;
    auto ctx = rex::runtime::NewGuestContext();
    ppc::EnterVectorMode(*ctx);
    // Taken after the first switch, because whether that one loads the word depends on the mode
    // the thread started in.
    const std::uint64_t before = ppc::fpu_mode_loads;
    ppc::EnterScalarMode(*ctx);
    ppc::EnterScalarMode(*ctx);
    EXPECT_EQ(ppc::fpu_mode_loads - before, 1u);
    ppc::EnterVectorMode(*ctx);
    ppc::EnterVectorMode(*ctx);
    EXPECT_EQ(ppc::fpu_mode_loads - before, 2u);
}

TEST(FpuMode, SwitchKeepsRoundingAndMasksExceptions) {
    KeepControlWord keep;
    _mm_setcsr((_mm_getcsr() & ~0x7F80u) | 0x6000u | 0x0100u);  // round toward zero, one exception unmasked
    auto ctx = rex::runtime::NewGuestContext();
    // Marks the context as being in vector mode, so that the next call has a change to make and
    // does load the word.
    ctx->fpu_mode |= 0x8040u;
    ppc::EnterScalarMode(*ctx);
    EXPECT_EQ(ctx->fpu_mode & 0x6000u, 0x6000u);
    EXPECT_EQ(ctx->fpu_mode & 0x1F80u, 0x1F80u);
    _mm_setcsr((_mm_getcsr() & ~0x1F80u));
    ctx->fpu_mode = _mm_getcsr();
    ppc::EnterVectorMode(*ctx);
    // 0x9FC0 is the two flush bits, 0x8040, plus the six exception masks, 0x1F80.
    EXPECT_EQ(ctx->fpu_mode & 0x9FC0u, 0x9FC0u);
}

TEST(FpuMode, NewThreadContextStartsFromItsControlWord) {
    // The two start out different, so they cannot compare equal unless the thread has filled them.
    std::uint32_t seen_mode = 0, seen_csr = 1;
    bool zeroed = false;
    std::thread thread([&] {
        _mm_setcsr(_mm_getcsr() | 0x8040u);
        auto ctx = rex::runtime::NewGuestContext();
        seen_mode = ctx->fpu_mode;
        seen_csr = _mm_getcsr();
        zeroed = ctx->r1.u64 == 0 && ctx->lr.u64 == 0 && ctx->v127.u64[1] == 0 && ctx->msr == 0;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ctx.get()) % 16, 0u);
    });
    thread.join();
    EXPECT_EQ(seen_mode, seen_csr);
    EXPECT_TRUE(zeroed);
}

}  // namespace
