// Until the draw path draws: it counts the draws it is handed and draws nothing.
#include "draw.h"

namespace devuvo_z_avezirod {

void DrawPath::Draw(const ShaderProgram&, const ShaderProgram&, std::span<const CapturedData>, HostTarget* const*,
                    bool) {
    ++stats.draw_calls;
    if (upload_ahead) upload_ahead();
}

}  // namespace devuvo_z_avezirod
