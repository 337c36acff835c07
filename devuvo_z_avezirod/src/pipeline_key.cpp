/*
 * Maps guest render-target formats to host formats and unpacks a packed GamePipelineDescription
 * into the graphics layer's pipeline request. Nothing here keeps state between calls; results
 * depend on the arguments alone. TranslateDescription makes no choices about the draw: it copies
 * the record's bytes into the wider structures and gives fixed values to what the record does not
 * carry, such as the sample mask and the scissor switch.
 */
#include "pipeline_key.h"

#include "gfx/pipeline_state.h"

namespace devuvo_z_avezirod {

using namespace gfx;

TEXTURE_FORMAT HostColorFormat(std::uint32_t guest_format) {
    // Indexed by the guest's colour format; the unknown entries have no host target.
    static constexpr TEXTURE_FORMAT kFormats[16] = {
        TEX_FORMAT_RGBA8_UNORM,   // k_8_8_8_8
        TEX_FORMAT_RGBA8_UNORM,   // k_8_8_8_8_GAMMA
        TEX_FORMAT_RGBA8_UNORM,   // k_2_10_10_10
        TEX_FORMAT_RGBA16_FLOAT,  // k_2_10_10_10_FLOAT
        TEX_FORMAT_RG16_SNORM,    // k_16_16
        TEX_FORMAT_RGBA16_SNORM,  // k_16_16_16_16
        TEX_FORMAT_RG16_FLOAT,    // k_16_16_FLOAT
        TEX_FORMAT_RGBA16_FLOAT,  // k_16_16_16_16_FLOAT
        TEX_FORMAT_UNKNOWN,
        TEX_FORMAT_UNKNOWN,
        TEX_FORMAT_RGBA8_UNORM,   // k_2_10_10_10_AS_10_10_10_10
        TEX_FORMAT_UNKNOWN,
        TEX_FORMAT_RGBA16_FLOAT,  // k_2_10_10_10_FLOAT_AS_16_16_16_16
        TEX_FORMAT_UNKNOWN,
        TEX_FORMAT_R32_FLOAT,     // k_32_FLOAT
        TEX_FORMAT_RG32_FLOAT,    // k_32_32_FLOAT
    };
    // The bound keeps a value wider than the four-bit field from reading past the table: 3 gives
    // RGBA16_FLOAT, while 8 and 16 both give TEX_FORMAT_UNKNOWN.
    return guest_format < 16 ? kFormats[guest_format] : TEX_FORMAT_UNKNOWN;
}

TEXTURE_FORMAT HostDepthFormat(std::uint32_t guest_format, bool d24s8_supported) {
    // Both results carry 8 stencil bits, so the choice affects only how depth is stored.
    return guest_format == 0 && d24s8_supported ? TEX_FORMAT_D24_UNORM_S8_UINT : TEX_FORMAT_D32_FLOAT_S8X24_UINT;
}

namespace {

StencilOpDesc StencilFace(const StencilFaceDescription& face) {
    StencilOpDesc desc;
    desc.StencilFailOp = face.fail;
    desc.StencilDepthFailOp = face.depth_fail;
    desc.StencilPassOp = face.pass;
    desc.StencilFunc = face.function;
    return desc;
}

}  // namespace

PipelineShaders TranslateDescription(const GamePipelineDescription& d, GraphicsPipelineDesc& pipeline) {
    // Anything the caller set in `pipeline` beforehand is lost here, so fields outside the
    // description have to be filled in after this call.
    pipeline = GraphicsPipelineDesc{};

    BlendStateDesc& blend = pipeline.BlendDesc;
    blend.AlphaToCoverageEnable = false;
    // Without this, the first target's blend state would apply to all of them.
    blend.IndependentBlendEnable = true;
    for (int i = 0; i < 4; ++i) {
        const TargetBlendDescription& from = d.blend[i];
        RenderTargetBlendDesc& to = blend.RenderTargets[i];
        // Factors of a target that does not blend are not part of its state: they keep the defaults.
        if (from.enable != 0) {
            to.BlendEnable = true;
            to.SrcBlend = from.source_color;
            to.DestBlend = from.destination_color;
            to.BlendOp = from.color_operation;
            to.SrcBlendAlpha = from.source_alpha;
            to.DestBlendAlpha = from.destination_alpha;
            to.BlendOpAlpha = from.alpha_operation;
        }
        // Set outside the condition because a target that does not blend still writes its
        // channels: mask 0x7 writes red, green and blue and leaves alpha alone.
        to.RenderTargetWriteMask = from.write_mask;
    }
    pipeline.SampleMask = 0xFFFFFFFFu;

    RasterizerStateDesc& raster = pipeline.RasterizerDesc;
    raster.FillMode = d.wireframe != 0 ? FILL_MODE_WIREFRAME : FILL_MODE_SOLID;
    raster.CullMode = d.cull_mode;
    raster.FrontCounterClockwise = d.front_counter_clockwise != 0;
    raster.DepthClipEnable = d.depth_clip != 0;
    // Draws are clipped to whatever scissor rectangle is set at the time, so one has to be set
    // even to cover the full target.
    raster.ScissorEnable = true;
    raster.DepthBias = d.depth_bias;
    raster.DepthBiasClamp = 0.0f;
    raster.SlopeScaledDepthBias = d.slope_scaled_depth_bias;

    DepthStencilStateDesc& depth = pipeline.DepthStencilDesc;
    depth.DepthEnable = d.depth_test != 0;
    depth.DepthWriteEnable = d.depth_write != 0;
    depth.DepthFunc = d.depth_function;
    depth.StencilEnable = d.stencil_test != 0;
    depth.StencilReadMask = d.stencil_read_mask;
    depth.StencilWriteMask = d.stencil_write_mask;
    // With the test off the record's face bytes are 0 by its own rule; default faces are used in
    // their place.
    if (depth.StencilEnable) {
        depth.FrontFace = StencilFace(d.front_stencil);
        depth.BackFace = StencilFace(d.back_stencil);
    } else {
        depth.FrontFace = StencilOpDesc{};
        depth.BackFace = StencilOpDesc{};
    }

    // The vertex shaders read their vertices from the guest memory buffer.
    pipeline.InputLayout.clear();
    pipeline.PrimitiveTopology = d.topology;
    pipeline.NumViewports = 1;
    // The count includes gaps: with only targets 0 and 2 present it is 3, and slot 1 has an
    // unknown format.
    pipeline.NumRenderTargets = d.target_count;
    for (int i = 0; i < 8; ++i) pipeline.RTVFormats[i] = i < 4 ? d.color_formats[i] : TEX_FORMAT_UNKNOWN;
    pipeline.DSVFormat = d.depth_format;
    pipeline.SampleCount = d.sample_count;

    // These come straight from the record. One loaded from a file holds zeros there, so its
    // shaders must be put in first or both stages come back null.
    return PipelineShaders{d.vertex_shader, d.pixel_shader};
}

}  // namespace devuvo_z_avezirod
