// Until the draw path draws: it counts the draws and upload batches it is handed,
// and draws nothing.
#include "draw.h"

namespace devuvo_z_avezirod {

void DrawPath::Draw(const ShaderProgram&, const ShaderProgram&, std::span<const CapturedData>, HostTarget* const*,
                    bool) {
    ++stats.draw_calls;
    if (upload_ahead) upload_ahead();
}

void DrawPath::CollectDrawRanges(const ShaderProgram&, const rex::graphics::GpuRegisterFile&, GuestRanges&) {}

void DrawPath::UploadRangesAhead(const GuestRanges&, std::uint32_t draws) {
    ++stats.upload_ahead_batches;
    stats.upload_ahead_draws += draws;
}

void DrawPath::EndUploadAhead() {}

}  // namespace devuvo_z_avezirod
