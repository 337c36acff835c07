// Until the upscaler is built: an object that holds nothing.
#include "upscaler.h"

namespace devuvo_z_avezirod {

Upscaler::Upscaler() = default;
Upscaler::~Upscaler() = default;

}  // namespace devuvo_z_avezirod
