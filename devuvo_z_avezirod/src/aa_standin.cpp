// Until the antialiasing is built: an object that holds nothing.
#include "aa.h"

namespace devuvo_z_avezirod {

Antialiasing::Antialiasing() = default;
Antialiasing::~Antialiasing() = default;

}  // namespace devuvo_z_avezirod
