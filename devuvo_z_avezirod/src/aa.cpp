/*
 * Smooths the edges in a finished single-sampled scene with full-screen triangle passes, either
 * one FXAA pass or the three SMAA passes. Initialize must come first: it makes the constant buffer
 * and, for SMAA, the lookup tables and the first two passes. Apply then copies the scene into
 * input_ and draws from that copy, for SMAA through edges_ and weights_, into the caller's target.
 * The last pass depends on the scene's format, so FinalPass builds it on demand and keeps it per
 * format. A failed set-up turns the mode off, which makes Apply do nothing.
 */
#include "aa.h"

#include <cstring>
#include <limits>

#include "fullscreen_pass.h"
#include "gfx/sampler.h"
#include "glsl.h"
#include "runtime/logging.h"
#include "smaa_shader.h"
#include "smaa_tables.h"

namespace devuvo_z_avezirod {
namespace {

// The block name is what CreatePass looks up to attach the buffer, and rt_metrics is what
// SMAA_RT_METRICS expands to, so renaming either here breaks the passes. Apply fills it with
// 1/width, 1/height, width and height.
constexpr std::string_view kConstantsBlock = R"(layout(set = 0, binding = 0, std140) uniform AAConstants {
    vec4 rt_metrics;
};
)";

// One triangle over the viewport: clip (-1, -1), (3, -1), (-1, 3); uv (0, 0) at the top-left.
constexpr std::string_view kFullScreen = R"(layout(location = 0) out vec2 v_texcoord;
void FullScreen() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    v_texcoord = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr std::string_view kFxaaName = "DevuvoZAvezirod FXAA";

// Pixels of low contrast leave early: at a brightest luma of 1.0 the threshold is 0.166, at 0.4 it
// is the floor of 0.0833. Otherwise dir runs along the edge. With both upper neighbours 1 and both
// lower ones 0, dir is (-2, 0), reduce is 0.0625, and the scaled -32 is clamped to -8 texels. The
// result a samples 1/6 of dir to either side and b adds samples at 1/2; b is dropped when its luma
// leaves the neighbourhood's range, a sign that it reached across another edge.
constexpr std::string_view kFxaaPixelMain = R"(layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 0) out vec4 o_color;
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 At(vec2 uv) { return textureLod(colorTex, uv, 0.0).rgb; }
void main() {
    vec2 texel = rt_metrics.xy;
    vec2 uv = v_texcoord;
    vec4 m = textureLod(colorTex, uv, 0.0);
    float nw = Luma(At(uv + vec2(-texel.x, -texel.y)));
    float ne = Luma(At(uv + vec2(texel.x, -texel.y)));
    float sw = Luma(At(uv + vec2(-texel.x, texel.y)));
    float se = Luma(At(uv + vec2(texel.x, texel.y)));
    float lm = Luma(m.rgb);
    float luma_min = min(lm, min(min(nw, ne), min(sw, se)));
    float luma_max = max(lm, max(max(nw, ne), max(sw, se)));
    if (luma_max - luma_min < max(0.0833, luma_max * 0.166)) {
        o_color = m;
        return;
    }
    vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float reduce = max((nw + ne + sw + se) * (0.25 * 0.125), 1.0 / 128.0);
    float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * texel;
    vec3 a = 0.5 * (At(uv + dir * (1.0 / 3.0 - 0.5)) + At(uv + dir * (2.0 / 3.0 - 0.5)));
    vec3 b = a * 0.5 + 0.25 * (At(uv - dir * 0.5) + At(uv + dir * 0.5));
    float lb = Luma(b);
    o_color = vec4((lb < luma_min || lb > luma_max) ? a : b, m.a);
}
)";

gfx::TextureDesc Texture2D(const char* name, std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format,
                           gfx::BIND_FLAGS bind, gfx::USAGE usage) {
    return {.Name = name, .Width = width, .Height = height, .Format = format, .BindFlags = bind, .Usage = usage};
}

// The texture is immutable, so its contents have to be handed over at creation. The pitch is the
// byte distance between rows of the table.
gfx::Ref<gfx::Texture> TableTexture(gfx::RenderDevice& device, const char* name, std::uint32_t width,
                                    std::uint32_t height, gfx::TEXTURE_FORMAT format,
                                    const std::vector<std::uint8_t>& bytes, std::uint32_t pitch) {
    gfx::TextureSubResData level;
    level.pData = bytes.data();
    level.Stride = pitch;
    const gfx::TextureData data{&level, 1};
    return device.CreateTexture(
        Texture2D(name, width, height, format, gfx::BIND_SHADER_RESOURCE, gfx::USAGE_IMMUTABLE), &data);
}

// Clamp addressing on all axes and no LOD limit; linear or point filtering throughout.
gfx::ImmutableSamplerDesc ClampSampler(const char* name, bool linear) {
    const gfx::FILTER_TYPE filter = linear ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    // The sampler is tied to a texture by name, so the name must equal the sampler2D's name in the
    // GLSL text.
    return {gfx::SHADER_TYPE_PIXEL, name,
            gfx::SamplerDesc{.Name = name, .MinFilter = filter, .MagFilter = filter, .MipFilter = filter,
                             .MaxLOD = std::numeric_limits<float>::max()}};
}

// A name that the binding does not expose is skipped without a message, so a misspelt one shows up
// only as a texture that was never set.
void SetPixelVariable(const Antialiasing::Pass& pass, const char* name, gfx::TextureView* view) {
    if (gfx::ShaderResourceVariable* variable = pass.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, name)) {
        variable->Set(view);
    }
}

gfx::TextureView* Srv(gfx::Texture& texture) { return texture.GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE); }

// A missing texture counts as different, which makes the first call create it. The format is not
// compared; a caller whose format can vary has to test that as well.
bool DiffersFrom(const gfx::Ref<gfx::Texture>& texture, std::uint32_t width, std::uint32_t height) {
    return !texture || texture->GetDesc().Width != width || texture->GetDesc().Height != height;
}

}  // namespace

// GLSL wants the version directive ahead of all other code, so it opens the text, and FullScreen
// has to be defined before the main that calls it.
std::string FxaaVertexText() {
    std::string text = "#version 450\n";
    text += kConstantsBlock;
    text += kFullScreen;
    text += "void main() { FullScreen(); }\n";
    return text;
}

std::string FxaaPixelText() {
    std::string text = "#version 450\n";
    text += kConstantsBlock;
    text += kFxaaPixelMain;
    return text;
}

// Apply rewrites the buffer from the CPU on each run, hence the dynamic usage with write access.
gfx::BufferDesc ConstantsBufferDesc() {
    return {.Name = "DevuvoZAvezirod antialiasing constants",
            .Size = sizeof(AAConstants),
            .BindFlags = gfx::BIND_UNIFORM_BUFFER,
            .Usage = gfx::USAGE_DYNAMIC,
            .CPUAccessFlags = gfx::CPU_ACCESS_WRITE};
}

Antialiasing::Antialiasing() = default;
Antialiasing::~Antialiasing() = default;

AntialiasingMode Antialiasing::ParseMode(std::string_view text) {
    if (text == "off") return AntialiasingMode::kOff;
    if (text == "fxaa") return AntialiasingMode::kFxaa;
    if (text == "smaa") return AntialiasingMode::kSmaa;
    REX_LOG_WARN("[devuvo_z_avezirod] antialiasing \"{}\" unknown: SMAA", text);
    return AntialiasingMode::kSmaa;
}

// A value that is neither FXAA nor SMAA reads as "off", so the result can be logged for any mode.
std::string_view Antialiasing::ModeName(AntialiasingMode mode) {
    if (mode == AntialiasingMode::kFxaa) return "FXAA";
    if (mode == AntialiasingMode::kSmaa) return "SMAA";
    return "off";
}

// Stage 0 is the vertex shader, any other value the pixel shader. The order of the pieces matters:
// the library reads the macros while it is preprocessed, and its functions use rt_metrics, so both
// must precede the library text, and the pass's main must follow it.
std::string Antialiasing::SmaaSource(std::uint32_t stage, std::string_view main_text) {
    std::string text =
        "#version 450\n"
        "#define SMAA_GLSL_4\n"
        "#define SMAA_PRESET_HIGH\n"
        "#define SMAA_RT_METRICS rt_metrics\n";
    // Each stage switches off the library's functions for the other one, since pixel-only
    // operations such as discard do not compile in a vertex shader.
    text += stage == 0 ? "#define SMAA_INCLUDE_PS 0\n" : "#define SMAA_INCLUDE_VS 0\n";
    text += kConstantsBlock;
    text += SmaaLibraryText();
    text += "\n";
    // FullScreen reads gl_VertexIndex, which exists only in the vertex stage.
    if (stage == 0) text += kFullScreen;
    text += main_text;
    return text;
}

// Mode off succeeds without touching the device. False means that the requested mode could not be
// set up, and mode_ is then off as well, so the caller may go on calling Apply.
bool Antialiasing::Initialize(gfx::RenderDevice* device, AntialiasingMode mode) {
    device_ = device;
    mode_ = mode;
    if (mode_ == AntialiasingMode::kOff) return true;
    bool ready = false;
    // A null device leaves ready false and takes the same failure path as a failed buffer.
    if (device_) {
        constants_ = device_->CreateBuffer(ConstantsBufferDesc());
        ready = constants_ != nullptr;
    }
    // FXAA needs nothing beyond the constants here, because its single pass is also its final one
    // and waits for the scene's format.
    if (ready && mode_ == AntialiasingMode::kSmaa) {
        area_ = TableTexture(*device_, "DevuvoZAvezirod SMAA area", smaa::kAreaWidth, smaa::kAreaHeight,
                             gfx::TEX_FORMAT_RG8_UNORM, smaa::AreaTable(), smaa::kAreaPitch);
        search_ = TableTexture(*device_, "DevuvoZAvezirod SMAA search", smaa::kSearchWidth, smaa::kSearchHeight,
                               gfx::TEX_FORMAT_R8_UNORM, smaa::SearchTable(), smaa::kSearchPitch);
        const SmaaPassText& edges = SmaaEdgesText();
        const SmaaPassText& weights = SmaaWeightsText();
        // The chain stops at the first failure, so no shader is compiled when a table is missing.
        // The flag beside each texture name chooses linear filtering; searchTex takes point
        // filtering because its entries are looked up one by one and must not be blended.
        ready = area_ && search_ &&
                CreatePass(edges_pass_, edges.name, SmaaSource(0, edges.vertex_main), SmaaSource(1, edges.pixel_main),
                           {{"colorTex", true}}, gfx::TEX_FORMAT_RG8_UNORM) &&
                CreatePass(weights_pass_, weights.name, SmaaSource(0, weights.vertex_main),
                           SmaaSource(1, weights.pixel_main),
                           {{"edgesTex", true}, {"areaTex", true}, {"searchTex", false}}, gfx::TEX_FORMAT_RGBA8_UNORM);
        // The two tables stay the same for the object's life, so they are set once here, while
        // edgesTex is set again on each Apply because its texture is replaced when the size
        // changes.
        if (ready) {
            SetPixelVariable(weights_pass_, "areaTex", Srv(*area_));
            SetPixelVariable(weights_pass_, "searchTex", Srv(*search_));
        }
    }
    if (!ready) {
        REX_LOG_ERROR("[devuvo_z_avezirod] antialiasing ({}) could not be set up: the image is not antialiased",
                      ModeName(mode));
        mode_ = AntialiasingMode::kOff;
        return false;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] antialiasing: {}", ModeName(mode_));
    return true;
}

// Compiles both stages, builds the pipeline, attaches the constants and creates the binding. The
// pass is written only at the end, so an earlier failure leaves it as it was.
bool Antialiasing::CreatePass(Pass& pass, std::string_view name, std::string_view vertex_text,
                              std::string_view pixel_text, const std::vector<SamplerUse>& samplers,
                              gfx::TEXTURE_FORMAT format) {
    if (!device_) return false;
    const std::string pass_name(name);
    gfx::Ref<gfx::Shader> vertex = CreateGlslShader(*device_, 0, vertex_text, pass_name + " VS", pass_name + " VS");
    gfx::Ref<gfx::Shader> pixel = CreateGlslShader(*device_, 1, pixel_text, pass_name + " PS", pass_name + " PS");
    if (!vertex || !pixel) return false;

    gfx::GraphicsPipelineStateCreateInfo info = FullScreenPipelineInfo(pass_name, vertex, pixel, format);
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    for (const SamplerUse& sampler : samplers) {
        // The textures are dynamic variables because Apply points them at other views between
        // draws while the pass keeps one binding.
        layout.Variables.push_back({gfx::SHADER_TYPE_PIXEL, sampler.name, gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
        layout.ImmutableSamplers.push_back(ClampSampler(sampler.name, sampler.linear));
    }

    gfx::Ref<gfx::PipelineState> pipeline = device_->CreateGraphicsPipelineState(info);
    // A pipeline object can exist without being ready for use, so its status is checked as well as
    // the pointer.
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: no pipeline", name);
        return false;
    }
    // A stage whose shader does not use the block may not expose it, as with the FXAA vertex
    // shader, and is passed over. The buffer is set on the pipeline before the binding is created
    // from it, so that the binding takes it along.
    for (const gfx::SHADER_TYPE stage : {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL}) {
        if (gfx::ShaderResourceVariable* block = pipeline->GetStaticVariableByName(stage, "AAConstants")) {
            block->Set(constants_.get());
        }
    }
    pass.binding = pipeline->CreateShaderResourceBinding(true);
    pass.pipeline = std::move(pipeline);
    return pass.usable();
}

// Returns the pass that writes the given format, or null if it cannot be built. The answer is kept
// in both cases, so a format that failed once is not compiled again on each frame.
const Antialiasing::Pass* Antialiasing::FinalPass(gfx::TEXTURE_FORMAT format) {
    const auto key = static_cast<std::uint16_t>(format);
    if (const auto found = final_passes_.find(key); found != final_passes_.end()) {
        return found->second.usable() ? &found->second : nullptr;
    }
    // The entry is inserted before the build, which is what records a failure.
    Pass& pass = final_passes_[key];
    bool built = false;
    if (mode_ == AntialiasingMode::kSmaa) {
        const SmaaPassText& blending = SmaaBlendingText();
        built = CreatePass(pass, blending.name, SmaaSource(0, blending.vertex_main), SmaaSource(1, blending.pixel_main),
                           {{"colorTex", true}, {"blendTex", true}}, format);
    } else if (mode_ == AntialiasingMode::kFxaa) {
        built = CreatePass(pass, kFxaaName, FxaaVertexText(), FxaaPixelText(), {{"colorTex", true}}, format);
    }
    // Clearing a half-built pass makes usable() false when the entry is found again.
    if (!built) pass = {};
    return built ? &pass : nullptr;
}

// Keeps the textures while size and format still match and replaces them otherwise. On false the
// missing texture stays empty, so the next call tries again.
bool Antialiasing::EnsureTargets(std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format) {
    if (!device_) return false;
    if (DiffersFrom(input_, width, height) || input_->GetDesc().Format != format) {
        // The old texture is let go first, so this object does not hold two full-size textures at
        // once.
        input_ = {};
        input_ = device_->CreateTexture(Texture2D("DevuvoZAvezirod antialiasing input", width, height, format,
                                                  gfx::BIND_SHADER_RESOURCE, gfx::USAGE_DEFAULT));
        if (!input_) return false;
    }
    // FXAA reads only the copy of the scene. The SMAA textures below have fixed formats, so their
    // size alone decides whether they are replaced.
    if (mode_ != AntialiasingMode::kSmaa) return true;
    constexpr gfx::BIND_FLAGS kWorking = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    if (DiffersFrom(edges_, width, height)) {
        edges_ = {};
        edges_ = device_->CreateTexture(Texture2D("DevuvoZAvezirod SMAA edges", width, height,
                                                  gfx::TEX_FORMAT_RG8_UNORM, kWorking, gfx::USAGE_DEFAULT));
        if (!edges_) return false;
    }
    if (DiffersFrom(weights_, width, height)) {
        weights_ = {};
        weights_ = device_->CreateTexture(Texture2D("DevuvoZAvezirod SMAA weights", width, height,
                                                    gfx::TEX_FORMAT_RGBA8_UNORM, kWorking, gfx::USAGE_DEFAULT));
        if (!weights_) return false;
    }
    return true;
}

// The pass's texture variables must be set before this call, because the resources are committed
// here.
void Antialiasing::Run(gfx::DeviceContext* context, const Pass& pass, gfx::TextureView* target, bool clear) {
    context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The SMAA edge shader discards pixels without an edge; without the clear those would keep
    // values from the previous frame.
    if (clear) {
        constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        context->ClearRenderTarget(target, kZero, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // The viewport comes from the target itself, so the triangle covers all of it.
    const gfx::TextureDesc& desc = target->GetTexture()->GetDesc();
    const gfx::Viewport viewport = WholeViewport(desc.Width, desc.Height);
    context->SetViewports(1, &viewport);
    context->SetPipelineState(pass.pipeline.get());
    context->CommitShaderResources(pass.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Three vertices and one instance, with no vertex buffer: the shader derives the corners from
    // the vertex index.
    context->Draw({3, 1});
}

// The checks, the final pass and the textures come before the first command, so a failure up to
// there leaves the target and the bound state untouched.
void Antialiasing::Apply(gfx::DeviceContext* context, gfx::Texture* scene, gfx::TextureView* target) {
    if (!context || !scene || !target || mode_ == AntialiasingMode::kOff) return;
    const gfx::TextureDesc& desc = scene->GetDesc();
    // A multisampled scene cannot be copied into the single-sampled input.
    if (desc.SampleCount != 1) return;
    const Pass* final_pass = FinalPass(desc.Format);
    if (!final_pass || !EnsureTargets(desc.Width, desc.Height, desc.Format)) return;

    // For a scene of 1280 by 720 this is (0.00078125, 0.00138889, 1280, 720).
    const AAConstants constants{{1.0f / desc.Width, 1.0f / desc.Height, static_cast<float>(desc.Width),
                                 static_cast<float>(desc.Height)}};
    // Discarding gives fresh memory, so draws still waiting with earlier contents are not
    // disturbed.
    void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!mapped) return;
    std::memcpy(mapped, &constants, sizeof constants);
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);

    // The scene may still be bound as a render target, and it has to be unbound before it can
    // serve as a copy source.
    context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    gfx::CopyTextureAttribs copy;
    copy.pSrcTexture = scene;
    copy.pDstTexture = input_.get();
    context->CopyTexture(copy);

    if (mode_ == AntialiasingMode::kSmaa) {
        // Each step sets its input just before its run, since every pass reads what the one before
        // it wrote: the copy gives edges, the edges give weights, and the final pass blends the
        // copy by the weights.
        SetPixelVariable(edges_pass_, "colorTex", Srv(*input_));
        Run(context, edges_pass_, edges_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), true);
        SetPixelVariable(weights_pass_, "edgesTex", Srv(*edges_));
        Run(context, weights_pass_, weights_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), true);
        SetPixelVariable(*final_pass, "colorTex", Srv(*input_));
        SetPixelVariable(*final_pass, "blendTex", Srv(*weights_));
    } else {
        SetPixelVariable(*final_pass, "colorTex", Srv(*input_));
    }
    // No clear is needed here, as the triangle overwrites the whole target.
    Run(context, *final_pass, target, false);
    // Nothing stays bound afterwards, so the target can be read next; a caller that goes on
    // drawing must bind its own targets again.
    context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    ++applied_count;
}

}  // namespace devuvo_z_avezirod
