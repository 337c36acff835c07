#pragma once
// The Blitter copies, converts, rescales and fills rectangles of textures by drawing one triangle over
// a viewport with one of a fixed set of pixel shaders. `Initialize` runs once before the render thread
// starts; every other call runs on the render thread with the context the caller passes. Blits and
// fills change the context's targets, pipeline, viewport, scissor and binding (fills of stencil also
// its stencil reference): callers set again what they rely on.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/shader.h"
#include "gfx/texture.h"

namespace devuvo_z_avezirod {

enum class BlitMode : std::uint8_t {
    kColor = 0,
    kColorMsaa = 1,
    kDepth = 2,
    kDepthMsaa = 3,
    kScaled = 4,
    kGamma = 5,
    kDepthScaled = 6,
    kDepthToDepth = 7,
    kDepthStencilPacked = 8,
    kPackedToDepth = 9,
    kFillColor = 10,
    kFillDepthStencil = 11,
    kBox = 12,
};
inline constexpr std::size_t kBlitModeCount = 13;

// Red, green, blue, alpha: 3 bits per output component, red first.
inline constexpr std::int32_t kIdentitySwizzle = 0x688;

struct BlitOptions {
    std::int32_t sample_count = 1;
    std::int32_t sample = -1;  // -1: the average of all samples
    std::uint8_t swap_red_blue = 0;
    float color_factor = 1.0f;
    std::uint8_t source_2_10_10_10_float = 0;  // the source holds a 7e3-float render target
    std::int32_t swizzle = kIdentitySwizzle;
    gfx::TextureView* ramp_view = nullptr;  // required by kGamma
    std::uint8_t ramp_kind = 0;             // 0 the 256-entry table, 1 piecewise linear
    gfx::TextureView* stencil_view = nullptr;  // required by kDepthStencilPacked
    std::uint8_t float24_depth = 0;            // 20e4 rather than 24-bit unorm depth
    float tile_scale = 1.0f;                   // kPackedToDepth: host pixels per guest pixel in x
};

struct BlitSourceRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct BlitTargetRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// The uniform block every pixel shader reads (std140, set 0, binding 1).
struct BlitConstants {
    std::int32_t source_origin[4];
    std::int32_t target_origin[4];
    std::int32_t options[4];
    float scale[4];
    std::int32_t gamma[4];
    std::int32_t depth[4];
    float fill[4];
};
static_assert(sizeof(BlitConstants) == 112);

// One built-in pixel shader: its mode, shader name and the body that follows the common prefix.
struct BlitShaderRow {
    BlitMode mode;
    std::string_view name;
    std::string_view body;
};
// In the order they are built: 0, 1, 2, 3, 4, 12, 5, 6, 7, 8, 9, 10, 11.
std::span<const BlitShaderRow> BlitShaderTable();
// "#version 450", the common prefix and the row's body.
std::string BlitPixelShaderSource(const BlitShaderRow& row);
std::string_view BlitVertexShaderSource();

// The tap grid of kBox for a source rectangle drawn into a target rectangle.
struct BoxTaps {
    float footprint[2];
    std::int32_t taps[2];
    float spacing[2];
};
BoxTaps BoxTapsFor(std::int32_t source_width, std::int32_t source_height, std::uint32_t target_width,
                   std::uint32_t target_height);

// The fixed state of a full-screen triangle pass: a triangle list of one viewport and one sample,
// solid and unculled, depth clipped and scissored, the first colour target written whole, unblended.
void SetFullScreenPassState(gfx::GraphicsPipelineDesc& graphics);

class Blitter {
public:
    struct PipelineEntry {
        gfx::Ref<gfx::PipelineState> pipeline;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
        // The binding's dynamic variables, looked up once: none where the mode has no such input.
        gfx::ShaderResourceVariable* source = nullptr;
        gfx::ShaderResourceVariable* ramp = nullptr;
        gfx::ShaderResourceVariable* stencil = nullptr;
    };

    // True when the vertex shader, all pixel shaders and the constant buffer exist.
    bool Initialize(gfx::RenderDevice* device);
    // Releases pipelines, shaders and the constant buffer: the object is as constructed again.
    void Reset();

    // None when the pipeline of this key cannot be made (logged once per key). Flags are 0 except
    // for kFillDepthStencil: bit 0 write depth, bit 1 write stencil.
    const PipelineEntry* GetPipeline(BlitMode mode, std::uint16_t format, std::uint8_t flags);

    void Blit(gfx::DeviceContext* context, gfx::TextureView* source, BlitMode mode, const BlitSourceRect& source_rect,
              gfx::TextureView* target, const BlitTargetRect& target_rect, const BlitOptions& options);
    void FillColor(gfx::DeviceContext* context, gfx::TextureView* target, const BlitTargetRect& rect,
                   const float color[4]);
    void FillDepthStencil(gfx::DeviceContext* context, gfx::TextureView* target, const BlitTargetRect& rect,
                          bool write_depth, float depth, bool write_stencil, std::uint8_t stencil);

    // Keys looked up so far, including those whose pipeline could not be made.
    std::size_t pipeline_count() const { return pipelines_.size(); }

private:
    using PipelineKey = std::tuple<std::uint8_t, std::uint16_t, std::uint8_t>;  // mode, format, flags
    bool WriteConstants(gfx::DeviceContext* context, const BlitConstants& constants);
    void Draw(gfx::DeviceContext* context, const PipelineEntry& entry, gfx::TextureView* target,
              const BlitTargetRect& rect, bool depth_output);

    gfx::RenderDevice* device_ = nullptr;  // not owned
    gfx::Ref<gfx::Shader> vertex_shader_;
    std::array<gfx::Ref<gfx::Shader>, kBlitModeCount> pixel_shaders_;  // by mode
    std::map<PipelineKey, PipelineEntry> pipelines_;  // an entry without pipeline: it could not be made
    gfx::Ref<gfx::Buffer> constants_;
};

}  // namespace devuvo_z_avezirod
