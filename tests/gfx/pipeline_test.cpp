// Shaders, signatures, bindings, pipelines and draws on lavapipe, read back and compared with the CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "gfx/thread_pool.h"
#include "pipeline_fixture.h"

namespace gfx::test {
namespace {

constexpr std::uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

TEST_F(GfxPipeline, ReflectionNamesKindsSizesAndDimensions) {
    Ref<Shader> shader = LoadShader(device(), "reflection.frag", SHADER_TYPE_PIXEL);
    ASSERT_TRUE(shader);
    struct Expected {
        const char* name;
        SHADER_RESOURCE_TYPE type;
        std::uint32_t array_size;
        RESOURCE_DIMENSION dimension;
    };
    const Expected kExpected[] = {
        {"XeSystemConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1, RESOURCE_DIM_UNDEFINED},
        {"XeSharedMemory", SHADER_RESOURCE_TYPE_BUFFER_SRV, 4, RESOURCE_DIM_UNDEFINED},
        {"XeExport", SHADER_RESOURCE_TYPE_BUFFER_UAV, 1, RESOURCE_DIM_UNDEFINED},
        {"xe_ps_t0", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 1, RESOURCE_DIM_TEX_2D_ARRAY},
        {"xe_ps_s0", SHADER_RESOURCE_TYPE_SAMPLER, 1, RESOURCE_DIM_UNDEFINED},
        {"source", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 1, RESOURCE_DIM_TEX_2D},
        {"target", SHADER_RESOURCE_TYPE_TEXTURE_UAV, 1, RESOURCE_DIM_TEX_2D},
        {"XePush", SHADER_RESOURCE_TYPE_INLINE_CONSTANTS, 10, RESOURCE_DIM_UNDEFINED},
    };
    ASSERT_EQ(shader->GetResourceCount(), std::size(kExpected));
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        bool found = false;
        for (std::uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
            const ShaderResourceDesc& r = shader->GetResourceDesc(i);
            if (r.Name != e.name) continue;
            found = true;
            EXPECT_EQ(r.Type, e.type);
            EXPECT_EQ(r.ArraySize, e.array_size);
            if (e.dimension != RESOURCE_DIM_UNDEFINED) {
                EXPECT_EQ(r.Dimension, e.dimension);
            }
        }
        EXPECT_TRUE(found);
    }
    const std::uint32_t not_spirv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ShaderCreateInfo bad;
    bad.Desc.Name = "garbage";
    bad.ByteCode = not_spirv;
    bad.ByteCodeSize = sizeof(not_spirv);
    EXPECT_FALSE(device().CreateShader(bad));
    ExpectErrors(1, "garbage");
}

TEST_F(GfxPipeline, FullScreenTriangleKeepsTheSourcesTopLeftAtTheTop) {
    // A 2x2 source: red, green over blue, white.
    const std::uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
    TextureDesc desc;
    desc.Name = "source";
    desc.Width = desc.Height = 2;
    desc.Format = TEX_FORMAT_RGBA8_UNORM;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    desc.Usage = USAGE_IMMUTABLE;
    const TextureSubResData sub{texels, nullptr, 0, 8, 0};
    const TextureData data{&sub, 1};
    Ref<Texture> source = device().CreateTexture(desc, &data);
    GraphicsPipelineStateCreateInfo info = Graphics("blit", "fullscreen.vert", "sample.frag", true);
    ImmutableSamplerDesc point;
    point.ShaderStages = SHADER_TYPE_PIXEL;
    point.SamplerOrTextureName = "source";
    point.Desc.MinFilter = point.Desc.MagFilter = point.Desc.MipFilter = FILTER_TYPE_POINT;
    info.PSODesc.ResourceLayout.ImmutableSamplers.push_back(point);
    Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
    ASSERT_TRUE(pipeline);
    ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
    Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
    ASSERT_TRUE(binding);
    binding->GetVariableByName(SHADER_TYPE_PIXEL, "source")->Set(source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    Ref<Texture> target = Target(16);
    Bind(*target);
    context().SetPipelineState(pipeline.get());
    context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context().Draw({3});
    const auto pixels = Pixels(*target);
    EXPECT_EQ(pixels[0], kRed);          // top-left
    EXPECT_EQ(pixels[15], kGreen);       // top-right
    EXPECT_EQ(pixels[15 * 16], kBlue);   // bottom-left
    EXPECT_EQ(pixels[255], kWhite);      // bottom-right
}

TEST_F(GfxPipeline, EveryDrawReadsItsOwnDiscardMap) {
    for (const bool commit_once : {false, true}) {
        SCOPED_TRACE(commit_once ? "committed once" : "committed per draw");
        GraphicsPipelineStateCreateInfo info = Graphics("points", "point.vert", "colour.frag");
        info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
        Ref<PipelineState> pipeline = device().CreateGraphicsPipelineState(info);
        ASSERT_EQ(pipeline->GetStatus(), PIPELINE_STATE_STATUS_READY);
        Ref<Buffer> constants = Dynamic(32);
        Ref<ShaderResourceBinding> binding = pipeline->CreateShaderResourceBinding(true);
        binding->GetVariableByName(SHADER_TYPE_VERTEX, "PointConstants")->Set(constants.get());
        Ref<Texture> target = Target(32);
        Bind(*target);
        context().SetPipelineState(pipeline.get());
        constexpr std::uint32_t kDraws = 1000;
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            float* c = static_cast<float*>(context().MapBuffer(constants.get(), MAP_WRITE, MAP_FLAG_DISCARD));
            ASSERT_NE(c, nullptr);
            const std::uint32_t x = i % 32, y = i / 32;
            c[0] = static_cast<float>(i & 0xFF) / 255.0f;
            c[1] = static_cast<float>(i >> 8) / 255.0f;
            c[2] = 0.0f;
            c[3] = 1.0f;
            c[4] = (x + 0.5f) / 16.0f - 1.0f;
            c[5] = 1.0f - (y + 0.5f) / 16.0f;  // y up: row 0 at the top
            c[6] = 0.5f;
            if (!commit_once || i == 0) {
                context().CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            }
            context().Draw({1});
        }
        const auto pixels = Pixels(*target);
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            ASSERT_EQ(pixels[i], 0xFF000000u | ((i >> 8) << 8) | (i & 0xFF)) << "draw " << i;
        }
        context().FinishFrame();
    }
}

}  // namespace
}  // namespace gfx::test
