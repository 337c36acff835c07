// Until draws are submitted: a draw with a ready pipeline draws nothing.
#include "draw.h"

namespace devuvo_z_avezirod {

bool DrawPath::SubmitDraw(const PreparedDraw&) { return false; }

}  // namespace devuvo_z_avezirod
