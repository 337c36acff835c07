// The draw submission's rules without a device: the system constants from register fixtures, the host
// viewport and scissor, the packing of float constants with the texture-size replacement, and the
// guest ranges a queued draw reads.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "draw_submit_rules.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod {
namespace {

namespace regs = rex::graphics::registers;
namespace draw_util = rex::graphics::draw_util;
using rex::graphics::GpuRegisterFile;
using rex::graphics::ProcessedPrimitives;
using rex::graphics::XeSystemConstants;

// Float constants are handled here as raw 32-bit words, so expected values are compared bit for
// bit and not by float equality.
std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// One draw's inputs to the system constants, with registers of its own.
struct SystemFixture {
    std::unique_ptr<GpuRegisterFile> registers = std::make_unique<GpuRegisterFile>();
    ProcessedPrimitives primitives{};
    draw_util::HostViewportParams viewport;
    // Holds raw pointers to the members above, set in the constructor. Moving a fixture would
    // leave the primitives and viewport pointers aimed at the old object, so each test builds its
    // fixture in place.
    SystemConstantInputs in;
    // Kept from one Flags() call to the next. Tests that fill twice rely on this to tell members
    // that a fill rewrites from members that it leaves alone.
    XeSystemConstants constants{};

    SystemFixture() {
        // Type 4 is a plain baseline: it raises neither the line bit (12) nor the point members,
        // so a case that changes the type shows that change alone.
        primitives.guest_primitive_type = 4;
        primitives.host_primitive_type = 4;
        viewport.width = 64;
        viewport.height = 32;
        in.registers = registers.get();
        in.primitives = &primitives;
        in.viewport = &viewport;
        in.polygonal = false;
    }
    // Refills the constants from the current registers and inputs on each call. A test must call
    // it again after changing an input, and before reading any member of constants.
    std::uint32_t Flags() {
        FillSystemConstants(in, constants);
        return constants.flags;
    }
};

TEST(DrawSystemConstants, FlagsFollowTheRegistersBitByBit) {
    struct Case {
        const char* what;
        void (*set)(SystemFixture&);
        // The whole flag word is compared, so a bit set by mistake fails a case just as a missing
        // one does.
        std::uint32_t flags;
    };
    // Bits 16-18 hold the alpha function. With the test disabled it reads 7, which is why nearly
    // every row starts from 7u << 16; the one row that enables the test, with 8 | 3, expects 3u <<
    // 16.
    const Case kCases[] = {
        {"nothing set: the alpha test always passes", [](SystemFixture&) {}, 7u << 16},
        {"guest indices", [](SystemFixture& f) { f.primitives.index_source = 1; }, 7u << 16 | 1u << 1},
        {"converted indices, 32-bit",
         [](SystemFixture& f) {
             // Sources 1, 2 and 4 count as indexed and raise bit 1. Bit 11 of the draw initiator
             // then adds bit 2 for 32-bit indices.
             f.primitives.index_source = 2;
             (*f.registers)[regs::VGT_DRAW_INITIATOR] = 1u << 11;
         },
         7u << 16 | 1u << 1 | 1u << 2},
        {"guest indices with built-in ones, restart",
         [](SystemFixture& f) {
             f.primitives.index_source = 4;
             f.primitives.host_restart_enabled = 1;
         },
         7u << 16 | 1u << 1 | 1u << 3},
        {"restart does not apply to point expansion",
         [](SystemFixture& f) {
             // The setup equals that of an indexed draw with restart, which would raise bit 3;
             // host vertex shader type 9 alone holds that bit back.
             f.primitives.index_source = 1;
             f.primitives.host_restart_enabled = 1;
             f.primitives.host_vertex_shader_type = 9;
         },
         7u << 16 | 1u << 1},
        {"32-bit and restart need an indexed source",
         [](SystemFixture& f) {
             // Source 3 is not an indexed one, so neither the restart request nor the 32-bit bit
             // reaches the flags, and bit 1 stays clear too.
             f.primitives.index_source = 3;
             f.primitives.host_restart_enabled = 1;
             (*f.registers)[regs::VGT_DRAW_INITIATOR] = 1u << 11;
         },
         7u << 16},
        {"VTE bits 8-10 only", [](SystemFixture& f) { (*f.registers)[regs::PA_CL_VTE_CNTL] = 0xFFFF; },
         7u << 16 | 7u << 8},
        {"polygonal", [](SystemFixture& f) { f.in.polygonal = true; }, 7u << 16 | 1u << 11},
        {"line strip", [](SystemFixture& f) { f.primitives.guest_primitive_type = 3; }, 7u << 16 | 1u << 12},
        {"line loop", [](SystemFixture& f) { f.primitives.guest_primitive_type = 12; }, 7u << 16 | 1u << 12},
        {"type 16 drawn as lines",
         [](SystemFixture& f) {
             // The primitive type alone does not decide here: with VGT_OUTPUT_PATH_CNTL at 1 the
             // draw counts as lines, while the next row with 2 leaves bit 12 clear.
             f.primitives.guest_primitive_type = 16;
             (*f.registers)[regs::VGT_OUTPUT_PATH_CNTL] = 1;
         },
         7u << 16 | 1u << 12},
        {"type 16 otherwise",
         [](SystemFixture& f) {
             f.primitives.guest_primitive_type = 16;
             (*f.registers)[regs::VGT_OUTPUT_PATH_CNTL] = 2;
         },
         7u << 16},
        {"MSAA of the surface as the draw sees it",
         [](SystemFixture& f) { (*f.registers)[regs::RB_SURFACE_INFO] = 2u << 16 | 0x500; }, 7u << 16 | 2u << 13},
        {"MSAA 0 during the draw", [](SystemFixture& f) { (*f.registers)[regs::RB_SURFACE_INFO] = 0x500; },
         7u << 16},
        {"20e4 depth", [](SystemFixture& f) { (*f.registers)[regs::RB_DEPTH_INFO] = 1u << 16; },
         7u << 16 | 1u << 15},
        {"alpha test function when enabled",
         [](SystemFixture& f) { (*f.registers)[regs::RB_COLORCONTROL] = 8 | 3; }, 3u << 16},
        {"alpha test function ignored when disabled",
         [](SystemFixture& f) { (*f.registers)[regs::RB_COLORCONTROL] = 3; }, 7u << 16},
        {"gamma targets 0 and 2",
         [](SystemFixture& f) {
             (*f.registers)[draw_util::reg::RB_COLOR_INFO] = 1u << 16;
             (*f.registers)[draw_util::reg::RB_COLOR1_INFO] = 2u << 16;
             (*f.registers)[draw_util::reg::RB_COLOR2_INFO] = 1u << 16;
         },
         7u << 16 | 1u << 19 | 1u << 21},
        {"gamma target 3", [](SystemFixture& f) { (*f.registers)[draw_util::reg::RB_COLOR3_INFO] = 1u << 16; },
         7u << 16 | 1u << 22},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, since the setters only add state and would otherwise leak
        // register values into the rows after them.
        SystemFixture f;
        c.set(f);
        EXPECT_EQ(f.Flags(), c.flags);
    }
}

// Two conditions must hold together: coverage by blending, and depth both tested and written. Then
// function 7 turns into 6 with reference 0.5, and the greater kinds 4 and 6 keep their function
// but get the raised reference. If either condition fails, function and reference come through as
// the register gives them.
TEST(DrawSystemConstants, BlendedAlphaToCoverageTestsAlphaAtOneHalfWhereDepthIsWritten) {
    struct Case {
        std::uint32_t color_control;
        bool by_blend;
        bool depth_written;
        std::uint32_t function;
        float reference;
    };
    // In the first column bit 3 enables the alpha test and the low three bits are its function, so
    // 8 | 4 is an enabled function 4, while 0 is a disabled test that reads as function 7.
    const Case kCases[] = {
        {0, true, true, 6, 0.5f},      // always becomes greater-equal 0.5
        {0, true, false, 7, 0.0f},     // no depth written: untouched
        {0, false, true, 7, 0.0f},     // dithered coverage: untouched
        {8 | 4, true, true, 4, 0.5f},  // greater, reference raised
        {8 | 6, true, true, 6, 0.5f},
        {8 | 2, true, true, 2, 0.0f},  // equal keeps its reference
        {8 | 4, false, true, 4, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.color_control << " by blend " << c.by_blend << " depth " << c.depth_written);
        SystemFixture f;
        (*f.registers)[regs::RB_COLORCONTROL] = c.color_control;
        f.in.alpha_to_coverage_by_blend = c.by_blend;
        f.in.depth_tested_and_written = c.depth_written;
        // This line must come before the next one: the call to Flags() is what fills
        // alpha_test_reference.
        EXPECT_EQ((f.Flags() >> 16) & 7, c.function);
        EXPECT_EQ(f.constants.alpha_test_reference, c.reference);
    }
}

TEST(DrawSystemConstants, AlphaToMaskIsTheShaderBitsUnlessCoverageIsBlended) {
    SystemFixture f;
    (*f.registers)[regs::RB_COLORCONTROL] = 0xA5u << 24 | 1u << 4;
    // Called for its side effect on the constants; the returned flags are not needed. The expected
    // 0x1A5 is the register's top byte 0xA5 with bit 8 added because bit 4 of the register is set.
    f.Flags();
    EXPECT_EQ(f.constants.alpha_to_mask, 0x1A5u);
    f.in.alpha_to_coverage_by_blend = true;
    f.Flags();
    EXPECT_EQ(f.constants.alpha_to_mask, 0u);
    (*f.registers)[regs::RB_COLORCONTROL] = 0xA5u << 24;
    // Blending is switched off again so that the zero below can come only from the cleared bit 4,
    // and not from the blended path checked just before.
    f.in.alpha_to_coverage_by_blend = false;
    f.Flags();
    EXPECT_EQ(f.constants.alpha_to_mask, 0u);
}

TEST(DrawSystemConstants, ColorExponentBiasIsAPowerOfTwoPerTarget) {
    SystemFixture f;
    // The exponent is a signed six-bit field at bit 20. For example -3 is stored as 0x3D and must
    // be sign-extended back to give 2^-3 = 0.125; -32 is the lowest value the field can hold. All
    // bits below the field are set, so a decoder that lets them in gives a wrong bias. Powers of
    // two are exact in a float, which allows the equality checks.
    const std::int32_t exponents[4] = {-3, 0, 5, -32};
    for (int i = 0; i < 4; ++i) {
        (*f.registers)[draw_util::kColorInfoRegisters[i]] =
            (static_cast<std::uint32_t>(exponents[i]) & 0x3F) << 20 | 0xFFFFF;
    }
    f.Flags();
    EXPECT_EQ(f.constants.color_exp_bias[0], 0.125f);
    EXPECT_EQ(f.constants.color_exp_bias[1], 1.0f);
    EXPECT_EQ(f.constants.color_exp_bias[2], 32.0f);
    EXPECT_EQ(f.constants.color_exp_bias[3], std::ldexp(1.0f, -32));
}

TEST(DrawSystemConstants, IndexMembersAndTheRegistersWithoutNumbers) {
    SystemFixture f;
    f.primitives.index_source = 1;
    f.primitives.guest_index_address = 0x12340;
    f.primitives.host_index_endian = 2;
    f.primitives.line_loop_closing_index = 7;
    f.primitives.host_restart_enabled = 1;
    (*f.registers)[regs::VGT_INDX_OFFSET] = 0xFFFFFFFE;
    (*f.registers)[regs::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xAB00FFFF;
    (*f.registers)[regs::VGT_MAX_VTX_INDX] = 0xFFFFFF;
    f.viewport.ndc_scale[1] = -0.5f;
    f.viewport.ndc_offset[0] = 0.25f;
    // A leftover value, to show that the fill resets this member to zero and does not merely leave
    // it alone.
    f.constants.compute_memexport_vertex_count = 9;
    f.Flags();
    EXPECT_EQ(f.constants.vertex_index_load_address, 0x12340u);
    EXPECT_EQ(f.constants.vertex_index_endian, 2u);
    EXPECT_EQ(f.constants.line_loop_closing_index, 7u);
    // The offset register is read as signed: 0xFFFFFFFE becomes -2.
    EXPECT_EQ(f.constants.vertex_base_index, -2);
    // The top byte 0xAB of the reset register is dropped, leaving 0xFFFF.
    EXPECT_EQ(f.constants.vertex_index_reset, 0xFFFFu);
    EXPECT_EQ(f.constants.compute_memexport_vertex_count, 0u);
    EXPECT_EQ(f.constants.vertex_index_min, 0u);
    EXPECT_EQ(f.constants.vertex_index_max, 0xFFFFFFu);
    EXPECT_EQ(f.constants.ndc_scale[1], -0.5f);
    EXPECT_EQ(f.constants.ndc_offset[0], 0.25f);
    EXPECT_EQ(f.constants.alpha_test_reference, 0.0f);

    // Without indices the load address stays and no reset index applies.
    f.primitives.index_source = 0;
    // A different address, so that a kept 0x12340 can be told from one copied again. Restart is
    // still requested in the primitives, so the zero reset index below follows from the index
    // source alone.
    f.primitives.guest_index_address = 0x999;
    f.Flags();
    EXPECT_EQ(f.constants.vertex_index_load_address, 0x12340u);
    EXPECT_EQ(f.constants.vertex_index_reset, 0u);
}

TEST(DrawSystemConstants, APointListSetsThePointMembersAndATriangleDrawKeepsThem) {
    SystemFixture f;
    f.primitives.guest_primitive_type = 1;
    (*f.registers)[regs::PA_SU_POINT_SIZE] = 24u << 16 | 40u;  // 3 x 5 pixels
    // A zero width must not reach the division: the radius is 1 / width, and the result expected
    // here is 1.0, as for a width of 1. The height takes the normal path and gives 1 / 32.
    f.viewport.width = 0;
    f.viewport.height = 32;
    f.Flags();
    EXPECT_EQ(f.constants.point_vertex_diameter_min, 0.0f);
    // Diameters count in eighths of a pixel: 24 / 8 = 3 and 40 / 8 = 5 for the constant size, and
    // this limit is 65535 / 8.
    EXPECT_EQ(f.constants.point_vertex_diameter_max, 8191.875f);
    EXPECT_EQ(f.constants.point_constant_diameter[0], 3.0f);
    EXPECT_EQ(f.constants.point_constant_diameter[1], 5.0f);
    EXPECT_EQ(f.constants.point_screen_diameter_to_ndc_radius[0], 1.0f);
    EXPECT_EQ(f.constants.point_screen_diameter_to_ndc_radius[1], 1.0f / 32);

    // Both the point size and the viewport width change along with the type. If a triangle draw
    // wrote the point members, the diameter would become 0 and the radius 1 / 64, so the old
    // values prove they were skipped.
    f.primitives.guest_primitive_type = 4;
    (*f.registers)[regs::PA_SU_POINT_SIZE] = 0;
    f.viewport.width = 64;
    f.Flags();
    EXPECT_EQ(f.constants.point_vertex_diameter_max, 8191.875f);
    EXPECT_EQ(f.constants.point_constant_diameter[0], 3.0f);
    EXPECT_EQ(f.constants.point_screen_diameter_to_ndc_radius[0], 1.0f);
}

TEST(DrawSystemConstants, ScalesAndTextureSwizzlePlaces) {
    SystemFixture f;
    f.in.render_scale[0] = 2;
    f.in.render_scale[1] = 4;
    f.in.reference_scale[0] = 0.5f;
    f.in.reference_scale[1] = 8;
    f.Flags();
    // The first two elements are the render scale and the last two its reciprocals, 1 / 2 and 1 /
    // 4. The pixel position reciprocals come from the reference scale instead: 1 / 0.5 = 2 and 1 /
    // 8 = 0.125.
    EXPECT_EQ(f.constants.texture_resolution_scale[0], 2.0f);
    EXPECT_EQ(f.constants.texture_resolution_scale[1], 4.0f);
    EXPECT_EQ(f.constants.texture_resolution_scale[2], 0.5f);
    EXPECT_EQ(f.constants.texture_resolution_scale[3], 0.25f);
    EXPECT_EQ(f.constants.pixel_position_scale_reciprocal[0], 2.0f);
    EXPECT_EQ(f.constants.pixel_position_scale_reciprocal[1], 0.125f);

    XeSystemConstants constants{};
    // Filled with ones to show that placing a swizzle clears its own field first and touches no
    // neighbouring bits.
    constants.texture_swizzles[3][3] = 0xFFFFFFFF;
    PlaceTextureSwizzle(constants, 0, 0x123, 0x11);
    PlaceTextureSwizzle(constants, 1, 0xABC, 0x22);
    // A swizzle takes 12 bits, two to a word, and a sign byte 8 bits, four to a word. Fetch
    // constant 5 is thus the upper half of swizzle word 2, giving 0x688000, and byte 1 of sign
    // word 1, giving 0x5500. Fetch constant 31 lands in the last word of each table.
    PlaceTextureSwizzle(constants, 5, 0x688, 0x55);
    PlaceTextureSwizzle(constants, 31, 0x000, 0xFF);
    EXPECT_EQ(constants.texture_swizzles[0][0], 0xABC123u);
    EXPECT_EQ(constants.texture_swizzles[0][2], 0x688000u);
    EXPECT_EQ(constants.texture_swizzles[3][3], 0xFF000FFFu);  // fetch constant 30's bits kept
    EXPECT_EQ(constants.texture_swizzled_signs[0][0], 0x2211u);
    EXPECT_EQ(constants.texture_swizzled_signs[0][1], 0x5500u);
    EXPECT_EQ(constants.texture_swizzled_signs[1][3], 0xFF000000u);
}

TEST(DrawHostViewport, LargestViewportIsTheDeviceLimitOverTheScale) {
    EXPECT_EQ(LargestGuestViewport(16384, 2.0f), 8192u);
    // 16384 / 1.5 is 10922.67 and is rounded down, so the scaled viewport cannot exceed the device
    // limit.
    EXPECT_EQ(LargestGuestViewport(16384, 1.5f), 10922u);
    EXPECT_EQ(LargestGuestViewport(16384, 0.5f), 16384u);  // a scale below 1 counts as 1
    // Even a larger device limit is capped at 16384, and the quotient 3 / 4 in the next line is
    // raised to 1 so that the result is not zero.
    EXPECT_EQ(LargestGuestViewport(32768, 1.0f), 16384u);
    EXPECT_EQ(LargestGuestViewport(3, 4.0f), 1u);
}

TEST(DrawHostViewport, UnequalScalesFitTheSmallerOneCentred) {
    const float scale[2] = {2.0f, 1.5f};
    const std::uint32_t guest[2] = {1280, 720};
    const draw_util::HostViewportParams viewport{10, 20, 100, 50, 0.25f, 0.75f};

    // Fitting takes the smaller scale, 1.5, for both axes. The width left over is 1280 * (2 - 1.5)
    // = 640 host pixels, and half of it, 320, becomes the horizontal offset; the vertical axis has
    // none left over.
    const HostPlacement fitted = PlaceOnHost(scale, guest, true);
    EXPECT_EQ(fitted.scale_x, 1.5);
    EXPECT_EQ(fitted.scale_y, 1.5);
    EXPECT_EQ(fitted.offset_x, 0.25 * 1280);
    EXPECT_EQ(fitted.offset_y, 0.0);
    const DrawViewport host = HostViewportOf(viewport, fitted);
    // The position is scaled before the offset is added: 10 * 1.5 + 320 = 335. The size is scaled
    // without the offset, and the depth range passes through unchanged.
    EXPECT_EQ(host, (DrawViewport{15 + 320, 30, 150, 75, 0.25f, 0.75f}));

    const HostPlacement stretched = PlaceOnHost(scale, guest, false);
    EXPECT_EQ(HostViewportOf(viewport, stretched), (DrawViewport{20, 30, 200, 75, 0.25f, 0.75f}));
    const float equal[2] = {2.0f, 2.0f};
    const HostPlacement same = PlaceOnHost(equal, guest, true);
    EXPECT_EQ(same.offset_x, 0.0);
    EXPECT_EQ(same.scale_y, 2.0);
}

TEST(DrawHostViewport, ScissorEdgesRoundToTheNearestHostPixel) {
    struct Case {
        // The box is left, top, width and height, while the expected scissor holds four edges. In
        // the first case the right edge is (1 + 3) * 1.5 = 6 and the bottom (3 + 5) * 1.5 = 12.
        draw_util::ScissorBox box;
        float scale[2];
        std::uint32_t guest[2];
        bool fit;
        DrawScissor expected;
    };
    // Halves round upwards, so 4.5 gives 5 and not the even 4. In the fitted case the spare 64 *
    // 0.5 = 32 pixels are split in two, moving the box to 16 to 112. In the last case each edge is
    // rounded by itself, 10922 and 10922.67 to 10923, which keeps a one-pixel box from becoming
    // empty.
    const Case kCases[] = {
        {{1, 3, 3, 5}, {1.5f, 1.5f}, {64, 64}, false, {2, 5, 6, 12}},  // 1.5 -> 2, 4.5 -> 5, 6 -> 6, 12 -> 12
        {{0, 0, 64, 64}, {2.0f, 1.5f}, {64, 64}, true, {16, 0, 112, 96}},
        // A scale of two thirds.
        {{16383, 0, 1, 1}, {2.0f / 3.0f, 1.0f}, {16384, 1}, false, {10922, 0, 10923, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.box.left);
        EXPECT_EQ(HostScissorOf(c.box, PlaceOnHost(c.scale, c.guest, c.fit)), c.expected);
    }
}

// Float constant n holds (n, n + 0.25, n + 0.5, n + 0.75).
std::vector<std::uint32_t> NumberedConstants() {
    std::vector<std::uint32_t> words(256 * 4);
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (std::uint32_t c = 0; c < 4; ++c) words[4 * n + c] = Bits(float(n) + 0.25f * float(c));
    }
    return words;
}

std::array<std::uint64_t, 4> Bitmap(std::initializer_list<std::uint32_t> constants) {
    std::array<std::uint64_t, 4> bitmap{};
    // Word n / 64, bit n % 64: constant 65 is bit 1 of word 1. The shifted one must be 64 bits
    // wide, or bits from 32 up would be lost.
    for (std::uint32_t n : constants) bitmap[n >> 6] |= std::uint64_t{1} << (n & 63);
    return bitmap;
}

TEST(DrawFloatConstants, UsedConstantsArePackedInOrderWithoutGaps) {
    const std::vector<std::uint32_t> registers = NumberedConstants();
    struct Case {
        std::initializer_list<std::uint32_t> used;
    };
    // The sets straddle the borders between bitmap words (63 and 64, 127 and 128) and include the
    // last constant, 255, where a wrong word or bit index would show.
    const Case kCases[] = {{{0, 1, 2, 3, 10}}, {{63, 64, 65}}, {{0, 127, 128, 255}}, {{200}}};
    for (const Case& c : kCases) {
        const std::vector<std::uint32_t> used(c.used);
        SCOPED_TRACE(used.front());
        // The fill byte marks untouched output, so a write beyond the packed size can be seen
        // below.
        std::vector<std::uint8_t> out(4096, 0xEE);
        std::vector<std::uint8_t> recorded, numbers;
        const std::uint32_t written =
            PackFloatConstants(registers.data(), Bitmap(c.used), {}, out.data(), &recorded, &numbers);
        // An assertion and not an expectation: the loop below indexes the output and the recorded
        // numbers by this count.
        ASSERT_EQ(written, 16 * used.size());
        for (std::size_t i = 0; i < used.size(); ++i) {
            EXPECT_EQ(std::memcmp(out.data() + 16 * i, &registers[4 * used[i]], 16), 0) << "constant " << used[i];
            EXPECT_EQ(numbers[i], used[i]);
        }
        EXPECT_EQ(out[written], 0xEE);  // nothing past the packed constants
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + written), recorded);
    }
    // c0-c3 and c10: 80 bytes, c10 at offset 64.
    std::vector<std::uint8_t> out(4096);
    EXPECT_EQ(PackFloatConstants(registers.data(), Bitmap({0, 1, 2, 3, 10}), {}, out.data(), nullptr, nullptr), 80u);
    float c10[4];
    std::memcpy(c10, out.data() + 64, 16);
    EXPECT_EQ(c10[0], 10.0f);
    EXPECT_EQ(c10[3], 10.75f);
}

TEST(DrawFloatConstants, TheReplacementReachesTheUploadAndTheRecordOnly) {
    const std::vector<std::uint32_t> registers = NumberedConstants();
    ConstantReplacement replacement;
    // Constant 65 is the third of the four used, so its packed copy sits at offset 32. Constant 66
    // at offset 48 is checked as well, since a replacement longer than 16 bytes would spill into
    // it.
    replacement.constant = 65;
    const float host[4] = {2560, 1440, 1.0f / 2560, 1.0f / 1440};
    std::memcpy(replacement.value, host, 16);
    std::vector<std::uint8_t> out(4096), recorded, numbers;
    PackFloatConstants(registers.data(), Bitmap({3, 64, 65, 66}), replacement, out.data(), &recorded, &numbers);
    EXPECT_EQ(std::memcmp(out.data() + 32, host, 16), 0);
    EXPECT_EQ(std::memcmp(recorded.data() + 32, host, 16), 0);
    EXPECT_EQ(std::memcmp(out.data() + 48, &registers[4 * 66], 16), 0);
    EXPECT_EQ(registers[4 * 65], Bits(65.0f));
    // A replacement of a constant the shader does not read changes nothing.
    replacement.constant = 4;
    // If the replacement were applied by position and not by number, it would land at offset 16,
    // where constant 4 would have been packed; constant 5 has to be there unchanged.
    PackFloatConstants(registers.data(), Bitmap({3, 5}), replacement, out.data(), nullptr, nullptr);
    EXPECT_EQ(std::memcmp(out.data() + 16, &registers[4 * 5], 16), 0);
}

// Fetch constant 2 has a resolved texture made at 1280x720 and 2560x1440 on the host; fetch constant 3
// one of equal sizes.
bool SizesAt(void*, std::uint32_t fetch, TextureSizes& sizes) {
    // Host size first, then the game's size: the constant is compared with the second pair and
    // replaced by the first.
    if (fetch == 2) sizes = {2560, 1440, 1280, 720};
    if (fetch == 3) sizes = {640, 360, 640, 360};
    return fetch == 2 || fetch == 3;
}

TEST(DrawFloatConstants, ATextureSizeConstantIsReplacedOnlyWhenEverythingMatches) {
    std::vector<std::uint32_t> constants(256 * 4);
    const auto put = [&](std::uint32_t n, float x, float y) {
        // The layout of a size constant is width, height and their reciprocals; a replacement has
        // to rewrite all four components to stay consistent.
        const float value[4] = {x, y, 1.0f / x, 1.0f / y};
        std::memcpy(&constants[4 * n], value, 16);
    };
    put(7, 1280, 720);
    // The relative error is 0.01 / 720, about 1.4e-5, and is refused, while the 5e-6 of constant
    // 11 is accepted. The tolerance lies between the two.
    put(8, 1280, 720.01f);  // outside the tolerance
    put(9, 640, 360);
    put(11, 1280 * (1 + 0.000005f), 720);  // within it
    rex::graphics::UcodeConstantUsage usage;
    usage.float_bitmap = Bitmap({7, 8, 9, 11});
    struct Case {
        const char* what;
        // In order: the shader stage, the float constant and the fetch constant. Each failing row
        // changes one condition of a match. The row with fetch constant 34 passes a full texture
        // mask, because 34 would wrap to 2 in a 32-bit shift and then look like a match.
        TextureSizeConstant entry;
        std::uint32_t stage;
        std::uint32_t textures;
        std::uint32_t replaced;
    };
    const Case kCases[] = {
        {"a match", {1, 7, 2}, 1, 1u << 2, 7},
        {"within the tolerance", {1, 11, 2}, 1, 1u << 2, 11},
        {"another stage", {0, 7, 2}, 1, 1u << 2, 0xFFFFFFFF},
        {"the constant unread", {1, 10, 2}, 1, 1u << 2, 0xFFFFFFFF},
        {"the texture unsampled", {1, 7, 2}, 1, 1u << 1, 0xFFFFFFFF},
        {"a fetch constant past 31", {1, 7, 34}, 1, ~0u, 0xFFFFFFFF},
        {"a constant past 255", {1, 300, 2}, 1, 1u << 2, 0xFFFFFFFF},
        {"another size", {1, 8, 2}, 1, 1u << 2, 0xFFFFFFFF},
        {"no texture there", {1, 7, 5}, 1, 1u << 5, 0xFFFFFFFF},
        {"a texture of its own size", {1, 9, 3}, 1, 1u << 3, 0xFFFFFFFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The list holds a single entry, so no other entry can supply the match. A failure has to
        // show in both results: the constant 0xFFFFFFFF and a null entry.
        const TextureSizeMatch match =
            FindTextureSizeConstant(std::span(&c.entry, 1), c.stage, usage, c.textures, constants.data(), SizesAt, nullptr);
        EXPECT_EQ(match.replacement.constant, c.replaced);
        EXPECT_EQ(match.entry != nullptr, c.replaced != 0xFFFFFFFF);
        if (match.entry) {
            EXPECT_EQ(match.replacement.value[0], 2560.0f);
            EXPECT_EQ(match.replacement.value[1], 1440.0f);
            EXPECT_EQ(match.replacement.value[2], 1.0f / 2560);
            EXPECT_EQ(match.replacement.value[3], 1.0f / 1440);
        }
    }
    // The first entry that matches wins.
    const TextureSizeConstant list[] = {{1, 8, 2}, {1, 11, 2}, {1, 7, 2}};
    // Constant 8 fails on its size, then constant 11 matches within the tolerance. The exact match
    // of constant 7 comes later and is not preferred.
    EXPECT_EQ(FindTextureSizeConstant(list, 1, usage, ~0u, constants.data(), SizesAt, nullptr).replacement.constant, 11u);
}

// Vertex fetch constant n at `address` with `bytes`, as its two dwords.
void PutVertexFetch(GpuRegisterFile& registers, std::uint32_t n, std::uint32_t address, std::uint32_t bytes,
                    std::uint32_t type = 3) {
    // The low two bits carry the type, so the address must be a multiple of four. The size sits
    // above two low bits of the second dword and is limited to 24 bits.
    registers[regs::SHADER_CONSTANT_FETCH_00_0 + 2 * n] = address | type;
    registers[regs::SHADER_CONSTANT_FETCH_00_0 + 2 * n + 1] = (bytes & 0xFFFFFF) << 2;
}

TEST(DrawUploadAhead, VertexRangesInsideGuestMemoryAreCollected) {
    auto registers = std::make_unique<GpuRegisterFile>();
    rex::graphics::UcodeConstantUsage usage;
    usage.vertex_fetch_bitmap = {0b111111u, 1u, 1u << 31};  // 0-5, 32, 95
    PutVertexFetch(*registers, 0, 0x1000, 0x300);
    // 0x1FFFFFF0 + 32 ends at 0x20000010, past the end at 0x20000000. Such a range is dropped
    // whole, not shortened to fit; constant 5, with 16 bytes from the same address, is kept.
    PutVertexFetch(*registers, 1, 0x1FFFFFF0, 32);      // crosses the end
    PutVertexFetch(*registers, 2, 0x20000000, 16);      // past it
    PutVertexFetch(*registers, 3, 0x8000, 0);           // empty
    PutVertexFetch(*registers, 4, 0x9000, 64, 2);       // a texture fetch constant
    PutVertexFetch(*registers, 5, 0x1FFFFFF0, 16);      // ends at the end
    PutVertexFetch(*registers, 32, 0x40000, 0xFFFFFF);  // the largest size
    PutVertexFetch(*registers, 95, 0x2000, 8);
    PutVertexFetch(*registers, 6, 0x3000, 8);  // not used by the shader
    GuestRanges ranges;
    CollectGuestRanges(usage, *registers, ranges);
    // The ranges come in order of fetch constant and not of address: the one at 0x40000 stands
    // before 0x2000.
    const GuestRanges expected = {{0x1000, 0x300}, {0x1FFFFFF0, 16}, {0x40000, 0xFFFFFF}, {0x2000, 8}};
    EXPECT_EQ(ranges, expected);
}

TEST(DrawUploadAhead, DmaIndicesAreCollectedAtTheRoundedBase) {
    struct Case {
        std::uint32_t initiator;
        std::uint32_t base;
        GuestRanges expected;
    };
    // The upper half of the initiator is the index count and bit 11 doubles the index size: 64
    // indices take 128 or 256 bytes. The base is rounded down to the index size, so 0x10003
    // becomes 0x10002 or 0x10000.
    const Case kCases[] = {
        {64u << 16, 0x10003, {{0x10002, 128}}},                     // 16-bit
        {64u << 16 | 1u << 11, 0x10003, {{0x10000, 256}}},         // 32-bit
        {64u << 16 | 1u << 6, 0x10000, {}},                        // not DMA indices
        {0, 0x10000, {}},                                          // no indices
        {8u << 16, 0x20000000, {}},                                // a base past guest memory
        {64u << 16, 0x1FFFFFF0, {}},                               // 128 bytes past its end
        {8u << 16, 0x1FFFFFF0, {{0x1FFFFFF0, 16}}},                // up to its end
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.initiator << " at " << c.base);
        auto registers = std::make_unique<GpuRegisterFile>();
        (*registers)[regs::VGT_DRAW_INITIATOR] = c.initiator;
        (*registers)[regs::VGT_DMA_BASE] = c.base;
        GuestRanges ranges;
        // The usage is empty, so no vertex range can mix with the index range under test.
        CollectGuestRanges({}, *registers, ranges);
        EXPECT_EQ(ranges, c.expected);
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod
