/*
 * Turns the jittered scene of each frame into an upscaled one. Initialize picks the provider,
 * lowers the render size to what it offers and builds the full-screen passes. Each Apply then
 * makes the textures fit, plans the reprojection from the last frame, draws motion vectors (and a
 * normalised depth where needed), runs FSR or DLSS into an own texture and copies that to the
 * caller's. The jitter counter ties frames together: the history is used only when the last
 * successful Apply was exactly one jitter step ago, so AdvanceJitter belongs once between two
 * Apply calls. A failed setup or FSR dispatch sets a flag that nothing here clears, and Apply
 * refuses from then on.
 */
#include "upscaler.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "camera_vote.h"
#include "fullscreen_pass.h"
#include "gfx/format_info.h"
#include "gfx/sampler.h"
#include "glsl.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Indexed by quality, 0 to 4, and used only for the size lists in the log; QualityName gives the
// full names.
constexpr const char* kShortQualityNames[] = {"native AA", "quality", "balanced", "performance", "ultra performance"};

// Shared by both pixel shaders. The block must match the struct MotionConstants byte for byte: 64
// bytes of matrix and three vec4 make its 112. SceneDepth also handles a falling stored depth:
// with 1 at the near plane and 0 at the far plane, a stored 0.25 gives (0.25 - 1) / (0 - 1) =
// 0.75. The divisor is not zero because MakeMotionConstants keeps the two ends apart.
constexpr std::string_view kConstantsBlock = R"(layout(set = 0, binding = 0, std140) uniform MotionConstants {
    mat4 reprojection;
    vec4 size;
    vec4 jitter;
    vec4 depth_range;
};
layout(set = 0, binding = 1) uniform sampler2D depthTex;
// The stored depth back to the projection's z: 0 at the near plane, 1 at the far plane.
float SceneDepth(ivec2 pixel) {
    return (texelFetch(depthTex, pixel, 0).r - depth_range.x) / (depth_range.y - depth_range.x);
}
)";

// One triangle that covers the viewport.
constexpr std::string_view kVertexText = R"(#version 450
void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Render pixels from this frame's position, without its jitter, to the last frame's (x right, y down).
constexpr std::string_view kMotionMain = R"(layout(location = 0) out vec2 out_motion;
void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float d = SceneDepth(pixel);
    vec2 uv = (vec2(pixel) + 0.5 - jitter.xy) * size.zw;
    vec4 q = reprojection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, d, 1.0);
    vec2 last_uv = vec2(q.x / q.w * 0.5 + 0.5, 0.5 - q.y / q.w * 0.5);
    out_motion = (last_uv - uv) * size.xy;
}
)";

// Writes the normalised depth, so whoever reads the copy sees 0 at the near plane whichever way
// the scene stores its depth.
constexpr std::string_view kDepthCopyMain = R"(layout(location = 0) out float out_depth;
void main() { out_depth = SceneDepth(ivec2(gl_FragCoord.xy)); }
)";

// The order is fixed by GLSL: the version line has to come first, and the main text uses the
// block's uniforms and SceneDepth, so it comes last.
std::string PixelText(std::string_view main_text) {
    std::string text = "#version 450\n";
    text += kConstantsBlock;
    text += main_text;
    return text;
}

gfx::TextureDesc Texture2D(const char* name, std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format,
                           gfx::BIND_FLAGS bind) {
    return {.Name = name, .Width = width, .Height = height, .Format = format, .BindFlags = bind,
            .Usage = gfx::USAGE_DEFAULT};
}

// Replaces `texture` by a new one; false when it could not be made.
bool Remake(gfx::RenderDevice& device, gfx::Ref<gfx::Texture>& texture, const gfx::TextureDesc& desc) {
    // Dropping the old reference first keeps this member from holding two textures at once. When
    // creation fails the member stays null, which the fit checks then see.
    texture = {};
    texture = device.CreateTexture(desc);
    return texture != nullptr;
}

// A null texture counts as the wrong size, so callers need no check of their own.
bool SameSize(const gfx::Ref<gfx::Texture>& texture, std::uint32_t width, std::uint32_t height) {
    return texture && texture->GetDesc().Width == width && texture->GetDesc().Height == height;
}

// Mirrors the digits of `i` in `base` behind the point, which spreads successive indices evenly
// over 0 to below 1. For i = 6 in base 2 the digits 0, 1, 1 are taken from the low end: 0 + 0.25 +
// 0.125 = 0.375. Index 0 gives 0.
float RadicalInverse(std::uint32_t i, std::uint32_t base) {
    float factor = 1.0f, result = 0.0f;
    while (i > 0) {
        factor /= static_cast<float>(base);
        result += factor * static_cast<float>(i % base);
        i /= base;
    }
    return result;
}

// The diagonal of a 4x4 matrix lies at 0, 5, 10 and 15, the multiples of 5.
void Identity(float m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and is not to be
// freed.
const UpscalerMode* FindUpscalerMode(std::string_view text) {
    for (const UpscalerMode& row : kUpscalerModes) {
        if (text == row.text) return &row;
    }
    return nullptr;
}

void CameraFromProjection(const float m[16], float& near_plane, float& far_plane, float& vertical_fov) {
    auto at = [m](int i) { return static_cast<double>(m[i]); };
    const double c1[3] = {at(1), at(5), at(9)};
    const double c2[3] = {at(2), at(6), at(10)};
    const double c3[3] = {at(3), at(7), at(11)};
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double w = dot(c3, c3);
    const double y = dot(c1, c1);
    // The tests here and below are written negated so that a NaN in the matrix also ends in the
    // early return.
    if (!(w >= 1e-12) || !(y >= 1e-12)) return;
    const double a = dot(c2, c3) / w;
    // Both `a` and 1 - a are divisors below. A projection with an infinite far plane has a = 1, or
    // a = 0 with reversed depth, and so leaves the outputs alone.
    if (!(std::fabs(a) >= 1e-9) || !(std::fabs(1.0 - a) >= 1e-9)) return;
    // Takes out the share of the view's translation, which adds to elements 14 and 15 in the ratio
    // `a`; only the projection's own offset remains.
    const double h = at(14) - at(15) * a;
    const double t1 = -h / a;
    const double t2 = h / (1.0 - a);
    // Reversed depth swaps the two distances, so the smaller one is taken as the near plane in
    // either case.
    const double near_value = std::min(t1, t2);
    const double far_value = std::max(t1, t2);
    if (!(near_value > 0.0) || !(near_value < far_value) || !std::isfinite(far_value)) return;
    near_plane = static_cast<float>(near_value);
    far_plane = static_cast<float>(far_value);
    // sqrt(y / w) is the vertical scale, the cotangent of half the angle. A scale of 1 gives 2 *
    // atan(1), a field of view of 90 degrees.
    vertical_fov = static_cast<float>(2.0 * std::atan(std::sqrt(w / y)));
}

// Reduces the left half of [m | identity] to the identity, which turns the right half into the
// inverse. `inverse` is written only on success, and since `m` is copied first the two may be the
// same array.
bool InvertGaussJordan(const double m[16], double inverse[16]) {
    double a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[4 * r + c];
            a[r][4 + c] = r == c ? 1.0 : 0.0;
        }
    }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r) {
            // Taking the largest value at or below the diagonal avoids dividing by a zero that a
            // row swap can move away, and keeps rounding errors small.
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        }
        // A NaN pivot fails this test as well.
        if (!(std::fabs(a[pivot][c]) >= 1e-12)) return false;
        // Swaps whole rows of eight, so the right half follows along.
        if (pivot != c) std::swap(a[pivot], a[c]);
        // Copied out because the loop overwrites a[c][c] with 1 on its way; dividing by the
        // element itself would leave the later columns unscaled. `factor` below is a copy for the
        // same reason.
        const double divisor = a[c][c];
        for (double& value : a[c]) value /= divisor;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double factor = a[r][c];
            if (factor == 0.0) continue;
            for (int k = 0; k < 8; ++k) a[r][k] -= factor * a[c][k];
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) inverse[4 * r + c] = a[r][4 + c];
    }
    return true;
}

// Without history the result is the identity with `reset` set. Otherwise the camera vote wins if
// there is one, and without it the result is inverse(current) * last: in the row-vector convention
// a clip position goes back to the world first and then into the last frame's clip space.
Reprojection PlanReprojection(bool history_valid, const float current[16], const float last[16], const double* vote,
                              std::uint32_t output_width, std::uint32_t output_height) {
    Reprojection out;
    Identity(out.matrix);
    if (!history_valid) return out;

    double m[16], inverse[16], p[16] = {};
    // The inverse and the product are computed in double, as the two matrices nearly cancel
    // between similar frames and float would lose the small difference that makes the motion.
    for (int i = 0; i < 16; ++i) m[i] = current[i];
    const bool invertible = InvertGaussJordan(m, inverse);
    if (invertible) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                for (int k = 0; k < 4; ++k) p[4 * r + c] += inverse[4 * r + k] * static_cast<double>(last[4 * k + c]);
            }
        }
    }
    // The vote does not need the view matrix. When that cannot be inverted, only the comparison is
    // left out and `view_difference` stays -1.
    if (vote) {
        for (int r = 0; r < 4; ++r) {
            // Transposes from the column-vector to the row-vector layout: the x translation at
            // vote[3] lands in matrix[12].
            for (int c = 0; c < 4; ++c) out.matrix[4 * r + c] = static_cast<float>(vote[4 * c + r]);
        }
        out.reset = false;
        if (invertible) {
            Matrix4 camera, voted;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // The comparison takes both in the column-vector layout, so here it is the
                    // camera's product that is transposed and the vote that is copied straight.
                    // This only measures; the matrix handed out is already set.
                    camera.m[r][c] = p[4 * c + r];
                    voted.m[r][c] = vote[4 * r + c];
                }
            }
            out.view_difference = ViewDifferencePixels(camera, voted, output_width, output_height);
        }
        return out;
    }
    // No vote and no usable matrix: the identity and the reset from the start stand.
    if (!invertible) return out;
    for (int i = 0; i < 16; ++i) out.matrix[i] = static_cast<float>(p[i]);
    out.reset = false;
    return out;
}

// Elements not set here, such as the last two of `jitter` and `depth_range`, are zero.
MotionConstants MakeMotionConstants(const float reprojection[16], std::uint32_t width, std::uint32_t height,
                                    const float jitter[2], float near_depth, float far_depth) {
    MotionConstants constants{};
    // The rows are copied unchanged. GLSL reads each group of four as a column, so `reprojection *
    // v` in the shader is the row-vector product v * M. Transposing here would break the motion
    // vectors.
    std::memcpy(constants.reprojection, reprojection, sizeof constants.reprojection);
    // At least 1, so that the reciprocals stay finite for an empty size.
    const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
    constants.size[0] = w;
    constants.size[1] = h;
    constants.size[2] = 1.0f / w;
    constants.size[3] = 1.0f / h;
    constants.jitter[0] = jitter[0];
    constants.jitter[1] = jitter[1];
    constants.depth_range[0] = near_depth;
    // SceneDepth divides by the distance of the two ends. With both at 0.5 the range becomes 0.5
    // to 1.5, and a stored 0.5 reads as 0.
    constants.depth_range[1] = near_depth == far_depth ? near_depth + 1.0f : far_depth;
    return constants;
}

Upscaler::Upscaler() = default;

Upscaler::~Upscaler() {
    // The reverse of the declaration order, as members go; the FSR binding waits for the device and
    // destroys its context before the device can go.
    output_ = {};
    motion_vectors_ = {};
    motion_ = {};
    constants_ = {};
    upscaler_depth_ = {};
    depth_copy_ = {};
    fsr_.reset();
    // The DLSS instance goes before the factory that created it.
    dlss_ = {};
    factory_ = {};
}

const char* Upscaler::QualityName(UpscalerProvider provider, UpscalerQuality quality) {
    static const char* const kFsrNames[] = {"FSR 3.1 Native AA", "FSR 3.1 Quality", "FSR 3.1 Balanced",
                                            "FSR 3.1 Performance", "FSR 3.1 Ultra Performance"};
    static const char* const kDlssNames[] = {"DLAA", "DLSS Quality", "DLSS Balanced", "DLSS Performance",
                                             "DLSS Ultra Performance"};
    // This test also keeps the index inside the five entries of either table.
    if (quality > 4) return provider == kFsr ? "FSR 3.1" : "DLSS";
    return provider == kFsr ? kFsrNames[quality] : kDlssNames[quality];
}

// The public fields are set first because the provider setup and Name() read them. On failure
// `ready_` stays false, so Apply does nothing even though some members may already be filled.
bool Upscaler::Initialize(gfx::RenderDevice* device, std::uint32_t output_width_, std::uint32_t output_height_,
                          UpscalerQuality quality_, UpscalerProvider provider_) {
    device_ = device;
    quality = quality_;
    provider = provider_;
    // Full size is the starting point; the provider setup lowers it when it has a size for this
    // quality.
    render_width = output_width = output_width_;
    render_height = output_height = output_height_;
    if (!device_) return false;
    const bool provider_ready = provider == kFsr ? InitializeFsr(output_width, output_height)
                                                 : InitializeDlss(output_width, output_height);
    if (!provider_ready) return false;

    // Has to exist before CreatePass, which binds it to the pipeline and fails without it.
    constants_ = CreateDynamicBuffer(*device_, "DevuvoZAvezirod motion vector constants", sizeof(MotionConstants));
    if (!CreatePass(motion_, "DevuvoZAvezirod motion vectors", "DevuvoZAvezirod motion vectors PS",
                    PixelText(kMotionMain), gfx::TEX_FORMAT_RG16_FLOAT)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: the motion vector pass could not be set up", Name());
        return false;
    }
    // FSR always reads the normalised copy. DLSS reads the scene's own depth, so there the pass is
    // needed only for frame generation, and the request must therefore be set before this call.
    if (provider == kFsr || frame_generation_requested) {
        if (!CreatePass(depth_copy_, "DevuvoZAvezirod FSR depth copy", "DevuvoZAvezirod FSR depth copy PS",
                        PixelText(kDepthCopyMain), gfx::TEX_FORMAT_R32_FLOAT)) {
            REX_LOG_ERROR("[devuvo_z_avezirod] {}: the depth copy pass could not be set up", Name());
            return false;
        }
    }
    ready_ = true;
    // Gives the first frame a jitter too; it needs the phase count that the provider setup has
    // just stored.
    StepJitter();
    return true;
}

// Asks for the sizes of all five qualities for the log and keeps the one that was chosen. The
// phase count depends on that render width, so it is read after the loop.
bool Upscaler::InitializeFsr(std::uint32_t width, std::uint32_t height) {
    fsr_ = std::make_unique<Fsr>();
    if (!fsr_->Load(device_)) return false;
    std::string list;
    for (std::uint32_t q = 0; q <= 4; ++q) {
        std::uint32_t w = 0, h = 0;
        Fsr::RenderSize(width, height, q, w, h);
        if (q != 0) list += ", ";
        list += fmt::format("{} {}x{}", kShortQualityNames[q], w, h);
        if (q == quality) {
            // The scene is never rendered larger than the output.
            render_width = std::min(width, w);
            render_height = std::min(height, h);
        }
    }
    REX_LOG_INFO("[devuvo_z_avezirod] FSR 3.1 available; for a {}x{} output: {}", width, height, list);
    jitter_phases_ = Fsr::JitterPhaseCount(render_width, width);
    return true;
}

bool Upscaler::InitializeDlss(std::uint32_t width, std::uint32_t height) {
    factory_ = device_->CreateSuperResolutionFactory();
    if (!factory_) {
        REX_LOG_WARN("[devuvo_z_avezirod] DLSS: the graphics layer's super resolution factory could not be created");
        return false;
    }
    std::uint32_t count = 0;
    // The first call, without an array, only yields the count; the second fills the entries.
    factory_->EnumerateVariants(count, nullptr);
    std::vector<gfx::SuperResolutionInfo> variants(count);
    if (count > 0) factory_->EnumerateVariants(count, variants.data());
    // Drops entries the second call did not fill if it lowered the count; the minimum keeps the
    // vector from growing.
    variants.resize(std::min<std::size_t>(count, variants.size()));
    const gfx::SuperResolutionInfo* chosen = nullptr;
    // There is no early exit, so the last matching variant is the one used.
    for (const gfx::SuperResolutionInfo& variant : variants) {
        // The length is bounded by the array, so a name that fills it without a terminator is not
        // read past its end.
        const std::string_view name(variant.Name, strnlen(variant.Name, sizeof variant.Name));
        if (variant.Type == gfx::SUPER_RESOLUTION_TYPE_TEMPORAL && name.size() >= 4 &&
            name.find("DLSS") != std::string_view::npos) {
            chosen = &variant;
        }
    }
    if (!chosen) {
        REX_LOG_INFO("[devuvo_z_avezirod] DLSS: not available on this GPU or driver ({} other upscalers)",
                     variants.size());
        return false;
    }
    dlss_variant_ = chosen->VariantId;
    std::string list;
    // Starts at 1 because native resolution has no smaller input size to ask for; its mode stays
    // 0. The cast passes the quality number on as the mode's value.
    for (std::uint32_t q = 1; q <= 4; ++q) {
        gfx::SuperResolutionSourceSettingsAttribs attribs;
        attribs.VariantId = dlss_variant_;
        attribs.OutputWidth = width;
        attribs.OutputHeight = height;
        attribs.QualityMode = static_cast<gfx::SuperResolutionQualityMode>(q);
        gfx::SuperResolutionSourceSettings settings;
        factory_->GetSourceSettings(attribs, settings);
        const std::uint32_t w = settings.OptimalInputWidth, h = settings.OptimalInputHeight;
        if (q != 1) list += ", ";
        list += fmt::format("{} {}x{}", kShortQualityNames[q], w, h);
        // A size of 0 means none is offered for this mode. The render size then stays that of the
        // output, which the test after the log line catches.
        if (w != 0 && h != 0 && q == quality) {
            render_width = std::min(width, w);
            render_height = std::min(height, h);
            dlss_quality_mode_ = static_cast<std::uint8_t>(q);
        }
    }
    const bool dlaa = (chosen->CapFlags & gfx::SUPER_RESOLUTION_CAP_FLAG_NATIVE_RESOLUTION) != 0;
    REX_LOG_INFO("[devuvo_z_avezirod] DLSS available ({}{}); for a {}x{} output: {}",
                 std::string_view(chosen->Name, strnlen(chosen->Name, sizeof chosen->Name)),
                 dlaa ? ", native resolution (DLAA)" : "", width, height, list);
    if (quality == 0 && !dlaa) return false;
    // An upscaling quality that still renders at full size is turned into DLAA, or given up where
    // the variant lacks native resolution. The warning comes before `quality` changes because
    // Name() reads it.
    if (quality >= 1 && quality <= 4 && render_width == width && render_height == height) {
        REX_LOG_WARN("[devuvo_z_avezirod] DLSS: no input resolution for {}; DLAA instead", Name());
        quality = 0;
        dlss_quality_mode_ = 0;
        if (!dlaa) return false;
    }
    // Eight phases for each output pixel per render pixel, but at least 64. From 1920x1080 to
    // 3840x2160 the ratio is 4, so 32 becomes 64; from 1280x720 it is 9, which gives 72.
    const double ratio = (static_cast<double>(width) * height) /
                         (static_cast<double>(std::max<std::uint32_t>(render_width, 1)) * std::max<std::uint32_t>(render_height, 1));
    const double phases = std::ceil(8.0 * ratio);
    jitter_phases_ = phases <= 64.0 ? 64 : static_cast<std::uint32_t>(phases);
    return true;
}

bool Upscaler::CreatePass(Pass& pass, const char* name, const char* pixel_name, const std::string& pixel_text,
                          gfx::TEXTURE_FORMAT format) {
    if (!constants_) return false;
    constexpr const char* kVertexName = "DevuvoZAvezirod motion vectors VS";
    gfx::Ref<gfx::Shader> vertex = CreateGlslShader(*device_, 0, kVertexText, kVertexName, kVertexName);
    gfx::Ref<gfx::Shader> pixel = CreateGlslShader(*device_, 1, pixel_text, pixel_name, pixel_name);
    if (!vertex || !pixel) return false;

    gfx::GraphicsPipelineStateCreateInfo info = FullScreenPipelineInfo(name, vertex, pixel, format);
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    // Dynamic because the depth view is handed in anew for each run of a pass; RunPass sets it
    // before every draw.
    layout.Variables.push_back({gfx::SHADER_TYPE_PIXEL, "depthTex", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    // Depth formats cannot be filtered everywhere: the shaders only fetch texels.
    layout.ImmutableSamplers.push_back(
        {gfx::SHADER_TYPE_PIXEL, "depthTex",
         gfx::SamplerDesc{.Name = "DevuvoZAvezirod depth point sampler", .MinFilter = gfx::FILTER_TYPE_POINT,
                          .MagFilter = gfx::FILTER_TYPE_POINT, .MipFilter = gfx::FILTER_TYPE_POINT,
                          .MaxLOD = std::numeric_limits<float>::max()}});
    gfx::Ref<gfx::PipelineState> pipeline = device_->CreateGraphicsPipelineState(info);
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) return false;
    // The uniform block is static: it is set once on the pipeline, before the binding is created
    // from it. Both passes share this one buffer, so one write in Apply serves them both.
    if (gfx::ShaderResourceVariable* block = pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "MotionConstants")) {
        block->Set(constants_.get());
    }
    pass.binding = pipeline->CreateShaderResourceBinding(true);
    pass.pipeline = std::move(pipeline);
    return pass.binding != nullptr;
}

void Upscaler::StepJitter() {
    ++jitter_counter_;
    const std::uint32_t index = jitter_counter_ % std::max<std::uint32_t>(jitter_phases_, 1) + 1;
    jitter[0] = RadicalInverse(index, 2) - 0.5f;
    jitter[1] = RadicalInverse(index, 3) - 0.5f;
}

// Each call also counts as a new frame for the history: two calls between two Apply calls leave a
// gap, and the next upscale starts over.
float Upscaler::AdvanceJitter() {
    StepJitter();
    return jitter[1];
}

// The depth copy's size is not compared because EnsureFsrTextures makes it together with the
// motion vectors, at the same size.
bool Upscaler::FsrTexturesFit(const gfx::TextureDesc& color, const gfx::TextureDesc& out) const {
    return motion_vectors_ && upscaler_depth_ && output_ && SameSize(motion_vectors_, color.Width, color.Height) &&
           SameSize(output_, out.Width, out.Height) && output_->GetDesc().Format == out.Format;
}

// The depth format matters here, unlike for FSR, because DLSS is given the scene's depth directly.
bool Upscaler::DlssFits(const gfx::TextureDesc& color, const gfx::TextureDesc& depth,
                        const gfx::TextureDesc& out) const {
    if (!dlss_) return false;
    const gfx::SuperResolutionDesc& desc = dlss_->GetDesc();
    return desc.InputWidth == color.Width && desc.InputHeight == color.Height && desc.OutputWidth == out.Width &&
           desc.OutputHeight == out.Height && desc.ColorFormat == color.Format && desc.OutputFormat == out.Format &&
           desc.DepthFormat == depth.Format;
}

// The chain stops at the first texture that cannot be made. `output_` has unordered access for the
// upscaler to write to, so the caller's texture does not need that flag.
bool Upscaler::EnsureFsrTextures(const gfx::TextureDesc& color, const gfx::TextureDesc& out) {
    constexpr gfx::BIND_FLAGS kTarget = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    const bool made =
        Remake(*device_, motion_vectors_, Texture2D("DevuvoZAvezirod motion vectors", color.Width, color.Height,
                                                    gfx::TEX_FORMAT_RG16_FLOAT, kTarget)) &&
        Remake(*device_, upscaler_depth_, Texture2D("DevuvoZAvezirod FSR depth", color.Width, color.Height,
                                                    gfx::TEX_FORMAT_R32_FLOAT, kTarget)) &&
        Remake(*device_, output_, Texture2D("DevuvoZAvezirod FSR output", out.Width, out.Height, out.Format,
                                            gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS));
    return made;
}

bool Upscaler::EnsureDlss(const gfx::TextureDesc& color, const gfx::TextureDesc& depth, const gfx::TextureDesc& out) {
    // The old instance is released before its successor is created, and a failure leaves none
    // behind.
    dlss_ = {};
    gfx::SuperResolutionDesc desc;
    desc.Name = "DevuvoZAvezirod DLSS";
    desc.VariantId = dlss_variant_;
    desc.InputWidth = color.Width;
    desc.InputHeight = color.Height;
    desc.OutputWidth = out.Width;
    desc.OutputHeight = out.Height;
    desc.OutputFormat = out.Format;
    desc.ColorFormat = color.Format;
    desc.DepthFormat = depth.Format;
    // Must be the format of the motion vector texture below and of the pipeline that draws into
    // it.
    desc.MotionFormat = gfx::TEX_FORMAT_RG16_FLOAT;
    desc.Flags = gfx::SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE;
    desc.QualityMode = dlss_quality_mode_;
    if (factory_) dlss_ = factory_->CreateSuperResolution(desc);
    if (!dlss_) return false;
    constexpr gfx::BIND_FLAGS kTarget = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    bool made =
        Remake(*device_, motion_vectors_, Texture2D("DevuvoZAvezirod motion vectors", color.Width, color.Height,
                                                    gfx::TEX_FORMAT_RG16_FLOAT, kTarget)) &&
        Remake(*device_, output_, Texture2D("DevuvoZAvezirod DLSS output", out.Width, out.Height, out.Format,
                                            gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS));
    if (made && frame_generation_requested) {
        made = Remake(*device_, upscaler_depth_, Texture2D("DevuvoZAvezirod depth copy", color.Width, color.Height,
                                                           gfx::TEX_FORMAT_R32_FLOAT, kTarget));
    }
    return made;
}

// Costs only the comparison while sizes and formats stay the same. A rebuild, successful or not,
// clears the stamp, because new resources hold no earlier frame and the next Apply must reset the
// history.
bool Upscaler::EnsureResources(gfx::Texture* scene_color, gfx::Texture* scene_depth, gfx::Texture* output) {
    if (!device_ || !scene_color || !scene_depth || !output) return false;
    const gfx::TextureDesc& color = scene_color->GetDesc();
    const gfx::TextureDesc& depth = scene_depth->GetDesc();
    const gfx::TextureDesc& out = output->GetDesc();
    const bool fsr = provider == kFsr;
    if (fsr ? FsrTexturesFit(color, out) : DlssFits(color, depth, out)) return true;
    if (!(fsr ? EnsureFsrTextures(color, out) : EnsureDlss(color, depth, out))) {
        last_stamp_ = -1;
        return false;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] {}: {}x{} to {}x{}, color {}, depth {}", Name(), color.Width, color.Height,
                 out.Width, out.Height, gfx::GetTextureFormatAttribs(color.Format).Name,
                 gfx::GetTextureFormatAttribs(depth.Format).Name);
    last_stamp_ = -1;
    return true;
}

void Upscaler::RunPass(gfx::DeviceContext* context, const Pass& pass, gfx::Texture& target,
                       gfx::TextureView* depth_view, const ObjectMotion* object_motion) {
    gfx::TextureView* view = target.GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    context->SetRenderTargets(1, &view, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const gfx::Viewport viewport = WholeViewport(target.GetDesc().Width, target.GetDesc().Height);
    context->SetViewports(1, &viewport);
    context->SetPipelineState(pass.pipeline.get());
    if (gfx::ShaderResourceVariable* depth = pass.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "depthTex")) {
        depth->Set(depth_view);
    }
    context->CommitShaderResources(pass.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->Draw({3, 1});
    // Moving objects are drawn over the camera's motion while the target is still bound. Both a
    // null pointer and an empty function skip this.
    if (object_motion && *object_motion) (*object_motion)(view);
    // Unbinds the target, so that it can be read as a shader resource by the step that follows.
    context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
}

// The passes must run before the upscaler that reads their textures, and the frame's matrix and
// stamp are stored only at the very end. Any early return thus leaves a gap in the stamps, and the
// next successful frame starts without history.
bool Upscaler::Apply(gfx::DeviceContext* context, gfx::Texture* scene_color, gfx::Texture* scene_depth,
                     gfx::TextureView* scene_depth_view, gfx::Texture* output, const float view_projection[16],
                     float near_depth, float far_depth, const ObjectMotion& object_motion,
                     const double* vote_reprojection) {
    if (!ready_ || !context || !scene_color || !scene_depth || !scene_depth_view || !output || !view_projection) {
        return false;
    }
    if (failed_) return false;
    if (!EnsureResources(scene_color, scene_depth, output)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: could not be set up; the scene is not antialiased", Name());
        // Stops further attempts, so the error is logged once instead of every frame.
        failed_ = true;
        return false;
    }
    const gfx::TextureDesc& color = scene_color->GetDesc();
    // A stamp of 41 is valid at counter 42 but not at 43, nor at 41 when the jitter did not
    // advance. The test for -1 is needed because, as unsigned, -1 plus 1 would match a counter of
    // 0.
    const bool history_valid = last_stamp_ != -1 && static_cast<std::uint32_t>(last_stamp_) + 1 == jitter_counter_;
    const Reprojection reprojection =
        PlanReprojection(history_valid, view_projection, last_matrix_, vote_reprojection, output_width, output_height);
    view_difference = reprojection.view_difference;

    const MotionConstants constants =
        MakeMotionConstants(reprojection.matrix, color.Width, color.Height, jitter, near_depth, far_depth);
    // Discarding gives the write fresh memory, so the GPU may still be reading the previous
    // values. A failed map gives up this frame only; the next one tries again.
    void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!mapped) return false;
    std::memcpy(mapped, &constants, sizeof constants);
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);

    // On a reset the matrix is the identity, which makes all camera motion zero, and object motion
    // is left out because there is no last frame to relate it to.
    RunPass(context, motion_, *motion_vectors_, scene_depth_view, reprojection.reset ? nullptr : &object_motion);
    // Cleared before the upscale, so that a failure below cannot leave the previous frame's inputs
    // for frame generation.
    frame_generation_inputs = FrameGenerationInputs{};

    if (provider == kFsr) {
        RunPass(context, depth_copy_, *upscaler_depth_, scene_depth_view, nullptr);
        FsrDispatch record;
        record.color = scene_color;
        record.depth = upscaler_depth_.get();
        record.motion_vectors = motion_vectors_.get();
        record.output = output_.get();
        record.jitter[0] = jitter[0];
        record.jitter[1] = jitter[1];
        record.reset = reprojection.reset;
        // Holds for either direction of the scene's depth, since the copy given to FSR runs from 0
        // at the near plane to 1 at the far plane.
        record.inverted_depth = false;
        // For a matrix that is no perspective projection the record keeps its default planes and
        // angle.
        CameraFromProjection(view_projection, record.near_plane, record.far_plane, record.vertical_fov);
        const bool dispatched = fsr_->Dispatch(context, record);
        // Makes the context forget its cached state after the upscaler's own commands. It comes
        // before the check so that it also happens when the dispatch fails.
        context->InvalidateState();
        if (!dispatched) {
            REX_LOG_ERROR("[devuvo_z_avezirod] {}: the upscale failed; the scene is not antialiased", Name());
            failed_ = true;
            return false;
        }
    } else {
        if (frame_generation_requested && upscaler_depth_) {
            RunPass(context, depth_copy_, *upscaler_depth_, scene_depth_view, nullptr);
        }
        gfx::ExecuteSuperResolutionAttribs attribs;
        attribs.pContext = context;
        attribs.pColorTextureSRV = scene_color->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        attribs.pDepthTextureSRV = scene_depth_view;
        attribs.pMotionVectorsSRV = motion_vectors_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        attribs.pOutputTextureView = output_->GetDefaultView(gfx::TEXTURE_VIEW_UNORDERED_ACCESS);
        attribs.StateTransitionMode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        attribs.JitterX = jitter[0];
        attribs.JitterY = jitter[1];
        attribs.PreExposure = 1.0f;
        // The vectors are already in render pixels, so no scaling is needed.
        attribs.MotionVectorScaleX = attribs.MotionVectorScaleY = 1.0f;
        attribs.ExposureScale = 1.0f;
        attribs.Sharpness = 0.0f;
        // DLSS reads the stored depth, so its direction is passed on through these two values: 1
        // and 0 when the depth falls with distance, otherwise 0 and 0. They are not the camera's
        // plane distances.
        const bool inverted = near_depth > far_depth;
        attribs.CameraNear = inverted ? 1.0f : 0.0f;
        attribs.CameraFar = 0.0f;
        attribs.CameraFovAngleVert = 0.0f;
        attribs.TimeDeltaInSeconds = 0.0f;
        attribs.ResetHistory = reprojection.reset;
        dlss_->Execute(attribs);
        context->InvalidateState();
    }

    // The copy needs equal sizes and formats, which EnsureResources has ensured for `output_` and
    // the caller's texture.
    gfx::CopyTextureAttribs copy;
    copy.pSrcTexture = output_.get();
    copy.pDstTexture = output;
    context->CopyTexture(copy);

    // Holds references of its own, so these textures outlive a later rebuild until the next Apply
    // clears them.
    if (frame_generation_requested && upscaler_depth_) {
        FrameGenerationInputs& kept = frame_generation_inputs;
        kept.depth = upscaler_depth_;
        kept.motion_vectors = motion_vectors_;
        kept.jitter[0] = jitter[0];
        kept.jitter[1] = jitter[1];
        CameraFromProjection(view_projection, kept.near_plane, kept.far_plane, kept.vertical_fov);
        kept.reset = reprojection.reset;
    }
    // Matrix and stamp are stored together, so a valid stamp always vouches for the matrix of that
    // same frame.
    std::memcpy(last_matrix_, view_projection, sizeof last_matrix_);
    last_stamp_ = static_cast<std::int32_t>(jitter_counter_);
    ++applied_count;
    return true;
}

}  // namespace devuvo_z_avezirod
