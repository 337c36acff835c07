// The tracker's body until the register state is rebuilt: it follows no call and hands out nothing.
#include "state.h"

namespace devuvo_z_avezirod {

StateTracker::StateTracker(const Profile& profile) : profile_(&profile) {}
StateTracker::~StateTracker() = default;

void StateTracker::BeginCall(CallKind, std::uint32_t, std::uint8_t*, bool) {}
CapturedCall* StateTracker::EndCall(CallKind, std::uint8_t*, bool) { return nullptr; }
CapturedCall* StateTracker::TakeCommittedInlineDraw(std::uint8_t*) { return nullptr; }

}  // namespace devuvo_z_avezirod
