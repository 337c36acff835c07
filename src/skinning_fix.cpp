// The skinning order fix: the game may skin a musician while the animation still writes its bones, and
// half-written bones throw parts of the model out for a frame. Before the skinning runs, the game's own
// wait for the animation object's queued work is called.
#include "generated/default/stagefire_pch.h"
#include "runtime/cvar_define.h"
#include "src/d3d_hooks.h"

REX_DEFINE_bool(stagefire_skinning_order_fix, true, "Stagefire",
                "A musician's vertices are computed once the animation has finished writing the bones (false = as "
                "the game does: it can read them half written, and clothes shoot out for a frame)");

namespace {

constexpr std::uint32_t kPendingWorkOffset = 136;
constexpr std::uint32_t kAnimationIndexOffset = 108;
constexpr std::uint32_t kAnimationObjects = 0x82E90680;
constexpr std::uint32_t kWaitForObjectWork = 0x8255CC80;
constexpr std::uint32_t kSkinning = 0x82476758;

}  // namespace

void SkinningOrderHook(PPCContext& ctx, std::uint8_t* base) {
    const std::uint32_t object = ctx.r3.u32;
    if (FLAGS_stagefire_skinning_order_fix && ppc::LoadU32(base, object + kPendingWorkOffset) != 0) {
        const std::uint64_t saved_r3 = ctx.r3.u64;
        const std::uint64_t saved_lr = ctx.lr.u64;  // the skinning returns to our caller
        const std::uint32_t index = ppc::LoadU32(base, object + kAnimationIndexOffset);
        ctx.r3.u64 = ppc::LoadU32(base, kAnimationObjects + 4 * index);
        ctx.r4.u64 = 0;
        // Through the function table: whatever the program registered there runs, hooks included.
        ppc::CallIndirect(ctx, base, kWaitForObjectWork, kSkinning);
        ctx.r3.u64 = saved_r3;
        ctx.lr.u64 = saved_lr;
    }
    return STAGEFIRE_TRANSLATION(82476758)(ctx, base);
}
