// Until resolves and tiled passes are built: they execute nothing.
#include "executor.h"

namespace devuvo_z_avezirod::renderer {

void ExecuteResolve(RenderCommand&) {}
void ExecuteBeginTiling(RenderCommand&) {}
void ExecuteEndTiling(RenderCommand&) {}
void CarryColorIntoDepth(const GuestSurface&, HostTarget&) {}
void UpscaleScene() {}
void CopyReducedTargetsUp(HostTarget*) { Executor().reduced_targets.clear(); }

}  // namespace devuvo_z_avezirod::renderer
