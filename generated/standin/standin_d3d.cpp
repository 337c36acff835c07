#include "generated/standin/standin_d3d.h"

#include "generated/standin/synthetic_device.h"

#include "generated/default/stagefire_pch.h"
#include "src/d3d_hooks.h"

namespace {

void Record(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    using namespace standin;
    const std::uint32_t count = ppc::LoadU32(base, kD3DCallLog);
    ppc::StoreU32(base, kD3DCallLog + 4 + 4 * (count % kCallLogEntries), (kind << 24) | (ctx.r3.u32 & 0xFFFFFF));
    ppc::StoreU32(base, kD3DCallLog, count + 1);
    const std::uint32_t work = kD3DWork + kind * 0x100;
    for (std::uint32_t i = 0; i < 24; ++i) ppc::StoreU32(base, work + 4 * i, ctx.r3.u32 + kind + i);
    ctx.r3.u64 = kind;  // the call's result
}

// The calls the synthetic device models, with the game's argument registers.
void DeviceWork(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    switch (kind) {
        case 1: return standin::DrawVertices(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 3: return standin::BeginVertices(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 18: return standin::SetShader(base, ctx.r3.u32, false, ctx.r4.u32);
        case 19: return standin::SetShader(base, ctx.r3.u32, true, ctx.r4.u32);
        case 23: return standin::SetTexture(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
        case 24: return standin::SetVertexShaderConstantF(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 32:
        case 33: return standin::KickSegment(base, ctx.r3.u32);
        default: return;
    }
}

// Resolve clears and Present swaps through the wrapped functions, as nested hooked calls.
void CallNested(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    const std::uint64_t device = ctx.r3.u64;
    if (kind == 10) ppc::Call(ctx, base, 0x8231F23C, STAGEFIRE_D3D_WRAPPER(8, 82315C90));
    if (kind == 38) ppc::Call(ctx, base, 0x8232095C, STAGEFIRE_D3D_WRAPPER(37, 82320528));
    ctx.r3.u64 = device;
}

}  // namespace

#define STANDIN_D3D_TRANSLATION(kind, address) \
    PPC_FUNC(STAGEFIRE_TRANSLATION(address)) {    \
        CallNested(ctx, base, kind);               \
        DeviceWork(ctx, base, kind);               \
        Record(ctx, base, kind);                   \
    }
STAGEFIRE_D3D_WRAPPED(STANDIN_D3D_TRANSLATION)
#undef STANDIN_D3D_TRANSLATION
