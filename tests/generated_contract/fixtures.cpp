/*
 * Defines the small guest functions, the mapping table that names them and the set-up that makes
 * them callable. MakeGuest creates memory, fills the function table from ImageInfo and then adds a
 * context, so indirect calls can find the functions by guest address.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"

namespace fixtures {

PPC_FUNC(First) {
    (void)base;
    ctx.r3.u64 = 0x10;
}

PPC_FUNC(DirectCaller) { ppc::Call(ctx, base, 0x82160028, RecordLr); }

PPC_FUNC(RecordLr) {
    (void)base;
    ctx.r4.u64 = ctx.lr.u64;
}

PPC_FUNC(Outer) {
    ppc::Call(ctx, base, 0x82160068, TailBrancher);
    ctx.r6.u64 = 1;  // the call returned here
}

PPC_FUNC(TailBrancher) {
    ctx.r5.u64 = 1;
    // Returns from this function without setting lr, so RecordLr sees 0x82160068 from Outer's
    // call.
    PPC_TAIL_BRANCH(ctx, base, RecordLr);
    ctx.r7.u64 = 1;  // never reached: the branch returns
}

PPC_FUNC(KeepsR31) {
    PPCRegister r31;  // non-volatile: a local of this function, not the context
    r31.u64 = ctx.r3.u64;
    ppc::Call(ctx, base, 0x821600A8, ClobbersContext);
    ctx.r4.u64 = r31.u64;
}

PPC_FUNC(ClobbersContext) {
    (void)base;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&ctx);
    // Fills from r14 up to, but not including, lr: offsets 112 to 256, which is 144 bytes or the
    // 18 registers r14 to r31.
    std::memset(bytes + offsetof(PPCContext, r14), 0xEE, offsetof(PPCContext, lr) - offsetof(PPCContext, r14));
    ctx.r3.u64 = 7;
}

// Kept in ascending guest order and ended by the entry with guest address 0.
const PPCFuncMapping kMappings[] = {
    {kFirst, First},     {kDirectCaller, DirectCaller}, {kRecordLr, RecordLr},
    {kOuter, Outer},     {kTailBrancher, TailBrancher}, {kKeepsR31, KeepsR31},
    {kClobbersContext, ClobbersContext}, {0, nullptr},
};

PPCImageInfo ImageInfo() {
    PPCImageInfo info = TitleImageInfo();
    info.mappings = kMappings;
    return info;
}

Guest MakeGuest() {
    Guest guest;
    std::string why;
    guest.memory = rex::memory::Memory::Create(&why);
    EXPECT_TRUE(guest.memory) << why;
    // EXPECT does not stop the function, so a failed creation returns a Guest with null members,
    // which callers must check before use.
    if (!guest.memory) return guest;
    const PPCImageInfo info = ImageInfo();
    EXPECT_EQ(rex::runtime::FillFunctionTable(*guest.memory, info, &why), rex::runtime::kStatusSuccess) << why;
    guest.ctx = rex::runtime::NewGuestContext();
    guest.base = guest.memory->virtual_membase();
    return guest;
}

}  // namespace fixtures
