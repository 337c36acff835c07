/*
 * Converts float RGBA pictures to the texel bytes of a texture format and back, and moves them to
 * and from textures on the test device. `LayoutOf` is the shared table of supported formats: the
 * codecs, the buffer sizes and the choice between colour and depth follow from it, and other
 * formats throw there. A single-sampled upload encodes the picture and writes the bytes, and
 * readback decodes them. A multisampled one uploads each sample's picture as a single-sampled
 * float texture and draws it through a mask for that sample. `UploadImage` and `UploadSamples`
 * call each other, which ends because the inner upload has one sample.
 */
#include "gpu_image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gfx/format_info.h"
#include "gfx/pipeline_state.h"
#include "gfx/shader.h"
#include "glsl.h"

namespace postprocess_test {
namespace {

using gfx::TEXTURE_FORMAT;

// Rounds to the nearest half, ties to even in the default rounding mode. For 1.0, `frexp` gives
// 0.5 and exponent 1, so the code is (1 + 14) << 10 = 0x3C00 with an empty mantissa.
std::uint16_t HalfFromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const float magnitude = std::fabs(value);
    // NaN has to be caught before the range checks, because its comparisons are false and it would
    // reach `frexp`.
    if (std::isnan(value)) return static_cast<std::uint16_t>(sign | 0x7E00);
    // 65520 lies halfway between 65504, the largest finite half, and 65536, so from here on values
    // round to infinity.
    if (magnitude >= 65520.0f) return static_cast<std::uint16_t>(sign | 0x7C00);
    // A value just under 2^-14 may round up to 1024 here, which is 0x400, the code of 2^-14
    // itself, so the step to normal halves has no gap.
    if (magnitude < std::ldexp(1.0f, -14)) {
        // Denormal halves are multiples of 2^-24.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(magnitude * 16777216.0f)));
    }
    int exponent = 0;
    const float mantissa = std::frexp(magnitude, &exponent);  // [0.5, 1)
    // `frexp` returns half of the 1.x mantissa and an exponent one too high, so the bias of 15
    // becomes 14.
    std::uint32_t code = static_cast<std::uint32_t>(exponent + 14) << 10;
    code += static_cast<std::uint32_t>(std::nearbyint((mantissa * 2.0f - 1.0f) * 1024.0f));  // a carry raises the exponent
    return static_cast<std::uint16_t>(sign | code);
}

// The inverse of `HalfFromFloat`: 0x3C00 has exponent 15 and gives 1, 0xC000 gives -2, and 0x0001
// gives 2^-24. Exponent 0 covers both zeros and the denormals, which have no implied leading one.
float FloatFromHalf(std::uint16_t half) {
    const float sign = (half & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
    return sign * std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
}

// Values outside 0 to 1 are clamped, not wrapped: 1.5 gives 255 and -0.2 gives 0.
std::uint8_t Unorm8(float value) {
    return static_cast<std::uint8_t>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

struct Layout {
    std::uint32_t bytes;     // per texel, of the aspect that holds the image
    std::uint32_t channels;  // 0 for depth
};

// A format added here also needs a case in `Encode` and `Decode`, unless it is made of 32-bit
// floats, which their default branches handle. Depth formats with stencil count only the four
// bytes of the depth aspect, since stencil travels separately.
Layout LayoutOf(TEXTURE_FORMAT format) {
    switch (format) {
        case gfx::TEX_FORMAT_RGBA8_UNORM:
        case gfx::TEX_FORMAT_BGRA8_UNORM: return {4, 4};
        case gfx::TEX_FORMAT_RGBA16_FLOAT: return {8, 4};
        case gfx::TEX_FORMAT_RG16_FLOAT: return {4, 2};
        case gfx::TEX_FORMAT_R32_FLOAT: return {4, 1};
        case gfx::TEX_FORMAT_RG8_UNORM: return {2, 2};
        case gfx::TEX_FORMAT_R8_UNORM: return {1, 1};
        case gfx::TEX_FORMAT_R32_UINT: return {4, 1};
        case gfx::TEX_FORMAT_RGBA32_FLOAT: return {16, 4};
        case gfx::TEX_FORMAT_D32_FLOAT:
        case gfx::TEX_FORMAT_D24_UNORM_S8_UINT:
        case gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT: return {4, 0};
        default: throw std::invalid_argument("no codec for texture format " + std::to_string(format));
    }
}

bool IsDepth(TEXTURE_FORMAT format) { return LayoutOf(format).channels == 0; }

// Writes exactly `LayoutOf(format).bytes` bytes at `out`. Channels the format lacks are dropped,
// so RG8 keeps red and green only.
void Encode(const Rgba& p, TEXTURE_FORMAT format, std::uint8_t* out) {
    switch (format) {
        case gfx::TEX_FORMAT_BGRA8_UNORM:
            out[0] = Unorm8(p.b), out[1] = Unorm8(p.g), out[2] = Unorm8(p.r), out[3] = Unorm8(p.a);
            return;
        case gfx::TEX_FORMAT_RGBA8_UNORM:
        case gfx::TEX_FORMAT_RG8_UNORM:
        case gfx::TEX_FORMAT_R8_UNORM:
            for (std::uint32_t c = 0; c < LayoutOf(format).channels; ++c) out[c] = Unorm8(p[static_cast<int>(c)]);
            return;
        case gfx::TEX_FORMAT_RGBA16_FLOAT:
        case gfx::TEX_FORMAT_RG16_FLOAT:
            for (std::uint32_t c = 0; c < LayoutOf(format).channels; ++c) {
                const std::uint16_t half = HalfFromFloat(p[static_cast<int>(c)]);
                std::memcpy(out + 2 * c, &half, 2);
            }
            return;
        case gfx::TEX_FORMAT_R32_UINT: {
            // Negative values become 0 first, as converting them to unsigned would be undefined.
            // The fraction is cut off: 2.7 is stored as 2.
            const auto value = static_cast<std::uint32_t>(std::max(p.r, 0.0f));
            std::memcpy(out, &value, 4);
            return;
        }
        case gfx::TEX_FORMAT_D24_UNORM_S8_UINT: {
            // Depth fills the low 24 bits of a 32-bit word: 1.0 becomes 0xFFFFFF and the top byte
            // stays 0.
            const auto value = static_cast<std::uint32_t>(std::nearbyint(std::clamp(p.r, 0.0f, 1.0f) * 16777215.0f));
            std::memcpy(out, &value, 4);
            return;
        }
        default:  // 32-bit floats: R32F, RGBA32F and the depth of D32F and D32F_S8X24
            // Relies on `Rgba` being four consecutive floats with red first. Depth has channel
            // count 0, which the maximum turns into one float, the red.
            std::memcpy(out, &p, 4 * std::max(LayoutOf(format).channels, 1u));
    }
}

Rgba Decode(const std::uint8_t* in, TEXTURE_FORMAT format) {
    // Channels the format lacks keep these values, so an R8 texel decodes with green and blue 0
    // and alpha 1.
    Rgba p{0.0f, 0.0f, 0.0f, 1.0f};
    switch (format) {
        case gfx::TEX_FORMAT_BGRA8_UNORM: return {in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f, in[3] / 255.0f};
        case gfx::TEX_FORMAT_RGBA8_UNORM:
        case gfx::TEX_FORMAT_RG8_UNORM:
        case gfx::TEX_FORMAT_R8_UNORM:
            for (std::uint32_t c = 0; c < LayoutOf(format).channels; ++c) p[static_cast<int>(c)] = in[c] / 255.0f;
            return p;
        case gfx::TEX_FORMAT_RGBA16_FLOAT:
        case gfx::TEX_FORMAT_RG16_FLOAT:
            for (std::uint32_t c = 0; c < LayoutOf(format).channels; ++c) {
                std::uint16_t half;
                std::memcpy(&half, in + 2 * c, 2);
                p[static_cast<int>(c)] = FloatFromHalf(half);
            }
            return p;
        case gfx::TEX_FORMAT_R32_UINT: {
            std::uint32_t value;
            std::memcpy(&value, in, 4);
            // A float holds whole numbers exactly up to 2^24; above that low bits can be lost, as
            // 16777217 reads back as 16777216.
            p.r = static_cast<float>(value);
            return p;
        }
        case gfx::TEX_FORMAT_D24_UNORM_S8_UINT: {
            std::uint32_t value;
            std::memcpy(&value, in, 4);
            // Vulkan leaves the upper eight bits of a copied 24-bit depth word undefined, so they
            // are masked off.
            p.r = static_cast<float>(value & 0xFFFFFF) / 16777215.0f;
            return p;
        }
        default:
            std::memcpy(&p, in, 4 * std::max(LayoutOf(format).channels, 1u));
            return p;
    }
}

// Texels are packed without row padding: 64 x 36 in RGBA16F gives 2304 * 8 = 18432 bytes.
std::vector<std::uint8_t> EncodeImage(const Image& image, TEXTURE_FORMAT format) {
    const std::uint32_t bytes = LayoutOf(format).bytes;
    std::vector<std::uint8_t> out(image.pixels.size() * bytes);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) Encode(image.pixels[i], format, out.data() + i * bytes);
    return out;
}

// Throws when the device returns no texture, so callers can use the result without a check.
gfx::Ref<gfx::Texture> MakeTarget(gfx::test::TestDevice& d, std::uint32_t width, std::uint32_t height,
                                  TEXTURE_FORMAT format, std::uint32_t samples) {
    const gfx::BIND_FLAGS target = IsDepth(format) ? gfx::BIND_DEPTH_STENCIL : gfx::BIND_RENDER_TARGET;
    gfx::Ref<gfx::Texture> texture =
        gfx::test::MakeTexture(*d.device, format, width, height, gfx::BIND_SHADER_RESOURCE | target, samples);
    if (!texture) throw std::runtime_error("the test device cannot make a texture of format " + std::to_string(format));
    return texture;
}

gfx::Ref<gfx::Shader> Compiled(gfx::RenderDevice& device, std::uint32_t stage, const char* source) {
    const std::vector<std::uint32_t> words = devuvo_z_avezirod::CompileGlsl(stage, source, "sample upload");
    gfx::ShaderCreateInfo info;
    info.Desc.Name = stage == 0 ? "sample upload VS" : "sample upload PS";
    info.Desc.ShaderType = stage == 0 ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL;
    info.Desc.UseCombinedTextureSamplers = true;
    info.ByteCode = words.data();
    // The size is in bytes, four per SPIR-V word. `info` only points into `words`, which therefore
    // has to live until `CreateShader` returns.
    info.ByteCodeSize = words.size() * 4;
    // A failed compile gives an empty reference and no shader is created.
    return words.empty() ? gfx::Ref<gfx::Shader>() : device.CreateShader(info);
}

// One triangle made from the vertex index alone, with no vertex buffer. Indices 0, 1 and 2 land on
// (-1, -1), (3, -1) and (-1, 3), which covers the whole viewport.
constexpr char kUploadVertex[] = R"(
void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// Fetches the texel under the pixel without filtering: a fragment at 10.5 truncates to texel 10.
constexpr char kUploadColor[] = R"(
layout(set = 0, binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 color;
void main() { color = texelFetch(image, ivec2(gl_FragCoord.xy), 0); }
)";
// Depth can only be set per pixel by a draw if the shader writes it; there is no colour output
// because no colour target is bound.
constexpr char kUploadDepth[] = R"(
layout(set = 0, binding = 0) uniform sampler2D image;
void main() { gl_FragDepth = texelFetch(image, ivec2(gl_FragCoord.xy), 0).r; }
)";

}  // namespace

Image StoredAs(const Image& image, TEXTURE_FORMAT format) {
    const std::uint32_t bytes = LayoutOf(format).bytes;
    const std::vector<std::uint8_t> encoded = EncodeImage(image, format);
    Image stored(image.width, image.height);
    for (std::size_t i = 0; i < stored.pixels.size(); ++i) stored.pixels[i] = Decode(encoded.data() + i * bytes, format);
    return stored;
}

gfx::Ref<gfx::Texture> UploadImage(gfx::test::TestDevice& d, const Image& image, TEXTURE_FORMAT format,
                                   std::uint32_t samples) {
    // Every sample gets its own copy of the picture.
    if (samples > 1) return UploadSamples(d, std::vector<Image>(samples, image), format);
    gfx::Ref<gfx::Texture> texture = MakeTarget(d, image.width, image.height, format, 1);
    // Only the depth aspect is written for a depth-stencil format; `WriteStencil` fills the other
    // one.
    const VkImageAspectFlags aspect = IsDepth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    gfx::test::WriteTexture(d, *texture, EncodeImage(image, format), aspect);
    return texture;
}

gfx::Ref<gfx::Texture> UploadSamples(gfx::test::TestDevice& d, std::span<const Image> samples, TEXTURE_FORMAT format) {
    if (samples.empty()) throw std::invalid_argument("no samples to upload");
    // The first picture sets the texture's size, so the others must have the same size.
    const std::uint32_t width = samples[0].width, height = samples[0].height;
    const auto count = static_cast<std::uint32_t>(samples.size());
    gfx::Ref<gfx::Texture> texture = MakeTarget(d, width, height, format, count);
    const bool depth = IsDepth(format);
    gfx::GraphicsPipelineStateCreateInfo info;
    info.pVS = Compiled(*d.device, 0, kUploadVertex);
    info.pPS = Compiled(*d.device, 1, depth ? kUploadDepth : kUploadColor);
    // Mutable variables are set through the resource binding, which lets each round bind its own
    // source.
    info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    gfx::ImmutableSamplerDesc point;
    point.ShaderStages = gfx::SHADER_TYPE_PIXEL;
    point.SamplerOrTextureName = "image";
    point.Desc.MinFilter = point.Desc.MagFilter = point.Desc.MipFilter = gfx::FILTER_TYPE_POINT;
    info.PSODesc.ResourceLayout.ImmutableSamplers.push_back(point);
    gfx::GraphicsPipelineDesc& g = info.GraphicsPipeline;
    g.SampleCount = static_cast<std::uint8_t>(count);
    g.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    // Vulkan writes depth only while the depth test is enabled, so the test is on and always
    // passes. The new texture's contents are then never compared against.
    g.DepthStencilDesc.DepthEnable = depth;
    g.DepthStencilDesc.DepthWriteEnable = depth;
    g.DepthStencilDesc.DepthFunc = gfx::COMPARISON_FUNC_ALWAYS;
    if (depth) {
        g.DSVFormat = format;
    } else {
        g.NumRenderTargets = 1;
        g.RTVFormats[0] = format;
    }
    gfx::TextureView* target =
        texture->GetDefaultView(depth ? gfx::TEXTURE_VIEW_DEPTH_STENCIL : gfx::TEXTURE_VIEW_RENDER_TARGET);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Exact values on their way in: each sample's picture as 32-bit floats.
        gfx::Ref<gfx::Texture> source = UploadImage(d, samples[i], gfx::TEX_FORMAT_RGBA32_FLOAT);
        info.PSODesc.Name = "sample upload " + std::to_string(i);
        // The mask lets the draw reach sample i alone, for example binary 100 for sample 2, and
        // the samples drawn earlier keep their values. It is part of the pipeline state, so each
        // round needs a new pipeline.
        g.SampleMask = 1u << i;
        gfx::Ref<gfx::PipelineState> pipeline = d.device->CreateGraphicsPipelineState(info);
        if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY)
            throw std::runtime_error("no pipeline for the sample upload");
        gfx::Ref<gfx::ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "image")
            ->Set(source->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
        if (depth) {
            d.context->SetRenderTargets(0, nullptr, target, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        } else {
            d.context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        const gfx::Viewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
        d.context->SetViewports(1, &viewport);
        const gfx::Rect scissor{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        d.context->SetScissorRects(1, &scissor);
        d.context->SetPipelineState(pipeline.get());
        d.context->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        d.context->Draw({3, 1});
        d.context->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
        // The source, pipeline and binding are released at the end of the round, so the device has
        // to be done with them first.
        d.context->WaitForIdle();
    }
    return texture;
}

void WriteStencil(gfx::test::TestDevice& d, gfx::Texture& texture, const std::vector<std::uint8_t>& stencil) {
    gfx::test::WriteTexture(d, texture, stencil, VK_IMAGE_ASPECT_STENCIL_BIT);
}

std::vector<std::uint8_t> ReadStencil(gfx::test::TestDevice& d, gfx::Texture& texture) {
    return gfx::test::ReadTexture(d, texture, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
}

Image ReadImage(gfx::test::TestDevice& d, gfx::Texture& texture) {
    const gfx::TextureDesc& desc = texture.GetDesc();
    const std::vector<std::uint8_t> bytes = gfx::test::ReadTexture(d, texture);
    const std::uint32_t texel = LayoutOf(desc.Format).bytes;
    Image image(desc.Width, desc.Height);
    // Checked before decoding, which would otherwise read past the end of the buffer; extra bytes
    // are ignored.
    if (bytes.size() < image.pixels.size() * texel) throw std::runtime_error("short readback");
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = Decode(bytes.data() + i * texel, desc.Format);
    return image;
}

}  // namespace postprocess_test
