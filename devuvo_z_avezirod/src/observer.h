#pragma once
// The verify observer's face toward the call entry: compares the tracked state of each draw with what
// the GPU plugin executes.
#include <cstdint>

#include "profile.h"
#include "state.h"

namespace rex::system {
class IGraphicsSystem;
}

namespace devuvo_z_avezirod::observer {

// True when the observer is on.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics);
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker);
void OnFrameEnd(std::uint32_t frame);

}  // namespace devuvo_z_avezirod::observer
