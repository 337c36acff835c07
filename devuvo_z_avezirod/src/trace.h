#pragma once
// The trace mode's face toward the call entry: counts the game's Direct3D calls and dumps frames.
#include <cstdint>

#include "call_kind.h"
#include "profile.h"
#include "runtime/ppc_context.h"

namespace devuvo_z_avezirod::trace {

// False, doing nothing else, while the mode is off; the entry then calls nothing else here.
bool Initialize(const Profile& profile);
// `other_thread`: the call is not on the thread of the last outermost Present.
void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t* base, bool nested, bool other_thread);
void OnCallEnd(CallKind kind, const PPCContext& context, std::uint8_t* base);
void OnFrameEnd(int frame);

}  // namespace devuvo_z_avezirod::trace
