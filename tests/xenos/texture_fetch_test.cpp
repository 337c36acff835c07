// Texture fetches translated and run on lavapipe, against what the guest's coordinate, level-of-
// detail, sign and swizzle rules give on the CPU: the compute form for explicit LOD and register
// gradients, pixel shaders for the computed LOD; and the bindings and errors of the modules.

#include <cmath>
#include <functional>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"
#include "tests/xenos/support/ucode_interpreter.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;
using Float4 = std::array<float, 4>;

// 3/2048 is exactly representable in a float. The edge cases are built around it: a coordinate
// 1/2048 or 2/2048 of a texel below an edge is carried over the edge by the whole offset.
constexpr float kOffset = 3.0f / 2048.0f;  // the guest's sample offset, in texels
// Three bits per component, x in the lowest, where selectors 0 to 3 pick the texel's own
// components. SwizzlesPickComponentsAndConstants covers 4 and above.
constexpr std::uint32_t kIdentitySwizzle = 0 | (1 << 3) | (2 << 6) | (3 << 9);
constexpr std::uint32_t kHostSwizzleFlag = 1u << 5;  // host_texture_swizzle in ComputeOptions::feature_flags

// Sizes are stored minus one: width in bits 0-12, height from bit 13, layers from bit 26. An 8x4
// texture with one layer gives 7 | 3 << 13. No argument may be zero, as the subtraction would wrap
// and spill into the other fields.
std::uint32_t Size2D(std::uint32_t w, std::uint32_t h, std::uint32_t layers = 1) {
    return (w - 1) | ((h - 1) << 13) | ((layers - 1) << 26);
}
// The volume layout packs the same size word differently, with width and height in 11 bits and
// depth from bit 22, so a word built by Size2D can't stand in for it.
std::uint32_t Size3D(std::uint32_t w, std::uint32_t h, std::uint32_t d) { return (w - 1) | ((h - 1) << 11) | ((d - 1) << 22); }
// The bias is a 10-bit two's complement number from bit 12, where 32 is one level. The mask keeps
// a negative value inside the field: -64, two levels down, becomes 0x3C0.
std::uint32_t LodBiasBits(int thirty_seconds) { return (static_cast<std::uint32_t>(thirty_seconds) & 0x3FF) << 12; }
// A 6-bit two's complement power of two from bit 13, so -1 is stored as 0x3F and halves the
// texels.
std::uint32_t ExponentBits(int e) { return (static_cast<std::uint32_t>(e) & 0x3F) << 13; }

// A guest state with texture fetch constant `g` of the given size words, the identity swizzle and
// unsigned components, and `texture` bound for it.
GuestState TextureState(std::uint32_t g, const TestTexture& texture, std::uint32_t size_word, bool is_3d = false) {
    // A fetch constant is six words, so constant g starts at 6 * g. Word 2 holds the size and word
    // 5 the dimension from bit 9, 1 for the stacked or flat form and 2 for a volume.
    GuestState state;
    state.fetch_constants[6 * g + 2] = size_word;
    state.fetch_constants[6 * g + 5] = is_3d ? 2u << 9 : 1u << 9;
    // Two constants share a word with 12 bits each, and four words form a row. Constant 3 lands in
    // the upper half of [0][1]. The OR works on a field that is still clear; use SetSwizzle to
    // replace one already set.
    state.system.texture_swizzles[g >> 3][(g >> 1) & 3] |= kIdentitySwizzle << (12 * (g & 1));
    state.textures.push_back(texture);
    return state;
}

void SetSigns(GuestState& state, std::uint32_t g, std::uint32_t bits) {
    // Four constants share a word with 8 bits each, 2 per component. Constant 9 is the second byte
    // of [0][2]. The old byte is masked out first so its neighbours in the word stay as they were.
    std::uint32_t& word = state.system.texture_swizzled_signs[g >> 4][(g >> 2) & 3];
    word = (word & ~(0xFFu << (8 * (g & 3)))) | (bits << (8 * (g & 3)));
}

void SetSwizzle(GuestState& state, std::uint32_t g, std::uint32_t bits) {
    // Replaces the identity that TextureState put there, so call it after TextureState. Clearing
    // the 12 bits first matters because an OR onto the identity would mix both selectors. Constant
    // 10 is the lower half of [1][1].
    std::uint32_t& word = state.system.texture_swizzles[g >> 3][(g >> 1) & 3];
    word = (word & ~(0xFFFu << (12 * (g & 1)))) | (bits << (12 * (g & 1)));
}

// Leaves the contents at their default, which the tests read as (x, y, layer or face or slice,
// level). A fetched texel thus tells directly which texel was sampled. Setting `bytes` or `floats`
// afterwards replaces that pattern.
TestTexture Texture(TestTexture::Kind kind, std::uint32_t g, std::uint32_t w, std::uint32_t h, std::uint32_t layers = 1,
                    std::uint32_t levels = 1) {
    TestTexture texture;
    texture.fetch_constant = g;
    texture.kind = kind;
    texture.width = w;
    texture.height = h;
    texture.layers = layers;
    texture.levels = levels;
    return texture;
}

// A 16x16 2D array with five levels for constant `g`, with the constant's LOD bias.
GuestState MippedState(std::uint32_t g, int constant_bias) {
    // Five levels take 16 texels down to 1. The level shows up in the w component of a fetched
    // texel, and a bias of 32 moves it by one.
    GuestState state = TextureState(g, Texture(TestTexture::Kind::k2DArray, g, 16, 16, 1, 5), Size2D(16, 16));
    state.fetch_constants[6 * g + 4] = LodBiasBits(constant_bias);
    return state;
}

// A texture-state instruction (setTexLOD, setGradientH, setGradientV) reading `reg`.
TextureFetch StateFetch(UcodeFetchOpcode opcode, std::uint32_t reg) {
    TextureFetch fetch;
    fetch.opcode = opcode;
    fetch.coord_register = reg;
    // setTexLOD takes a single value, the gradients up to three. What these instructions set is
    // used by a later fetch, so they must come before it in the list given to Run.
    fetch.coord_swizzle = opcode == UcodeFetchOpcode::kSetTexLod ? "x" : "xyz";
    return fetch;
}

// The texel a point sample of the host coordinate `host` (normalised) reads on `size` texels.
float PointTexel(float host, std::uint32_t size) {
    // The clamp stands for clamp-to-edge addressing: on 8 texels a host coordinate of 1.0 would
    // floor to 8 and becomes 7, and a negative one becomes 0.
    return std::clamp(std::floor(host * static_cast<float>(size)), 0.0f, static_cast<float>(size - 1));
}

// A fetch reading its coordinates from r0 into r1.
TextureFetch Fetch(std::uint32_t g, std::uint32_t dimension) {
    TextureFetch fetch;
    fetch.constant = g;
    fetch.dimension = dimension;
    fetch.coord_register = 0;
    // Dimension 0 is 1D, 1 is 2D, 2 is stacked or volume and 3 is cube. The last two need a third
    // coordinate for the layer, depth or face. Whether 2 means stacked or volume is decided by the
    // fetch constant, not by the instruction.
    fetch.coord_swizzle = dimension == 0 ? "x" : dimension == 1 ? "xy" : "xyz";
    fetch.dest = 1;
    return fetch;
}

// r0 = c0, r2 = c1, r3 = c2, then `fetches`; the compute form's r1 (or `result_register`).
class XenosTexture : public XenosGpuTest {
protected:
    // Takes the state by value, since it writes the three float constants into it and callers may
    // pass a const state. The fetches run in list order in one clause after the copies, so
    // texture-state instructions can read r2 and r3.
    static Float4 Run(const std::vector<TextureFetch>& fetches, GuestState state, const Float4& c0,
                      const Float4& c1 = {}, const Float4& c2 = {}, const ComputeOptions& options = {},
                      std::uint32_t result_register = 1) {
        UcodeAssembler a;
        std::vector<ClauseInstruction> copies;
        for (std::uint32_t i = 0; i < 3; ++i) {
            // A max of a constant with itself is a plain move. c1 and c2 go one register higher
            // than their index, which leaves r1 free as the default destination of Fetch.
            copies.push_back(InClause(Alu().Vector("max").VectorDest(i == 0 ? 0 : i + 1).VectorMask(0xF)
                                          .Source(1, Const(i)).Source(2, Const(i))));
        }
        a.Exec(copies);
        std::vector<ClauseInstruction> clause;
        for (const TextureFetch& fetch : fetches) {
            clause.push_back(InClause(fetch));
        }
        a.ExecEnd(clause);
        const Float4* constants[] = {&c0, &c1, &c2};
        for (std::uint32_t i = 0; i < 3; ++i) {
            state.SetFloat(i, (*constants[i])[0], (*constants[i])[1], (*constants[i])[2], (*constants[i])[3]);
        }
        const ShaderRun run = RunOnGpu(device(), a.Words(), state, 1, options);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and can't be
        // used in a function that returns a Float4.
        EXPECT_TRUE(run.ok) << run.error;
        const std::uint32_t r = result_register;
        return {Register(run, 0, r, 0), Register(run, 0, r, 1), Register(run, 0, r, 2), Register(run, 0, r, 3)};
    }
};

// Compares exactly, with no tolerance. Cases that use it need coordinates and weights that come
// out exact in floats; rounded conversions such as division by 255 use EXPECT_FLOAT_EQ instead.
void ExpectTexel(const Float4& got, const Float4& expected) {
    for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(got[c], expected[c]) << "component " << c;
    }
}

TEST_F(XenosTexture, CoordinatesOfTwoDimensionalFetches) {
    using Kind = TestTexture::Kind;
    struct Case {
        const char* what;
        float u, v;
        bool unnormalized;
        float offset_x, offset_y;
        std::uint32_t w, h;
    };
    // The texel edges are where the offset decides: just below an edge the offset crosses it.
    const Case cases[] = {
        {"normalised centre", 0.5f, 0.25f, false, 0.0f, 0.0f, 8, 4},
        {"normalised just below an edge", (4.0f - 1.0f / 2048.0f) / 8.0f, (1.0f - 1.0f / 2048.0f) / 4.0f, false, 0, 0, 8, 4},
        {"unnormalised 64 on 128", 64.0f, 2.0f, true, 0, 0, 128, 4},
        {"unnormalised just below 64", 64.0f - 1.0f / 2048.0f, 2.0f, true, 0, 0, 128, 4},
        {"offsets -8 and 7.5", 20.0f, 1.0f, true, -8.0f, 7.5f, 32, 16},
        {"normalised with offsets", 0.5f, 0.5f, false, -8.0f, 7.5f, 32, 32},
    };
    // Just below an edge, u * 8 is 4 - 1/2048, and adding 3/2048 gives 4 + 2/2048, so texel 4 is
    // read instead of 3. With offsets -8 and 7.5, (20, 1) becomes (12, 8.5) and reads texel (12,
    // 8).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(3, Texture(Kind::k2DArray, 3, c.w, c.h), Size2D(c.w, c.h));
        TextureFetch fetch = Fetch(3, 1);
        fetch.unnormalized = c.unnormalized;
        fetch.offset_x = c.offset_x;
        fetch.offset_y = c.offset_y;
        const float w = static_cast<float>(c.w);
        const float h = static_cast<float>(c.h);
        // Instruction offsets and the guest's offset are both in texels. They join an unnormalised
        // coordinate before the division by the size, but have to be divided themselves before
        // joining a normalised one.
        const float u = c.unnormalized ? (c.u + c.offset_x + kOffset) / w : c.u + (c.offset_x + kOffset) / w;
        const float v = c.unnormalized ? (c.v + c.offset_y + kOffset) / h : c.v + (c.offset_y + kOffset) / h;
        ExpectTexel(Run({fetch}, state, {c.u, c.v, 0, 0}), {PointTexel(u, c.w), PointTexel(v, c.h), 0, 0});
    }
}

TEST_F(XenosTexture, OneDimensionalFetchReadsTheFirstRow) {
    // The size word of a 1D texture is just the width minus one, 15 for 16 texels, with no height
    // field. The host side is a 2D array one row high, where 0.25 falls on texel 4.
    GuestState state = TextureState(2, Texture(TestTexture::Kind::k2DArray, 2, 16, 1), 15);
    ExpectTexel(Run({Fetch(2, 0)}, state, {0.25f, 0.9f, 0, 0}), {4, 0, 0, 0});
}

TEST_F(XenosTexture, StackedAndVolumeCoordinates) {
    using Kind = TestTexture::Kind;
    struct Case {
        const char* what;
        bool is_3d;
        float z;
        bool unnormalized;
        float expected_layer;
    };
    // A stacked z of 0.5 is scaled by the 8 layers to 4. At 1/2048 below layer 4 the fetch must
    // still reach 4, not drop to 3. For the volume, 0.6 * 8 is 4.8, which lies in slice 4 and must
    // not round up to 5.
    const Case cases[] = {
        {"stacked z 0.5 of 8 layers is layer 4", false, 0.5f, false, 4},
        {"stacked just below layer 4", false, (4.0f - 1.0f / 2048.0f) / 8.0f, false, 4},
        {"stacked unnormalised layer 6", false, 6.0f, true, 6},
        {"3D divides z by its depth", true, 0.6f, false, 4},
        {"3D unnormalised", true, 3.0f, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestTexture texture = Texture(c.is_3d ? Kind::k3D : Kind::k2DArray, 5, 4, 4, 8);
        // The size word and the dimension bits have to agree, since the position of the third size
        // differs between the two layouts.
        GuestState state = TextureState(5, texture, c.is_3d ? Size3D(4, 4, 8) : Size2D(4, 4, 8), c.is_3d);
        TextureFetch fetch = Fetch(5, 2);
        fetch.unnormalized = c.unnormalized;
        // Both forms name texel 1 of 4, so x and y stay the same and a failing case points at z.
        const float xy = c.unnormalized ? 1.0f : 0.25f;
        ExpectTexel(Run({fetch}, state, {xy, xy, c.z, 0}), {1, 1, c.expected_layer, 0});
    }
}

// The face a direction points at and its normalised (s, t), as the host's cube sampling takes them.
std::array<float, 3> CubeFaceCoordinates(const std::array<float, 3>& d) {
    // Picks the axis with the largest magnitude, ties going to x, then y. The other two components
    // are divided by it and mapped from [-1, 1] to [0, 1]. Direction (0, 0, 1) gives face 4 at
    // (0.5, 0.5). The direction must not be zero, as it is divided by its largest component.
    const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    float face, sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = d[0] >= 0 ? 0 : 1;
        sc = d[0] >= 0 ? -d[2] : d[2];
        tc = -d[1];
        ma = ax;
    } else if (ay >= az) {
        face = d[1] >= 0 ? 2 : 3;
        sc = d[0];
        tc = d[1] >= 0 ? d[2] : -d[2];
        ma = ay;
    } else {
        face = d[2] >= 0 ? 4 : 5;
        sc = d[2] >= 0 ? d[0] : -d[0];
        tc = -d[1];
        ma = az;
    }
    return {face, (sc / ma + 1.0f) / 2.0f, (tc / ma + 1.0f) / 2.0f};
}

TEST_F(XenosTexture, CubeFacesBecomeDirections) {
    constexpr std::uint32_t w = 8;
    struct Case {
        float x, y, face;
        float expected_face;
    };
    // Across a face x and y run from 1 to 2, so 1.25 and 1.75 on 8 texels are texels 2 and 6. The
    // last two cases feed a face number out of range: 9.7 is held to 5 and -2 to 0.
    const Case cases[] = {{1.5f, 1.5f, 4.0f, 4}, {1.25f, 1.75f, 0.0f, 0}, {1.25f, 1.75f, 1.0f, 1},
                          {1.25f, 1.75f, 2.0f, 2}, {1.25f, 1.75f, 3.0f, 3}, {1.25f, 1.625f, 4.0f, 4},
                          {1.25f, 1.625f, 5.0f, 5}, {1.875f, 1.125f, 9.7f, 5}, {1.875f, 1.125f, -2.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", face " << c.face);
        GuestState state = TextureState(1, Texture(TestTexture::Kind::kCube, 1, w, w), Size2D(w, w));
        // The direction of the face coordinates, by the guest's axis rules.
        const float xp = 2.0f * (c.x + kOffset / w) - 3.0f;
        const float yp = 2.0f * (c.y + kOffset / w) - 3.0f;
        const auto face = static_cast<std::uint32_t>(c.expected_face);
        const bool odd = face & 1;
        const float s = odd ? -1.0f : 1.0f;
        // The upper bits of the face choose the major axis and the lowest bit its sign. The signs
        // of the other two components undo those in CubeFaceCoordinates, so on each of the six
        // faces s and t come back as (xp + 1) / 2 and (yp + 1) / 2.
        const std::array<float, 3> direction = face >> 1 == 0   ? std::array<float, 3>{s, -yp, odd ? xp : -xp}
                                               : face >> 1 == 1 ? std::array<float, 3>{xp, s, odd ? -yp : yp}
                                                                : std::array<float, 3>{odd ? -xp : xp, -yp, s};
        const auto [host_face, u, v] = CubeFaceCoordinates(direction);
        // Checks the test's own direction before the GPU result is judged, so a mistake in the
        // expected values isn't taken for one in the translated shader.
        ASSERT_EQ(host_face, c.expected_face);
        ExpectTexel(Run({Fetch(1, 3)}, state, {c.x, c.y, c.face, 0}), {PointTexel(u, w), PointTexel(v, w), c.expected_face, 0});
    }
}

TEST_F(XenosTexture, WeightsAreTheFractionsPastTheTexelCentres) {
    struct Case {
        const char* what;
        std::uint32_t dimension;
        float u, v;
        bool unnormalized;
        float scale;  // of a resolution-scaled texture, 0: not scaled
        bool scale_in_constants;
        Float4 expected;
    };
    constexpr float kW = kOffset;  // the weight offset past a centre
    // Texel centres lie at halves, so the weight is the fraction of the texel coordinate minus
    // 0.5. 0.5 * 256 is 128, less 0.5 leaves a fraction of 0.5. Unnormalised 3.25 gives 2.75,
    // hence 0.75. With a scale of 2, 0.375 / 64 * 256 is 1.5, doubled to 3, hence 0.5; unscaled,
    // the fraction would be 0.
    const Case cases[] = {
        {"2D on 256 at 0.5", 1, 0.5f, 0.25f, false, 0, true, {0.5f + kW, 0.5f + kW, 0, 0}},
        {"2D unnormalised", 1, 3.25f, 7.0f, true, 0, true, {0.75f + kW, 0.5f + kW, 0, 0}},
        {"1D leaves y", 0, 0.5f, 0.25f, false, 0, true, {0.5f + kW, 0, 0, 0}},
        {"scaled by constants", 1, 0.375f / 64.0f, 0.5f, false, 2.0f, true, {0.5f + kW, 0.5f + kW, 0, 0}},
        {"scaled unnormalised by constants", 1, 1.5f, 7.0f, true, 2.0f, true, {0.5f + kW, 0.5f + kW, 0, 0}},
        {"scaled by a fixed scale", 1, 0.375f / 64.0f, 0.5f, false, 2.0f, false, {0.5f + kW, 0.5f + kW, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        // getWeights works from the size and coordinates, so no texture is bound here. The 1D size
        // word is again the width minus one.
        state.fetch_constants[6 * 4 + 2] = c.dimension == 0 ? 255 : Size2D(256, 256);
        ComputeOptions options;
        if (c.scale != 0) {
            // One bit per fetch constant; these fetches use constant 4.
            state.system.textures_resolution_scaled = 1u << 4;
            if (c.scale_in_constants) {
                // The layout is the x and y scales followed by their reciprocals, and the two
                // halves must match. Here x alone is scaled, so y shows that the axes are handled
                // apart.
                const float scale[4] = {c.scale, 1.0f, 1.0f / c.scale, 1.0f};
                std::copy(std::begin(scale), std::end(scale), state.system.texture_resolution_scale);
            } else {
                // The scale is now built into the module by the translator parameters. The
                // constants are not filled in this branch, so a module that still read them
                // wouldn't get the scale of 2.
                options.parameters.scale_in_constants = 0;
                options.parameters.fixed_scale_x = c.scale;
            }
        }
        TextureFetch fetch = Fetch(4, c.dimension);
        fetch.opcode = UcodeFetchOpcode::kGetWeights;
        fetch.unnormalized = c.unnormalized;
        fetch.mip_filter = 1;  // the weight between levels stays 0
        ExpectTexel(Run({fetch}, state, {c.u, c.v, 0, 0}, {}, {}, options), c.expected);
    }
}

TEST_F(XenosTexture, ResolutionScaleDividesTheOffsets) {
    struct Case {
        const char* what;
        bool scaled;
        bool scale_in_constants;
        float expected_x;
    };
    // 2/2048 below an edge: the whole offset crosses it, half of it does not.
    const Case cases[] = {{"not scaled", false, true, 4}, {"scaled by constants", true, true, 3},
                          {"scaled by a fixed scale", true, false, 3}};
    // Unscaled, 4 - 2/2048 + 3/2048 is 4 + 1/2048 and reads texel 4. At a scale of 2 the offset is
    // 1.5/2048, which stops at 4 - 0.5/2048 and reads texel 3. y sits mid-texel at 1.5, where the
    // offset makes no difference.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(0, Texture(TestTexture::Kind::k2DArray, 0, 8, 4), Size2D(8, 4));
        ComputeOptions options;
        if (c.scaled) {
            state.system.textures_resolution_scaled = 1;
            const float scale[4] = {2.0f, 2.0f, 0.5f, 0.5f};
            std::copy(std::begin(scale), std::end(scale), state.system.texture_resolution_scale);
            if (!c.scale_in_constants) {
                options.parameters.scale_in_constants = 0;
                // Both axes need the fixed scale to match the constants' case, which scales x and
                // y by 2.
                options.parameters.fixed_scale_x = options.parameters.fixed_scale_y = 2.0f;
            }
        }
        ExpectTexel(Run({Fetch(0, 1)}, state, {(4.0f - 2.0f / 2048.0f) / 8.0f, 0.375f, 0, 0}, {}, {}, options),
                    {c.expected_x, 1, 0, 0});
    }
}


TEST_F(XenosTexture, LevelOfDetailAddsTheBiases) {
    struct Case {
        const char* what;
        float register_lod;
        bool use_register_lod;
        int constant_bias;  // in 1/32
        float instruction_bias;
        float expected_level;
    };
    // The level is the sum of the register LOD if used, the constant's bias over 32, and the
    // instruction's bias. The case in 1/32 steps adds 0.25 + 16/32 + 1.25 = 2, and the negative
    // one 3 - 64/32 = 1. With the register unused, the 2 in it must not count.
    const Case cases[] = {
        {"register LOD", 1.0f, true, 0, 0.0f, 1},
        {"register LOD and the constant's bias", 1.0f, true, 32, 0.0f, 2},
        {"and the instruction's bias", 1.0f, true, 32, -1.0f, 1},
        {"in 1/32 steps", 0.25f, true, 16, 1.25f, 2},
        {"the register unused", 2.0f, false, 0, 0.0f, 0},
        {"a negative constant bias", 3.0f, true, -64, 0.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GuestState state = MippedState(6, c.constant_bias);
        const TextureFetch set_lod = StateFetch(UcodeFetchOpcode::kSetTexLod, 2);
        TextureFetch fetch = Fetch(6, 1);
        fetch.use_register_lod = c.use_register_lod;
        fetch.lod_bias = c.instruction_bias;
        const float level = c.expected_level;
        // Level n is 16 / 2^n texels wide, so the sampled texel shows the level too: at level 2,
        // coordinates (0.5, 0.25) fall on texel (2, 1) of 4.
        const float texels = 16.0f / std::exp2(level);
        const Float4 got = Run({set_lod, fetch}, state, {0.5f, 0.25f, 0, 0}, {c.register_lod, 0, 0, 0});
        ExpectTexel(got, {PointTexel(0.5f, static_cast<std::uint32_t>(texels)),
                          PointTexel(0.25f + kOffset / 16.0f, static_cast<std::uint32_t>(texels)), 0, level});
    }
}

TEST_F(XenosTexture, RegisterGradientsAreScaledByTheBias) {
    struct Case {
        const char* what;
        std::uint32_t dimension;
        Float4 horizontal, vertical;  // setGradientH and setGradientV
        int constant_bias;
        bool unnormalized;
        float expected_level;
    };
    // The level is log2 of the longer gradient in texels: 0.125 * 16 is 2, level 1, and a bias of
    // 32 doubles it to 4, level 2. The 1D case holds 0.5 in y, which would give level 3 if it were
    // read. The stacked case has 0.5 * 16 = 8, level 3, less one for its bias.
    const Case cases[] = {
        {"2D, two texels a pixel", 1, {0.125f, 0, 0, 0}, {0, 0.0625f, 0, 0}, 0, false, 1},
        {"2D, doubled by a bias of 1", 1, {0.125f, 0, 0, 0}, {0, 0.0625f, 0, 0}, 32, false, 2},
        {"2D unnormalised gradients are in texels", 1, {4, 0, 0, 0}, {0, 1, 0, 0}, 0, true, 2},
        {"1D takes x", 0, {0.25f, 0.5f, 0, 0}, {0, 0, 0, 0}, 0, false, 2},
        {"stacked takes x and y", 2, {0, 0.5f, 0, 0}, {0.0625f, 0, 0, 0}, -32, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GuestState state = MippedState(7, c.constant_bias);
        const TextureFetch horizontal = StateFetch(UcodeFetchOpcode::kSetGradientsH, 2);
        const TextureFetch vertical = StateFetch(UcodeFetchOpcode::kSetGradientsV, 3);
        TextureFetch fetch = Fetch(7, c.dimension);
        fetch.use_register_gradients = true;
        fetch.unnormalized = c.unnormalized;
        fetch.mip_filter = 0;
        // The same point in both forms, as 8 and 4 on 16 texels are 0.5 and 0.25.
        const Float4 coordinates = c.unnormalized ? Float4{8, 4, 0, 0} : Float4{0.5f, 0.25f, 0, 0};
        const Float4 got = Run({horizontal, vertical, fetch}, state, coordinates, c.horizontal, c.vertical);
        // The level alone is compared, since it is what the gradients decide.
        EXPECT_EQ(got[3], c.expected_level);
    }
}

// Isotropic filtering picks the level from the longer of the two gradients, so swapping them gives
// the same texel. The test therefore translates a pixel shader without running it and inspects the
// SPIR-V words.
TEST_F(XenosTexture, TwoDimensionalGradientsTakeDxFromTheVerticalRegister) {
    // The order cannot show in an isotropic sample, so the module records it.
    UcodeAssembler a;
    TextureFetch fetch = Fetch(0, 1);
    fetch.use_register_gradients = true;
    a.ExecEnd({InClause(fetch)});
    const auto shader = AnalyzedShader(ShaderType::kPixel, a.Words());
    SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
    const Translated translated = Translate(translator, *shader, 0);
    ASSERT_EQ(ValidateSpirv(translated.words), "");
    const SpirvModule module(translated.words);
    // The variable a gradient operand is loaded from: sample -> scaling -> shuffle -> load.
    auto source_of = [&](std::uint32_t id) {
        for (int step = 0; step < 4; ++step) {
            const std::vector<std::uint32_t>& definition = module.Definition(id);
            if (definition.empty()) return std::string();
            const std::uint32_t opcode = definition[0] & 0xFFFF;
            if (opcode == spv::OpLoad) return module.NameOf(definition[3]);
            id = definition[3];  // the first operand of a times-scalar or a shuffle
        }
        return std::string();
    };
    const auto samples = module.Instructions(spv::OpImageSampleExplicitLod);
    // Without this the loop below would pass on a module that has no such sample.
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        // The eight words are the opcode, result type, result id, sampled image, coordinate,
        // operand mask, dx and dy. The size has to be checked before words 5 to 7 are read, and it
        // also rules out further image operands.
        ASSERT_EQ(sample.size(), 8u);
        EXPECT_EQ(sample[5], spv::ImageOperandsGradMask);
        EXPECT_EQ(source_of(sample[6]), "xe_var_tfetch_gradients_v");
        EXPECT_EQ(source_of(sample[7]), "xe_var_tfetch_gradients_h");
    }
}

TEST_F(XenosTexture, SignsChooseTheViewsAndConvert) {
    // One RGBA8 texel: UNORM through the unsigned view, SNORM through the signed one.
    constexpr std::array<std::uint8_t, 4> kBytes = {0x40, 0x80, 0xC0, 0xFF};
    auto unorm = [](std::uint8_t b) { return static_cast<float>(b) / 255.0f; };
    // 0x80 is -128 as a signed byte, and -128/127 lies below -1, so the clamp is needed to match
    // SNORM. 0xFF is 1.0 when unsigned but -1/127 when signed, which tells the two views apart.
    auto snorm = [](std::uint8_t b) { return std::max(static_cast<float>(static_cast<std::int8_t>(b)) / 127.0f, -1.0f); };
    struct Case {
        const char* what;
        std::uint32_t signs;  // 2 bits per component
        bool host_swizzle;
        std::function<float(std::uint32_t c)> expected;
    };
    const std::array<std::uint32_t, 4> modes_of_mix = {1, 0, 1, 0};
    // The 2-bit modes are 0 unsigned, 1 signed, 2 biased and 3 gamma, x in the lowest bits. 0x11
    // sets mode 1 on x and z, so one fetch must combine both views component by component. The
    // host swizzle must not change that result.
    const Case cases[] = {
        {"all unsigned", 0x00, false, [&](std::uint32_t c) { return unorm(kBytes[c]); }},
        {"all signed", 0x55, false, [&](std::uint32_t c) { return snorm(kBytes[c]); }},
        {"x and z signed", 0x11, false,
         [&](std::uint32_t c) { return modes_of_mix[c] ? snorm(kBytes[c]) : unorm(kBytes[c]); }},
        {"x and z signed, host swizzle", 0x11, true,
         [&](std::uint32_t c) { return modes_of_mix[c] ? snorm(kBytes[c]) : unorm(kBytes[c]); }},
        {"biased", 0xAA, false, [&](std::uint32_t c) { return unorm(kBytes[c]) * 2.0f - 1.0f; }},
        {"gamma", 0xFF, false, [&](std::uint32_t c) { return GammaPwlToLinear(unorm(kBytes[c])); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTexture texture = Texture(TestTexture::Kind::k2DArray, 9, 2, 2);
        texture.bytes = kBytes;
        GuestState state = TextureState(9, texture, Size2D(2, 2));
        SetSigns(state, 9, c.signs);
        ComputeOptions options;
        options.feature_flags |= c.host_swizzle ? kHostSwizzleFlag : 0;
        const Float4 got = Run({Fetch(9, 1)}, state, {0.5f, 0.5f, 0, 0}, {}, {}, options);
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Division by 255 and 127 rounds, so a few units in the last place are allowed here.
            EXPECT_FLOAT_EQ(got[i], c.expected(i)) << "component " << i;
        }
    }
}

// The biased mode is 2 * c - 1. These texel values and their results are exact in floats, unlike
// the RGBA8 bytes above, so the comparison can be exact: 0.75 gives 0.5 and 0.25 gives -0.5.
TEST_F(XenosTexture, BiasedSignsOfExactTexels) {
    TestTexture texture = Texture(TestTexture::Kind::k2DArray, 8, 2, 2);
    texture.floats = Float4{0.75f, 0.0f, 1.0f, 0.25f};
    GuestState state = TextureState(8, texture, Size2D(2, 2));
    SetSigns(state, 8, 0xAA);
    ExpectTexel(Run({Fetch(8, 1)}, state, {0.5f, 0.5f, 0, 0}), {0.5f, -1.0f, 1.0f, -0.5f});
}

TEST_F(XenosTexture, SwizzlesPickComponentsAndConstants) {
    struct Case {
        const char* what;
        std::array<std::uint32_t, 4> selectors;
        bool host_swizzle;
        Float4 expected;  // of the texel (1, 0, 2, 0)
    };
    // Selectors 0 to 3 copy a component, 4 and 6 give 0, 5 and 7 give 1. The last case sets
    // selectors that would give (0, 1, 0, 1) in the shader; with the host swizzling, the shader
    // must leave them alone and the texel arrives as it is.
    const Case cases[] = {
        {"reversed", {3, 2, 1, 0}, false, {0, 2, 0, 1}},
        {"constants 0 and 1", {4, 5, 6, 7}, false, {0, 1, 0, 1}},
        {"mixed", {5, 0, 4, 2}, false, {1, 1, 0, 2}},
        {"the host swizzles", {4, 5, 4, 5}, true, {1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(10, Texture(TestTexture::Kind::k2DArray, 10, 4, 4, 3), Size2D(4, 4, 3));
        SetSwizzle(state, 10, c.selectors[0] | (c.selectors[1] << 3) | (c.selectors[2] << 6) | (c.selectors[3] << 9));
        ComputeOptions options;
        options.feature_flags |= c.host_swizzle ? kHostSwizzleFlag : 0;
        TextureFetch fetch = Fetch(10, 2);  // stacked, for a texel with a layer
        // 0.25 * 4 is x 1, and 2/3 * 3 is layer 2. The nonzero components 1 and 2 differ, so a
        // wrong selector shows.
        ExpectTexel(Run({fetch}, state, {0.25f, 0.0f, 2.0f / 3.0f, 0}, {}, {}, options), c.expected);
    }
}

TEST_F(XenosTexture, ExponentBiasScalesTheTexels) {
    struct Case {
        const char* what;
        int exponent;
        int lod_bias;  // 1/32, applied at a level that has one level only
        float factor;
    };
    // The factor is 2^e. The LOD bias cases set many bits of word 4 to show that the bias does not
    // leak into the scale. With one level to choose from, even a large bias stays on level 0.
    const Case cases[] = {{"e = -1", -1, 0, 0.5f}, {"e = +2", 2, 0, 4.0f}, {"a LOD bias with e = 0", 0, 0x1F, 1.0f},
                          {"a LOD bias with e = +1", 1, -0x155, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(11, Texture(TestTexture::Kind::k2DArray, 11, 8, 8, 4), Size2D(8, 8, 4));
        state.fetch_constants[6 * 11 + 3] = ExponentBits(c.exponent);
        state.fetch_constants[6 * 11 + 4] = LodBiasBits(c.lod_bias);
        // The unscaled texel is (3, 5, 1, 0): 0.375 * 8, 0.625 * 8 and 0.25 * 4. A factor of 0.5
        // makes it (1.5, 2.5, 0.5, 0).
        ExpectTexel(Run({Fetch(11, 2)}, state, {0.375f, 0.625f, 0.25f, 0}),
                    {3 * c.factor, 5 * c.factor, 1 * c.factor, 0});
    }
}

TEST_F(XenosTexture, StackedLayersFilterBetweenLayers) {
    struct Case {
        const char* what;
        float layer;  // the layer coordinate after the offset
        std::uint32_t vol_mag, vol_min;
        std::uint32_t constant_filters;  // word 4 bits 0-1
        bool register_gradients;
        float gradient_z;  // normalised, of both registers
        float expected;
    };
    // Layer centres lie at halves: 2.25 is 1.75 past the first centre, so linear filtering mixes a
    // quarter of layer 1 with three quarters of layer 2, giving 1.75. Point filtering takes the
    // whole layer 2. A filter of 3 defers to the constant. A gradient of 0.0625 * 8 is half a
    // layer a pixel, magnified; 0.25 * 8 is two, minified.
    const Case cases[] = {
        {"both linear", 2.25f, 1, 1, 0, false, 0, 1.75f},
        {"both point", 2.75f, 0, 0, 0, false, 0, 2.0f},
        {"keep, the constant says linear", 2.25f, 3, 3, 1, false, 0, 1.75f},
        {"keep, the constant says point", 2.25f, 3, 3, 0, false, 0, 2.0f},
        {"magnified with a linear magnification", 2.25f, 1, 0, 0, true, 0.0625f, 1.75f},
        {"minified with a point minification", 2.25f, 1, 0, 0, true, 0.25f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(12, Texture(TestTexture::Kind::k2DArray, 12, 4, 4, 8), Size2D(4, 4, 8));
        state.fetch_constants[6 * 12 + 4] = c.constant_filters;
        TextureFetch fetch = Fetch(12, 2);
        fetch.vol_mag_filter = c.vol_mag;
        fetch.vol_min_filter = c.vol_min;
        fetch.use_register_gradients = c.register_gradients;
        std::vector<TextureFetch> fetches;
        if (c.register_gradients) {
            // Both gradients read r2, which holds c1, so x and y are zero and z alone decides
            // between magnification and minification.
            fetches.push_back(StateFetch(UcodeFetchOpcode::kSetGradientsH, 2));
            fetches.push_back(StateFetch(UcodeFetchOpcode::kSetGradientsV, 2));
        }
        fetches.push_back(fetch);
        // Takes the guest's offset off beforehand, so the shader adds it back and arrives at the
        // layer in the table. Otherwise the linear weights would be off by 3/2048 and the exact
        // comparison would fail.
        const float z = (c.layer - kOffset) / 8.0f;
        const Float4 got = Run(fetches, state, {0.375f, 0.375f, z, 0}, {0, 0, c.gradient_z, 0});
        ExpectTexel(got, {1, 1, c.expected, 0});
    }
}

TEST_F(XenosTexture, TheVolumeFlagSelectsTheVolumeView) {
    for (bool is_3d : {false, true}) {
        SCOPED_TRACE(is_3d ? "3D" : "stacked");
        GuestState state = TextureState(13, Texture(TestTexture::Kind::k3D, 13, 4, 4, 4), Size3D(4, 4, 4), is_3d);
        // A second texture for the same constant, filled with 9s. The fetch instruction is the
        // same in both runs, so the value returned tells which of the two views the constant's
        // dimension selected.
        TestTexture stack = Texture(TestTexture::Kind::k2DArray, 13, 4, 4, 4);
        stack.floats = Float4{9, 9, 9, 9};
        state.textures.push_back(stack);
        state.system.texture_swizzles[13 >> 3][(13 >> 1) & 3] = kIdentitySwizzle << 12;
        if (!is_3d) {
            // The stacked run needs the size in the 2D layout, because the dimension in word 5
            // decides how word 2 is read.
            state.fetch_constants[6 * 13 + 2] = Size2D(4, 4, 4);
        }
        // Normalised z 0.6: slice 2 of the volume.
        ExpectTexel(Run({Fetch(13, 2)}, state, {0.625f, 0.375f, 0.6f, 0}),
                    is_3d ? Float4{2, 1, 2, 0} : Float4{9, 9, 9, 9});
    }
}

TEST_F(XenosTexture, FetchesWithErrorsWriteZero) {
    struct Case {
        const char* what;
        UcodeFetchOpcode opcode;
        const char* dest_swizzle;
        Float4 expected;  // of r2, which held (5, 6, 7, 8)
    };
    // In the destination swizzle a `_` keeps the old component and a 1 writes that constant; the
    // rest get 0. "x_zw" thus turns (5, 6, 7, 8) into (0, 6, 0, 0), and "xy1_" into (0, 0, 1, 8).
    // The module must still run in spite of the error.
    const Case cases[] = {
        {"getBCF", UcodeFetchOpcode::kGetBorderColorFraction, "xyzw", {0, 0, 0, 0}},
        {"getCompTexLOD in a vertex shader", UcodeFetchOpcode::kGetComputedTexLod, "x_zw", {0, 6, 0, 0}},
        {"getGradients in the compute form", UcodeFetchOpcode::kGetGradients, "xy1_", {0, 0, 1, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = TextureState(2, Texture(TestTexture::Kind::k2DArray, 2, 2, 2), Size2D(2, 2));
        TextureFetch fetch = Fetch(2, 1);
        fetch.opcode = c.opcode;
        fetch.dest = 2;
        fetch.dest_swizzle = c.dest_swizzle;
        fetch.use_register_gradients = true;  // computed LOD, as far as a vertex shader can have it
        // r2 is both loaded from c1 and the destination of the fetch, so Run is told to return r2
        // instead of r1.
        ExpectTexel(Run({fetch}, state, {0.5f, 0.5f, 0, 0}, {5, 6, 7, 8}, {}, {}, 2), c.expected);
    }
}

// A pixel shader over a 4x4 target: r4 = the pixel position, r5 = r4 * c0 + c1, `fetches` from r5
// into r6 and r7, which go to colour targets 0 and 1.
struct FetchDraw {
    bool ok = false;
    std::string error;
    PixelRun run;
};

// Control goes from microcode through analysis, translation and validation to the draw. `ok` stays
// false if a step fails, so callers must assert it before reading `run`.
FetchDraw DrawFetching(XenosVulkanDevice& device, const std::vector<TextureFetch>& fetches, GuestState state,
                       const Float4& scale, const Float4& offset) {
    UcodeAssembler a;
    // The fetch coordinates must vary from pixel to pixel, as the computed LOD and gradients come
    // from differences within a quad. A zero in c0 drops that component of r4 and leaves the
    // constant from c1.
    a.Exec({InClause(Alu().Vector("mad").VectorDest(5).VectorMask(0xF).Source(1, Reg(4)).Source(2, Const(0))
                         .Source(3, Const(1)))});
    std::vector<ClauseInstruction> clause;
    for (const TextureFetch& fetch : fetches) {
        clause.push_back(InClause(fetch));
    }
    a.Exec(clause);
    a.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(6)).Source(2, Reg(6))),
               InClause(Alu().Vector("max").Export(1).VectorMask(0xF).Source(1, Reg(7)).Source(2, Reg(7)))});
    const auto shader = AnalyzedShader(ShaderType::kPixel, a.Words());
    SpirvShaderTranslator translator(device.Features(), CacheParameters());
    // Has to name r4, the register the mad above reads, as the one that receives the generated
    // pixel parameters.
    const ShaderModification modification =
        ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(4).set_ps_interpolators(1);
    const Translated translated = Translate(translator, *shader, modification.value());
    FetchDraw draw;
    // An invalid module is turned away here and not handed to the driver.
    if (const std::string problems = ValidateSpirv(translated.words); !translated.valid || !problems.empty()) {
        draw.error = problems;
        return draw;
    }
    state.SetFloat(0, scale[0], scale[1], scale[2], scale[3]);
    state.SetFloat(1, offset[0], offset[1], offset[2], offset[3]);
    // A reciprocal of 1 leaves the position unscaled, so neighbouring pixels are one unit apart.
    state.system.pixel_position_scale_reciprocal[0] = 1.0f;
    state.system.pixel_position_scale_reciprocal[1] = 1.0f;
    DrawOptions options;
    options.textures = {shader->texture_bindings_for_host(), shader->sampler_bindings_for_host()};
    draw.ok = DrawPixelShader(device, translated.words, translator.declared_shared_memory_form(), state,
                              shader->analysis(), options, draw.run, draw.error);
    return draw;
}

TEST_F(XenosTexture, ComputedLodOfAQuadAtHalfSize) {
    struct Case {
        const char* what;
        std::uint32_t dimension;
        Float4 scale, offset;  // of the pixel position
        float expected_lod;
    };
    // An 8x8 texture over 4x4 pixels: two texels a pixel.
    const Case cases[] = {
        {"2D", 1, {0.25f, 0.25f, 0, 0}, {0, 0, 0, 0}, 1.0f},
        {"2D at quarter size", 1, {0.5f, 0.5f, 0, 0}, {0, 0, 0, 0}, 2.0f},
        {"stacked", 2, {0.25f, 0.25f, 0, 0}, {0, 0, 0.5f, 0}, 1.0f},
        {"cube, face coordinates in [1, 2]", 3, {0.25f, 0.25f, 0, 0}, {1, 1, 4, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestTexture::Kind kind = c.dimension == 3 ? TestTexture::Kind::kCube : TestTexture::Kind::k2DArray;
        GuestState state = TextureState(3, Texture(kind, 3, 8, 8, c.dimension == 2 ? 2 : 1, 4), Size2D(8, 8, 2));
        TextureFetch fetch = Fetch(3, c.dimension);
        fetch.coord_register = 5;
        fetch.dest = 6;
        fetch.mip_filter = 0;
        // A copy with the same coordinates and settings, so the query and the sample are measured
        // on the same derivatives. It goes to r7 and is read from colour target 1.
        TextureFetch lod = fetch;
        lod.opcode = UcodeFetchOpcode::kGetComputedTexLod;
        lod.dest = 7;
        const FetchDraw draw = DrawFetching(device(), {fetch, lod}, state, c.scale, c.offset);
        ASSERT_TRUE(draw.ok) << draw.error;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
                EXPECT_EQ(draw.run.Color(0, x, y)[3], c.expected_lod) << "the level sampled";
                if (c.dimension != 3) {  // the cube's texel position follows from its own mapping
                    const float texels = 8.0f / std::exp2(c.expected_lod);
                    // The coordinates fall right on texel edges, and the small addend stands in
                    // for the guest's offset to keep the floor on the upper side. At quarter size
                    // the level has 2 texels and pixels 2 and 3 run past it, hence the clamp to
                    // texel 1.
                    EXPECT_EQ(draw.run.Color(0, x, y)[0], std::min(std::floor(static_cast<float>(x) * c.scale[0] * texels + 1e-3f), texels - 1));
                }
                if (c.dimension != 3) {  // a cube's query is the host's own measure of the direction
                    EXPECT_NEAR(draw.run.Color(1, x, y)[0], c.expected_lod, 0.05f) << "getCompTexLOD";
                }
            }
        }
    }
}

// The coordinates are 0.5 * x + 3 and -2 * y + 1, so the derivatives are the factors from c0 and
// the offsets drop out. The two cross terms are zero since each coordinate follows one screen
// axis. getGradients reads no texels, so no texture is bound.
TEST_F(XenosTexture, PixelShaderGradientsAreCoarseDerivatives) {
    GuestState state;
    TextureFetch gradients = Fetch(0, 1);
    gradients.opcode = UcodeFetchOpcode::kGetGradients;
    gradients.coord_register = 5;
    gradients.coord_swizzle = "xy";
    gradients.dest = 6;
    TextureFetch none = gradients;
    none.dest = 7;
    // A getGradients that writes no component must still translate to a valid module and leave the
    // result of the first one alone.
    none.dest_swizzle = "____";
    const FetchDraw draw = DrawFetching(device(), {gradients, none}, state, {0.5f, -2.0f, 0, 0}, {3, 1, 0, 0});
    ASSERT_TRUE(draw.ok) << draw.error;
    for (std::uint32_t y = 0; y < draw.run.size; ++y) {
        for (std::uint32_t x = 0; x < draw.run.size; ++x) {
            // The extra parentheses are needed because the preprocessor would split the braced
            // list at its commas into separate macro arguments.
            EXPECT_EQ(draw.run.Color(0, x, y), (Float4{0.5f, 0.0f, 0.0f, -2.0f})) << "pixel " << x << ", " << y;
        }
    }
}

}  // namespace
