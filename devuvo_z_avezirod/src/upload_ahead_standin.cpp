// Until queued draws are uploaded ahead: it counts the batches it is handed and uploads nothing.
#include "draw.h"

namespace devuvo_z_avezirod {

void DrawPath::CollectDrawRanges(const ShaderProgram&, const rex::graphics::GpuRegisterFile&, GuestRanges&) {}

void DrawPath::UploadRangesAhead(const GuestRanges&, std::uint32_t draws) {
    ++stats.upload_ahead_batches;
    stats.upload_ahead_draws += draws;
}

void DrawPath::EndUploadAhead() {}

}  // namespace devuvo_z_avezirod
