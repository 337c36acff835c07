// Until the draw path is built: an object that holds nothing.
#include "draw.h"

namespace devuvo_z_avezirod {

DrawPath::DrawPath() = default;
DrawPath::~DrawPath() = default;

}  // namespace devuvo_z_avezirod
