// Until the scaling filter is built: an object that holds nothing.
#include "scaling.h"

namespace devuvo_z_avezirod {

Scaling::Scaling() = default;
Scaling::~Scaling() = default;

}  // namespace devuvo_z_avezirod
