// Until the depth carry and the upscale of the scene are built: they do nothing.
#include "executor.h"

namespace devuvo_z_avezirod::renderer {

void CarryColorIntoDepth(const GuestSurface&, HostTarget&) {}
void UpscaleScene() {}
void CopyReducedTargetsUp(HostTarget*) { Executor().reduced_targets.clear(); }

}  // namespace devuvo_z_avezirod::renderer
