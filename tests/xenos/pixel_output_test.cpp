// The end of translated pixel shaders on lavapipe, drawn over the whole target: the alpha test, alpha
// to coverage, the exponent bias and gamma of each colour, the float24 depth and the deferred kill;
// and the 7e3 and 20e4 emitters in the emitter harness against the formats' value formulas.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include "rex/graphics/texture_formats.h"
#include "tests/xenos/support/emitter_inputs.h"
#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"
#include "tests/xenos/support/ucode_interpreter.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Checks the last stage of translated pixel shaders in two ways. Number-format emitters and the
// coverage mask run as compute work: words laid out in a GuestState's memory go through
// RunEmitter, and each invocation's four result words in the dump are compared with values
// calculated on the CPU. The output stages are drawn through DrawPixels, mostly with a shader that
// exports c0 and c1, and the colours or depths read back show which pixels survived and how they
// were converted. Several tests also inspect the SPIR-V words themselves, for properties that no
// pixel reveals.
class XenosPixelOutput : public XenosGpuTest {};

using Color = std::array<float, 4>;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The value of a 7e3 or 20e4 code by the format's definition.
double SmallFloatValue(std::uint32_t code, std::uint32_t mantissa_bits, int bias) {
    const std::uint32_t m = code & ((1u << mantissa_bits) - 1);
    const int e = static_cast<int>(code >> mantissa_bits);
    // Exponent 0 has no implied leading 1 and shares the scale of exponent 1, which keeps the
    // values evenly spaced across the boundary. In 7e3, 0x040 has m = 64 and gives 64 * 2^-9 =
    // 0.125; 0x07F lies one step of 2^-9 below 0x080, which is 0.25.
    if (e == 0) {
        return std::ldexp(static_cast<double>(m), 1 - bias - static_cast<int>(mantissa_bits));
    }
    // The top exponent is an ordinary one, with no infinity or NaN: 0x3FF has e = 7 and m = 127
    // and gives (1 + 127/128) * 2^4 = 31.875.
    return std::ldexp(1.0 + std::ldexp(static_cast<double>(m), -static_cast<int>(mantissa_bits)), e - bias);
}
double Value7e3(std::uint32_t code) {
    return SmallFloatValue(code, 7, 3);
}
double Value20e4(std::uint32_t code) {
    return SmallFloatValue(code, 20, 15);
}
// The narrowing to float loses nothing for the values used here: a 20e4 value needs at most 21
// significant bits and a midpoint between neighbours 22, and a float holds 24. Exact bit
// comparisons depend on that.
std::uint32_t BitsOf(double value) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

// Covers all 1024 codes, one invocation each. A value that encodes back to its own code shows that
// neighbouring codes stay distinct, and the midpoints show how ties are rounded.
TEST_F(XenosPixelOutput, Every7e3CodeDecodesAndEncodesToItself) {
    // Invocation c: the code, then the midpoint between its value and the next one's.
    GuestState state;
    for (std::uint32_t c = 0; c < 1024; ++c) {
        // Two words per invocation, which has to agree with the stride of 2 given to Inputs in the
        // emitter.
        state.memory[2 * c] = c;
        // Code 1023 has no successor: 1024 would spill into an eighth exponent that 10 bits can't
        // hold. Its slot repeats its own value, and the midpoint check below skips it.
        state.memory[2 * c + 1] = BitsOf(c < 1023 ? (Value7e3(c) + Value7e3(c + 1)) / 2 : Value7e3(c));
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 2};
        const spv::Id glsl = t.glsl_std_450();
        const spv::Id code = in.Word(0);
        const spv::Id value = t.Emit7e3ToFloat(code, 0, false, glsl);
        // The third result decodes the code from bits 20 to 29 of a word, as when it is packed
        // above other fields. The in-range encoder gets only midpoints, which lie between the
        // values of codes 0 and 1023 and so need no clamping.
        return in.Uint4(value, t.EmitFloatTo7e3(value, glsl), t.Emit7e3ToFloat(in.Shifted(code, 20), 20, true, glsl),
                        t.EmitFloatTo7e3InRange(in.Float(1), glsl));
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, state, 1024, run, error)) << error;
    for (std::uint32_t c = 0; c < 1024; ++c) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c);
        EXPECT_EQ(run.dump[c][0], BitsOf(Value7e3(c)));
        EXPECT_EQ(run.dump[c][1], c);
        EXPECT_EQ(run.dump[c][2], BitsOf(Value7e3(c))) << "decoded at bit 20, as bits";
        if (c < 1023) {
            // The midpoint of codes 1 and 2 goes up to 2, while that of 2 and 3 goes down to 2.
            // Rounding every tie upwards would fail on the even codes.
            EXPECT_EQ(run.dump[c][3], (c & 1) ? c + 1 : c) << "a midpoint goes to the even code";
        }
    }
}

TEST_F(XenosPixelOutput, SevenEThreeValues) {
    struct Case {
        float value;
        std::uint32_t code;
    };
    // 0.3 is 1.2 * 2^-2, and 0.2 * 128 = 25.6 rounds to 26, so the code is 1 << 7 | 0x1A = 0x09A.
    // Values above the largest clamp to 0x3FF, while negative values and NaN give 0. The checks
    // after the loop use indices 1, 2, 4 and 8 of this table, so a new case belongs at the end.
    const Case cases[] = {{1.0f, 0x180}, {0.125f, 0x040}, {31.875f, 0x3FF}, {40.0f, 0x3FF}, {-1.0f, 0},
                          {kNan, 0},     {0.25f, 0x080},  {0.5f, 0x100},    {0.3f, 0x09A}};
    GuestState state;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        state.memory[i] = std::bit_cast<std::uint32_t>(cases[i].value);
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 1};
        const spv::Id glsl = t.glsl_std_450();
        const spv::Id code = t.EmitFloatTo7e3(in.Float(0), glsl);
        return in.Uint4(code, t.Emit7e3ToFloat(code, 0, false, glsl), in.b.makeUintConstant(0),
                        in.b.makeUintConstant(0));
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(std::size(cases)), run, error))
        << error;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(run.dump[i][0], cases[i].code);
    }
    EXPECT_EQ(std::bit_cast<float>(run.dump[1][1]), 0.125f);
    EXPECT_EQ(std::bit_cast<float>(run.dump[2][1]), 31.875f);
    EXPECT_EQ(run.dump[4][1], 0u) << "code 0 is +0.0";
    // Decoding 0x09A gives (1 + 26/128) / 4, the nearest 7e3 value to 0.3 and not 0.3 itself.
    EXPECT_EQ(std::bit_cast<float>(run.dump[8][1]), 0.30078125f);
}

// Checks both directions of the 20e4 conversion, rounding and truncating, on full-scale floats and
// on floats at half scale. Each code is judged at its own index, so codes that occur twice in the
// list do no harm.
TEST_F(XenosPixelOutput, TwentyEFourRoundTripsHalvedAndNot) {
    // Every exponent's edge mantissas and a seeded sample of the rest, below the largest code.
    std::vector<std::uint32_t> codes = {0x000000, 0x000001, 0xE00000, 0xF00000, 0xFFFFFE};
    for (std::uint32_t e = 0; e < 16; ++e) {
        for (std::uint32_t m : {0x00000u, 0x00001u, 0x80000u, 0xFFFFEu, 0xFFFFFu}) {
            // The largest code is left out because each entry also needs the value of c + 1, and
            // 0x1000000 is no longer a 24-bit code.
            if (((e << 20) | m) < 0xFFFFFF) {
                codes.push_back((e << 20) | m);
            }
        }
    }
    // The fixed seed gives the same codes on each run, so a failure can be repeated. The remainder
    // stays below 0xFFFFFF for the same reason as above.
    std::mt19937 random(20);
    for (int i = 0; i < 2048; ++i) {
        codes.push_back(random() % 0xFFFFFF);
    }
    // Per code: the code, its value, the midpoint to the next code, and half of each.
    GuestState state;
    for (std::uint32_t i = 0; i < codes.size(); ++i) {
        const std::uint32_t c = codes[i];
        const double value = Value20e4(c);
        // The sum of two neighbours halved is exactly midway, also across an exponent boundary,
        // because the step from the last mantissa of one exponent to the first of the next is the
        // same size as the steps before it.
        const double middle = (value + Value20e4(c + 1)) / 2;
        const std::uint32_t words[] = {c, BitsOf(value), BitsOf(middle), BitsOf(value / 2), BitsOf(middle / 2)};
        // The stride of 5 recurs in both emitters' Inputs and in the reads of state.memory below;
        // all of them change together. Words 1 and 2 serve the full-scale pass, words 3 and 4 the
        // halved one.
        for (std::uint32_t k = 0; k < 5; ++k) {
            state.memory[5 * i + k] = words[k];
        }
    }
    const auto count = static_cast<std::uint32_t>(codes.size());
    // Two runs: decoding with a re-encoding of the values, then the midpoints.
    for (const bool halved : {false, true}) {
        SCOPED_TRACE(halved ? "halved" : "not halved");
        auto decoding = [halved](DumpingTranslator& t, spv::Id invocation) {
            Inputs in{t, invocation, 5};
            const spv::Id glsl = t.glsl_std_450();
            const spv::Id value = in.Float(halved ? 3 : 1);
            // The second result reads the code from bits 8 to 31, where a 24-bit field fills the
            // top of the word. Both decodes must match the same float bits, and both encodes must
            // return the code, since an exact value leaves nothing to round or truncate.
            return in.Uint4(t.Emit20e4ToFloat(in.Word(0), 0, halved, false, glsl),
                            t.Emit20e4ToFloat(in.Shifted(in.Word(0), 8), 8, halved, true, glsl),
                            t.EmitFloatTo20e4(value, true, halved, glsl),
                            t.EmitFloatTo20e4(value, false, halved, glsl));
        };
        auto midpoints = [halved](DumpingTranslator& t, spv::Id invocation) {
            Inputs in{t, invocation, 5};
            const spv::Id glsl = t.glsl_std_450();
            const spv::Id middle = in.Float(halved ? 4 : 2);
            const spv::Id zero = in.b.makeUintConstant(0);
            return in.Uint4(t.EmitFloatTo20e4(middle, true, halved, glsl),
                            t.EmitFloatTo20e4(middle, false, halved, glsl), zero, zero);
        };
        ComputeRun decoded;
        ComputeRun middles;
        std::string error;
        ASSERT_TRUE(RunEmitter(device(), decoding, state, count, decoded, error)) << error;
        ASSERT_TRUE(RunEmitter(device(), midpoints, state, count, middles, error)) << error;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t c = codes[i];
            SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c);
            const std::uint32_t value_bits = state.memory[5 * i + (halved ? 3 : 1)];
            EXPECT_EQ(decoded.dump[i][0], value_bits);
            EXPECT_EQ(decoded.dump[i][1], value_bits) << "decoded at bit 8, as bits";
            EXPECT_EQ(decoded.dump[i][2], c) << "rounding";
            EXPECT_EQ(decoded.dump[i][3], c) << "truncating";
            // An odd code distinguishes the two modes: the midpoint above 0xE00001 rounds to
            // 0xE00002 but truncates to 0xE00001. For an even code both give c.
            EXPECT_EQ(middles.dump[i][0], (c & 1) ? c + 1 : c) << "a rounded midpoint goes to the even code";
            EXPECT_EQ(middles.dump[i][1], c) << "a truncated midpoint stays";
            // The CPU functions work on full-scale values, so they are compared in the pass
            // without halving only. This ties the emitters to the texture code as well as to the
            // formula.
            if (!halved) {
                // The texture layer's conversion of the same values.
                const float middle = std::bit_cast<float>(state.memory[5 * i + 2]);
                EXPECT_EQ(middles.dump[i][0], Float32To20e4(middle, true));
                EXPECT_EQ(middles.dump[i][1], Float32To20e4(middle, false));
                EXPECT_EQ(decoded.dump[i][0], std::bit_cast<std::uint32_t>(Float20e4To32(c)));
            }
        }
    }
    const auto code_at = [&](std::uint32_t code) {
        return static_cast<std::size_t>(std::find(codes.begin(), codes.end(), code) - codes.begin());
    };
    EXPECT_EQ(BitsOf(Value20e4(0xF00000)), std::bit_cast<std::uint32_t>(1.0f)) << "1.0 is 0xF00000";
    EXPECT_EQ(BitsOf(Value20e4(0xE00000) / 2), std::bit_cast<std::uint32_t>(0.25f)) << "0xE00000 halved is 0.25";
    // std::find returns the end when nothing matches, which makes the index equal to the size. The
    // check thus proves that 0xE00000 was among the codes run.
    EXPECT_LT(code_at(0xE00000), codes.size());
}

// The translator's own control flow is counted first with an emitter that does nothing, then again
// with the conversions added. Equal totals mean the conversions brought no branch, switch or phi,
// whatever the surrounding shader contains.
TEST_F(XenosPixelOutput, SmallFloatEmittersHaveNoBranches) {
    auto branches = [](const DumpingTranslator::Emitter& emitter) {
        const auto shader = AnalyzedShader(ShaderType::kVertex, std::vector<std::uint32_t>{});
        DumpingTranslator translator(CacheFeatures(), CacheParameters(), emitter);
        const Translated translated =
            Translate(translator, *shader,
                      translator.DefaultVertexModification(0, SpirvShaderTranslator::kHostStageMemExportCompute));
        EXPECT_EQ(ValidateSpirv(translated.words), "");
        const SpirvModule module(translated.words);
        return module.Count(spv::OpBranchConditional) + module.Count(spv::OpSwitch) + module.Count(spv::OpPhi);
    };
    const std::uint32_t none = branches([](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 1};
        return in.Uint4(invocation, invocation, invocation, invocation);
    });
    const std::uint32_t emitters = branches([](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 1};
        const spv::Id glsl = t.glsl_std_450();
        // The float comes from the invocation index, a value known only at run time, so the
        // conversions have a real operand to work on.
        const spv::Id value = in.b.createUnaryOp(spv::OpBitcast, in.float_type, invocation);
        return in.Uint4(t.EmitFloatTo7e3(value, glsl), t.Emit7e3ToFloat(invocation, 3, false, glsl),
                        t.EmitFloatTo20e4(value, true, true, glsl),
                        t.Emit20e4ToFloat(invocation, 5, false, true, glsl));
    });
    EXPECT_EQ(emitters, none);
}

// Pixel shaders drawn over the whole target; registers r0-r3 start as the companion's (4k + 1, ...).
TranslatedDraw DrawPixels(XenosVulkanDevice& device, const std::vector<std::uint32_t>& microcode,
                          ShaderModification modification, const GuestState& state,
                          const SpirvShaderTranslator::HostFeatures& features, const DrawOptions& options = {},
                          const SpirvShaderTranslator::Parameters& parameters = CacheParameters()) {
    // The two defaulted arguments swap places here: this function takes options before parameters,
    // TranslateAndDraw the reverse. They are split that way because many tests change only the
    // draw options or neither.
    return TranslateAndDraw(device, ShaderType::kPixel, microcode, modification.value(), state, features, parameters,
                            options);
}

ClauseInstruction ExportConstant(std::uint32_t target, std::uint32_t constant) {
    // The maximum of a constant with itself is that constant, so max acts as a plain move of all
    // four components to the export target. Targets 0 and 1 are colours here, and 61 is depth in
    // the Float24Depth test.
    return InClause(
        Alu().Vector("max").Export(target).VectorMask(0xF).Source(1, Const(constant)).Source(2, Const(constant)));
}

// oC0 = c0 and oC1 = c1.
std::vector<std::uint32_t> ExportingConstants(std::vector<ClauseInstruction> before = {}) {
    UcodeAssembler a;
    // Instructions passed in come before both exports in the same clause, which lets a test add a
    // depth export without building its own shader.
    before.push_back(ExportConstant(0, 0));
    before.push_back(ExportConstant(1, 1));
    a.ExecEnd(std::move(before));
    return a.Words();
}

// Whether every pixel kept (wrote c0 to target 0) or none did.
enum class Kept { kAll, kNone, kMixed };
// Looks at the first component of target 0 only. Comparing whole colours would fail for the cases
// with a NaN alpha, as NaN equals nothing, itself included. The value written there must differ
// from the cleared 0, and the tests use 0.75.
Kept PixelsKept(const PixelRun& run, const Color& written) {
    std::uint32_t kept = 0;
    for (const Color& color : run.colors[0]) {
        kept += color[0] == written[0] ? 1 : 0;
    }
    return kept == run.colors[0].size() ? Kept::kAll : kept == 0 ? Kept::kNone : Kept::kMixed;
}

constexpr std::uint32_t AlphaFunction(std::uint32_t function) {
    // The function code starts at bit 16 of the system flags.
    return function << 16;
}

// Each case draws one colour with one alpha, so all pixels must share the same fate; kMixed
// matches no case and always fails.
TEST_F(XenosPixelOutput, AlphaTestByFunction) {
    struct Case {
        const char* what;
        std::uint32_t function;
        float alpha;
        float reference;
        Kept kept;
        std::uint32_t depth_mode = 0;
    };
    // The codes combine bits: 1 is less, 2 equal and 4 greater, so 6 is equal or greater. Code 5
    // isn't simply less or greater, however: with NaN both of those are false, yet not equal has
    // to pass. The last case uses the never-passing function, so pixels survive it only if the
    // alpha test is skipped.
    const Case cases[] = {
        {"0 never passes", 0, 0.5f, 0.5f, Kept::kNone},
        {"7 always passes", 7, kNan, 0.5f, Kept::kAll},
        {"1 less passes", 1, 0.25f, 0.5f, Kept::kAll},
        {"1 less fails on equal", 1, 0.5f, 0.5f, Kept::kNone},
        {"1 less fails on NaN", 1, kNan, 0.5f, Kept::kNone},
        {"2 equal passes", 2, 0.5f, 0.5f, Kept::kAll},
        {"4 greater fails on equal", 4, 0.5f, 0.5f, Kept::kNone},
        {"6 greater or equal passes", 6, 0.5f, 0.5f, Kept::kAll},
        {"5 not equal passes on NaN", 5, kNan, 0.5f, Kept::kAll},
        {"5 not equal fails on equal", 5, 0.5f, 0.5f, Kept::kNone},
        {"early depth mode 1 tests nothing", 0, 0.5f, 0.5f, Kept::kAll, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        // A plain assignment, so that the case's function replaces the one in the state's initial
        // flags. Tests that set other flag bits use |= to leave that function as it is.
        state.system.flags = AlphaFunction(c.function);
        state.system.alpha_test_reference = c.reference;
        state.SetFloat(0, 0.75f, 0.5f, 0.25f, c.alpha);
        const TranslatedDraw draw =
            DrawPixels(device(), ExportingConstants(), ShaderModification().set_ps_depth_mode(c.depth_mode), state,
                       device().Features());
        ASSERT_TRUE(draw.ok) << draw.error;
        EXPECT_EQ(PixelsKept(draw.run, {0.75f, 0.5f, 0.25f, c.alpha}), c.kept);
        const SpirvModule module(draw.words);
        // With early fragment tests the depth test and write happen before the shader runs, so a
        // kill in it could no longer undo the depth. The execution mode must therefore appear in
        // depth mode 1 and in no other mode tried here.
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeEarlyFragmentTests).has_value(), c.depth_mode == 1);
    }
}

TEST_F(XenosPixelOutput, AlphaTestEconomy) {
    const TranslatedDraw draw =
        DrawPixels(device(), ExportingConstants(), ShaderModification(), GuestState(), device().Features());
    ASSERT_TRUE(draw.ok) << draw.error;
    const SpirvModule module(draw.words);
    bool weighted = false;
    for (const auto& branch : module.Instructions(spv::OpBranchConditional)) {
        // Word 0 is the instruction header, words 1 to 3 the condition and the two labels. The
        // branch weights are optional, so a length of 6 has to be confirmed before words 4 and 5
        // are read.
        weighted |= branch.size() == 6 && branch[4] == 1 && branch[5] == 2;
    }
    EXPECT_TRUE(weighted) << "the not-equal function's branch has weights 1:2";
    EXPECT_EQ(module.Count(spv::OpKill), 1u) << "only the alpha test kills";
    // The block that kills holds nothing after the kill: OpKill ends it, and no OpBranch follows.
    const auto words = draw.words;
    // A SPIR-V module starts with a header of 5 words. After it, the high half of each
    // instruction's first word is its length in words and the low half its opcode, so the shift
    // steps to the next instruction.
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        if ((words[i] & 0xFFFF) == spv::OpKill) {
            const std::size_t next = i + (words[i] >> 16);
            ASSERT_LT(next, words.size());
            // The kill has to be followed by the start of another block. An OpFunctionEnd would
            // fail here too, so the killing block can't be the last of its function.
            EXPECT_EQ(words[next] & 0xFFFF, static_cast<std::uint32_t>(spv::OpLabel));
        }
    }
}

// With one sample the limit is 1 - offset / 4 and the pixel stays when alpha reaches it: offset 1
// gives 0.75 and kills 0.6, offset 2 gives 0.5 and keeps it. NaN fails even at offset 3, the
// lowest limit.
TEST_F(XenosPixelOutput, AlphaToCoverageOnOneSample) {
    struct Case {
        const char* what;
        std::uint32_t alpha_to_mask;
        float alpha;
        Kept kept;
    };
    // The pixels of the 4x4 target take all four dither fields: the same offset in each.
    const Case cases[] = {
        {"off keeps every sample", 0, 0.0f, Kept::kAll},
        {"offset 1, alpha 0.6: limit 0.75 kills", 0x55, 0.6f, Kept::kNone},
        {"offset 2, alpha 0.6: limit 0.5 keeps", 0xAA, 0.6f, Kept::kAll},
        {"offset 0, alpha 1.0 keeps", 0x01 << 8 | 0x00, 1.0f, Kept::kAll},
        {"a NaN alpha fails", 0xFF, kNan, Kept::kNone},
    };
    SpirvShaderTranslator::HostFeatures features = device().Features();
    features.coverage_output = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        state.system.alpha_to_mask = c.alpha_to_mask;
        state.SetFloat(0, 0.75f, 0.5f, 0.25f, c.alpha);
        const TranslatedDraw draw = DrawPixels(device(), ExportingConstants(), ShaderModification(), state, features);
        ASSERT_TRUE(draw.ok) << draw.error;
        EXPECT_EQ(PixelsKept(draw.run, {0.75f, 0.5f, 0.25f, c.alpha}), c.kept);
    }
}

TEST_F(XenosPixelOutput, AlphaToCoverageDitherFollowsThePixel) {
    // Offsets 0, 0, 3, 0 (fields by x and 1 plus 2 times y and 1): only pixels at even x and odd y
    // lower the limit to 1 - 0.75 and keep.
    GuestState state;
    // Bits 4 and 5 are field 2, chosen by an even x and an odd y. The alpha of 0.3 lies between
    // that field's limit of 0.25 and the limit of 1.0 in the other three, so a mix-up of x and y
    // would move the surviving pixels.
    state.system.alpha_to_mask = 0x30;
    state.SetFloat(0, 0.75f, 0.5f, 0.25f, 0.3f);
    SpirvShaderTranslator::HostFeatures features = device().Features();
    features.coverage_output = 1;
    const TranslatedDraw draw = DrawPixels(device(), ExportingConstants(), ShaderModification(), state, features);
    ASSERT_TRUE(draw.ok) << draw.error;
    for (std::uint32_t y = 0; y < draw.run.size; ++y) {
        for (std::uint32_t x = 0; x < draw.run.size; ++x) {
            const bool kept = x % 2 == 0 && y % 2 == 1;
            EXPECT_EQ(draw.run.Color(0, x, y)[0], kept ? 0.75f : 0.0f) << "pixel " << x << ", " << y;
        }
    }
}

// Calls the mask emitter directly, which allows sample layouts that the draws can't use. Bit i of
// the result is host sample i.
TEST_F(XenosPixelOutput, AlphaToCoverageMaskBySampleCount) {
    struct Case {
        const char* what;
        std::uint32_t code;
        float dither;
        float alpha;
        bool two_on_two;
        std::uint32_t mask;
    };
    // For four samples at alpha 0.6, raising the offset from 0 to 3 adds sample 0 to samples 1 and
    // 2, turning 6 into 7. Two guest samples on four host samples use bits 0 and 3, hence 9 when
    // both are covered. The one covered first, at alpha 0.6, is bit 1 on two host samples but bit
    // 0 on four.
    const Case cases[] = {
        {"one sample, offset 1, alpha 0.6: limit 0.75", 0, 1.0f, 0.6f, true, 0},
        {"one sample, offset 2, alpha 0.6: limit 0.5", 0, 2.0f, 0.6f, true, 1},
        {"code 3 counts as one sample", 3, 0.0f, 1.0f, true, 1},
        {"four samples, offset 0, alpha 0.6", 2, 0.0f, 0.6f, true, 6},
        {"four samples, offset 3, alpha 0.6: all but the last", 2, 3.0f, 0.6f, true, 7},
        {"two samples on two, alpha 0.6", 1, 0.0f, 0.6f, true, 2},
        {"two samples on two, alpha 1.0", 1, 0.0f, 1.0f, true, 3},
        {"two samples on four, alpha 1.0", 1, 0.0f, 1.0f, false, 9},
        {"two samples on four, alpha 0.6", 1, 0.0f, 0.6f, false, 1},
        {"a NaN alpha covers nothing", 2, 3.0f, kNan, true, 0},
    };
    for (const bool two_on_two : {true, false}) {
        GuestState state;
        for (std::uint32_t i = 0; i < std::size(cases); ++i) {
            state.memory[3 * i] = cases[i].code;
            state.memory[3 * i + 1] = std::bit_cast<std::uint32_t>(cases[i].dither);
            state.memory[3 * i + 2] = std::bit_cast<std::uint32_t>(cases[i].alpha);
        }
        auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
            Inputs in{t, invocation, 3};
            const spv::Id mask = t.EmitAlphaToCoverageMask(in.Word(0), in.Float(1), in.Float(2));
            return in.Uint4(mask, mask, mask, mask);
        };
        ComputeOptions options;
        options.msaa2_on_two_samples = two_on_two;
        ComputeRun run;
        std::string error;
        ASSERT_TRUE(
            RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(std::size(cases)), run, error, options))
            << error;
        for (std::uint32_t i = 0; i < std::size(cases); ++i) {
            // Only code 1, two guest samples, depends on how they are laid on the host's. Those
            // cases are checked in the run with their own layout, and the others in both runs,
            // which shows that the setting leaves them alone.
            if (cases[i].two_on_two == two_on_two || cases[i].code != 1) {
                EXPECT_EQ(run.dump[i][0], cases[i].mask) << cases[i].what;
            }
        }
    }
}

TEST_F(XenosPixelOutput, AlphaToCoverageOnHostSamples) {
    // Each host sample drawn alone: the resolved colour is the colour over the sample count where
    // the shader's mask keeps the sample, else 0. The device has four samples, not two: two guest
    // samples on two host samples are checked in the emitter harness.
    struct Case {
        const char* what;
        std::uint32_t host_samples;
        std::uint32_t code;  // `flags` bits 13-14
        bool two_on_two;
        std::uint32_t alpha_to_mask;
        float alpha;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"off keeps every sample", 4, 2, true, 0, 0.0f, 0xF},
        {"four samples, offset 0, alpha 0.6", 4, 2, true, 0x100, 0.6f, 6},
        {"two guest samples on four host samples, alpha 0.6", 4, 1, false, 0x100, 0.6f, 1},
        {"two guest samples on four host samples, alpha 1.0", 4, 1, false, 0x100, 1.0f, 9},
    };
    SpirvShaderTranslator::HostFeatures features = device().Features();
    features.coverage_output = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        state.system.flags |= c.code << 13;
        state.system.alpha_to_mask = c.alpha_to_mask;
        state.SetFloat(0, 0.75f, 0.5f, 0.25f, c.alpha);
        SpirvShaderTranslator::Parameters parameters = CacheParameters();
        parameters.msaa2_on_two_samples = c.two_on_two ? 1 : 0;
        std::uint32_t mask = 0;
        for (std::uint32_t sample = 0; sample < c.host_samples; ++sample) {
            DrawOptions options;
            options.samples = c.host_samples;
            // One bit at a time, so a nonzero resolve can only come from this sample. A kept
            // sample of four resolves to 0.75 / 4 = 0.1875.
            options.sample_mask = 1u << sample;
            const TranslatedDraw draw =
                DrawPixels(device(), ExportingConstants(), ShaderModification(), state, features, options, parameters);
            ASSERT_TRUE(draw.ok) << draw.error;
            // One pixel is enough, because the offsets are the same in all four fields.
            const float resolved = draw.run.Color(0, 1, 2)[0];
            EXPECT_TRUE(resolved == 0.0f || resolved == 0.75f / static_cast<float>(c.host_samples)) << resolved;
            // Gathers the outcome of the separate draws into one mask: samples 0 and 3 surviving
            // give 1 | 8 = 9.
            mask |= resolved != 0.0f ? 1u << sample : 0;
        }
        EXPECT_EQ(mask, c.mask);
    }
}

// Biases and colours are powers of two or short fractions, so the products are exact and can be
// compared with ==. The targets keep values above 1: 0.75 with a bias of 2 is expected back as
// 1.5.
TEST_F(XenosPixelOutput, ExponentBiasAndGammaPerTarget) {
    struct Case {
        const char* what;
        std::array<float, 4> bias;
        std::uint32_t gamma_targets;  // bit i: target i
    };
    const Case cases[] = {
        {"biases of their own", {2.0f, 0.5f, 1.0f, 1.0f}, 0},
        {"gamma on target 1 only", {1.0f, 1.0f, 1.0f, 1.0f}, 0b10},
        {"gamma after a bias on target 0", {0.5f, 1.0f, 1.0f, 1.0f}, 0b01},
    };
    const Color c0 = {0.75f, 0.5f, 0.25f, 0.5f};
    // 2.0 and -1.0 lie outside 0 to 1, so the gamma case on target 1 also compares the shader with
    // LinearToGammaPwl beyond that range.
    const Color c1 = {0.125f, 2.0f, -1.0f, 4.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        // The gamma bits start at bit 19, one per target.
        state.system.flags |= c.gamma_targets << 19;
        std::copy(c.bias.begin(), c.bias.end(), state.system.color_exp_bias);
        state.SetFloat(0, c0[0], c0[1], c0[2], c0[3]);
        state.SetFloat(1, c1[0], c1[1], c1[2], c1[3]);
        const TranslatedDraw draw =
            DrawPixels(device(), ExportingConstants(), ShaderModification(), state, device().Features());
        ASSERT_TRUE(draw.ok) << draw.error;
        for (std::uint32_t target = 0; target < 2; ++target) {
            const Color& written = target == 0 ? c0 : c1;
            Color expected;
            for (std::uint32_t k = 0; k < 4; ++k) {
                // The bias comes first and gamma works on its result: red on target 0 in the last
                // case is 0.75 * 0.5 = 0.375 before conversion. Alpha takes the bias but never
                // gamma, so it ends as 0.25.
                expected[k] = written[k] * c.bias[target];
                if (k < 3 && (c.gamma_targets >> target) & 1) {
                    expected[k] = LinearToGammaPwl(expected[k]);
                }
            }
            EXPECT_EQ(draw.run.Color(target, 2, 1), expected) << "target " << target;
        }
    }
}

TEST_F(XenosPixelOutput, GammaOnRgba8Targets) {
    // Target 1 converts r, g and b to gamma; the stored bytes are those of the converted values.
    GuestState state;
    state.system.flags |= 1u << 20;
    const Color c0 = {0.25f, 0.5f, 0.75f, 0.6f};
    const Color c1 = {0.1f, 0.4f, 0.9f, 0.2f};
    state.SetFloat(0, c0[0], c0[1], c0[2], c0[3]);
    state.SetFloat(1, c1[0], c1[1], c1[2], c1[3]);
    DrawOptions options;
    options.rgba8 = true;
    const TranslatedDraw draw =
        DrawPixels(device(), ExportingConstants(), ShaderModification(), state, device().Features(), options);
    ASSERT_TRUE(draw.ok) << draw.error;
    // Repeats the 8-bit store and the read back: 0.25 * 255 = 63.75 becomes byte 64 and reads as
    // 64 / 255. Target 0 has no gamma bit and shows that the conversion doesn't leak from target
    // 1.
    auto stored = [](float value) { return std::round(value * 255.0f) / 255.0f; };
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(draw.run.Color(0, 3, 0)[k], stored(c0[k])) << "target 0, component " << k;
        EXPECT_EQ(draw.run.Color(1, 3, 0)[k], stored(k < 3 ? LinearToGammaPwl(c1[k]) : c1[k]))
            << "target 1, component " << k;
    }
}

TEST_F(XenosPixelOutput, Float24Depth) {
    // Close above 0.5: between the 20e4 codes 0xE00000 and 0xE00001 (0.5 and 0.5 + 2^-21).
    const float between = 0.5f + std::ldexp(0.75f, -21);
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::optional<float> exported;
        float stored;
    };
    // Modes 2 and 3 store half the guest depth. An exported 0.5 ends as 0.25, and rounding up one
    // step of 2^-21 ends 2^-22 higher. The rasterised depth is already at half scale: 0.5 counts
    // as guest 1.0, converts exactly and is stored as 0.5 again.
    const Case cases[] = {
        {"mode 3 of the companion's depth 0.5: guest 1.0, code 0xF00000", 3, std::nullopt, 0.5f},
        {"mode 2 truncates an export", 2, between, 0.25f},
        {"mode 3 rounds an export", 3, between, 0.25f + std::ldexp(1.0f, -22)},
        {"mode 3 of an exported 0.5: code 0xE00000", 3, 0.5f, 0.25f},
        {"mode 0 stores the export as it is", 0, between, between},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        std::vector<ClauseInstruction> depth;
        if (c.exported) {
            state.SetFloat(2, *c.exported, *c.exported, *c.exported, *c.exported);
            depth.push_back(ExportConstant(61, 2));
        }
        const TranslatedDraw draw =
            DrawPixels(device(), ExportingConstants(depth), ShaderModification().set_ps_depth_mode(c.mode), state,
                       device().Features());
        ASSERT_TRUE(draw.ok) << draw.error;
        for (float stored : draw.run.depth) {
            EXPECT_EQ(stored, c.stored);
        }
        const SpirvModule module(draw.words);
        EXPECT_TRUE(module.ExecutionMode(spv::ExecutionModeDepthReplacing).has_value());
        // Truncation can only lower a depth, so DepthLess is a valid promise for a truncated
        // rasterised depth. An exported depth may lie on either side of the rasterised one. None
        // of the cases joins mode 2 with a missing export, so the mode is expected to be absent
        // throughout.
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeDepthLess).has_value(), c.mode == 2 && !c.exported);
    }
}

TEST_F(XenosPixelOutput, KillAtTheEndOrByDemote) {
    // r1 = (x, y, 0, 0) of the pixel; pixels with x > 1.5 are killed, then c0 is exported.
    UcodeAssembler a;
    // A write mask of 0 leaves the registers alone; the instruction is there for its kill alone.
    // The export after it still runs in the deferred form, so the kill at the end has to discard a
    // colour already set.
    a.ExecEnd({InClause(Alu().Vector("kill_gt").VectorMask(0).Source(1, Reg(1, "xxxx")).Source(2, Const(3))),
               ExportConstant(0, 0)});
    const ShaderModification modification =
        ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(1).set_ps_interpolators(1);
    GuestState state;
    state.SetFloat(0, 0.75f, 0.5f, 0.25f, 1.0f);
    state.SetFloat(3, 1.5f, 1.5f, 1.5f, 1.5f);
    // A scale of 1 keeps the guest position equal to the host pixel's, which the comparison with
    // 1.5 relies on: columns 0 and 1 stay, the rest are killed.
    state.system.pixel_position_scale_reciprocal[0] = 1.0f;
    state.system.pixel_position_scale_reciprocal[1] = 1.0f;
    const TranslatedDraw draw = DrawPixels(device(), a.Words(), modification, state, device().Features());
    ASSERT_TRUE(draw.ok) << draw.error;
    for (std::uint32_t y = 0; y < draw.run.size; ++y) {
        for (std::uint32_t x = 0; x < draw.run.size; ++x) {
            EXPECT_EQ(draw.run.Color(0, x, y)[0], x < 2 ? 0.75f : 0.0f) << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(SpirvModule(draw.words).Count(spv::OpKill), 2u) << "the kill at the end and the alpha test's";
    // The harness device has no demote extension: the demoting form is checked as a module, where
    // the kill instruction demotes and nothing kills at the end.
    SpirvShaderTranslator::HostFeatures features = device().Features();
    features.kill_by_demote = 1;
    const auto shader = AnalyzedShader(ShaderType::kPixel, a.Words());
    SpirvShaderTranslator translator(features, CacheParameters());
    const Translated demoting = Translate(translator, *shader, modification.value());
    // Stops here on an invalid module, before its instructions are counted.
    ASSERT_EQ(ValidateSpirv(demoting.words), "");
    const SpirvModule module(demoting.words);
    EXPECT_EQ(module.Count(spv::OpKill), 1u) << "the alpha test's only";
    EXPECT_EQ(module.Count(spv::OpDemoteToHelperInvocationEXT), 1u);
    // 0 is never a valid SPIR-V id, so it means that no such name exists. When the instruction
    // itself demotes, no variable has to carry the kill to the end of the shader.
    EXPECT_EQ(module.IdNamed("xe_var_kill_pixel"), 0u);
}

}  // namespace
