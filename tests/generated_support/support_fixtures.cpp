/*
 * Guest functions written by hand in the form of generated code, for the section and long jump
 * tests. They take arguments in guest registers and report through registers and the global
 * vectors below. The increments loop over a whole section until their conditional store succeeds,
 * and the jump functions change registers after a setjmp so that a test can see them restored.
 */
#include "support_fixtures.h"

#include <vector>

namespace fixtures {

// While this is null, AtomicIncrement32 also records no store results, so threads that run it
// concurrently leave the shared vector alone.
void (*between_reserve_and_store)(std::uint8_t*, std::uint32_t) = nullptr;
std::vector<bool> store_results;
std::vector<std::uint32_t> setjmp_results;
std::vector<int> arrival_sites;

PPC_FUNC(AtomicIncrement32) {
    const std::uint32_t ea = ctx.r3.u32;
    PPCRegister r11, r12;
    std::uint32_t reservation = 0;
    bool cr0_eq = false;
    ctx.r4.u64 = 0;
retry:
    ctx.r4.u64 += 1;
    r12.u64 = GuestMfmsr();              // mfmsr r12
    ppc::EnterSection(ctx, ctx.r13.u64);  // mtmsrd r13, 1
    r11.u64 = ppc::LoadReserved32(base, ea, reservation);  // lwarx r11, 0, r3
    // Keeps the sum to 32 bits: 0xFFFFFFFF + 1 becomes 0 and does not carry into the upper half.
    r11.u64 = static_cast<std::uint32_t>(r11.u64 + 1);
    if (between_reserve_and_store) between_reserve_and_store(base, ea);
    cr0_eq = ppc::StoreConditional32(base, ea, reservation, r11.u32);  // stwcx. r11, 0, r3
    if (between_reserve_and_store) store_results.push_back(cr0_eq);
    // The section is left before the retry, not after. Jumping back while still inside would nest
    // one level deeper and make r12 save the disabled state.
    ppc::LeaveSection(ctx, r12.u64);  // mtmsrd r12, 1
    if (!cr0_eq) goto retry;           // bne retry
}

PPC_FUNC(AtomicIncrement64) {
    const std::uint32_t ea = ctx.r3.u32;
    PPCRegister r11, r12;
    std::uint64_t reservation = 0;
    bool cr0_eq = false;
retry:
    r12.u64 = GuestMfmsr();
    ppc::EnterSection(ctx, ctx.r13.u64);
    r11.u64 = ppc::LoadReserved64(base, ea, reservation) + 1;
    cr0_eq = ppc::StoreConditional64(base, ea, reservation, r11.u64);
    ppc::LeaveSection(ctx, r12.u64);
    if (!cr0_eq) goto retry;
}

PPC_FUNC(JumpsBackToItself) {
    (void)base;
    // The saved context lives in this frame, which is still active when the jump arrives.
    alignas(16) PPCContext saved;
    PPC_SETJMP(ctx, saved, 0x82160108);
    // Reached twice, first with 0 and then with the jump's value, so each call adds two results.
    setjmp_results.push_back(ctx.r3.u32);
    if (ctx.r3.u32 != 0) return;
    ctx.r5.u64 = 0xBBBB;
    ppc::EnterVectorMode(ctx);
    ctx.r4.u64 = ctx.r6.u64;
    ctx.r3.u64 = ctx.r7.u64;  // the buffer, kept in r7 by the caller
    PPC_LONGJMP(ctx);
}

PPC_FUNC(JumpsToTheLaterSetjmp) {
    (void)base;
    alignas(16) PPCContext first;
    alignas(16) PPCContext second;
    // Kept in a local because the setjmp result overwrites r3, and the address is needed again for
    // the second setjmp and the jump.
    const std::uint32_t buffer = ctx.r3.u32;
    ctx.r8.u64 = 1;
    PPC_SETJMP(ctx, first, 0x82160208);
    if (ctx.r3.u32 != 0) {
        arrival_sites.push_back(1);
        return;
    }
    ctx.r3.u64 = buffer;
    ctx.r8.u64 = 2;
    PPC_SETJMP(ctx, second, 0x82160218);
    if (ctx.r3.u32 != 0) {
        arrival_sites.push_back(2);
        return;
    }
    ctx.r8.u64 = 3;
    GuestLongjmp(buffer, 5);
}

}  // namespace fixtures
