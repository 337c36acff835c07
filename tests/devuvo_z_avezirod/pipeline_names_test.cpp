// What needs no device in the pipeline cache: the variable names of textures and samplers outside the
// shared signature, and the device memory a texture takes.

#include <gtest/gtest.h>

#include "pipelines.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

TEST(PipelineVariableNames, TexturesAndSamplersByTheirBindingWords) {
    struct Case {
        std::uint32_t word;
        const char* name;
    };
    // Texture words: fetch constant, dimension (1D and 2D share "2d"), signedness.
    for (const Case row : {Case{0x83, "xe_texture3_2d_s"}, {0x03, "xe_texture3_2d_u"}, {0x20 | 31, "xe_texture31_2d_u"},
                           {0x40 | 5, "xe_texture5_3d_u"}, {0x60 | 0x80 | 1, "xe_texture1_cube_s"}}) {
        EXPECT_EQ(TextureVariableName(row.word), row.name) << std::hex << row.word;
    }
    const auto sampler = [](std::uint32_t fetch, std::uint32_t mag, std::uint32_t min, std::uint32_t mip,
                            std::uint32_t aniso) { return fetch | mag << 5 | min << 7 | mip << 9 | aniso << 11; };
    for (const Case row : {Case{sampler(0, 1, 1, 1, 3), "xe_sampler0_lll_a4"}, {sampler(2, 0, 1, 2, 0), "xe_sampler2_plb_a0"},
                           {sampler(9, 3, 3, 3, 7), "xe_sampler9_fff"}, {sampler(1, 0, 0, 0, 1), "xe_sampler1_ppp_a1"},
                           {sampler(31, 1, 0, 3, 6), "xe_sampler31_lpf_a32"}}) {
        EXPECT_EQ(SamplerVariableName(row.word), row.name) << std::hex << row.word;
    }
}

TEST(PipelineTextureBytes, LevelsSlicesAndSamples) {
    const auto desc = [](gfx::RESOURCE_DIMENSION type, std::uint32_t width, std::uint32_t height,
                         std::uint32_t slices_or_depth, std::uint32_t mips, std::uint32_t samples,
                         gfx::TEXTURE_FORMAT format = gfx::TEX_FORMAT_RGBA8_UNORM) {
        gfx::TextureDesc d;
        d.Type = type;
        d.Width = width;
        d.Height = height;
        d.ArraySizeOrDepth = slices_or_depth;
        d.MipLevels = mips;
        d.SampleCount = samples;
        d.Format = format;
        return d;
    };
    // 64x64 RGBA8 with 7 levels: 4 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1).
    constexpr std::uint64_t kMipChain = 4 * 5461;
    struct Case {
        const char* what;
        gfx::TextureDesc desc;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"mip chain", desc(gfx::RESOURCE_DIM_TEX_2D, 64, 64, 1, 7, 1), kMipChain},
        {"2D array of 6", desc(gfx::RESOURCE_DIM_TEX_2D_ARRAY, 64, 64, 6, 7, 1), 6 * kMipChain},
        {"cube", desc(gfx::RESOURCE_DIM_TEX_CUBE, 64, 64, 6, 1, 1), 6 * 4 * 4096},
        {"4 samples", desc(gfx::RESOURCE_DIM_TEX_2D, 16, 8, 1, 1, 4), 4 * 4 * 128},
        {"0 samples taken as 1", desc(gfx::RESOURCE_DIM_TEX_2D, 16, 8, 1, 1, 0), 4 * 128},
        // A 3D texture's depth halves with its levels and is no slice count: 8x8x4 + 4x4x2 + 2x2x1.
        {"3D", desc(gfx::RESOURCE_DIM_TEX_3D, 8, 8, 4, 3, 1), 4 * (256 + 32 + 4)},
        {"block compressed", desc(gfx::RESOURCE_DIM_TEX_2D, 8, 8, 1, 1, 1, gfx::TEX_FORMAT_BC1_UNORM), 4 * 8},
    };
    for (const Case& row : cases) EXPECT_EQ(TextureBytes(row.desc), row.bytes) << row.what;
}

}  // namespace
}  // namespace devuvo_z_avezirod
