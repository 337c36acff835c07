// Until the overlay motion is built: an object that holds nothing.
#include "overlay_motion.h"

namespace devuvo_z_avezirod {

OverlayMotion::OverlayMotion() = default;
OverlayMotion::~OverlayMotion() = default;

}  // namespace devuvo_z_avezirod
