// Until the overlay is built: an object that holds nothing.
#include "overlay.h"

namespace devuvo_z_avezirod {

Overlay::Overlay() = default;
Overlay::~Overlay() = default;

}  // namespace devuvo_z_avezirod
