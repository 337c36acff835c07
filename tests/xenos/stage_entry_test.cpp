// The compute form's entry on lavapipe against the interpreter and the values the guest must see:
// the vertex index with its fetch, endian swap, base, mask and clamp, and the primitive grouping.

#include <cmath>
#include <functional>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Checks what the translated shader finds in its registers before its first instruction, and what
// it hands on at its end. The compute tests set up a GuestState, run a tiny program that leaves
// its registers alone through RunBoth, and read them back by invocation. The pixel tests go
// through DrawExporting, which copies registers to colour outputs so that the drawn image shows
// their contents. The last test draws with a guest vertex shader whose triangle lands on the
// screen only if the vertex index is right.
class XenosStageEntry : public XenosGpuTest {};

// Bits of system.flags. kIndexLoad alone fetches 16-bit indices, kIndex32 widens them, and
// kIndexNoLoad overrides the load.
enum Flag : std::uint32_t {
    kIndexLoad = 1u << 1,
    kIndex32 = 1u << 2,
    kIndexNoLoad = 1u << 4,
    kIndexInRegister1 = 1u << 5,
    kThreeVertices = 1u << 6,
    kFourVertices = 1u << 7,
};

// A shader that keeps `registers` registers as the entry left them.
std::vector<std::uint32_t> Keeping(std::uint32_t registers) {
    UcodeAssembler a;
    // registers must be at least 1, since 0 would wrap to the largest unsigned value.
    const std::uint32_t last = registers - 1;
    // The max of a value with itself is that value, so the write changes nothing, yet naming the
    // last register makes the program use registers up to it.
    a.ExecEnd({InClause(Alu().Vector("max").VectorDest(last).VectorMask(0xF).Source(1, Reg(last)).Source(2, Reg(last)))});
    return a.Words();
}

std::uint32_t ByteSwapped(std::uint32_t value) { return __builtin_bswap32(value); }

TEST_F(XenosStageEntry, VertexIndexFetchSwapBaseAndClamp) {
    struct Case {
        const char* what;
        std::function<void(GuestState&)> set;
        std::vector<float> r0x;  // by invocation
    };
    // Each case isolates one step of the index path. In the base case, invocation 0 gives 0xFFFFFF
    // and invocation 1 gives 0x1000000, of which the low 24 bits, 0, remain. Indices of at most 24
    // bits are exact as floats, so the results can be compared for equality.
    const Case cases[] = {
        {"16-bit element 3 at 0x1000 is the upper half of the dword at 0x1004",
         [](GuestState& s) {
             s.system.flags = kIndexLoad;
             // The load address is in bytes but memory is indexed by dword, so 0x1000 is element
             // 0x400. The low half comes first: 0x00210020 holds 0x20 (32) and then 0x21 (33), and
             // invocation 3 takes 0x23 (35) from the next dword.
             s.system.vertex_index_load_address = 0x1000;
             s.memory[0x400] = 0x00210020;
             s.memory[0x401] = 0x00230022;
         },
         {32.0f, 33.0f, 34.0f, 35.0f}},
        {"32-bit indices swapped as mode 2",
         [](GuestState& s) {
             s.system.flags = kIndexLoad | kIndex32;
             s.system.vertex_index_load_address = 0x2000;
             s.system.vertex_index_endian = 2;
             for (std::uint32_t i = 0; i < 4; ++i) {
                 // Swapping twice restores the value: 100 is stored as 0x64000000, and the fetch
                 // must swap it back to 100.
                 s.memory[0x800 + i] = ByteSwapped(100 + i);
             }
         },
         {100.0f, 101.0f, 102.0f, 103.0f}},
        {"a load flag with the no-load flag reads nothing",
         [](GuestState& s) {
             s.system.flags = kIndexLoad | kIndexNoLoad;
             // A marker: 50 would show up in r0.x if dword 0 were fetched as an index.
             s.memory[0] = 50;
         },
         {0.0f, 1.0f, 2.0f, 3.0f}},
        {"base 0xFFFFFF plus 1 wraps to 0 before the clamp",
         [](GuestState& s) { s.system.vertex_base_index = 0xFFFFFF; }, {16777215.0f, 0.0f, 1.0f, 2.0f}},
        {"clamped to min 1 and max 2", [](GuestState& s) {
             // Invocations 0 to 3 clamp to 1, 1, 2 and 2, so both ends of the range are hit.
             s.system.vertex_index_min = 1;
             s.system.vertex_index_max = 2;
         },
         {1.0f, 1.0f, 2.0f, 2.0f}},
        {"invocations past the vertex count and the closing index read as 0", [](GuestState& s) {
             // Invocation 3 is past the count of 3 and invocation 1 matches the closing index, so
             // both read 0. Invocation 2 keeps its index, and invocation 0 is 0 anyway.
             s.system.compute_memexport_vertex_count = 3;
             s.system.line_loop_closing_index = 1;
         },
         {0.0f, 0.0f, 2.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case keeps flags and memory from leaking into the next one.
        GuestState state;
        c.set(state);
        const ShaderRun run = RunBoth(Keeping(1), state, 4);
        for (std::uint32_t i = 0; i < c.r0x.size(); ++i) {
            EXPECT_EQ(Register(run, i, 0), c.r0x[i]) << "invocation " << i;
        }
    }
}

TEST_F(XenosStageEntry, PrimitiveGroupingFillsTwoRegisters) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::array<float, 3> r0, r1;  // of invocation 7
    };
    // With groups of three, invocation 7 belongs to the group starting at 6, and r1 holds that
    // group's indices plus the base of 10: 16, 17, 18. With groups of four the group starts at 4,
    // and its indices 14 to 17 begin in r0.z and continue in r1. With the index in register 1,
    // r1.x is simply 7 + 10.
    const Case cases[] = {
        {"three vertices: invocation 7 is the second of 6, 7, 8", kThreeVertices, {0.0f, 1.0f, 0.0f}, {16.0f, 17.0f, 18.0f}},
        {"four vertices: invocation 7 is the last of 4-7", kFourVertices, {0.0f, 1.0f, 14.0f}, {15.0f, 16.0f, 17.0f}},
        {"three vertices fetched", kThreeVertices | kIndexLoad | kIndex32, {0.0f, 1.0f, 0.0f}, {60.0f, 70.0f, 80.0f}},
        {"the index in register 1", kIndexInRegister1, {0.0f, 0.0f, 0.0f}, {17.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        state.system.flags = c.flags;
        state.system.vertex_base_index = 10;
        state.system.vertex_index_load_address = 0x100;
        for (std::uint32_t i = 0; i < 12; ++i) {
            // Element 6 holds 50 and becomes 60 after the base is added. Element 0 wraps below
            // zero as unsigned, and adding the base wraps it back to 0. 0x40 is the byte address
            // 0x100 in dwords.
            state.memory[0x40 + i] = i * 10 - 10;  // +10 of the base gives i * 10
        }
        // Nine invocations complete the group 6, 7, 8 that invocation 7 is in.
        const ShaderRun run = RunBoth(Keeping(2), state, 9);
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(Register(run, 7, 0, k), c.r0[k]) << "r0." << "xyz"[k];
            EXPECT_EQ(Register(run, 7, 1, k), c.r1[k]) << "r1." << "xyz"[k];
        }
    }
}

TEST_F(XenosStageEntry, NoRegistersNoIndexCode) {
    // The row with one register is the control: it proves that the search below does find the load
    // when index code is present.
    for (const auto& [registers, loads] : {std::pair{0u, false}, std::pair{1u, true}}) {
        UcodeAssembler a;
        if (registers != 0) {
            a.ExecEnd({InClause(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
        } else {
            // Reads only constants and writes only an export, so the program uses no register that
            // the entry would have to fill.
            a.ExecEnd({InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0)))});
        }
        const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
        SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
        const Translated translated = Translate(translator, *shader, translator.DefaultVertexModification(0, 8));
        ASSERT_EQ(ValidateSpirv(translated.words), "");
        const SpirvModule module(translated.words);
        const std::uint32_t invocation_id = module.IdNamed("gl_GlobalInvocationID");
        bool loaded = false;
        for (const auto& load : module.Instructions(spv::OpLoad)) {
            // Word 3 of OpLoad is the pointer, so this finds direct loads of the invocation id.
            loaded |= load[3] == invocation_id;
        }
        EXPECT_EQ(loaded, loads) << registers << " registers";
    }
}

// Pixel shaders that export r0-r3 to oC0-oC3, drawn with the companion vertex shader.
struct PixelDraw {
    // Stays false unless both the validation and the draw succeed; tests assert it before they
    // read run.
    bool ok = false;
    std::string error;
    PixelRun run;
    std::vector<std::uint32_t> words;
};

PixelDraw DrawExporting(XenosVulkanDevice& device, std::uint32_t registers, ShaderModification modification,
                        const GuestState& state, const DrawOptions& options = {},
                        SpirvShaderTranslator::Parameters parameters = CacheParameters(),
                        std::vector<ClauseInstruction> extra = {}) {
    UcodeAssembler a;
    // Extra instructions come before the colour exports in the same clause, which lets a test add
    // another export, such as depth, without writing its own shader.
    std::vector<ClauseInstruction> clause = std::move(extra);
    for (std::uint32_t r = 0; r < registers; ++r) {
        // A max of the register with itself copies it unchanged to the colour output of the same
        // number.
        clause.push_back(InClause(Alu().Vector("max").Export(r).VectorMask(0xF).Source(1, Reg(r)).Source(2, Reg(r))));
    }
    a.ExecEnd(std::move(clause));
    const auto shader = AnalyzedShader(ShaderType::kPixel, a.Words());
    // The colour outputs pass through the exponent bias: a -0.0 keeps its sign only where the driver
    // must keep signed zeros.
    SpirvShaderTranslator::HostFeatures features = device.Features();
    features.fp32_preserve_special = 1;
    SpirvShaderTranslator translator(features, parameters);
    const Translated translated = Translate(translator, *shader, modification.value());
    PixelDraw draw;
    // Kept so that a test can inspect the module as well as the image.
    draw.words = translated.words;
    // Returns before the driver sees a module that failed validation, with the validator's text as
    // the error.
    if (const std::string problems = ValidateSpirv(translated.words); !translated.valid || !problems.empty()) {
        draw.error = problems;
        return draw;
    }
    draw.ok = DrawPixelShader(device, translated.words, translator.declared_shared_memory_form(), state,
                              shader->analysis(), options, draw.run, draw.error);
    return draw;
}

using Color = std::array<float, 4>;

TEST_F(XenosStageEntry, PixelRegistersTakeTheirInterpolators) {
    // Interpolators 1 and 3 are the first two the vertex shader passes.
    const PixelDraw draw =
        DrawExporting(device(), 4, ShaderModification().set_ps_interpolators(0b1010), GuestState());
    ASSERT_TRUE(draw.ok) << draw.error;
    for (std::uint32_t y = 0; y < draw.run.size; ++y) {
        for (std::uint32_t x = 0; x < draw.run.size; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            EXPECT_EQ(draw.run.Color(0, x, y), (Color{0.0f, 0.0f, 0.0f, 0.0f}));
            EXPECT_EQ(draw.run.Color(1, x, y), (Color{1.0f, 2.0f, 3.0f, 4.0f}));
            EXPECT_EQ(draw.run.Color(2, x, y), (Color{0.0f, 0.0f, 0.0f, 0.0f}));
            EXPECT_EQ(draw.run.Color(3, x, y), (Color{5.0f, 6.0f, 7.0f, 8.0f}));
        }
    }
}

TEST_F(XenosStageEntry, ParameterGenerationGivesThePixelPosition) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool back_facing;
        float scale;  // pixel_position_scale_reciprocal
        bool negative_x;
        float z;
    };
    // Only a back face together with bit 11 turns x negative; the rows around it set just one of
    // the two, or neither. Bit 12 affects only the sign of z.
    const Case cases[] = {
        {"front face", 0, false, 1.0f, false, 0.0f},
        {"back face without the flag", 0, true, 1.0f, false, 0.0f},
        {"back face with flag bit 11 negates x", 1u << 11, true, 1.0f, true, 0.0f},
        {"front face with flag bit 11", 1u << 11, false, 1.0f, false, 0.0f},
        {"flag bit 12 gives z = -0.0", 1u << 12, false, 1.0f, false, -0.0f},
        {"scaled by the reciprocal", 0, false, 0.5f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        // Adds to the flags GuestState starts with instead of replacing them.
        state.system.flags |= c.flags;
        state.system.pixel_position_scale_reciprocal[0] = c.scale;
        state.system.pixel_position_scale_reciprocal[1] = c.scale;
        DrawOptions options;
        options.back_facing = c.back_facing;
        const PixelDraw draw = DrawExporting(
            device(), 4, ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(2).set_ps_interpolators(1),
            state, options);
        ASSERT_TRUE(draw.ok) << draw.error;
        for (std::uint32_t y = 0; y < draw.run.size; ++y) {
            for (std::uint32_t x = 0; x < draw.run.size; ++x) {
                // The generated position is the whole pixel coordinate times the reciprocal, so
                // pixel 3 gives 3 at scale 1 and 1.5 at scale 0.5.
                const float gx = static_cast<float>(x) * c.scale;
                const Color expected = {c.negative_x ? -gx : gx, static_cast<float>(y) * c.scale, c.z, 0.0f};
                const Color got = draw.run.Color(2, x, y);
                EXPECT_EQ(got, expected) << "pixel " << x << ", " << y;
                // -0.0 equals 0.0 in a comparison, so in column 0 the check above would miss a
                // lost sign. The same holds for z in the next check.
                EXPECT_EQ(std::signbit(got[0]), c.negative_x) << "pixel " << x << ", " << y;
                EXPECT_EQ(std::signbit(got[2]), std::signbit(c.z));
                EXPECT_EQ(draw.run.Color(0, x, y), (Color{1.0f, 2.0f, 3.0f, 4.0f})) << "r0 keeps its interpolator";
            }
        }
    }
}

TEST_F(XenosStageEntry, ParameterGenerationPastTheRegistersGeneratesNothing) {
    // Three registers are r0 to r2, so generation register 3 is the first one out of range.
    const PixelDraw draw = DrawExporting(
        device(), 3, ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(3).set_ps_interpolators(1),
        GuestState());
    ASSERT_TRUE(draw.ok) << draw.error;
    // Word 4 of OpExtInst is the instruction number within the extended set.
    for (const auto& call : SpirvModule(draw.words).Instructions(spv::OpExtInst)) {
        EXPECT_NE(call[4], 8u) << "a Floor: parameter generation was emitted";  // GLSL.std.450 Floor
    }
    EXPECT_EQ(draw.run.Color(0, 1, 2), (Color{1.0f, 2.0f, 3.0f, 4.0f}));
    // Had the position been written to the last register instead, this pixel would show 1 and 2
    // rather than zeros.
    EXPECT_EQ(draw.run.Color(2, 1, 2), (Color{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(XenosStageEntry, ExportedDepthIsSaturated) {
    // One value above the range, one inside it and one below. The inner value must come through
    // unchanged, and 0.25 is exact in binary, so equality is a fair check.
    for (const auto& [written, stored] : {std::pair{1.5f, 1.0f}, std::pair{0.25f, 0.25f}, std::pair{-0.5f, 0.0f}}) {
        SCOPED_TRACE(written);
        GuestState state;
        state.SetFloat(0, written, written, written, written);
        const PixelDraw draw =
            DrawExporting(device(), 1, ShaderModification(), state, {}, CacheParameters(),
                          {InClause(Alu().Vector("max").Export(61).VectorMask(0x1).Source(1, Const(0)).Source(2, Const(0)))});
        ASSERT_TRUE(draw.ok) << draw.error;
        for (float depth : draw.run.depth) {
            EXPECT_EQ(depth, stored);
        }
    }
}

TEST_F(XenosStageEntry, VertexShaderSeesTheHostVertexIndex) {
    // The guest program places vertices 7, 8 and 9 at (-1, -1), (3, -1) and (-1, 3) from r0.x alone:
    // x = 3 - 4 |i - 8|, y = max(4i - 33, -1); and passes r0 to interpolator 0.
    UcodeAssembler a;
    auto add = [](std::uint32_t dest, std::uint32_t mask, AluSource first, AluSource second) {
        return InClause(Alu().Vector("add").VectorDest(dest).VectorMask(mask).Source(1, first).Source(2, second));
    };
    // Builds x from the index. r1 is i - 8 and r2 is 8 - i, so their max in r3 is the distance
    // from 8. Adding r3 to itself twice multiplies it by 4, and r4.x is 3 minus that. For i = 7
    // the distance is 1 and x is -1; for i = 8 it is 0 and x is 3.
    a.Exec({
        add(1, 0xF, Reg(0, "xxxx"), Const(0)),
        add(2, 0xF, Reg(0, "xxxx").Neg(), Const(1)),
        InClause(Alu().Vector("max").VectorDest(3).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(2))),
        add(3, 0xF, Reg(3), Reg(3)),
        add(3, 0xF, Reg(3), Reg(3)),
        add(4, 0x1, Reg(3).Neg(), Const(2)),
    });
    // Builds y the same way: two doublings give 4i, constant 3 subtracts 33, and the max with -1
    // sets the floor. For i = 7, 8 and 9 the sums are -5, -1 and 3, which become -1, -1 and 3.
    a.ExecEnd({
        add(5, 0xF, Reg(0, "xxxx"), Reg(0, "xxxx")),
        add(5, 0xF, Reg(5), Reg(5)),
        add(5, 0xF, Reg(5), Const(3)),
        InClause(Alu().Vector("max").VectorDest(4).VectorMask(0x2).Source(1, Reg(5)).Source(2, Const(4))),
        // Position (x, y, 0, 1): w is a constant 1 (both masks), z a constant 0 (zero fill).
        InClause(Alu().Vector("max").Export(62).VectorMask(0xB).ScalarMask(0x8).ExportZeroFill()
                     .Source(1, Reg(4)).Source(2, Reg(4))),
        InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))),
    });
    GuestState state;
    state.SetFloat(0, -8.0f, -8.0f, -8.0f, -8.0f);
    state.SetFloat(1, 8.0f, 8.0f, 8.0f, 8.0f);
    state.SetFloat(2, 3.0f, 3.0f, 3.0f, 3.0f);
    state.SetFloat(3, -33.0f, -33.0f, -33.0f, -33.0f);
    state.SetFloat(4, -1.0f, -1.0f, -1.0f, -1.0f);
    const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
    SpirvShaderTranslator translator(device().Features(), CacheParameters());
    const Translated translated =
        Translate(translator, *shader, ShaderModification().set_vs_interpolators(1).value());
    ASSERT_TRUE(translated.valid);
    ASSERT_EQ(ValidateSpirv(translated.words), "");
    DrawOptions options;
    // The triangle covers the whole viewport only for indices 7 to 9. If the index ignored the
    // first vertex and ran from 0 to 2, y would be -1 for each vertex and the flat triangle would
    // cover no pixel.
    options.first_vertex = 7;
    PixelRun run;
    std::string error;
    ASSERT_TRUE(DrawVertexShader(device(), translated.words, translator.declared_shared_memory_form(), state,
                                 shader->analysis(), options, run, error))
        << error;
    for (std::uint32_t y = 0; y < run.size; ++y) {
        for (std::uint32_t x = 0; x < run.size; ++x) {
            // The vertices pass 7, 8 and 9, yet each pixel must show 7: the value of the first
            // vertex, which is Vulkan's default provoking vertex for flat inputs. The zeros show
            // that the entry cleared the other components of r0.
            EXPECT_EQ(run.Color(0, x, y), (Color{7.0f, 0.0f, 0.0f, 0.0f})) << "pixel " << x << ", " << y;
        }
    }
}

}  // namespace
