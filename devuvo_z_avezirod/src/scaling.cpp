/*
 * Scales a rendered frame into a rectangle of a target view and sharpens it, or declines so that
 * the caller draws it. `Initialize` settles one filter and turns its sharpness into that filter's
 * own unit, then makes buffers, coefficient textures and shaders. Pipelines wait until a pass
 * first runs, because a graphics pipeline depends on the target's format. `Apply` hands each frame
 * to `ApplyNis`, `ApplyFsr` or `ApplyCas`, which chain `DrawPass` or `DispatchNis` calls through
 * three reusable intermediate textures. The target is drawn only by the last operation of a chain,
 * so a false return leaves its pixels as they were.
 */
#include "scaling.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "glsl.h"
#include "nis_coefficients.h"
#include "runtime/logging.h"
#include "scaling_shaders.h"

namespace devuvo_z_avezirod {
namespace {

// PCI vendor IDs, compared with the adapter's in `CreateNisResources` to pick the thread group
// size.
constexpr std::uint32_t kVendorAmd = 0x1002, kVendorIntel = 0x8086;
// Indexed by the numeric value of `ScalingPass`, so the order must follow the enumerators.
constexpr std::string_view kPassNames[kScalingPassCount] = {"FSR 1 EASU", "FSR 1 RCAS", "CAS", "NIS scaler",
                                                            "NIS sharpen"};

std::string ObjectName(ScalingPass pass) { return fmt::format("DevuvoZAvezirod {}", ScalingPassName(pass)); }

// Each row holds the eight coefficients of one phase as two RGBA texels, 2 x 4 floats. The texture
// is immutable, so the table has to be supplied at creation and cannot be updated later.
gfx::Ref<gfx::Texture> CoefficientTexture(gfx::RenderDevice& device, const char* name, const NisTable& table) {
    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Width = 2;
    desc.Height = kNisPhaseCount;
    desc.Format = gfx::TEX_FORMAT_RGBA32_FLOAT;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
    desc.Usage = gfx::USAGE_IMMUTABLE;
    gfx::TextureSubResData level;
    level.pData = table.data();
    level.Stride = kNisRowPitch;
    const gfx::TextureData data{&level, 1};
    return device.CreateTexture(desc, &data);
}

// `name` is the shader's name for either the sampler or the texture it belongs to: the graphics
// passes give the texture `source`, the NIS passes the sampler `samplerLinearClamp`.
gfx::ImmutableSamplerDesc LinearClamp(gfx::SHADER_TYPE stage, const char* name) {
    gfx::ImmutableSamplerDesc sampler;
    sampler.ShaderStages = stage;
    sampler.SamplerOrTextureName = name;
    sampler.Desc.Name = fmt::format("DevuvoZAvezirod scaling {} sampler", name);
    sampler.Desc.MaxLOD = std::numeric_limits<float>::max();  // linear filters and clamp are the defaults
    return sampler;
}

// A copy that changes nothing: one sample, no swaps, no conversion, identity swizzle.
BlitOptions NeutralBlitOptions() {
    BlitOptions options;
    options.sample_count = 1;
    options.sample = -1;
    options.swizzle = kIdentitySwizzle;
    options.tile_scale = 1.0f;
    return options;
}

// Only a count of 1 takes the bare noun, so zero is plural too: "1 EASU pass", "0 EASU passes", "2
// EASU passes".
std::string Plural(std::size_t count, std::string_view noun, std::string_view plural_ending) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : plural_ending);
}

}  // namespace

std::string_view ScalingPassName(ScalingPass pass) {
    const auto index = static_cast<std::size_t>(pass);
    return index < kScalingPassCount ? kPassNames[index] : "?";
}

// Sharpness is centred on 0.5, so s runs from -0.5 to 0.5, and the slopes m and big_m differ on
// the two sides of the middle. At sharpness 0.5 s is 0 and the base values remain: strength from
// 0.4 to 1.6, limit from 0.14 to 0.5.
NisConstants NisConstantsFor(float sharpness, std::pair<std::uint32_t, std::uint32_t> input,
                             std::pair<std::uint32_t, std::uint32_t> texture,
                             std::pair<std::uint32_t, std::uint32_t> output) {
    const float s = std::clamp(sharpness, 0.0f, 1.0f) - 0.5f;
    const float m = s >= 0.0f ? 1.25f : 1.0f;
    const float big_m = s >= 0.0f ? 1.25f : 1.75f;
    // Equal sizes select the sharpener here by the same test as in `DispatchNis`; the two must
    // agree, or the constants would not fit the shader that reads them.
    const bool sharpening = input == output;
    // Value initialisation leaves both viewport origins and the reserved fields at 0, so input and
    // output start at the top-left corner.
    NisConstants c{};
    c.kDetectRatio = 2.0f * 1127.0f / 1024.0f;
    c.kDetectThres = 64.0f / 1024.0f;
    c.kMinContrastRatio = 2.0f;
    c.kRatioNorm = 0.125f;
    c.kContrastBoost = 1.0f;
    c.kEps = 1.0f / 255.0f;
    c.kSharpStartY = 0.45f;
    c.kSharpScaleY = 1.0f / (0.9f - 0.45f);
    // Each pair is a minimum and the distance to its maximum, so the minimum must be computed
    // first. At sharpness 1 the strength starts at 0.4 + 0.5 * 1.25 * 1.2 = 1.15 and spans 2.725 -
    // 1.15 = 1.575. At sharpness 0 the minimum would be -0.2 and is held at 0, leaving a span of
    // 0.025.
    c.kSharpStrengthMin = std::max(0.0f, 0.4f + s * m * 1.2f);
    c.kSharpStrengthScale = (1.6f + s * big_m * 1.8f) - c.kSharpStrengthMin;
    c.kSharpLimitMin = std::max(0.1f, 0.14f + s * m * 0.32f);
    c.kSharpLimitScale = (0.5f + s * m * 0.6f) - c.kSharpLimitMin;
    const auto f = [](std::uint32_t v) { return static_cast<float>(v); };
    // Input texels per output pixel: 1280 into 1920 gives about 0.667. The callers must pass
    // non-zero output and texture sizes, since both are divisors here.
    c.kScaleX = sharpening ? 1.0f : f(input.first) / f(output.first);
    c.kScaleY = sharpening ? 1.0f : f(input.second) / f(output.second);
    // When sharpening, output positions are normalised by the whole texture and not by the output,
    // because the image may fill only the top-left part of a larger texture and must be sampled at
    // the same texels.
    c.kDstNormX = 1.0f / f(sharpening ? texture.first : output.first);
    c.kDstNormY = 1.0f / f(sharpening ? texture.second : output.second);
    c.kSrcNormX = 1.0f / f(texture.first);
    c.kSrcNormY = 1.0f / f(texture.second);
    c.kInputViewportWidth = input.first;
    c.kInputViewportHeight = input.second;
    c.kOutputViewportWidth = output.first;
    c.kOutputViewportHeight = output.second;
    return c;
}

Scaling::Scaling() = default;
Scaling::~Scaling() = default;

// The comparison is case-sensitive, so "FSR" ends up as bilinear with the warning.
ScalingFilter Scaling::ParseFilter(std::string_view text) {
    if (text == "bilinear") return ScalingFilter::kBilinear;
    if (text == "fsr") return ScalingFilter::kFsr;
    if (text == "nis") return ScalingFilter::kNis;
    REX_LOG_WARN("[devuvo_z_avezirod] scaling \"{}\" unknown: bilinear", text);
    return ScalingFilter::kBilinear;
}

std::string_view Scaling::FilterName(ScalingFilter filter) {
    switch (filter) {
        case ScalingFilter::kFsr: return "AMD FSR 1";
        case ScalingFilter::kNis: return "NVIDIA Image Scaling";
        default: return "bilinear";
    }
}

// Each filter reads the same setting differently, and negative values mean its default: 0.5 for
// NIS, 0.2 stops for RCAS, no sharpening for bilinear. Values above 1 count as 1. A true result
// does not mean that scaling is enabled, since bilinear without sharpening also succeeds.
bool Scaling::Initialize(gfx::RenderDevice* device, ScalingFilter filter, float sharpness) {
    device_ = device;
    filter_ = filter;
    // The key's parser takes "nan", which would turn every sharpening constant into NaN.
    if (std::isnan(sharpness)) sharpness = -1.0f;
    const float s = std::min(sharpness, 1.0f);
    std::vector<ScalingPass> passes;
    std::string description;
    if (filter_ == ScalingFilter::kNis) {
        // An explicit 0 stays 0 for NIS: the scaler still runs when the image has to grow, but
        // `ApplyNis` declines at equal sizes.
        nis_sharpness_ = sharpness < 0.0f ? 0.5f : s;
        passes = {ScalingPass::kNisScaler, ScalingPass::kNisSharpen};
        description = fmt::format("sharpness {:.2f}", nis_sharpness_);
    } else if (filter_ == ScalingFilter::kFsr) {
        // RCAS counts in stops, where fewer stops sharpen more, so the scale is reversed: 1 gives
        // 0 stops, 0.75 gives 0.5, and values close to 0 approach 2. Exactly 0 switches the pass
        // off through the negative marker, which is why it is tested before the formula.
        rcas_stops_ = sharpness < 0.0f ? 0.2f : sharpness == 0.0f ? -1.0f : (1.0f - s) * 2.0f;
        passes = {ScalingPass::kEasu, ScalingPass::kRcas};
        description = rcas_stops_ < 0.0f ? "without RCAS" : fmt::format("RCAS at {:.2f} stops", rcas_stops_);
    } else {
        cas_sharpness_ = sharpness > 0.0f ? s : -1.0f;
        // Without sharpening there is nothing for this class to add to the caller's own drawing,
        // so no resources are made and `Apply` returns false for each frame.
        if (!(cas_sharpness_ > 0.0f)) {
            enabled_ = false;
            REX_LOG_INFO("[devuvo_z_avezirod] scaling to the window: bilinear, not sharpened");
            return true;
        }
        passes = {ScalingPass::kCas};
        description = fmt::format("AMD CAS at {:.2f}", cas_sharpness_);
    }
    enabled_ = true;

    bool ready = device_ != nullptr;
    if (ready) {
        constants_ = CreateDynamicBuffer(*device_, "DevuvoZAvezirod scaling constants", sizeof(ScalingConstants));
        vertex_shader_ = CreateGlslShader(*device_, 0, ScalingVertexShaderSource(), "scaling vs",
                                          "DevuvoZAvezirod scaling VS");
        ready = constants_ && vertex_shader_;
        // The NIS resources come before the shaders because `GetShader` puts the thread group size
        // chosen there into the shader source. The calls stand to the left of `&& ready`, so each
        // one is still attempted after an earlier failure.
        if (filter_ == ScalingFilter::kNis) ready = CreateNisResources() && ready;
        for (const ScalingPass pass : passes) ready = GetShader(pass) != nullptr && ready;
    }
    if (!ready) {
        REX_LOG_ERROR("[devuvo_z_avezirod] scaling ({}) could not be set up: bilinear instead", FilterName(filter_));
        // With this flag down `Apply` declines each frame, so resources that were made before the
        // failure are not used for drawing.
        enabled_ = false;
        return false;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] scaling to the window: {}, {}", FilterName(filter_), description);
    return true;
}

// The block sizes are the output pixels covered by one thread group. They are compiled into the
// shaders and also divide the output in `DispatchNis`, so changing them after a shader is built
// would leave gaps or overlaps.
bool Scaling::CreateNisResources() {
    nis_block_width_ = 32;
    nis_scaler_block_height_ = 24;
    nis_sharpen_block_height_ = 32;
    const std::uint32_t vendor = vendor_override_ ? vendor_override_ : device_->GetAdapterInfo().VendorId;
    // The group size goes into the NIS shader source: 256 for AMD and Intel, 128 for other
    // vendors. A `vendor_override_` other than 0 takes the place of the adapter's ID, so it must
    // be set before `Initialize`.
    nis_thread_group_size_ = vendor == kVendorAmd || vendor == kVendorIntel ? 256 : 128;
    nis_constants_ = CreateDynamicBuffer(*device_, "DevuvoZAvezirod NIS constants", kNisConstantsBytes);
    nis_scaler_coefficients_ =
        CoefficientTexture(*device_, "DevuvoZAvezirod NIS scaler coefficients", NisScalerCoefficients());
    nis_usm_coefficients_ =
        CoefficientTexture(*device_, "DevuvoZAvezirod NIS sharpening coefficients", NisUsmCoefficients());
    return nis_constants_ && nis_scaler_coefficients_ && nis_usm_coefficients_;
}

// The returned pointer is borrowed from `shaders_`. A success is cached, while a failure leaves
// the slot empty and the next call compiles again; during drawing it is the failed entry in
// `GetPipeline` that prevents repeated attempts.
gfx::Shader* Scaling::GetShader(ScalingPass pass) {
    const auto index = static_cast<std::size_t>(pass);
    if (index >= kScalingPassCount || !device_) return nullptr;
    gfx::Ref<gfx::Shader>& shader = shaders_[index];
    if (shader) return shader.get();
    const std::string name = ObjectName(pass);
    if (IsNisPass(pass)) {
        const std::uint32_t height =
            pass == ScalingPass::kNisScaler ? nis_scaler_block_height_ : nis_sharpen_block_height_;
        shader = CreateGlslShader(*device_, 2, NisShaderSource(pass, nis_block_width_, height, nis_thread_group_size_),
                                  name, name);
    } else {
        shader = CreateGlslShader(*device_, 1, ScalingPixelShaderSource(pass), name, name);
    }
    return shader.get();
}

const Scaling::Pipeline* Scaling::GetPipeline(ScalingPass pass, std::uint16_t format) {
    // NIS writes through an unordered access view and has no render-target format, so its key uses
    // 0 and each NIS pass gets a single pipeline whatever format the caller names.
    const PipelineKey key{static_cast<std::uint8_t>(pass), IsNisPass(pass) ? std::uint16_t{0} : format};
    if (const auto found = pipelines_.find(key); found != pipelines_.end()) {
        return found->second ? &found->second : nullptr;
    }
    // The entry is inserted before the build, so a failure stays in the map as an empty entry and
    // is neither retried nor logged on each frame. Map nodes do not move, so pointers handed out
    // earlier survive later insertions.
    Pipeline& entry = pipelines_[key];
    const bool built = IsNisPass(pass) ? BuildComputePipeline(pass, entry) : BuildGraphicsPipeline(pass, format, entry);
    if (!built) {
        // A build can fail after storing the pipeline but without a binding; clearing the entry
        // drops that half.
        entry = {};
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: no pipeline", ObjectName(pass));
        return nullptr;
    }
    return &entry;
}

bool Scaling::BuildGraphicsPipeline(ScalingPass pass, std::uint16_t format, Pipeline& entry) {
    gfx::Shader* pixel = GetShader(pass);
    if (!pixel || !vertex_shader_ || !constants_) return false;
    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = ObjectName(pass);
    info.pVS = vertex_shader_;
    info.pPS = gfx::Ref<gfx::Shader>(pixel);
    gfx::GraphicsPipelineDesc& graphics = info.GraphicsPipeline;
    SetFullScreenPassState(graphics);
    graphics.NumRenderTargets = 1;
    graphics.RTVFormats[0] = static_cast<gfx::TEXTURE_FORMAT>(format);
    graphics.DepthStencilDesc.DepthEnable = false;
    graphics.DepthStencilDesc.DepthWriteEnable = false;
    graphics.DepthStencilDesc.StencilEnable = false;
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    layout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    // `source` is dynamic because one pipeline and binding serve several steps of a frame, each
    // reading another texture. The constant buffer stays the same object, so it is static and set
    // once below.
    layout.Variables.push_back({gfx::SHADER_TYPE_PIXEL, "source", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    layout.ImmutableSamplers.push_back(LinearClamp(gfx::SHADER_TYPE_PIXEL, "source"));
    gfx::Ref<gfx::PipelineState> pipeline = device_->CreateGraphicsPipelineState(info);
    // A pipeline object that exists but is not ready counts as a failure, and `GetPipeline` then
    // remembers it as one.
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) return false;
    if (gfx::ShaderResourceVariable* block = pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "ScalingConstants")) {
        block->Set(constants_.get());
    }
    entry.binding = pipeline->CreateShaderResourceBinding(true);
    entry.pipeline = std::move(pipeline);
    return bool(entry.binding);
}

bool Scaling::BuildComputePipeline(ScalingPass pass, Pipeline& entry) {
    gfx::Shader* compute = GetShader(pass);
    // Both coefficient textures are required for the sharpener as well, although only the scaler
    // binds them below.
    if (!compute || !nis_constants_ || !nis_scaler_coefficients_ || !nis_usm_coefficients_) return false;
    gfx::ComputePipelineStateCreateInfo info;
    info.PSODesc.Name = ObjectName(pass);
    info.pCS = gfx::Ref<gfx::Shader>(compute);
    gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
    layout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    for (const char* name : {"in_texture", "out_texture"}) {
        layout.Variables.push_back({gfx::SHADER_TYPE_COMPUTE, name, gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    }
    layout.ImmutableSamplers.push_back(LinearClamp(gfx::SHADER_TYPE_COMPUTE, "samplerLinearClamp"));
    gfx::Ref<gfx::PipelineState> pipeline = device_->CreateComputePipelineState(info);
    if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) return false;
    // A name that the compiled shader does not expose is skipped without an error.
    const auto set_static = [&](const char* name, gfx::DeviceObject* object) {
        if (gfx::ShaderResourceVariable* v = pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_COMPUTE, name)) {
            v->Set(object);
        }
    };
    set_static("const_buffer", nis_constants_.get());
    if (pass == ScalingPass::kNisScaler) {
        set_static("coef_scaler", nis_scaler_coefficients_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
        set_static("coef_usm", nis_usm_coefficients_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    }
    entry.binding = pipeline->CreateShaderResourceBinding(true);
    entry.pipeline = std::move(pipeline);
    return bool(entry.binding);
}

// A texture is kept from frame to frame while its size matches. On a change the old one is
// released before the new one is made, so a failed creation leaves the slot empty and the next
// call tries again. The returned pointer is borrowed and lasts until the slot changes size.
gfx::Texture* Scaling::Intermediate(std::uint32_t slot, std::uint32_t width, std::uint32_t height) {
    if (slot >= intermediates_.size() || !device_ || width == 0 || height == 0) return nullptr;
    gfx::Ref<gfx::Texture>& texture = intermediates_[slot];
    if (texture && texture->GetDesc().Width == width && texture->GetDesc().Height == height) return texture.get();
    texture = {};
    gfx::TextureDesc desc;
    desc.Name = "DevuvoZAvezirod scaling intermediate";
    desc.Width = width;
    desc.Height = height;
    desc.Format = gfx::TEX_FORMAT_RGBA16_FLOAT;
    // The three uses are those of the chains: written as a render target by EASU and the blitter
    // or as an unordered access view by NIS, then read by the following pass.
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET | gfx::BIND_UNORDERED_ACCESS;
    desc.Usage = gfx::USAGE_DEFAULT;
    texture = device_->CreateTexture(desc);
    return texture.get();
}

// Splits a large enlargement into steps of equal ratio per axis. 1280x720 to 3840x2160 is a ratio
// of 3, log2 is about 1.58, so n is 2 and the first step grows by the square root of 3 to
// 2217x1247. Equal sizes, an output smaller in either direction and an empty input give no steps.
std::vector<ScalingSize> Scaling::UpscaleSteps(ScalingSize input, ScalingSize output) {
    if (output.width < input.width || output.height < input.height || output == input || input.width == 0 ||
        input.height == 0) {
        return {};
    }
    const double rx = static_cast<double>(output.width) / input.width;
    const double ry = static_cast<double>(output.height) / input.height;
    // The small subtraction keeps rounding noise from adding a step: a ratio of 2 must give one
    // step even if its logarithm comes out slightly above 1. The lower bound of 1 covers ratios so
    // close to 1 that the result would be 0.
    const int n = std::max(1, static_cast<int>(std::ceil(std::log2(std::max(rx, ry)) - 0.000000001)));
    std::vector<ScalingSize> steps;
    for (int i = 1; i < n; ++i) {
        const double e = static_cast<double>(i) / n;
        steps.push_back({static_cast<std::uint32_t>(std::lround(std::pow(rx, e) * input.width)),
                         static_cast<std::uint32_t>(std::lround(std::pow(ry, e) * input.height))});
    }
    // The last size is the output itself and not a rounded power, so it matches the target
    // rectangle exactly.
    steps.push_back(output);
    return steps;
}

// Everything that can fail comes before the render target is bound, so a false return has neither
// drawn nor changed the bound targets.
bool Scaling::DrawPass(gfx::DeviceContext* context, ScalingPass pass, gfx::TextureView* source, ScalingSize input,
                       gfx::TextureView* target, const BlitTargetRect& rect, float sharpness) {
    if (!context || !source || !target) return false;
    const Pipeline* entry = GetPipeline(pass, static_cast<std::uint16_t>(target->GetDesc().Format));
    if (!entry) return false;
    // Discarding gives each pass fresh memory for the shared buffer. Several passes of one frame
    // write it, and draws already recorded keep the values they were given.
    void* mapped = context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!mapped) return false;
    const ScalingConstants constants{{rect.x, rect.y, 0, 0},
                                     {static_cast<float>(input.width), static_cast<float>(input.height),
                                      static_cast<float>(rect.width), static_cast<float>(rect.height)},
                                     {sharpness, 0.0f, 0.0f, 0.0f}};
    std::memcpy(mapped, &constants, sizeof constants);
    context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);

    context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (gfx::ShaderResourceVariable* variable = entry->binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "source")) {
        variable->Set(source);
    }
    gfx::Viewport viewport;
    viewport.TopLeftX = static_cast<float>(rect.x);
    viewport.TopLeftY = static_cast<float>(rect.y);
    viewport.Width = static_cast<float>(rect.width);
    viewport.Height = static_cast<float>(rect.height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    context->SetViewports(1, &viewport);
    // Viewport and scissor both follow the rectangle, so pixels of the target outside it are left
    // alone. The scissor takes right and bottom edges, not a size.
    const gfx::Rect scissor{rect.x, rect.y, rect.x + static_cast<std::int32_t>(rect.width),
                            rect.y + static_cast<std::int32_t>(rect.height)};
    context->SetScissorRects(1, &scissor);
    context->SetPipelineState(entry->pipeline.get());
    context->CommitShaderResources(entry->binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->Draw({3, 1});
    return true;
}

bool Scaling::DispatchNis(gfx::DeviceContext* context, gfx::TextureView* source, ScalingSize input,
                          ScalingSize output, gfx::Texture* output_texture, float sharpness) {
    if (!context || !source || !output_texture || output.width == 0 || output.height == 0) return false;
    const bool sharpen = input == output;
    const ScalingPass pass = sharpen ? ScalingPass::kNisSharpen : ScalingPass::kNisScaler;
    const Pipeline* entry = GetPipeline(pass, 0);
    if (!entry) return false;
    // The size of the whole texture can exceed `input`, which is only the part holding the image;
    // the constants need both.
    const gfx::TextureDesc& texture = source->GetTexture()->GetDesc();
    const NisConstants constants = NisConstantsFor(sharpness, {input.width, input.height},
                                                   {texture.Width, texture.Height}, {output.width, output.height});
    auto* mapped = static_cast<std::uint8_t*>(context->MapBuffer(nis_constants_.get(), gfx::MAP_WRITE,
                                                                 gfx::MAP_FLAG_DISCARD));
    if (!mapped) return false;
    // The struct fills 112 of the 256 bytes, and discarded memory has undefined contents, so the
    // rest is cleared explicitly.
    std::memset(mapped, 0, kNisConstantsBytes);
    std::memcpy(mapped, &constants, sizeof constants);
    context->UnmapBuffer(nis_constants_.get(), gfx::MAP_WRITE);

    // Render targets are unbound first, so that a texture drawn to earlier is not still bound as a
    // target while the compute pass reads or writes it.
    context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::ShaderResourceBinding& binding = *entry->binding;
    if (gfx::ShaderResourceVariable* in = binding.GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "in_texture")) {
        in->Set(source);
    }
    if (gfx::ShaderResourceVariable* out = binding.GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "out_texture")) {
        out->Set(output_texture->GetDefaultView(gfx::TEXTURE_VIEW_UNORDERED_ACCESS));
    }
    context->SetPipelineState(entry->pipeline.get());
    context->CommitShaderResources(entry->binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const std::uint32_t block_height = sharpen ? nis_sharpen_block_height_ : nis_scaler_block_height_;
    // Rounds up so that a partial block at the right or bottom edge still gets a group. For
    // 1920x1080 the sharpener runs 60 x 34 groups, covering 1088 rows; the scaler with its 24 rows
    // per block needs exactly 45.
    context->DispatchCompute({(output.width + nis_block_width_ - 1) / nis_block_width_,
                              (output.height + block_height - 1) / block_height, 1});
    return true;
}

// The compute passes write to intermediates, and only the closing blit touches `target`. Shrinking
// in either direction is declined, and so are equal sizes at sharpness 0, where there is nothing
// to do.
bool Scaling::ApplyNis(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, ScalingSize input,
                       gfx::TextureView* target, const BlitTargetRect& rect, std::string& description) {
    const ScalingSize output{rect.width, rect.height};
    if (output.width < input.width || output.height < input.height) return false;
    std::vector<ScalingSize> steps;
    if (output == input) {
        if (!(nis_sharpness_ > 0.0f)) return false;
        steps = {input};
    } else {
        steps = UpscaleSteps(input, output);
    }
    gfx::TextureView* current = source;
    ScalingSize current_size = input;
    for (std::size_t j = 0; j < steps.size(); ++j) {
        // Neighbouring steps use different slots, so a step never writes the texture it reads. A
        // fourth step returns to slot 0, whose content has been consumed by then.
        gfx::Texture* texture = Intermediate(static_cast<std::uint32_t>(j % 3), steps[j].width, steps[j].height);
        if (!texture) return false;
        // Only the last step sharpens at the chosen strength; the earlier ones use 0, so that
        // sharpening is not amplified from step to step.
        const float sharpness = j + 1 == steps.size() ? nis_sharpness_ : 0.0f;
        if (!DispatchNis(context, current, current_size, steps[j], texture, sharpness)) return false;
        current = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        current_size = steps[j];
    }
    // The last step has the size of `rect`, so this is a copy without scaling.
    const BlitSourceRect whole{0, 0, static_cast<std::int32_t>(current_size.width),
                               static_cast<std::int32_t>(current_size.height)};
    blitter.Blit(context, current, BlitMode::kColor, whole, target, rect, NeutralBlitOptions());
    description = output == input ? "NVSharpen" : Plural(steps.size(), "NVScaler pass", "es");
    return true;
}

bool Scaling::ApplyFsr(gfx::DeviceContext* context, gfx::TextureView* source, ScalingSize input,
                       gfx::TextureView* target, const BlitTargetRect& rect, std::string& description) {
    const ScalingSize output{rect.width, rect.height};
    const bool rcas = rcas_stops_ >= 0.0f;
    // Without RCAS equal sizes leave no work. With it `UpscaleSteps` returns an empty list, the
    // loop is skipped and RCAS reads `source` directly, described as "0 EASU passes, RCAS".
    if (output.width < input.width || output.height < input.height || (output == input && !rcas)) return false;
    const std::vector<ScalingSize> steps = UpscaleSteps(input, output);
    gfx::TextureView* current = source;
    ScalingSize current_size = input;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Without RCAS the last EASU step draws straight into the target and needs no
        // intermediate. With RCAS each EASU step goes to an intermediate, and RCAS does the final
        // draw at equal size.
        if (i + 1 == steps.size() && !rcas) {
            if (!DrawPass(context, ScalingPass::kEasu, current, current_size, target, rect, 0.0f)) return false;
            description = Plural(steps.size(), "EASU pass", "es");
            return true;
        }
        gfx::Texture* texture = Intermediate(static_cast<std::uint32_t>(i % 3), steps[i].width, steps[i].height);
        if (!texture) return false;
        const BlitTargetRect whole{0, 0, steps[i].width, steps[i].height};
        if (!DrawPass(context, ScalingPass::kEasu, current, current_size,
                      texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), whole, 0.0f)) {
            return false;
        }
        current = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        current_size = steps[i];
    }
    if (!DrawPass(context, ScalingPass::kRcas, current, current_size, target, rect, rcas_stops_)) return false;
    description = Plural(steps.size(), "EASU pass", "es") + ", RCAS";
    return true;
}

// Unlike the other two filters this one does not decline an output smaller than the input; the CAS
// pass then scales down as well.
bool Scaling::ApplyCas(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, ScalingSize input,
                       gfx::TextureView* target, const BlitTargetRect& rect, std::string& description) {
    const ScalingSize output{rect.width, rect.height};
    const double output_area = static_cast<double>(output.width) * output.height;
    // CAS scales by itself up to four times the input's area: 1280x720 to 2560x1440 is exactly 4
    // and still takes this path, 3840x2160 is 9 and does not. The areas are doubles because 32-bit
    // products could overflow.
    if (output_area <= static_cast<double>(input.width) * input.height * 4.0) {
        if (!DrawPass(context, ScalingPass::kCas, source, input, target, rect, cas_sharpness_)) return false;
        description = output == input ? "CAS" : "CAS, scaling";
        return true;
    }
    // Beyond that limit the blitter first enlarges the image to the output size, and CAS then only
    // sharpens, with equal input and output.
    gfx::Texture* texture = Intermediate(0, output.width, output.height);
    if (!texture) return false;
    const BlitSourceRect whole{0, 0, static_cast<std::int32_t>(input.width), static_cast<std::int32_t>(input.height)};
    blitter.Blit(context, source, BlitMode::kScaled, whole, texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET),
                 {0, 0, output.width, output.height}, NeutralBlitOptions());
    if (!DrawPass(context, ScalingPass::kCas, texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), output,
                  target, rect, cas_sharpness_)) {
        return false;
    }
    description = "bilinear, then CAS";
    return true;
}

bool Scaling::Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source, std::uint32_t width,
                    std::uint32_t height, gfx::TextureView* target, const BlitTargetRect& rect) {
    // The zero checks protect the divisions by these sizes further down, in `UpscaleSteps` and
    // `NisConstantsFor`.
    if (width == 0 || height == 0 || !context || !target || !source || !enabled_ || rect.width == 0 ||
        rect.height == 0) {
        return false;
    }
    const ScalingSize input{width, height};
    std::string description;
    bool drawn = false;
    switch (filter_) {
        case ScalingFilter::kNis: drawn = ApplyNis(context, blitter, source, input, target, rect, description); break;
        case ScalingFilter::kFsr: drawn = ApplyFsr(context, source, input, target, rect, description); break;
        // Bilinear gets here only with CAS sharpening on, since `Initialize` leaves it disabled
        // otherwise.
        default: drawn = ApplyCas(context, blitter, source, input, target, rect, description); break;
    }
    if (!drawn) return false;
    // Logs the first drawn frame and then only changes of the input or output size, so a steady
    // picture does not fill the log.
    if (!sizes_logged_ || logged_input_width_ != width || logged_input_height_ != height ||
        logged_output_width_ != rect.width || logged_output_height_ != rect.height) {
        sizes_logged_ = true;
        logged_input_width_ = width;
        logged_input_height_ = height;
        logged_output_width_ = rect.width;
        logged_output_height_ = rect.height;
        REX_LOG_INFO("[devuvo_z_avezirod] scaling: {}x{} into {}x{} with {}: {}", width, height, rect.width,
                     rect.height, FilterName(filter_), description);
    }
    // Declined frames return earlier and are not counted.
    ++applied_count_;
    return true;
}

}  // namespace devuvo_z_avezirod
