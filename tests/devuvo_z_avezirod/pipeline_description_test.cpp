// The game pipeline description built from guest registers and host targets: the expected 96 bytes
// are written out field by field at their offsets, so a wrong offset or encoding shows as a byte.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "pipeline_description.h"

namespace devuvo_z_avezirod {
namespace {

using Bytes = std::array<std::uint8_t, 96>;

constexpr std::uint32_t RB_SURFACE_INFO = 0x2000;
constexpr std::uint32_t RB_DEPTH_INFO = 0x2002;
constexpr std::uint32_t RB_BLENDCONTROL0 = 0x2201;
constexpr std::uint32_t RB_BLENDCONTROL2 = 0x220A;
constexpr std::uint32_t RB_COLORCONTROL = 0x2202;
constexpr std::uint32_t PA_CL_CLIP_CNTL = 0x2204;
constexpr std::uint32_t PA_SU_SC_MODE_CNTL = 0x2205;
constexpr std::uint32_t RB_STENCILREFMASK_BF = 0x210C;
constexpr std::uint32_t RB_STENCILREFMASK = 0x210D;

constexpr std::uint32_t kReplace = 0x00010001;  // one, zero, add for colour and alpha

Bytes BytesOf(const GamePipelineDescription& description) {
    Bytes bytes;
    std::memcpy(bytes.data(), &description, bytes.size());
    return bytes;
}
void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value) { std::memcpy(&bytes[offset], &value, 2); }
void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }
void PutFloat(Bytes& bytes, std::size_t offset, float value) { std::memcpy(&bytes[offset], &value, 4); }
void PutBlend(Bytes& bytes, int target, std::array<std::uint8_t, 8> record) {
    std::memcpy(&bytes[60 + 8 * target], record.data(), 8);
}
std::int32_t DepthBiasOf(const GamePipelineDescription& description) {
    std::int32_t bias;
    std::memcpy(&bias, reinterpret_cast<const std::uint8_t*>(&description) + 52, 4);
    return bias;
}

// A triangle-list draw with a vertex shader and, unless a case removes them, a pixel shader and a
// single-sampled RGBA8 colour target 0 written whole.
class PipelineDescription : public ::testing::Test {
protected:
    void SetUp() override {
        in.registers = registers.get();
        in.vertex_shader = reinterpret_cast<gfx::Shader*>(std::uintptr_t(0x1111));
        in.pixel_shader = reinterpret_cast<gfx::Shader*>(std::uintptr_t(0x2222));
        in.color[0] = {.exists = true, .format = gfx::TEX_FORMAT_RGBA8_UNORM};
        in.color_mask = 0xF;
        for (const std::uint32_t number : {RB_BLENDCONTROL0, 0x2209u, RB_BLENDCONTROL2, 0x220Bu}) {
            (*registers)[number] = kReplace;
        }
    }
    void AddDepth(std::uint32_t depth_control) {
        in.depth = {.exists = true, .format = gfx::TEX_FORMAT_D24_UNORM_S8_UINT};
        in.depth_control = depth_control;
    }
    // The bytes every description of the fixture's draw shares before a case changes them.
    Bytes Base() const {
        Bytes bytes{};
        Put32(bytes, 0, 0x1111);
        Put32(bytes, 8, 0x2222);
        Put16(bytes, 16, gfx::TEX_FORMAT_RGBA8_UNORM);
        bytes[26] = 1;  // target count
        bytes[27] = 1;  // samples
        bytes[28] = 1;  // triangle list
        bytes[29] = 1;  // cull none
        bytes[30] = 1;  // front counter-clockwise
        bytes[32] = 1;  // depth clip
        bytes[35] = 8;  // depth comparison always
        PutBlend(bytes, 0, {0, 0, 0, 0, 0, 0, 0, 0xF});
        return bytes;
    }
    BuiltDescription Build() const { return BuildPipelineDescription(in); }

    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    DescriptionInputs in;
};

TEST_F(PipelineDescription, ColourAndDepthTargetsAreBoundByTheirMasks) {
    // Only colour target 2 written: the count reaches 3, targets 0 and 1 stay unbound.
    in.color[2] = {.exists = true, .format = gfx::TEX_FORMAT_RGBA16_FLOAT};
    in.color_mask = 0xF00;
    BuiltDescription built = Build();
    Bytes expected = Base();
    Put16(expected, 16, 0);
    Put16(expected, 20, gfx::TEX_FORMAT_RGBA16_FLOAT);
    expected[26] = 3;
    PutBlend(expected, 0, {});
    PutBlend(expected, 2, {0, 0, 0, 0, 0, 0, 0, 0xF});
    EXPECT_EQ(BytesOf(built.description), expected);
    EXPECT_EQ(built.bound_colors, 0b100);
    EXPECT_EQ(built.result, DescriptionResult::kDrawn);

    // A written target that does not exist is left out, blend record and all.
    in.color_mask = 0xF0F;
    in.color[0].exists = false;
    EXPECT_EQ(BytesOf(Build().description), expected);

    // Depth only: no pixel shader, so no colour whatever the mask says.
    in.pixel_shader = nullptr;
    in.color[0].exists = true;
    AddDepth(0x2 | 0x4 | (3u << 4));  // test, write, less-equal
    built = Build();
    expected = Base();
    Put32(expected, 8, 0);
    Put16(expected, 16, 0);
    Put16(expected, 24, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
    expected[26] = 0;
    expected[33] = 1;
    expected[34] = 1;
    expected[35] = 4;
    PutBlend(expected, 0, {});
    EXPECT_EQ(BytesOf(built.description), expected);
    EXPECT_EQ(built.bound_colors, 0);
    EXPECT_TRUE(built.depth_bound);

    // Neither depth nor stencil tested: the depth target is not used, and nothing is left to draw into.
    in.depth_control = 0x4;
    built = Build();
    EXPECT_FALSE(built.depth_bound);
    EXPECT_EQ(built.result, DescriptionResult::kNothingToDrawInto);
}

TEST_F(PipelineDescription, StencilFacesAndMasks) {
    // Front: comparison equal (2), fail zero (1), pass replace (2), depth fail invert (5); back face
    // (bit 7): comparison greater (4), fail keep (0), pass increment-wrap (6), depth fail decrement (4).
    const std::uint32_t front = (2u << 8) | (1u << 11) | (2u << 14) | (5u << 17);
    const std::uint32_t back = (1u << 7) | (4u << 20) | (0u << 23) | (6u << 26) | (4u << 29);
    (*registers)[RB_STENCILREFMASK] = 0x00AB'CD'12;     // write AB, read CD, reference 12
    (*registers)[RB_STENCILREFMASK_BF] = 0x0056'78'34;  // write 56, read 78, reference 34
    struct Case {
        const char* name;
        std::uint32_t depth_control;
        bool polygonal;
        std::uint32_t mode_control;
        std::array<std::uint8_t, 4> back_face;
        std::uint8_t read_mask;
        std::uint8_t write_mask;
    };
    const std::array<std::uint8_t, 4> kFront = {2, 6, 3, 3};  // fail, depth fail, pass, comparison
    const Case kCases[] = {
        {"back face off", 0x1 | front, true, 0, kFront, 0xCD, 0xAB},
        {"back face on", 0x1 | front | back, true, 0, {1, 5, 7, 5}, 0xCD, 0xAB},
        {"back face on, front culled", 0x1 | front | back, true, 0x1, {1, 5, 7, 5}, 0x78, 0x56},
        {"lines copy the front face", 0x1 | front | back, false, 0x1, kFront, 0xCD, 0xAB},
    };
    AddDepth(0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        in.depth_control = c.depth_control;
        in.polygonal = c.polygonal;
        (*registers)[PA_SU_SC_MODE_CNTL] = c.mode_control;
        const BuiltDescription built = Build();
        ASSERT_TRUE(built.depth_bound);
        const Bytes bytes = BytesOf(built.description);
        EXPECT_EQ(bytes[24], gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
        EXPECT_EQ(bytes[33], 0);  // the depth test is off
        EXPECT_EQ(bytes[34], 0);
        EXPECT_EQ(bytes[35], 8);
        EXPECT_EQ(bytes[36], 1);
        EXPECT_EQ(bytes[37], c.read_mask);
        EXPECT_EQ(bytes[38], c.write_mask);
        EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[39], bytes[40], bytes[41], bytes[42]}), kFront);
        EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[43], bytes[44], bytes[45], bytes[46]}), c.back_face);
    }
}

TEST_F(PipelineDescription, TheStencilReferenceIsNotPartOfTheDescription) {
    AddDepth(0x1 | 0x2);
    (*registers)[RB_STENCILREFMASK] = 0x00FFFF01;
    const Bytes first = BytesOf(Build().description);
    (*registers)[RB_STENCILREFMASK] = 0x00FFFF80;
    EXPECT_EQ(BytesOf(Build().description), first);
}

TEST_F(PipelineDescription, BlendRecordsMapEveryFactorAndOperation) {
    // The plain replace does not blend: only the write mask stays.
    (*registers)[RB_BLENDCONTROL0] = kReplace;
    in.color_mask = 0x5;
    EXPECT_EQ(Build().description.blend[0].enable, 0);
    EXPECT_EQ(BytesOf(Build().description)[67], 0x5);
    EXPECT_EQ(BytesOf(Build().description)[61], 0);

    // Replace in colour, but alpha blended (destination alpha not zero, or an alpha operation 1-4).
    (*registers)[RB_BLENDCONTROL0] = kReplace | (1u << 24);
    EXPECT_EQ(Build().description.blend[0].enable, 1);
    (*registers)[RB_BLENDCONTROL0] = kReplace | (2u << 21);
    EXPECT_EQ(Build().description.blend[0].enable, 1);
    // Colour operation 5 is add too, so still the replace.
    (*registers)[RB_BLENDCONTROL0] = kReplace | (5u << 5) | (6u << 21);
    EXPECT_EQ(Build().description.blend[0].enable, 0);

    const std::uint8_t kColor[17] = {1, 2, 1, 1, 3, 4, 5, 6, 9, 10, 7, 8, 12, 13, 12, 13, 11};
    const std::uint8_t kAlpha[17] = {1, 2, 1, 1, 5, 6, 5, 6, 7, 8, 7, 8, 12, 13, 12, 13, 11};
    for (std::uint32_t field = 0; field < 32; ++field) {
        SCOPED_TRACE(field);
        // The field as source and destination of both; operation 3 (max) in colour, 4 (reverse
        // subtract) in alpha.
        (*registers)[RB_BLENDCONTROL0] = field | (3u << 5) | (field << 8) | (field << 16) | (4u << 21) | (field << 24);
        const Bytes bytes = BytesOf(Build().description);
        const std::uint8_t color = field < 17 ? kColor[field] : 1;
        const std::uint8_t alpha = field < 17 ? kAlpha[field] : 1;
        EXPECT_EQ((std::array<std::uint8_t, 8>{bytes[60], bytes[61], bytes[62], bytes[63], bytes[64], bytes[65],
                                               bytes[66], bytes[67]}),
                  (std::array<std::uint8_t, 8>{1, color, color, 5, alpha, alpha, 3, 0x5}));
    }
    const std::uint8_t kOperations[8] = {1, 2, 4, 5, 3, 1, 1, 1};
    for (std::uint32_t op = 0; op < 8; ++op) {
        SCOPED_TRACE(op);
        (*registers)[RB_BLENDCONTROL0] = 5 | (op << 5) | (7u << 8) | (5u << 16) | (op << 21) | (7u << 24);
        const Bytes bytes = BytesOf(Build().description);
        EXPECT_EQ(bytes[63], kOperations[op]);
        EXPECT_EQ(bytes[66], kOperations[op]);
    }
}

TEST_F(PipelineDescription, RasteriserFromTheModeControl) {
    struct Case {
        const char* name;
        bool polygonal;
        std::uint32_t mode_control;
        bool wireframe_fill;
        std::uint8_t cull;
        std::uint8_t front_ccw;
        std::uint8_t wireframe;
    };
    const std::uint32_t kPolygonLines = (1u << 3) | (1u << 5) | (1u << 8);  // both faces as lines
    const Case kCases[] = {
        {"solid, nothing culled", true, 0, true, 1, 1, 0},
        {"back culled, clockwise front", true, 0x2 | 0x4, true, 3, 0, 0},
        {"front culled", true, 0x1, true, 2, 1, 0},
        {"lines", true, kPolygonLines, true, 1, 1, 1},
        {"lines without wireframe fill", true, kPolygonLines, false, 1, 1, 0},
        {"front as lines but culled, back as triangles", true, (1u << 3) | (1u << 5) | (2u << 8) | 0x1, true, 2, 1, 0},
        {"front as points, back culled", true, (1u << 3) | 0x2 | (2u << 8), true, 3, 1, 1},
        {"polygon mode off", true, (1u << 5) | (1u << 8), true, 1, 1, 0},
        {"a line primitive ignores it all", false, kPolygonLines | 0x2 | 0x4, true, 1, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        in.polygonal = c.polygonal;
        in.host_primitive = c.polygonal ? 4 : 2;
        in.wireframe_fill = c.wireframe_fill;
        (*registers)[PA_SU_SC_MODE_CNTL] = c.mode_control;
        const Bytes bytes = BytesOf(Build().description);
        EXPECT_EQ(bytes[28], c.polygonal ? 1 : 4);
        EXPECT_EQ(bytes[29], c.cull);
        EXPECT_EQ(bytes[30], c.front_ccw);
        EXPECT_EQ(bytes[31], c.wireframe);
    }

    const std::pair<std::uint32_t, std::uint8_t> kTopologies[] = {{1, 3}, {2, 4}, {3, 5}, {4, 1}, {6, 2}, {5, 0}};
    for (const auto& [host, topology] : kTopologies) {
        in.host_primitive = host;
        EXPECT_EQ(BytesOf(Build().description)[28], topology) << host;
    }

    // Depth clip goes only when the guest disables clipping and the host can clamp depth instead.
    const std::tuple<std::uint32_t, bool, std::uint8_t> kClips[] = {
        {0, true, 1}, {1u << 16, false, 1}, {1u << 16, true, 0}};
    for (const auto& [clip_control, clamp, clip] : kClips) {
        (*registers)[PA_CL_CLIP_CNTL] = clip_control;
        in.depth_clamp = clamp;
        EXPECT_EQ(BytesOf(Build().description)[32], clip) << clip_control << " " << clamp;
    }
}

TEST_F(PipelineDescription, DepthBiasInUnitsOfTheDepthFormatSaturating) {
    AddDepth(0x2);
    in.color[0].scale_x = 2.0f;
    in.color[0].scale_y = 3.0f;
    struct Case {
        float offset;
        bool float_depth;
        std::int32_t bias;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case kCases[] = {
        {-0.001f, false, -std::int32_t(std::ceil(double(0.001f) * 16777215.0))},
        {0.001f, false, std::int32_t(std::ceil(double(0.001f) * 16777215.0))},
        {0.001f, true, std::int32_t(std::ceil(double(0.001f) * 2097152.0)) * 8},
        {-0.001f, true, -std::int32_t(std::ceil(double(0.001f) * 2097152.0)) * 8},
        {0.0f, false, 0},
        {1e6f, false, std::numeric_limits<std::int32_t>::max()},
        {-1e6f, true, -std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<float>::infinity(), false, std::numeric_limits<std::int32_t>::max()},
        {nan, false, 0},
        {nan, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.float_depth ? " float" : " integer"));
        in.polygon_offset = c.offset;
        (*registers)[RB_DEPTH_INFO] = c.float_depth ? 1u << 16 : 0;
        EXPECT_EQ(DepthBiasOf(Build().description), c.bias);
    }

    // Slope bias: scale x 1/16 x the larger of the reference target's scales.
    in.polygon_offset_scale = 4.0f;
    Bytes expected{};
    PutFloat(expected, 56, 4.0f * 0.0625f * 3.0f);
    const Bytes bytes = BytesOf(Build().description);
    EXPECT_TRUE(std::equal(bytes.begin() + 56, bytes.begin() + 60, expected.begin() + 56));

    // Without a depth target there is no bias at all.
    in.depth_control = 0;
    const GamePipelineDescription without = Build().description;
    EXPECT_EQ(DepthBiasOf(without), 0);
    EXPECT_EQ(without.slope_scaled_depth_bias, 0.0f);
}

TEST_F(PipelineDescription, AlphaToCoverageByBlendingOnlyWhereTheDrawPathAllowsIt) {
    (*registers)[RB_COLORCONTROL] = 1u << 4;
    in.color[1] = {.exists = true, .format = gfx::TEX_FORMAT_RGBA8_UNORM};
    in.color_mask = 0x3F;  // target 0 whole, target 1 red and green
    (*registers)[0x2209] = 0x00010001 | (1u << 24);  // target 1 blends already
    const std::array<std::uint8_t, 8> kCoverage = {1, 5, 6, 1, 5, 6, 1, 0xF};
    struct Case {
        const char* name;
        std::uint32_t game_msaa;
        bool allowed;
        bool always;
        bool applied;
    };
    const Case kCases[] = {
        {"MSAA surface, allowed", 1, true, false, true},
        {"MSAA surface, only at 1x", 2, false, true, false},
        {"1x surface, always", 0, false, true, true},
        {"1x surface, only with MSAA", 0, true, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        in.game_msaa_samples = c.game_msaa;
        in.atc_blend_allowed = c.allowed;
        in.atc_blend_always = c.always;
        const BuiltDescription built = Build();
        EXPECT_EQ(built.alpha_to_coverage_by_blend, c.applied);
        const Bytes bytes = BytesOf(built.description);
        std::array<std::uint8_t, 8> target0;
        std::memcpy(target0.data(), &bytes[60], 8);
        const std::array<std::uint8_t, 8> kUnblended = {0, 0, 0, 0, 0, 0, 0, 0xF};
        EXPECT_EQ(target0, c.applied ? kCoverage : kUnblended);
        // A target that blends keeps its own blending.
        EXPECT_EQ(bytes[68], 1);
        EXPECT_EQ(bytes[69], 2);
        EXPECT_EQ(bytes[70], 1);
    }
    // Without a pixel shader there is nothing to cover.
    in.pixel_shader = nullptr;
    AddDepth(0x2);
    EXPECT_FALSE(Build().alpha_to_coverage_by_blend);
}

TEST_F(PipelineDescription, TargetsThatDoNotMatchAreRefused) {
    in.color[0].sample_count = 4;
    AddDepth(0x2);
    in.depth.sample_count = 4;
    EXPECT_EQ(Build().result, DescriptionResult::kDrawn);
    EXPECT_EQ(BytesOf(Build().description)[27], 4);

    in.depth.sample_count = 1;
    EXPECT_EQ(Build().result, DescriptionResult::kSampleCountsDiffer);

    in.depth.sample_count = 4;
    in.depth.kind_flags = kTargetShadowMap;
    EXPECT_EQ(Build().result, DescriptionResult::kKindsDiffer);
    in.color[0].kind_flags = kTargetShadowMap;
    EXPECT_EQ(Build().result, DescriptionResult::kDrawn);

    // Depth alone takes its own sample count.
    in.color_mask = 0;
    in.depth.sample_count = 2;
    EXPECT_EQ(Build().result, DescriptionResult::kDrawn);
    EXPECT_EQ(BytesOf(Build().description)[27], 2);
}

}  // namespace
}  // namespace devuvo_z_avezirod
