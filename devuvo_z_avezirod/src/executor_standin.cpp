// Until resolves, tiled passes, presentation and the frame end are built: they execute nothing.
#include "executor.h"

namespace devuvo_z_avezirod::renderer {

void ExecuteResolve(RenderCommand&) {}
void ExecuteBeginTiling(RenderCommand&) {}
void ExecuteEndTiling(RenderCommand&) {}
void ExecutePresent(RenderCommand&) {}
void ExecuteFrameEnd(RenderCommand&) {}
void PresentDueFrames(bool) {}
void CarryColorIntoDepth(const GuestSurface&, HostTarget&) {}
void UpscaleScene() {}

}  // namespace devuvo_z_avezirod::renderer
