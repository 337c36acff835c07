#pragma once
// A draw kept to be drawn again into the upscaler's motion target: the same geometry through the
// motion variant of its vertex shader, which places it under the last frame's constants and this
// frame's, and a pixel shader that writes the difference in pixels.
#include <cstdint>
#include <string>

#include "camera_vote.h"
#include "draw_prepared.h"
#include "gfx/buffer.h"
#include "gfx/ref.h"
#include "pipeline_key.h"

namespace devuvo_z_avezirod {

struct GamePipeline;

struct MotionDraw {
    GamePipeline* pipeline = nullptr;  // the motion pipeline, held by the pipeline cache
    std::uint64_t data_offset = 0;     // of its motion data in the draw path's motion data
    std::uint32_t constants_size = 0;  // bytes of one set of packed vertex float constants
    DrawViewport viewport;             // the jitter already applied
    DrawScissor scissor;
    gfx::Ref<gfx::Buffer> index_buffer;  // none for a draw without indices
    std::uint64_t index_offset = 0;
    bool index_32bit = false;
    std::uint32_t count = 0;  // indices, or vertices without an index buffer
    bool has_reprojection = false;
    Matrix4 reprojection;  // zero without one
};

// Motion that the camera alone explains, within this many pixels, is the camera's.
inline constexpr double kCameraMotionTolerance = 0.1;

// The draw's description as its motion draw is drawn: one RG16F target written in red and green, the
// draw's depth tested for equality and not written, no stencil, no blending; the rest is the draw's.
GamePipelineDescription MotionDescription(const GamePipelineDescription& draw, gfx::Shader* motion_vertex_shader,
                                          gfx::Shader* motion_pixel_shader);

// The GLSL of "DevuvoZAvezirod motion PS": both positions divided by w, their difference in pixels.
std::string MotionPixelShaderSource();

}  // namespace devuvo_z_avezirod
