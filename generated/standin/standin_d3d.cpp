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

// The context of the stand-in translation running on this thread, for the device's nested calls.
thread_local PPCContext* current_context = nullptr;

// A nested hooked call from inside a translation, with r3 = the device and r4 = `r4`; the caller's
// argument registers stay as they were.
void CallWrapped(PPCContext& ctx, std::uint8_t* base, std::uint32_t return_address, PPCFunc* wrapper,
                 std::uint32_t device, std::uint64_t r4) {
    const std::uint64_t saved_r3 = ctx.r3.u64, saved_r4 = ctx.r4.u64;
    ctx.r3.u64 = device;
    ctx.r4.u64 = r4;
    ppc::Call(ctx, base, return_address, wrapper);
    ctx.r3.u64 = saved_r3;
    ctx.r4.u64 = saved_r4;
}

// A device call whose packets do not fit starts a new segment through the hooked NewSegment.
void NewSegmentThroughWrapper(std::uint8_t* base, std::uint32_t device, std::uint32_t dwords) {
    if (current_context == nullptr) return standin::NewSegment(base, device, dwords);
    CallWrapped(*current_context, base, 0x8230CB80, STAGEFIRE_D3D_WRAPPER(33, 82316878), device, dwords);
}

// The calls the synthetic device models, with the game's argument registers.
void DeviceWork(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    const std::uint32_t device = ctx.r3.u32;
    switch (kind) {
        case 0: return standin::DrawIndexedVertices(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32);
        case 1: return standin::DrawVertices(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 2: return standin::DrawVerticesUP(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32);
        case 3: return standin::BeginVertices(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 4:
            return standin::BeginIndexedVertices(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32,
                                                 ctx.r8.u32, ctx.r9.u32);
        case 6: return standin::SetRenderTarget(base, device, ctx.r4.u32, ctx.r5.u32);
        case 7: return standin::SetDepthStencilSurface(base, device, ctx.r4.u32);
        case 8: return standin::Clear(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 9: return standin::Clear(base, device, ctx.r5.u32 != 0 ? 1 : 0, ctx.r5.u32, ctx.r4.u32);
        case 10: return standin::Resolve(base, device, ctx.r4.u32, ctx.r6.u32, ctx.r9.u32);
        case 15: return standin::SetPredication(base, device, ctx.r4.u32);
        case 16: return standin::SetViewport(base, device, ctx.r4.u32);
        case 17: return standin::SetScissorRect(base, device, ctx.r4.u32);
        case 18: return standin::SetShader(base, device, false, ctx.r4.u32);
        case 19: return standin::SetShader(base, device, true, ctx.r4.u32);
        case 22: return standin::SetIndices(base, device, ctx.r4.u32);
        case 23: return standin::SetTexture(base, device, ctx.r4.u32, ctx.r5.u32);
        case 24: return standin::SetVertexShaderConstantF(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 25: return standin::SetPixelShaderConstantF(base, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
        case 32: return standin::KickSegment(base, device);
        // NewSegment kicks the segment through the hooked KickSegment.
        case 33: return CallWrapped(ctx, base, 0x8231687C, STAGEFIRE_D3D_WRAPPER(32, 82317340), device, 0);
        case 35: return standin::QueryIssue(base, ctx.r3.u32);
        case 37: return standin::Swap(base, device);
        default: return;
    }
}

// Resolve clears (its source rectangle, with the clear flags in bits 4-6 of its flags) and Present
// swaps through the wrapped functions, as nested hooked calls.
void CallNested(PPCContext& ctx, std::uint8_t* base, std::uint32_t kind) {
    const std::uint64_t device = ctx.r3.u64;
    const std::uint64_t r4 = ctx.r4.u64, r5 = ctx.r5.u64, r6 = ctx.r6.u64;
    if (kind == 10) {
        ctx.r4.u64 = r5 != 0 ? 1 : 0;  // one rectangle
        ctx.r6.u64 = (r4 >> 4) & 7;
        ppc::Call(ctx, base, 0x8231F23C, STAGEFIRE_D3D_WRAPPER(8, 82315C90));
    }
    if (kind == 38) ppc::Call(ctx, base, 0x8232095C, STAGEFIRE_D3D_WRAPPER(37, 82320528));
    ctx.r3.u64 = device;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    ctx.r6.u64 = r6;
}

// Installs the nested new-segment call once the module is loaded.
[[maybe_unused]] const bool new_segment_call_installed = [] {
    standin::SetNewSegmentCall(&NewSegmentThroughWrapper);
    return true;
}();

}  // namespace

#define STANDIN_D3D_TRANSLATION(kind, address) \
    PPC_FUNC(STAGEFIRE_TRANSLATION(address)) {    \
        PPCContext* const caller = current_context; \
        current_context = &ctx;                    \
        CallNested(ctx, base, kind);               \
        DeviceWork(ctx, base, kind);               \
        Record(ctx, base, kind);                   \
        current_context = caller;                  \
    }
STAGEFIRE_D3D_WRAPPED(STANDIN_D3D_TRANSLATION)
#undef STANDIN_D3D_TRANSLATION
