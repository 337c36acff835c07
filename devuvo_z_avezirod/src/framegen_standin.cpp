// Until the frame generation is built: an object that holds nothing.
#include "framegen.h"

namespace devuvo_z_avezirod {

FrameGeneration::FrameGeneration() = default;
FrameGeneration::~FrameGeneration() = default;

}  // namespace devuvo_z_avezirod
