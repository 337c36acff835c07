// Whether a draw rasterises, and the depth control, pixel shader need, colour mask and polygon offset
// that take effect.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "rex/graphics/draw_util.h"
#include "rex/graphics/shader.h"

namespace {

using rex::graphics::GpuRegisterFile;
using rex::graphics::UcodeAnalysis;
namespace du = rex::graphics::draw_util;
namespace reg = rex::graphics::draw_util::reg;

using RegisterValues = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Pairs are written in order, so a later pair for the same register replaces an earlier one.
// Registers that are not listed keep what a new register file holds.
GpuRegisterFile Registers(const RegisterValues& values) {
    GpuRegisterFile registers;
    for (const auto& [number, value] : values) registers[number] = value;
    return registers;
}

// Float registers hold the raw bit pattern, so 1.0f is stored as 0x3F800000 and not as the integer
// 1.
std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(DrawMayRasterize, Conditions) {
    struct Case {
        std::string name;
        RegisterValues registers;
        bool polygonal;
        bool expected;
    };
    // This base state draws by itself, so each row below changes one condition and its result can
    // be put down to that change.
    const RegisterValues drawable = {{reg::RB_MODECONTROL, 4}, {reg::RB_SURFACE_INFO, 1280}};
    // The extra pairs go after the base ones and therefore win in Registers. With RB_MODECONTROL 5
    // added, the list holds 4 and then 5 for that register, and 5 remains.
    const auto with = [&](RegisterValues extra) {
        RegisterValues values = drawable;
        values.insert(values.end(), extra.begin(), extra.end());
        return values;
    };
    // Several rows pin down field widths. Mode 0x8 | 4 is 12, whose low three bits are still 4. A
    // surface value of 1 << 14 is not zero, but its bits 0-13 are, so the pitch reads as 0. The
    // program field at bit 24 stops drawing at 7 but not at 3, where one of its bits is clear.
    // Cull bits 0 and 1 together stop polygons only, so the same value lets a line through.
    const Case kCases[] = {
        {"colour and depth", drawable, true, true},
        {"depth only", with({{reg::RB_MODECONTROL, 5}}), true, true},
        {"only the low three mode bits count", with({{reg::RB_MODECONTROL, 0x8 | 4}}), true, true},
        {"no EDRAM drawing", with({{reg::RB_MODECONTROL, 0}}), true, false},
        {"copy mode", with({{reg::RB_MODECONTROL, 6}}), true, false},
        {"program disabled", with({{reg::SQ_PROGRAM_CNTL, 7u << 24}}), true, false},
        {"program bits partly set", with({{reg::SQ_PROGRAM_CNTL, 3u << 24}}), true, true},
        {"pitch 0", with({{reg::RB_SURFACE_INFO, 0}}), true, false},
        {"pitch 0 in bits 0-13", with({{reg::RB_SURFACE_INFO, 1u << 14}}), false, false},
        {"polygon with both faces culled", with({{reg::PA_SU_SC_MODE_CNTL, 3}}), true, false},
        {"line with both cull bits", with({{reg::PA_SU_SC_MODE_CNTL, 3}}), false, true},
        {"polygon with front faces culled", with({{reg::PA_SU_SC_MODE_CNTL, 1}}), true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(du::DrawMayRasterize(Registers(c.registers), c.polygonal), c.expected);
    }
}

TEST(EffectiveDepthControl, AlwaysPassingTestWithoutWritesIsOff) {
    struct Case {
        std::string name;
        std::uint32_t mode;
        std::uint32_t control;
        std::uint32_t expected;
    };
    constexpr std::uint32_t kStencil = 1;  // bit 0, kept as it is
    // In the control value bit 1 turns the test on, bit 2 turns writes on, and the function starts
    // at bit 4, with 7 for always. The first row goes in as 0x73 and comes out as 0x71: only the
    // test bit is cleared, while the function and stencil bits stay. With writes on, 0x77 must
    // stay whole, since clearing the test would lose the depth writes. Without EDRAM drawing the
    // whole value becomes 0, even for 0x36.
    const Case kCases[] = {
        {"test on, writes off, always", 4, kStencil | 0x2 | (7u << 4), kStencil | (7u << 4)},
        {"depth only mode too", 5, 0x2 | (7u << 4), 7u << 4},
        {"writes on: unchanged", 4, kStencil | 0x2 | 0x4 | (7u << 4), kStencil | 0x2 | 0x4 | (7u << 4)},
        {"another function: unchanged", 4, 0x2 | (3u << 4), 0x2 | (3u << 4)},
        {"test off: unchanged", 4, 7u << 4, 7u << 4},
        {"no EDRAM drawing", 0, 0x2 | 0x4 | (3u << 4), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const GpuRegisterFile registers = Registers({{reg::RB_MODECONTROL, c.mode}, {reg::RB_DEPTHCONTROL, c.control}});
        EXPECT_EQ(du::EffectiveDepthControl(registers), c.expected);
    }
}

// The targets argument is a bit mask, bit n for colour target n: 1 is target 0, 2 is target 1 and
// 8 is target 3.
UcodeAnalysis Analysis(std::uint32_t targets, bool kills = false, bool depth = false, bool memexport = false) {
    UcodeAnalysis analysis;
    analysis.color_targets_written = targets;
    analysis.kills_pixels = kills;
    analysis.writes_depth = depth;
    // One entry in the set is what marks a shader as exporting memory in these tests.
    if (memexport) analysis.memexport_stream_constants.insert(12);
    return analysis;
}

// Colour-target formats by component count.
constexpr std::uint32_t kFourChannels = 0;  // k_8_8_8_8
// The formats are plain numbers here; the tests shift them left by 16 to reach their field in the
// colour info registers.
constexpr std::uint32_t kTwoChannels = 4;   // k_16_16
constexpr std::uint32_t kOneChannel = 14;   // k_32_FLOAT
constexpr std::uint32_t kTwoFloatChannels = 15;  // k_32_32_FLOAT
// This format has a component count of 0 in the kComponents table below, so no mask bit can take
// effect for it.
constexpr std::uint32_t kNotATarget = 8;

TEST(PixelShaderNeeded, Conditions) {
    struct Case {
        std::string name;
        UcodeAnalysis shader;
        RegisterValues registers;
        bool expected;
    };
    // RB_COLOR_MASK has four bits per target, red lowest. 0xFFF0 therefore leaves target 0 fully
    // masked, and 0xF0FF does so for target 2. On two-channel target 1, 0xC0 unmasks only blue and
    // alpha, which the format lacks, while 0x20 unmasks green. In RB_COLORCONTROL bit 3 enables
    // the alpha test and the low three bits select its function; 7 rejects nothing, so it gives no
    // reason to run the shader. The first row has every reason at once, and depth only mode still
    // overrides them.
    const Case kCases[] = {
        {"depth only mode", Analysis(1, true, true, true), {{reg::RB_MODECONTROL, 5}, {reg::RB_COLOR_MASK, 0xF}},
         false},
        {"discards", Analysis(0, true), {{reg::RB_MODECONTROL, 4}}, true},
        {"writes depth", Analysis(0, false, true), {{reg::RB_MODECONTROL, 4}}, true},
        {"memory export", Analysis(0, false, false, true), {{reg::RB_MODECONTROL, 4}}, true},
        {"colour masked off", Analysis(1), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR_MASK, 0xFFF0}}, false},
        {"colour written", Analysis(1), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR_MASK, 0x8}}, true},
        {"alpha to mask", Analysis(1), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLORCONTROL, 1u << 4}}, true},
        {"alpha test", Analysis(1), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLORCONTROL, (1u << 3) | 3}}, true},
        {"alpha test that always passes", Analysis(1), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLORCONTROL, (1u << 3) | 7}},
         false},
        {"alpha to mask without target 0", Analysis(2), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLORCONTROL, 1u << 4}},
         false},
        {"two-channel target, only missing channels unmasked", Analysis(2),
         {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR1_INFO, kTwoChannels << 16}, {reg::RB_COLOR_MASK, 0xC0}}, false},
        {"two-channel target, green unmasked", Analysis(2),
         {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR1_INFO, kTwoChannels << 16}, {reg::RB_COLOR_MASK, 0x20}}, true},
        {"a format that is not a target", Analysis(8),
         {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR3_INFO, kNotATarget << 16}, {reg::RB_COLOR_MASK, 0xF000}}, false},
        {"the mask of a target not written", Analysis(4), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR_MASK, 0xF0FF}},
         false},
        {"nothing written", Analysis(0), {{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR_MASK, 0xFFFF}}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(du::PixelShaderNeeded(c.shader, Registers(c.registers)), c.expected);
    }
}

TEST(EffectiveColorMask, LimitedToFormatChannels) {
    struct Case {
        std::string name;
        std::uint32_t mode;
        std::uint32_t formats[4];
        // Both mask and expected have four bits per target, while written has one bit per target.
        std::uint32_t mask;
        std::uint32_t written;
        std::uint32_t expected;
    };
    // A target keeps its unmasked channels, and if at least one of them exists in the format, the
    // missing channels are set as well. Red alone on a two-channel target is 0x1 | 0xC = 0xD, so
    // 0x0010 becomes 0x00D0. With 0x3000 on a one-channel target only red exists, and 0x1 | 0xE
    // gives 0xF. If only missing channels are unmasked, the result is 0, not 0xC. In the last row
    // 0x5 selects targets 0 and 2, hence 0x0F0F.
    const Case kCases[] = {
        {"depth only mode", 5, {kFourChannels, kFourChannels, kFourChannels, kFourChannels}, 0xFFFF, 0xF, 0},
        {"four channels as they are", 4, {kFourChannels, kFourChannels, kFourChannels, kFourChannels}, 0x0005, 1,
         0x0005},
        {"two channels, red: missing channels count as written", 4,
         {kFourChannels, kTwoChannels, kFourChannels, kFourChannels}, 0x0010, 2, 0x00D0},
        {"two channels, only missing ones unmasked", 4,
         {kFourChannels, kTwoChannels, kFourChannels, kFourChannels}, 0x00C0, 2, 0},
        {"one channel", 4, {kFourChannels, kFourChannels, kFourChannels, kOneChannel}, 0x3000, 8, 0xF000},
        {"two float channels, green", 4, {kTwoFloatChannels, kFourChannels, kFourChannels, kFourChannels}, 0x0002, 1,
         0x000E},
        {"not a target", 4, {kNotATarget, kFourChannels, kFourChannels, kFourChannels}, 0x000F, 1, 0},
        {"targets not written are 0", 4, {kFourChannels, kFourChannels, kFourChannels, kFourChannels}, 0xFFFF, 0x5,
         0x0F0F},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const GpuRegisterFile registers = Registers({{reg::RB_MODECONTROL, c.mode},
                                                     {reg::RB_COLOR_INFO, c.formats[0] << 16},
                                                     {reg::RB_COLOR1_INFO, c.formats[1] << 16},
                                                     {reg::RB_COLOR2_INFO, c.formats[2] << 16},
                                                     {reg::RB_COLOR3_INFO, c.formats[3] << 16},
                                                     {reg::RB_COLOR_MASK, c.mask}});
        EXPECT_EQ(du::EffectiveColorMask(registers, c.written), c.expected);
    }
}

TEST(EffectiveColorMask, ComponentCountsOfTheSixteenFormats) {
    // The index is the format number; 0 marks a number that is not a colour target format.
    constexpr std::uint32_t kComponents[16] = {4, 4, 4, 4, 2, 4, 2, 4, 0, 0, 4, 0, 4, 0, 1, 2};
    for (std::uint32_t format = 0; format < 16; ++format) {
        SCOPED_TRACE(format);
        const GpuRegisterFile registers =
            Registers({{reg::RB_MODECONTROL, 4}, {reg::RB_COLOR2_INFO, format << 16}, {reg::RB_COLOR_MASK, 0x100}});
        // Red unmasked: the result shows which channels the format lacks.
        const std::uint32_t expected = kComponents[format] == 0 ? 0 : (0x1 | ((0xFu << kComponents[format]) & 0xF));
        // The test uses target 2, so the written mask is 4 and the result lies in bits 8-11. Two
        // components give 0x1 | 0xC = 0xD and thus 0xD00, one gives 0xF00, four give 0x100, and
        // none gives 0.
        EXPECT_EQ(du::EffectiveColorMask(registers, 4), expected << 8);
    }
}

TEST(PolygonOffset, FrontBackAndNonPolygonal) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        bool polygonal;
        std::uint32_t mode;
        float front_scale, front_offset, back_scale, back_offset;
        float scale, offset;  // expected; NaN means "NaN"
    };
    // These are the separate enable bits for front faces, back faces, and points or lines. Bits 0
    // and 1 of the same register cull front and back faces, which is what the | 1 and | 2 in the
    // rows set.
    constexpr std::uint32_t kFront = 1u << 11, kBack = 1u << 12, kPointsLines = 1u << 13;
    // The front pair is taken when it is enabled, not culled and not zero in both values;
    // otherwise the back pair gets its turn under its own enable and cull bits. A scale of 0.5
    // with offset 0 is enough to keep the front. NaN compares unequal to 0, so it keeps the front
    // too. With neither pair usable both results are 0.
    const Case kCases[] = {
        {"front", true, kFront, 0.25f, 2.0f, 0.75f, 3.0f, 0.25f, 2.0f},
        {"front culled", true, kFront | 1, 0.25f, 2.0f, 0.75f, 3.0f, 0.0f, 0.0f},
        {"front of zero gives way to back", true, kFront | kBack, 0.0f, 0.0f, 0.75f, 3.0f, 0.75f, 3.0f},
        {"front scale 0.5 stays", true, kFront | kBack, 0.5f, 0.0f, 0.75f, 3.0f, 0.5f, 0.0f},
        {"NaN front counts as non-zero", true, kFront | kBack, kNaN, 0.0f, 0.75f, 3.0f, kNaN, 0.0f},
        {"back only", true, kBack, 0.25f, 2.0f, 0.75f, 3.0f, 0.75f, 3.0f},
        {"back culled", true, kBack | 2, 0.25f, 2.0f, 0.75f, 3.0f, 0.0f, 0.0f},
        {"none enabled", true, 0, 0.25f, 2.0f, 0.75f, 3.0f, 0.0f, 0.0f},
        {"lines with their bit take the front", false, kPointsLines, 0.25f, 2.0f, 0.75f, 3.0f, 0.25f, 2.0f},
        {"lines ignore the polygon bits", false, kFront | kBack, 0.25f, 2.0f, 0.75f, 3.0f, 0.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const GpuRegisterFile registers = Registers({{reg::PA_SU_SC_MODE_CNTL, c.mode},
                                                     {reg::PA_SU_POLY_OFFSET_FRONT_SCALE, Bits(c.front_scale)},
                                                     {reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, Bits(c.front_offset)},
                                                     {reg::PA_SU_POLY_OFFSET_BACK_SCALE, Bits(c.back_scale)},
                                                     {reg::PA_SU_POLY_OFFSET_BACK_OFFSET, Bits(c.back_offset)}});
        // No row expects -1, so an output that the call leaves unwritten shows up, even in the
        // rows that expect 0.
        float scale = -1.0f, offset = -1.0f;
        du::PolygonOffset(registers, c.polygonal, scale, offset);
        // NaN is not equal to itself, so EXPECT_EQ would fail on the right result. No row expects
        // a NaN offset, so only the scale needs this branch.
        if (std::isnan(c.scale)) {
            EXPECT_TRUE(std::isnan(scale));
        } else {
            EXPECT_EQ(scale, c.scale);
        }
        EXPECT_EQ(offset, c.offset);
    }
}

}  // namespace
