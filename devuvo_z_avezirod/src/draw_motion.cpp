// Motion draws: a draw that object motion matched with a moving draw of the last frame is kept, and
// drawn again into the upscaler's motion target when the upscaler asks for motion vectors.
#include <cstddef>
#include <cstring>
#include <string>

#include "device.h"
#include "draw.h"
#include "dynamic_buffer.h"
#include "glsl.h"
#include "guest_memory.h"
#include "pipelines.h"
#include "shaders.h"
#include "spirv_motion.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

namespace regs = rex::graphics::registers;

constexpr char kMotionShaderName[] = "DevuvoZAvezirod motion PS";

}  // namespace

// The motion is the previous position minus the current one, in pixels. With a viewport 1280 wide,
// a point that went from x 0.05 to 0.10 gives -0.05 * 640 = -32. The division by w is done per
// pixel, after interpolation, because positions already divided at the vertices would not
// interpolate correctly in perspective. The locations come from the shared constants, so the
// source follows them when they change.
std::string MotionPixelShaderSource() {
    return "#version 450\n"
           "layout(set = 0, binding = 0) uniform XeMotionConstants {\n"
           "  vec4 ndc_to_pixels;  // half the viewport's width, minus half its height\n"
           "};\n"
           "layout(location = " +
           std::to_string(kMotionPreviousLocation) +
           ") in vec4 previous_position;\n"
           "layout(location = " +
           std::to_string(kMotionCurrentLocation) +
           ") in vec4 current_position;\n"
           "layout(location = 0) out vec2 out_motion;\n"
           "void main() {\n"
           "  out_motion = (previous_position.xy / previous_position.w - current_position.xy / current_position.w) *\n"
           "               ndc_to_pixels.xy;\n"
           "}\n";
}

// Derives the motion pipeline from the game draw's: whatever is not overwritten below stays the
// same, so the geometry is drawn as the game drew it and can hit the same depth values.
GamePipelineDescription MotionDescription(const GamePipelineDescription& draw, gfx::Shader* motion_vertex_shader,
                                          gfx::Shader* motion_pixel_shader) {
    GamePipelineDescription motion;
    std::memcpy(&motion, &draw, sizeof motion);
    motion.vertex_shader = motion_vertex_shader;
    motion.pixel_shader = motion_pixel_shader;
    motion.color_formats[0] = gfx::TEX_FORMAT_RG16_FLOAT;
    for (int i = 1; i < 4; ++i) motion.color_formats[i] = gfx::TEX_FORMAT_UNKNOWN;
    motion.target_count = 1;
    // Depth is tested but not written, so the scene's depth stays as it is for the motion draws
    // that follow.
    motion.depth_write = 0;
    // Only where the scene's depth is the draw's own: the object's visible pixels.
    motion.depth_function = gfx::COMPARISON_FUNC_EQUAL;
    // Clears every byte from stencil_test up to, but not including, reserved0. This relies on the
    // order of the fields in GamePipelineDescription: a field added between the two is cleared
    // here as well.
    auto* bytes = reinterpret_cast<std::uint8_t*>(&motion);
    std::memset(bytes + offsetof(GamePipelineDescription, stencil_test), 0,
                offsetof(GamePipelineDescription, reserved0) - offsetof(GamePipelineDescription, stencil_test));
    std::memset(motion.blend, 0, sizeof motion.blend);
    motion.blend[0].write_mask = 3;  // red and green
    return motion;
}

// Returns true once the shader exists. After one failure it returns false at once, so creation is
// not tried again for every matched draw.
bool DrawPath::MakeMotionPixelShader() {
    if (motion_shader_failed_) return false;
    motion_pixel_shader_ =
        CreateGlslShader(*device_->render_device, 1, motion_shader_source_, kMotionShaderName, kMotionShaderName);
    if (motion_pixel_shader_) return true;
    // Reported once: the frames go on without motion of their own for objects.
    motion_shader_failed_ = true;
    REX_LOG_ERROR("[devuvo_z_avezirod] object motion: the motion pixel shader could not be created");
    return false;
}

// Records all that DrawMotion needs to repeat this draw later in the frame. It must run while the
// recorded constants, system constants and registers still hold this draw's values, since they are
// copied from there. If a shader or the pipeline is not ready, it returns and keeps nothing.
void DrawPath::KeepMotionDraw(rex::graphics::SpirvShader& vertex_shader, std::uint64_t vertex_modification,
                              const GamePipelineDescription& description, const std::uint8_t* last_constants,
                              const DrawViewport& viewport, const DrawScissor& scissor, gfx::Buffer* index_buffer,
                              std::uint64_t index_offset, bool index_32bit, std::uint32_t count,
                              const Matrix4* reprojection) {
    if (!motion_pixel_shader_ && !MakeMotionPixelShader()) return;
    bool pending = false;
    gfx::Shader* motion_vertex = shader_cache_->RequestMotionShader(vertex_shader, vertex_modification, pending);
    if (!motion_vertex) return;  // not made yet, or never: this frame's vectors lack the object

    bool created = false;
    GamePipeline* pipeline =
        pipeline_cache_->Get(MotionDescription(description, motion_vertex, motion_pixel_shader_.get()),
                             &vertex_shader, nullptr, &created, true);
    // Counted for the driver's cache, never stored: the storage keeps game draws only.
    if (created) CountNewPipeline();
    // A motion draw never waits for its pipeline.
    if (!pipeline || !pipeline_cache_->Ready(pipeline)) return;

    // Added only after the last early return, so the list never holds a half-filled entry.
    MotionDraw& draw = motion_draws_.emplace_back();
    draw.pipeline = pipeline;
    // An offset, not a pointer, because the byte vector can move its storage when later draws
    // append to it.
    draw.data_offset = motion_data_.size();
    draw.constants_size = static_cast<std::uint32_t>(recorded_constants.size());
    draw.viewport = viewport;
    draw.scissor = scissor;
    draw.index_buffer = gfx::Ref<gfx::Buffer>(index_buffer);
    draw.index_offset = index_offset;
    draw.index_32bit = index_32bit;
    draw.count = count;
    // The matrix is copied and the flag records whether there was one; without it, DrawMotion
    // cannot skip the draw as camera motion.
    draw.has_reprojection = reprojection != nullptr;
    if (reprojection) draw.reprojection = *reprojection;

    const auto append = [this](const void* bytes, std::size_t size) {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        motion_data_.insert(motion_data_.end(), first, first + size);
    };
    // The order here is the order in which DrawMotionDraw reads the blocks back, so the two must
    // change together.
    append(recorded_constants.data(), draw.constants_size);
    // Last frame's constants are read at this frame's size, so the caller must pass at least that
    // many bytes.
    append(last_constants, draw.constants_size);
    append(&system_constant_values, kSystemConstantsSize);
    append(&registers_->values[regs::SHADER_CONSTANT_BOOL_000_031], kBoolLoopConstantsSize);
    append(&registers_->values[regs::SHADER_CONSTANT_FETCH_00_0], kFetchConstantsSize);
}

// Draws the kept motion draws into the target and returns how many were drawn. The list is emptied
// even when a view is missing, so a second call in the same frame finds nothing and returns 0.
std::uint32_t DrawPath::DrawMotion(gfx::TextureView* target, gfx::TextureView* depth) {
    std::uint32_t drawn = 0;
    if (target && depth && !motion_draws_.empty()) {
        gfx::DeviceContext& context = *device_->context;
        context.SetRenderTargets(1, &target, depth, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // The game draws after these set their targets, state and bool/loop constants again.
        targets_valid = false;
        viewport_valid = false;
        last_committed = nullptr;
        bool_loop_upload_frame = -1;
        guest_memory_->MakeReadable(&context);
        for (const MotionDraw& draw : motion_draws_) {
            // An object whose reprojection agrees with the camera's within the tolerance needs no
            // vectors of its own. It is counted as a camera motion draw and not in the returned
            // number. Without a valid camera winner nothing is skipped.
            if (draw.has_reprojection && camera_winner_valid &&
                SameViewMotion(draw.reprojection, camera_winner, screen_size[0], screen_size[1],
                               kCameraMotionTolerance)) {
                ++stats.camera_motion_draws;
                continue;
            }
            DrawMotionDraw(context, draw);
            ++drawn;
        }
    }
    stats.motion_draws += drawn;
    motion_draws_.clear();
    motion_data_.clear();
    return drawn;
}

// Replays one kept draw by walking its bytes in the order they were appended. The render targets
// must already be set, which DrawMotion does once for the whole list.
void DrawPath::DrawMotionDraw(gfx::DeviceContext& context, const MotionDraw& draw) {
    GamePipeline& pipeline = *draw.pipeline;
    const std::uint8_t* data = motion_data_.data() + draw.data_offset;
    const std::uint32_t size = draw.constants_size;
    WriteDynamicBuffer(context, pipeline.vertex_float_constants.get(), data, size);
    // With 256 bytes of constants, the current ones start at 0, the previous ones at 256 and the
    // system constants at 512.
    WriteDynamicBuffer(context, pipeline.previous_vertex_float_constants.get(), data + size, size);
    data += std::uint64_t{2} * size;
    WriteDynamicBuffer(context, system_constants_.get(), data, kSystemConstantsSize);
    data += kSystemConstantsSize;
    WriteDynamicBuffer(context, bool_loop_constants_.get(), data, kBoolLoopConstantsSize);
    data += kBoolLoopConstantsSize;
    WriteDynamicBuffer(context, fetch_constants_.get(), data, kFetchConstantsSize);
    // A 1280 by 720 viewport gives 640 and -360. The height is negated because y points up in the
    // shader's positions and down in pixels. The two zeros fill up the vec4.
    const float ndc_to_pixels[4] = {draw.viewport.width * 0.5f, draw.viewport.height * -0.5f, 0.0f, 0.0f};
    WriteDynamicBuffer(context, motion_constants_.get(), ndc_to_pixels, sizeof ndc_to_pixels);

    context.SetPipelineState(pipeline.state.get());
    context.CommitShaderResources(pipeline.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const gfx::Viewport viewport{draw.viewport.x,     draw.viewport.y,         draw.viewport.width,
                                 draw.viewport.height, draw.viewport.min_depth, draw.viewport.max_depth};
    context.SetViewports(1, &viewport);
    const gfx::Rect scissor{draw.scissor.left, draw.scissor.top, draw.scissor.right, draw.scissor.bottom};
    context.SetScissorRects(1, &scissor);
    // A null index buffer marks a draw without indices; the count then means vertices instead of
    // indices.
    if (draw.index_buffer) {
        context.SetIndexBuffer(draw.index_buffer.get(), draw.index_offset,
                               gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        gfx::DrawIndexedAttribs attribs;
        attribs.NumIndices = draw.count;
        attribs.IndexType = draw.index_32bit ? gfx::VT_UINT32 : gfx::VT_UINT16;
        context.DrawIndexed(attribs);
    } else {
        gfx::DrawAttribs attribs;
        attribs.NumVertices = draw.count;
        context.Draw(attribs);
    }
}

}  // namespace devuvo_z_avezirod
