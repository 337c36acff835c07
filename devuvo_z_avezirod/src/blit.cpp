/*
 * Copies, scales, converts and fills rectangles of textures by drawing one triangle with a pixel
 * shader chosen by mode. Initialize compiles a shader per table row and creates one constant
 * buffer shared by all draws. Blit, FillColor and FillDepthStencil each fetch a pipeline from
 * GetPipeline, fill the constants and end in Draw, which confines the output to the target
 * rectangle. Pipelines are built on first use and kept by mode, target format and flags. Bad
 * arguments or a failed step make a call return without drawing.
 */
#include "blit.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "gfx/format_info.h"
#include "gfx/sampler.h"
#include "glsl.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Vertex indices 0, 1 and 2 give p as (0, 0), (2, 0) and (0, 2), a triangle twice the viewport's
// size. Since Draw sets the viewport to the target rectangle, v_uv runs from 0 to 1 across exactly
// that rectangle.
constexpr std::string_view kVertexShader = R"(#version 450
layout(location = 0) out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(p.x, 1.0 - p.y);
}
)";

// The constants, the range of a 7e3-float render target, and the two source positions: p copies
// texel for texel, s spreads the source rectangle over the target rectangle.
constexpr std::string_view kPrefix = R"(
layout(set = 0, binding = 1, std140) uniform BlitConstants {
    ivec4 source_origin;
    ivec4 target_origin;
    ivec4 options;
    vec4 scale;
    ivec4 gamma;
    ivec4 depth;
    vec4 fill;
} blit;
layout(location = 0) in vec2 v_uv;

vec4 GuestRange(vec4 c) {
    if (blit.scale.y == 0.0) return c;
    return vec4(clamp(c.rgb, 0.0, 31.875), round(clamp(c.a, 0.0, 1.0) * 3.0) / 3.0);
}
ivec2 SourceTexel() { return ivec2(gl_FragCoord.xy) - blit.target_origin.xy + blit.source_origin.xy; }
vec2 SourcePoint() { return vec2(blit.source_origin.xy) + v_uv * vec2(blit.source_origin.zw); }
vec4 SwapRedBlue(vec4 c) { return blit.options.x != 0 ? c.bgra : c; }
float SwizzleComponent(vec4 c, int code) {
    if (code < 4) return c[code];
    return (code & 1) != 0 ? 1.0 : 0.0;
}
vec4 Swizzle(vec4 c) {
    int s = blit.options.w;
    return vec4(SwizzleComponent(c, s & 7), SwizzleComponent(c, (s >> 3) & 7), SwizzleComponent(c, (s >> 6) & 7),
                SwizzleComponent(c, (s >> 9) & 7));
}
)";

constexpr std::string_view kColor = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = SwapRedBlue(GuestRange(texelFetch(source, SourceTexel(), 0))) * blit.scale.x; }
)";

// A sample index of 0 or more picks that sample, a negative one averages them. The range is
// applied to each sample before the sum: one sample of 100 beside three of 0 averages to about
// 7.97 instead of 25. The count is at least 1, which keeps the division defined.
constexpr std::string_view kColorMsaa = R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() {
    ivec2 p = SourceTexel();
    vec4 c = vec4(0.0);
    if (blit.options.z >= 0) {
        c = GuestRange(texelFetch(source, p, blit.options.z));
    } else {
        int count = max(blit.options.y, 1);
        for (int i = 0; i < count; ++i) c += GuestRange(texelFetch(source, p, i));
        c /= float(count);
    }
    o_color = SwapRedBlue(c) * blit.scale.x;
}
)";

constexpr std::string_view kDepth = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, SourceTexel(), 0).r); }
)";

// Depth is taken from a single sample, as an average would give a depth on neither surface; a
// negative index reads sample 0.
constexpr std::string_view kDepthMsaa = R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, SourceTexel(), max(blit.options.z, 0)).r); }
)";

// The source position is in texels and is divided by the texture's size for the filtered read. The
// swizzle comes after the range and the red-blue swap, so its codes refer to the already swapped
// channels.
constexpr std::string_view kScaled = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
    vec4 c = textureLod(source, SourcePoint() / vec2(textureSize(source, 0)), 0.0);
    o_color = Swizzle(GuestRange(SwapRedBlue(c))) * blit.scale.x;
}
)";

// Averages the source area behind each target pixel. One linear tap can blend two texels per axis,
// so half as many taps as texels are enough. Going from 1920 to 640 pixels the footprint is 3,
// which gives 2 taps 1.5 texels apart, at 0.75 to either side of the centre.
constexpr std::string_view kBox = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() {
    vec2 footprint = vec2(blit.source_origin.zw) / max(vec2(blit.target_origin.zw), vec2(1.0));
    ivec2 taps = max(ivec2(ceil(footprint * 0.5 - 0.001)), ivec2(1));
    vec2 spacing = footprint / vec2(taps);
    vec2 first = SourcePoint() - footprint * 0.5 + spacing * 0.5;
    vec2 size = vec2(textureSize(source, 0));
    vec4 sum = vec4(0.0);
    for (int y = 0; y < taps.y; ++y) {
        for (int x = 0; x < taps.x; ++x) sum += textureLod(source, (first + vec2(x, y) * spacing) / size, 0.0);
    }
    vec4 c = sum / float(taps.x * taps.y);
    o_color = Swizzle(GuestRange(SwapRedBlue(c))) * blit.scale.x;
}
)";

// Kind 0 looks up one of 256 entries in row 0, which packs red at bit 20, green at bit 10 and blue
// at bit 0. Other kinds use one row per channel, from row 1, with a base in the low 16 bits and a
// step in the high 16. An input of 1.0 becomes 1023, that is entry 127 and remainder 7, so the
// base plus 7/8 of the step.
constexpr std::string_view kGamma = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D ramp;
layout(location = 0) out vec4 o_color;
float ApplyRamp(float value, int channel) {
    value = clamp(value, 0.0, 1.0);
    if (blit.gamma.x == 0) {
        uint entry = texelFetch(ramp, ivec2(int(value * 255.0 + 0.5), 0), 0).r;
        return float((entry >> uint(20 - 10 * channel)) & 1023u) / 1023.0;
    }
    uint v = uint(value * 1023.0 + 0.5);
    uint entry = texelFetch(ramp, ivec2(int(v >> 3), 1 + channel), 0).r;
    float result = (float(entry & 0xFFFFu) + float(v & 7u) * float(entry >> 16) * 0.125) * 1.52737048e-05;
    return clamp(result, 0.0, 1.0);
}
void main() {
    vec4 c = Swizzle(texelFetch(source, SourceTexel(), 0));
    o_color = vec4(ApplyRamp(c.r, 0), ApplyRamp(c.g, 1), ApplyRamp(c.b, 2), 1.0);
}
)";

// Takes the nearest texel without filtering, since blending two depths would invent a surface
// between them.
constexpr std::string_view kDepthScaled = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 o_color;
void main() { o_color = vec4(texelFetch(source, ivec2(trunc(SourcePoint())), 0).r); }
)";

// Has no colour output; the result reaches the target only through a pipeline with depth writes
// on.
constexpr std::string_view kDepthToDepth = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
void main() { gl_FragDepth = texelFetch(source, ivec2(trunc(SourcePoint())), 0).r; }
)";

// Stencil goes to red and the depth's low, middle and high bytes to green, blue and alpha. The
// float form has 4 exponent and 20 mantissa bits: 0.5 is 0x3F000000, becomes 0x07000000 after the
// exponent shift and packs as 0xE00000. Adding 3 plus the lowest kept bit rounds to nearest, ties
// to even. Values from just under 2 saturate, those below 2^-14 lose their implicit leading bit,
// and NaN fails the first test and gives 0.
constexpr std::string_view kDepthStencilPacked = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D stencil;
layout(location = 0) out vec4 o_color;
uint Float32To20e4(float value) {
    if (!(value > 0.0)) return 0u;
    uint u = floatBitsToUint(value);
    if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
    if (u < 0x38800000u) {
        u = (0x800000u | (u & 0x7FFFFFu)) >> min(113u - (u >> 23), 24u);
    } else {
        u += 0xC8000000u;
    }
    u += 3u + ((u >> 3) & 1u);
    return (u >> 3) & 0xFFFFFFu;
}
void main() {
    ivec2 p = SourceTexel();
    float d = texelFetch(source, p, 0).r;
    uint s = texelFetch(stencil, p, 0).r & 0xFFu;
    // Rounded, not truncated after adding 0.5: in 32-bit floats that sum rounds every odd code above
    // 2^23 up by one, and a depth of 1 to 2^24, which would pack as 0.
    uint d24 = blit.depth.x != 0 ? Float32To20e4(d) : uint(round(clamp(d, 0.0, 1.0) * 16777215.0));
    o_color = vec4(float(s), float(d24 & 0xFFu), float((d24 >> 8) & 0xFFu), float((d24 >> 16) & 0xFFu)) / 255.0;
}
)";

// The two 40-pixel halves of every 80-pixel tile column change places on the way into depth.
constexpr std::string_view kPackedToDepth = R"(
layout(set = 0, binding = 0) uniform sampler2D source;
float Float20e4To32(uint d24) {
    if (d24 == 0u) return 0.0;
    uint exponent = (d24 >> 20) & 0xFu;
    uint mantissa = d24 & 0xFFFFFu;
    if (exponent == 0u) {
        uint shift = 20u - uint(findMSB(mantissa));
        exponent = 1u - shift;
        mantissa = (mantissa << shift) & 0xFFFFFu;
    }
    return uintBitsToFloat(((exponent + 112u) << 23) | (mantissa << 3));
}
void main() {
    vec2 s = SourcePoint();
    float guest_x = s.x / blit.scale.z;
    float tile = floor(guest_x / 80.0) * 80.0;
    float x = (tile + mod(guest_x - tile + 40.0, 80.0)) * blit.scale.z;
    uvec4 b = uvec4(texelFetch(source, ivec2(int(x), int(s.y)), 0) * 255.0 + 0.5);
    uint d24 = b.g | (b.b << 8) | (b.a << 16);
    gl_FragDepth = blit.depth.x != 0 ? Float20e4To32(d24) : float(d24) / 16777215.0;
}
)";

constexpr std::string_view kFillColor = R"(
layout(location = 0) out vec4 o_color;
void main() { o_color = blit.fill; }
)";

// The shader supplies just the depth. Whether it is stored is up to the pipeline's flags, and the
// stencil value comes from the context's reference.
constexpr std::string_view kFillDepthStencil = R"(
void main() { gl_FragDepth = blit.fill.x; }
)";

// Initialize files each shader under its row's mode, so the order of the rows is free. A mode
// without a row would have an empty shader slot, and GetPipeline would refuse it.
constexpr BlitShaderRow kShaderTable[] = {
    {BlitMode::kColor, "DevuvoZAvezirod blit color PS", kColor},
    {BlitMode::kColorMsaa, "DevuvoZAvezirod blit color MSAA PS", kColorMsaa},
    {BlitMode::kDepth, "DevuvoZAvezirod blit depth PS", kDepth},
    {BlitMode::kDepthMsaa, "DevuvoZAvezirod blit depth MSAA PS", kDepthMsaa},
    {BlitMode::kScaled, "DevuvoZAvezirod blit scaled PS", kScaled},
    {BlitMode::kBox, "DevuvoZAvezirod blit box PS", kBox},
    {BlitMode::kGamma, "DevuvoZAvezirod blit gamma PS", kGamma},
    {BlitMode::kDepthScaled, "DevuvoZAvezirod blit depth scaled PS", kDepthScaled},
    {BlitMode::kDepthToDepth, "DevuvoZAvezirod blit depth to depth PS", kDepthToDepth},
    {BlitMode::kDepthStencilPacked, "DevuvoZAvezirod blit depth stencil packed PS", kDepthStencilPacked},
    {BlitMode::kPackedToDepth, "DevuvoZAvezirod blit packed to depth PS", kPackedToDepth},
    {BlitMode::kFillColor, "DevuvoZAvezirod fill color PS", kFillColor},
    {BlitMode::kFillDepthStencil, "DevuvoZAvezirod fill depth stencil PS", kFillDepthStencil},
};

// GetPipeline picks the target format slot by this and Blit passes the same answer to Draw, so
// pipeline and bound target agree. A new mode that writes gl_FragDepth must be added here.
bool WritesDepth(BlitMode mode) {
    return mode == BlitMode::kDepthToDepth || mode == BlitMode::kPackedToDepth || mode == BlitMode::kFillDepthStencil;
}

// The fill shaders declare no "source", so their pipelines get no variable or sampler of that
// name.
bool HasSource(BlitMode mode) { return mode != BlitMode::kFillColor && mode != BlitMode::kFillDepthStencil; }

// Depth formats need not offer linear filtering, and the validation layer refuses a linear sampler
// bound with them even when the shader only fetches whole texels, as these modes do: their "source"
// takes a point sampler, which changes nothing they read.
bool ReadsDepth(BlitMode mode) {
    // kPackedToDepth is absent because its source is a colour texture that holds packed depth,
    // although its target is a depth buffer.
    return mode == BlitMode::kDepth || mode == BlitMode::kDepthMsaa || mode == BlitMode::kDepthScaled ||
           mode == BlitMode::kDepthToDepth || mode == BlitMode::kDepthStencilPacked;
}

gfx::ImmutableSamplerDesc ClampSampler(const char* name, gfx::FILTER_TYPE filter) {
    gfx::ImmutableSamplerDesc sampler;
    sampler.ShaderStages = gfx::SHADER_TYPE_PIXEL;
    sampler.SamplerOrTextureName = name;
    sampler.Desc.Name = std::string("DevuvoZAvezirod blit ") + name + " sampler";
    sampler.Desc.MinFilter = sampler.Desc.MagFilter = sampler.Desc.MipFilter = filter;
    sampler.Desc.AddressU = sampler.Desc.AddressV = sampler.Desc.AddressW = gfx::TEXTURE_ADDRESS_CLAMP;
    sampler.Desc.MinLOD = 0.0f;
    sampler.Desc.MaxLOD = std::numeric_limits<float>::max();
    return sampler;
}

// Dynamic, because the cached binding of a pipeline is pointed at another texture on each blit.
// The name has to match the sampler in the GLSL text.
void AddDynamic(gfx::PipelineResourceLayoutDesc& layout, const char* name, gfx::FILTER_TYPE filter) {
    layout.Variables.push_back({gfx::SHADER_TYPE_PIXEL, name, gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    layout.ImmutableSamplers.push_back(ClampSampler(name, filter));
}

gfx::ShaderResourceVariable* PixelVariable(gfx::ShaderResourceBinding& binding, const char* name) {
    return binding.GetVariableByName(gfx::SHADER_TYPE_PIXEL, name);
}

// Clearing all bytes means that fields a caller leaves alone reach the shader as 0, not as
// leftover stack contents.
BlitConstants ZeroConstants() {
    BlitConstants constants;
    std::memset(&constants, 0, sizeof constants);
    return constants;
}

}  // namespace

std::span<const BlitShaderRow> BlitShaderTable() { return kShaderTable; }

// The version line has to come first, and the row's body uses the block and helpers of the prefix,
// so it goes last.
std::string BlitPixelShaderSource(const BlitShaderRow& row) {
    std::string source = "#version 450\n";
    source += kPrefix;
    source += row.body;
    return source;
}

std::string_view BlitVertexShaderSource() { return kVertexShader; }

// Repeats the arithmetic of the kBox shader on the CPU, so a change to one has to be made in the
// other. At equal sizes the footprint is 1 with a single tap; at a quarter of the size it is 4,
// with 2 taps 2 texels apart.
BoxTaps BoxTapsFor(std::int32_t source_width, std::int32_t source_height, std::uint32_t target_width,
                   std::uint32_t target_height) {
    BoxTaps box{};
    const float source[2] = {static_cast<float>(source_width), static_cast<float>(source_height)};
    const float target[2] = {static_cast<float>(std::max(target_width, 1u)),
                             static_cast<float>(std::max(target_height, 1u))};
    for (int axis = 0; axis < 2; ++axis) {
        box.footprint[axis] = source[axis] / target[axis];
        // The small subtraction absorbs rounding errors: a footprint of 2 gives 0.999 and so 1
        // tap, where a value a hair above 1 would give 2. When enlarging, the lower limit still
        // leaves one tap.
        box.taps[axis] = std::max(static_cast<std::int32_t>(std::ceil(box.footprint[axis] * 0.5f - 0.001f)), 1);
        box.spacing[axis] = box.footprint[axis] / static_cast<float>(box.taps[axis]);
    }
    return box;
}

// The scissor test is on, so whoever draws with this state must also set a scissor rectangle, as
// Draw does. Depth and stencil state and the target formats are left to the caller.
void SetFullScreenPassState(gfx::GraphicsPipelineDesc& graphics) {
    graphics.PrimitiveTopology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    graphics.NumViewports = 1;
    graphics.SampleCount = 1;
    graphics.RasterizerDesc.FillMode = gfx::FILL_MODE_SOLID;
    graphics.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    graphics.RasterizerDesc.DepthClipEnable = true;
    graphics.RasterizerDesc.ScissorEnable = true;
    graphics.BlendDesc.RenderTargets[0].BlendEnable = false;
    graphics.BlendDesc.RenderTargets[0].RenderTargetWriteMask = 0xF;
}

// Stops at the first pixel shader that fails. What was made until then stays in place, but
// GetPipeline checks each part it needs, and Reset clears them all.
bool Blitter::Initialize(gfx::RenderDevice* device) {
    device_ = device;
    if (!device_) return false;
    vertex_shader_ = CreateGlslShader(*device_, 0, kVertexShader, "blit vs", "DevuvoZAvezirod blit VS");
    for (const BlitShaderRow& row : kShaderTable) {
        gfx::Ref<gfx::Shader>& shader = pixel_shaders_[static_cast<std::size_t>(row.mode)];
        shader = CreateGlslShader(*device_, 1, BlitPixelShaderSource(row), row.name, std::string(row.name));
        if (!shader) return false;
    }
    constants_ = CreateDynamicBuffer(*device_, "DevuvoZAvezirod blit constants", sizeof(BlitConstants));
    return vertex_shader_ && constants_;
}

// The cached pipelines go first, since they were built from the shaders and the buffer. With the
// map empty and the device null, GetPipeline returns null until Initialize runs again.
void Blitter::Reset() {
    pipelines_.clear();
    constants_ = {};
    for (gfx::Ref<gfx::Shader>& shader : pixel_shaders_) shader = {};
    vertex_shader_ = {};
    device_ = nullptr;
}

// Only kFillDepthStencil reads the flags: bit 0 writes depth, bit 1 writes stencil. The other
// callers pass 0, so they share one pipeline per mode and format.
const Blitter::PipelineEntry* Blitter::GetPipeline(BlitMode mode, std::uint16_t format, std::uint8_t flags) {
    const PipelineKey key{static_cast<std::uint8_t>(mode), format, flags};
    if (const auto found = pipelines_.find(key); found != pipelines_.end()) {
        // An entry without a pipeline is an earlier failure and is not tried again.
        return found->second.pipeline ? &found->second : nullptr;
    }
    // Without shaders nothing is made, and nothing recorded: the key may succeed once initialised.
    const std::size_t index = static_cast<std::size_t>(mode);
    if (!device_ || index >= kBlitModeCount || !vertex_shader_ || !pixel_shaders_[index] || !constants_) return nullptr;
    // Inserted before the build, so each failing return below leaves the empty entry behind and
    // the error is logged once per key, not on each blit.
    PipelineEntry& entry = pipelines_[key];

    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = fmt::format("DevuvoZAvezirod blit {}/{}/{}", static_cast<unsigned>(mode), format, flags);
    info.pVS = vertex_shader_;
    info.pPS = pixel_shaders_[index];
    gfx::GraphicsPipelineDesc& graphics = info.GraphicsPipeline;
    SetFullScreenPassState(graphics);
    const auto target_format = static_cast<gfx::TEXTURE_FORMAT>(format);
    if (WritesDepth(mode)) {
        graphics.DSVFormat = target_format;
    } else {
        graphics.NumRenderTargets = 1;
        graphics.RTVFormats[0] = target_format;
    }
    gfx::DepthStencilStateDesc& depth = graphics.DepthStencilDesc;
    // Depth writes happen only while the depth test is enabled, so the test is on for all depth
    // modes and made to pass by the ALWAYS comparison.
    depth.DepthEnable = WritesDepth(mode);
    depth.DepthFunc = gfx::COMPARISON_FUNC_ALWAYS;
    // The two copying modes always store depth, while a fill does so only on request; a fill of
    // stencil alone therefore keeps the depth.
    depth.DepthWriteEnable = mode == BlitMode::kDepthToDepth || mode == BlitMode::kPackedToDepth ||
                             (mode == BlitMode::kFillDepthStencil && (flags & 1));
    depth.StencilEnable = mode == BlitMode::kFillDepthStencil && (flags & 2);
    if (depth.StencilEnable) {
        depth.StencilReadMask = depth.StencilWriteMask = 0xFF;
        for (gfx::StencilOpDesc* face : {&depth.FrontFace, &depth.BackFace}) {
            face->StencilFunc = gfx::COMPARISON_FUNC_ALWAYS;
            // All outcomes replace the stored value with the reference, so the fill does not
            // depend on what the target held.
            face->StencilFailOp = face->StencilDepthFailOp = face->StencilPassOp = gfx::STENCIL_OP_REPLACE;
        }
    }
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    // The constant buffer falls under this default, as it is the same for the pipeline's whole
    // life; the textures added below override it.
    layout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    if (HasSource(mode)) AddDynamic(layout, "source", ReadsDepth(mode) ? gfx::FILTER_TYPE_POINT : gfx::FILTER_TYPE_LINEAR);
    if (mode == BlitMode::kGamma) AddDynamic(layout, "ramp", gfx::FILTER_TYPE_POINT);
    if (mode == BlitMode::kDepthStencilPacked) AddDynamic(layout, "stencil", gfx::FILTER_TYPE_POINT);

    gfx::Ref<gfx::PipelineState> pipeline = device_->CreateGraphicsPipelineState(info);
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) {
        REX_LOG_ERROR("[devuvo_z_avezirod] blit: no pipeline for source {} and target format {}", static_cast<unsigned>(mode),
                      format);
        return nullptr;
    }
    // Set before the binding is created from the pipeline, so that the binding picks up the
    // buffer.
    if (gfx::ShaderResourceVariable* block = pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "BlitConstants")) {
        block->Set(constants_.get());
    }
    gfx::Ref<gfx::ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    if (!binding) return nullptr;
    // The variables are looked up once and kept as plain pointers beside the binding that owns
    // them. A name the shader lacks gives null, which Blit tests before use.
    entry.source = PixelVariable(*binding, "source");
    entry.ramp = PixelVariable(*binding, "ramp");
    entry.stencil = PixelVariable(*binding, "stencil");
    // A set pipeline marks the entry as good, so it is stored only after the binding exists.
    entry.pipeline = std::move(pipeline);
    entry.binding = std::move(binding);
    return &entry;
}

// One buffer serves all blits, so its contents must be written before each draw; discarding keeps
// the values of draws already recorded intact. On false the caller must not draw, as the buffer
// holds nothing for it.
bool Blitter::WriteConstants(gfx::DeviceContext* context, const BlitConstants& constants) {
    void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!mapped) return false;
    std::memcpy(mapped, &constants, sizeof constants);
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
    return true;
}

// Expects the constants and the entry's textures to be set already. The flag depth_output must
// agree with the mode of the pipeline, otherwise the view would be bound in the wrong role.
void Blitter::Draw(gfx::DeviceContext* context, const PipelineEntry& entry, gfx::TextureView* target,
                   const BlitTargetRect& rect, bool depth_output) {
    if (depth_output) {
        context->SetRenderTargets(0, nullptr, target, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    } else {
        context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    gfx::Viewport viewport;
    viewport.TopLeftX = static_cast<float>(rect.x);
    viewport.TopLeftY = static_cast<float>(rect.y);
    viewport.Width = static_cast<float>(rect.width);
    viewport.Height = static_cast<float>(rect.height);
    context->SetViewports(1, &viewport);
    // The scissor takes end coordinates, not sizes: x 10 with a width of 100 gives 10 to 110.
    const gfx::Rect scissor{rect.x, rect.y, rect.x + static_cast<std::int32_t>(rect.width),
                            rect.y + static_cast<std::int32_t>(rect.height)};
    context->SetScissorRects(1, &scissor);
    context->SetPipelineState(entry.pipeline.get());
    context->CommitShaderResources(entry.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->Draw({3, 1});
}

void Blitter::Blit(gfx::DeviceContext* context, gfx::TextureView* source, BlitMode mode,
                   const BlitSourceRect& source_rect, gfx::TextureView* target, const BlitTargetRect& target_rect,
                   const BlitOptions& options) {
    if (!context || !source || !target || target_rect.width == 0 || target_rect.height == 0) return;
    // These two modes read a second texture, and without it the draw would sample an unset
    // variable.
    if (mode == BlitMode::kGamma && !options.ramp_view) return;
    if (mode == BlitMode::kDepthStencilPacked && !options.stencil_view) return;
    const PipelineEntry* entry = GetPipeline(mode, static_cast<std::uint16_t>(target->GetDesc().Format), 0);
    if (!entry) return;

    BlitConstants constants = ZeroConstants();
    // Texel-for-texel modes use only the two origins: with the target at x 100 and the source at x
    // 40, pixel 105 reads texel 45. The scaling modes also use the source size, and the box filter
    // the target size.
    constants.source_origin[0] = source_rect.x;
    constants.source_origin[1] = source_rect.y;
    constants.source_origin[2] = source_rect.width;
    constants.source_origin[3] = source_rect.height;
    constants.target_origin[0] = target_rect.x;
    constants.target_origin[1] = target_rect.y;
    constants.target_origin[2] = static_cast<std::int32_t>(target_rect.width);
    constants.target_origin[3] = static_cast<std::int32_t>(target_rect.height);
    constants.options[0] = options.swap_red_blue != 0;
    constants.options[1] = options.sample_count;
    constants.options[2] = options.sample;
    // Three bits per output channel, red lowest: codes 0 to 3 pick a source channel, 4 and 6 give
    // 0, 5 and 7 give 1. The identity is 0 + 8 + 128 + 1536 = 1672.
    constants.options[3] = options.swizzle;
    constants.scale[0] = options.color_factor;
    // Any value but 0 makes the shaders limit colour to 31.875 and round alpha to thirds.
    constants.scale[1] = options.source_2_10_10_10_float ? 1.0f : 0.0f;
    // kPackedToDepth divides by this to get guest pixels, so that mode needs it to be non-zero.
    // With a scale of 2, x 20 is guest pixel 10, which is read from guest pixel 50, texel 100.
    constants.scale[2] = options.tile_scale;
    constants.gamma[0] = options.ramp_kind;
    constants.depth[0] = options.float24_depth;
    if (!WriteConstants(context, constants)) return;

    // Set on each call, because the cached binding still points at the textures of the last blit
    // with this pipeline.
    if (entry->source) entry->source->Set(source);
    if (entry->ramp) entry->ramp->Set(options.ramp_view);
    if (entry->stencil) entry->stencil->Set(options.stencil_view);
    Draw(context, *entry, target, target_rect, WritesDepth(mode));
}

// The array must hold four floats, copied unchanged into the shader's fill colour; the target's
// format then decides how they are stored.
void Blitter::FillColor(gfx::DeviceContext* context, gfx::TextureView* target, const BlitTargetRect& rect,
                        const float color[4]) {
    if (!context || !target || rect.width == 0 || rect.height == 0) return;
    const PipelineEntry* entry =
        GetPipeline(BlitMode::kFillColor, static_cast<std::uint16_t>(target->GetDesc().Format), 0);
    if (!entry) return;
    BlitConstants constants = ZeroConstants();
    std::memcpy(constants.fill, color, sizeof constants.fill);
    if (!WriteConstants(context, constants)) return;
    Draw(context, *entry, target, rect, false);
}

void Blitter::FillDepthStencil(gfx::DeviceContext* context, gfx::TextureView* target, const BlitTargetRect& rect,
                               bool write_depth, float depth, bool write_stencil, std::uint8_t stencil) {
    if (!context || !target || rect.width == 0 || rect.height == 0) return;
    const gfx::TEXTURE_FORMAT format = target->GetDesc().Format;
    // A format without stencil drops the stencil request, so a call that asked for stencil alone
    // ends below without drawing.
    write_stencil =
        write_stencil && gfx::GetTextureFormatAttribs(format).ComponentType == gfx::COMPONENT_TYPE_DEPTH_STENCIL;
    if (!write_depth && !write_stencil) return;
    // Depth alone gives 1, stencil alone 2 and both 3, each with its own pipeline.
    const auto flags = static_cast<std::uint8_t>((write_depth ? 1 : 0) | (write_stencil ? 2 : 0));
    const PipelineEntry* entry = GetPipeline(BlitMode::kFillDepthStencil, static_cast<std::uint16_t>(format), flags);
    if (!entry) return;
    BlitConstants constants = ZeroConstants();
    constants.fill[0] = depth;
    if (!WriteConstants(context, constants)) return;
    // The value travels as dynamic state, so one pipeline serves all stencil values. It has to be
    // set before the draw that writes it.
    if (write_stencil) context->SetStencilRef(stencil);
    Draw(context, *entry, target, rect, true);
}

}  // namespace devuvo_z_avezirod
