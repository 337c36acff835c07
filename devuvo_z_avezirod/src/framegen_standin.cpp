// Until frame generation is built: its library is never found on this platform.
#include "framegen.h"

namespace devuvo_z_avezirod {

FrameGeneration::FrameGeneration() = default;
FrameGeneration::~FrameGeneration() = default;

bool FrameGeneration::Load(gfx::RenderDevice*) { return false; }

}  // namespace devuvo_z_avezirod
