// Until the upscale of the scene is built: it does nothing, and reduced targets are not copied up.
#include "executor.h"

namespace devuvo_z_avezirod::renderer {

void UpscaleScene() {}
void CopyReducedTargetsUp(HostTarget*) { Executor().reduced_targets.clear(); }

}  // namespace devuvo_z_avezirod::renderer
