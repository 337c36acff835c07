// Until the overlay motion is built: draws are not recorded (frame generation never starts here).
#include "overlay_motion.h"

namespace devuvo_z_avezirod {

OverlayMotion::OverlayMotion() = default;
OverlayMotion::~OverlayMotion() = default;

void OverlayMotion::AddDraw(std::uint64_t, std::uint64_t, std::uint32_t, const float*, std::uint32_t) {}

}  // namespace devuvo_z_avezirod
