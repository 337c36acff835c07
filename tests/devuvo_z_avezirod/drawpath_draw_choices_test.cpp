// What a draw chooses without a device: the modification words of its two translations, and the
// slots of the lookup caches in front of the shader cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "draw_lookup.h"
#include "draw_modifications.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace regs = rex::graphics::registers;
using rex::graphics::GpuRegisterFile;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::ProcessedPrimitives;
using rex::graphics::ShaderModification;
using rex::graphics::UcodeAnalysis;

// With dynamic addressing the count is the larger of the analysis' register bound and the register
// field plus one; without it the count is 0, whatever the two hold.
TEST(DrawChoicesTest, DynamicRegisterCountIsTheLargerBoundOnlyForDynamicAddressing) {
    struct Case {
        bool dynamic;
        std::uint32_t bound;
        // One less than the count it stands for, as 7 gives 8 and 63 gives 64.
        std::uint32_t field;
        std::uint32_t count;
    };
    // Bound 10 against 3 + 1 = 4 gives 10, 2 against 7 + 1 gives 8, and 0 against 63 + 1 gives 64.
    // The first case has 12 and 41 to choose from and still expects 0.
    constexpr Case kCases[] = {{false, 12, 40, 0}, {true, 10, 3, 10}, {true, 2, 7, 8}, {true, 0, 63, 64}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.dynamic << " bound " << c.bound << " field " << c.field);
        UcodeAnalysis analysis;
        analysis.register_dynamic_addressing = c.dynamic;
        analysis.register_bound = c.bound;
        EXPECT_EQ(DynamicRegisterCount(analysis, c.field), c.count);
    }
}

// The default starts with all bits set, so a field that leaks from it shows up where the draw asks
// for zero. The register count and the host stage must carry over; the rest is built from the
// draw's own state.
TEST(DrawChoicesTest, VertexModificationTakesOnlyTheDefaultsCountAndStage) {
    // A default with every field and the undefined bits above them set.
    ShaderModification defaults(~std::uint64_t{0});
    defaults.set_vs_register_count(5).set_vs_host_stage(3);
    auto registers = std::make_unique<GpuRegisterFile>();
    (*registers)[regs::PA_CL_CLIP_CNTL] = 2u << 14;
    ProcessedPrimitives primitives{};
    // Neither a point list nor a shader that writes a point size, so the size output that the
    // default turns on has to be off in the result.
    primitives.guest_primitive_type = PrimitiveProcessor::kTriangleList;
    const ShaderModification m =
        VertexModification(defaults.value(), *registers, UcodeAnalysis{}, primitives, 0x0305, kNoParamGen);
    EXPECT_EQ(m.vs_interpolators(), 0x0305u);
    EXPECT_EQ(m.vs_register_count(), 5u);
    EXPECT_EQ(m.vs_host_stage(), 3u);
    EXPECT_EQ(m.vs_point_clip_mode(), 2u);
    EXPECT_FALSE(m.vs_point_size_output());
    // The test sets nothing in clip control but the point clip mode, while the default had these
    // fields set: zero in the next four checks means that none was carried over.
    EXPECT_EQ(m.vs_clip_planes(), 0u);
    EXPECT_FALSE(m.vs_clip_planes_as_cull());
    EXPECT_FALSE(m.vs_kill_as_cull());
    EXPECT_EQ(m.vs_tess_spacing(), 0u);
    // Bits 38 and up were set in the default too. A modification made by editing the default in
    // place, instead of starting from zero, would fail here.
    EXPECT_EQ(m.value() >> 38, 0u);
}

// Two rules meet here. With the ordinary vertex shader the size is output when the primitive is a
// point list and bit 0 of the written mask is set; with point expansion it depends on whether the
// pixel shader reads point coordinates, and the written mask does not matter.
TEST(DrawChoicesTest, VertexPointSizeFollowsThePrimitiveAndTheShader) {
    struct Case {
        const char* name;
        std::uint32_t guest_type;
        std::uint32_t host_vertex_shader;
        std::uint32_t point_size_written;  // the analysis' point size / edge flag / kill vertex bits
        std::int32_t param_gen;
        bool point_size;
    };
    constexpr Case kCases[] = {
        {"a point list whose shader writes the size", PrimitiveProcessor::kPointList, PrimitiveProcessor::kVsOrdinary,
         1, kNoParamGen, true},
        {"a point list whose shader writes only the edge flag", PrimitiveProcessor::kPointList,
         PrimitiveProcessor::kVsOrdinary, 2, kNoParamGen, false},
        {"triangles whose shader writes a size", PrimitiveProcessor::kTriangleList, PrimitiveProcessor::kVsOrdinary, 1,
         kNoParamGen, false},
        {"expanded points read by a pixel shader's point coordinates", PrimitiveProcessor::kPointList,
         PrimitiveProcessor::kVsPointListExpansion, 0, 3, true},
        {"expanded points without point coordinates", PrimitiveProcessor::kPointList,
         PrimitiveProcessor::kVsPointListExpansion, 1, kNoParamGen, false},
    };
    auto registers = std::make_unique<GpuRegisterFile>();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UcodeAnalysis analysis;
        analysis.point_size_edge_flag_kill_vertex_written = c.point_size_written;
        ProcessedPrimitives primitives{};
        primitives.guest_primitive_type = c.guest_type;
        primitives.host_vertex_shader_type = c.host_vertex_shader;
        // The default and the interpolator mask are both 0, so a set flag can come from the draw
        // alone.
        EXPECT_EQ(VertexModification(0, *registers, analysis, primitives, 0, c.param_gen).vs_point_size_output(),
                  c.point_size);
    }
}

// Each case moves one group of inputs away from a plain single-sampled draw, so a failure names
// the choice that broke: centroids, point coordinates or the depth mode.
TEST(DrawChoicesTest, PixelModificationFromInterpolatorsRegistersAndShader) {
    struct Case {
        const char* name;
        std::uint32_t surface_msaa;       // RB_SURFACE_INFO bits 16-17 as the draw sees them
        // 0 asks for centroids and 1 for centres on all interpolators; 2 and 3 both go by the mask
        // in the next field.
        std::uint32_t sample_control;     // SQ_CONTEXT_MISC bits 2-3
        std::uint32_t centroid_off;       // SQ_INTERPOLATOR_CNTL bits 16-31
        std::uint32_t color_control;      // RB_COLORCONTROL
        // One bit per target. The value 2 leaves out target 0, and alpha test and alpha to mask
        // then no longer affect the depth mode.
        std::uint32_t targets_written;
        bool writes_depth;
        bool kills;
        // The register that receives the point coordinates. 15 is the last one accepted; 16 turns
        // them off and leaves the register and points fields at 0, even for a point list.
        std::int32_t param_gen;
        std::uint32_t guest_type;
        // Expected.
        std::uint32_t centroid;
        bool param_gen_on;
        std::uint32_t param_gen_register;
        bool param_gen_points;
        // 1 keeps the early depth tests. It drops to 0 when the shader writes depth or kills
        // pixels, or when alpha to mask or an alpha test other than "always" can discard pixels of
        // target 0.
        std::uint32_t depth_mode;
    };
    constexpr std::uint32_t kTriangles = PrimitiveProcessor::kTriangleList;
    constexpr std::uint32_t kPoints = PrimitiveProcessor::kPointList;
    constexpr Case kCases[] = {
        {"single-sampled", 0, 0, 0, 0, 1, false, false, kNoParamGen, kTriangles, 0, false, 0, false, 1},
        {"multisampled, centroids", 1, 0, 0, 0, 1, false, false, kNoParamGen, kTriangles, 0x0B, false, 0, false, 1},
        {"multisampled, centres and centroids by mask", 2, 2, 0x0002, 0, 1, false, false, kNoParamGen, kTriangles,
         0x09, false, 0, false, 1},
        {"multisampled, the other mask mode", 2, 3, 0xFFF8, 0, 1, false, false, kNoParamGen, kTriangles, 0x03, false, 0,
         false, 1},
        {"multisampled, centres only", 1, 1, 0, 0, 1, false, false, kNoParamGen, kTriangles, 0, false, 0, false, 1},
        {"point coordinates on points", 0, 0, 0, 0, 1, false, false, 3, kPoints, 0, true, 3, true, 1},
        {"point coordinates on triangles", 0, 0, 0, 0, 1, false, false, 15, kTriangles, 0, true, 15, false, 1},
        {"no point coordinates past the sixteen", 0, 0, 0, 0, 1, false, false, 16, kPoints, 0, false, 0, false, 1},
        {"depth written", 0, 0, 0, 0, 1, true, false, kNoParamGen, kTriangles, 0, false, 0, false, 0},
        {"pixels killed", 0, 0, 0, 0, 1, false, true, kNoParamGen, kTriangles, 0, false, 0, false, 0},
        {"alpha to mask on target 0", 0, 0, 0, 0x10, 1, false, false, kNoParamGen, kTriangles, 0, false, 0, false, 0},
        {"alpha test less", 0, 0, 0, 0x08 | 1, 1, false, false, kNoParamGen, kTriangles, 0, false, 0, false, 0},
        {"alpha test always", 0, 0, 0, 0x08 | 7, 1, false, false, kNoParamGen, kTriangles, 0, false, 0, false, 1},
        {"alpha test without target 0", 0, 0, 0, 0x18 | 1, 2, false, false, kNoParamGen, kTriangles, 0, false, 0, false,
         1},
    };
    // Interpolators 0, 1 and 3. Centroids stay within this set: mask 0x0002 leaves 0x0B & ~0x0002
    // = 0x09, and 0xFFF8 leaves 0x0B & 0x0007 = 0x03.
    constexpr std::uint32_t kInterpolators = 0x0B;
    // The default's register count stays; nothing else of it survives the draw's choices.
    ShaderModification defaults;
    defaults.set_ps_register_count(9).set_ps_centroid(0xFFFF).set_ps_param_gen(true).set_ps_depth_mode(5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto registers = std::make_unique<GpuRegisterFile>();
        (*registers)[regs::RB_SURFACE_INFO] = 64 | c.surface_msaa << 16;
        (*registers)[regs::SQ_CONTEXT_MISC] = c.sample_control << 2;
        (*registers)[regs::SQ_INTERPOLATOR_CNTL] = c.centroid_off << 16;
        (*registers)[regs::RB_COLORCONTROL] = c.color_control;
        UcodeAnalysis analysis;
        analysis.color_targets_written = c.targets_written;
        analysis.writes_depth = c.writes_depth;
        analysis.kills_pixels = c.kills;
        const ShaderModification m =
            PixelModification(defaults.value(), *registers, analysis, c.guest_type, kInterpolators, c.param_gen);
        EXPECT_EQ(m.ps_interpolators(), kInterpolators);
        EXPECT_EQ(m.ps_register_count(), 9u);
        EXPECT_EQ(m.ps_centroid(), c.centroid);
        EXPECT_EQ(m.ps_param_gen(), c.param_gen_on);
        EXPECT_EQ(m.ps_param_gen_register(), c.param_gen_register);
        EXPECT_EQ(m.ps_param_gen_points(), c.param_gen_points);
        EXPECT_EQ(m.ps_depth_mode(), c.depth_mode);
    }
}

// Distinct addresses that stand for shaders: the lookups compare and hash them, never read them.
rex::graphics::SpirvShader* ShaderAt(std::uintptr_t address) {
    return reinterpret_cast<rex::graphics::SpirvShader*>(address);
}
gfx::Shader* HostAt(std::uintptr_t address) { return reinterpret_cast<gfx::Shader*>(address); }

// Each slot holds one entry, so a store evicts whatever was there, and a hit needs both the hash
// and the shader type to match.
TEST(DrawChoicesTest, ShadersSharingASlotReplaceEachOther) {
    ShaderLookup lookup;
    // 0x100 + 0, 0x200 + 0 and 0x1FF + 1 all fall into slot 0.
    ASSERT_EQ(ShaderLookup::SlotOf(0x100, 0), ShaderLookup::SlotOf(0x200, 0));
    ASSERT_EQ(ShaderLookup::SlotOf(0x1FF, 1), 0u);
    EXPECT_EQ(lookup.Find(0x100, 0), nullptr);
    lookup.Store(0x100, 0, ShaderAt(0x1000));
    // 0x101 + 0 and 0x100 + 1 have the same sum, so the lookup of 0x100 as a pixel shader lands on
    // this entry and has to reject it by its key.
    lookup.Store(0x101, 0, ShaderAt(0x2000));
    EXPECT_EQ(lookup.Find(0x100, 0), ShaderAt(0x1000));
    EXPECT_EQ(lookup.Find(0x100, 1), nullptr);  // the same hash as a pixel shader
    lookup.Store(0x200, 0, ShaderAt(0x3000));
    EXPECT_EQ(lookup.Find(0x100, 0), nullptr);
    EXPECT_EQ(lookup.Find(0x200, 0), ShaderAt(0x3000));
    lookup.Store(0x1FF, 1, ShaderAt(0x4000));
    EXPECT_EQ(lookup.Find(0x200, 0), nullptr);
    EXPECT_EQ(lookup.Find(0x1FF, 1), ShaderAt(0x4000));
    EXPECT_EQ(lookup.Find(0x101, 0), ShaderAt(0x2000));  // its own slot was left alone
}

// The slot sees bits 0-9 and 29-38 of h. A product's low bits do not depend on higher bits of its
// factors, so modifications that differ only from bit 39 up share a slot.
TEST(DrawChoicesTest, TranslationSlotsFollowTheMultiplyShiftAndXor) {
    struct Case {
        std::uintptr_t shader;
        std::uint64_t modification;
        std::uint32_t slot;
    };
    // Worked out apart from the code: h = address ^ (modification * 0x9E3779B97F4A7C15 mod 2^64),
    // slot = ((h >> 29) ^ h) & 1023.
    constexpr Case kCases[] = {
        {0x1000, 0, 0},
        {0x7F0012345670, 0, 624},
        {0x7F0012345670, 1, 942},
        {0x7F0012345670, 0x100000000, 728},
        {0x55AA00FF0040, 0x0000400000A0000F, 843},
        {0xFFFFFFFFFFFFFFF0, 0xFFFFFFFFFFFFFFFF, 464},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.shader << " " << c.modification);
        // For modification 0x100000000 the product changes only the upper half of h: the low ten
        // bits stay 0x270, the shift brings down 0x0A8, and their xor is 0x2D8 = 728. Without the
        // shift this case would fall into slot 624, like modification 0.
        EXPECT_EQ(TranslationLookup::SlotOf(ShaderAt(c.shader), c.modification), c.slot);
    }
}

TEST(DrawChoicesTest, TranslationsHitOnlyOnShaderAndModification) {
    TranslationLookup lookup;
    rex::graphics::SpirvShader* shader = ShaderAt(0x7F0012345670);
    lookup.Store(shader, 1, HostAt(0x10));
    EXPECT_EQ(lookup.Find(shader, 1), HostAt(0x10));
    EXPECT_EQ(lookup.Find(shader, 2), nullptr);
    EXPECT_EQ(lookup.Find(ShaderAt(0x7F0012345680), 1), nullptr);
    // Another modification in the same slot takes it over.
    std::uint64_t rival = 2;
    while (TranslationLookup::SlotOf(shader, rival) != TranslationLookup::SlotOf(shader, 1)) ++rival;
    // The rival is searched for from 2 up, so it differs from modification 1 and the collision
    // does not rest on a number that a change of the hash would make stale.
    lookup.Store(shader, rival, HostAt(0x20));
    // The older entry is gone, not chained behind the new one: a miss means "ask the shader
    // cache", not "never translated".
    EXPECT_EQ(lookup.Find(shader, 1), nullptr);
    EXPECT_EQ(lookup.Find(shader, rival), HostAt(0x20));
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
