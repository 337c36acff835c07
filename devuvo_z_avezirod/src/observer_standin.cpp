// Until the verify observer is built: off, and nothing to do.
#include "observer.h"

namespace devuvo_z_avezirod::observer {

bool Initialize(const Profile&, rex::system::IGraphicsSystem*) { return false; }
void OnCallCaptured(const CapturedCall&, const StateTracker&) {}
void OnFrameEnd(std::uint32_t) {}

}  // namespace devuvo_z_avezirod::observer
