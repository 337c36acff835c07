// Until motion draws and the draw path's frame end land: nothing is kept for motion, and a frame end
// runs only the storage's part.
#include "draw.h"

namespace devuvo_z_avezirod {

void DrawPath::KeepMotionDraw(rex::graphics::SpirvShader&, std::uint64_t, const GamePipelineDescription&,
                              const std::uint8_t*, const DrawViewport&, const DrawScissor&, gfx::Buffer*,
                              std::uint64_t, bool, std::uint32_t, const Matrix4*) {}

std::uint32_t DrawPath::DrawMotion(gfx::TextureView*, gfx::TextureView*) { return 0; }

void DrawPath::EndFrame() { EndFrameStorage(); }

DrawStats DrawPath::TakeStats() { return std::exchange(stats, DrawStats{}); }

}  // namespace devuvo_z_avezirod
