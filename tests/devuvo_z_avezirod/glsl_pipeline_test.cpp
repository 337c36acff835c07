// The compiler's SPIR-V 1.3 as the graphics layer takes it: a vertex and fragment pair becomes a
// pipeline on lavapipe without a validation message and draws what its source says.

#include <gtest/gtest.h>

#include <cstring>

#include "gfx/pipeline_state.h"
#include "gfx/shader.h"
#include "gfx_test_device.h"
#include "glsl.h"
#include "shader_pass_device.h"

namespace {

using namespace gfx;
using namespace gfx::test;

// `stage` and `type` name the same stage for the compiler and for the graphics layer, so they must
// agree: 0 with the vertex type, 1 with the pixel type. A failed compilation gives an empty
// reference, which the test catches before it builds a pipeline.
Ref<Shader> Compiled(RenderDevice& device, std::uint32_t stage, const char* source, SHADER_TYPE type) {
    const std::vector<std::uint32_t> words = devuvo_z_avezirod::CompileGlsl(stage, source, "pipeline test");
    if (words.empty())
        return {};
    return shader_pass_test::MakeShader(device, words, type, stage == 0 ? "pipeline test VS" : "pipeline test PS");
}

TEST(GlslPipeline, VertexAndFragmentPairDrawsWithoutValidationMessages) {
    // Drops messages left from before, so that those found later belong to this test.
    MessageLog::Get().Clear();
    std::unique_ptr<TestDevice> d = MakeDevice();
    ASSERT_TRUE(*d) << MessageLog::Get().All();
    // A triangle over the whole target, in the colour of its constants; the right half discarded.
    constexpr char kVertex[] = R"(
const vec2 kCorners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
void main() { gl_Position = vec4(kCorners[gl_VertexIndex], 0.5, 1.0); }
)";
    // Pixel centres lie at half positions: column 3 is at 3.5 and stays, column 4 is at 4.5 and is
    // discarded.
    constexpr char kFragment[] = R"(
layout(set = 0, binding = 0) uniform FillConstants { vec4 colour; } fill;
layout(location = 0) out vec4 colour;
void main() {
    if (gl_FragCoord.x > 4.0) discard;
    colour = fill.colour;
}
)";
    GraphicsPipelineStateCreateInfo info =
        shader_pass_test::DrawPipeline("compiled pair", Compiled(*d->device, 0, kVertex, SHADER_TYPE_VERTEX),
                                       Compiled(*d->device, 1, kFragment, SHADER_TYPE_PIXEL), {TEX_FORMAT_RGBA8_UNORM});
    ASSERT_TRUE(info.pVS && info.pPS);
    Ref<PipelineState> pipeline = d->device->CreateGraphicsPipelineState(info);
    ASSERT_TRUE(pipeline);
    // A pipeline object can exist without being usable, so its status is checked as well as the
    // reference.
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY) << MessageLog::Get().All();

    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    BufferDesc desc;
    desc.Name = "fill";
    // Four floats, 16 bytes, exactly the one vec4 of the block. An immutable buffer needs its
    // contents at creation.
    desc.Size = sizeof colour;
    desc.BindFlags = BIND_UNIFORM_BUFFER;
    desc.Usage = USAGE_IMMUTABLE;
    const BufferData data{colour, sizeof colour};
    Ref<Buffer> constants = d->device->CreateBuffer(desc, &data);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    // Looked up by the name of the block, FillConstants, not by its instance name `fill`.
    ShaderResourceVariable* fill = binding->GetVariableByName(SHADER_TYPE_PIXEL, "FillConstants");
    ASSERT_NE(fill, nullptr);
    fill->Set(constants.get());

    constexpr std::uint32_t kSize = 8;
    Ref<Texture> target =
        MakeTexture(*d->device, TEX_FORMAT_RGBA8_UNORM, kSize, kSize, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    // Zero in alpha too, so a discarded pixel reads as 0 and differs from a drawn one, whose alpha
    // is 1.
    const float black[4] = {0, 0, 0, 0};
    TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    d->context->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    d->context->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    d->context->SetPipelineState(pipeline.get());
    d->context->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Three vertices and no vertex buffer: the shader picks its corners by gl_VertexIndex.
    d->context->Draw({3});
    d->context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const std::vector<std::uint8_t> bytes = ReadTexture(*d, *target);
    // 8 * 8 pixels of 4 bytes make 256; a shorter result would let the loop read past the end.
    ASSERT_EQ(bytes.size(), kSize * kSize * 4);
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, bytes.data() + (y * kSize + x) * 4, 4);
            // Red is the lowest byte of the little-endian word: 1.0, 0.5, 0.0, 1.0 become FF, 80,
            // 00, FF, read as 0xFF0080FF. The 0.5 is 127.5 of 255 and is expected to round up to
            // 0x80.
            EXPECT_EQ(pixel, x < kSize / 2 ? 0xFF0080FFu : 0u) << x << ", " << y;
        }
    }
    // Comes last so that it also covers the draw and the read-back.
    EXPECT_CLEAN(*d);
}

}  // namespace
