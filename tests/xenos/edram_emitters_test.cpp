// The EDRAM emulation's sample emitters on lavapipe, run in the emitter harness and compared with the
// CPU model: the colour formats packed and unpacked by their format word, and the blend equation.

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xenos/support/edram_model.h"
#include "tests/xenos/support/emitter_inputs.h"
#include "tests/xenos/support/gpu_test_fixture.h"

namespace {

using namespace xenos_test;
using edram::Color;

// Feeds colours, packed words and blend states to the translator's emitters on the GPU and
// compares the results bit by bit with the CPU model. Each test lays its cases out in guest memory
// at a fixed stride, one invocation per case, and its emitter lambda has to read the same offsets
// with the same stride. RunEmitter runs the shader over the cases and fills run.dump, whose row i
// holds the four words of invocation i. Two tests also carry results worked out by hand, so that a
// mistake shared by the model and the emitter still shows.
class XenosEdramEmitters : public XenosGpuTest {};

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
// Equal bits, or both NaN (the host may return any NaN).
testing::AssertionResult SameFloat(std::uint32_t actual, float expected) {
    const float value = std::bit_cast<float>(actual);
    // Comparing bits keeps +0 and -0 apart and allows no rounding error; only the sign and payload
    // of a NaN are free.
    if (actual == Bits(expected) || (std::isnan(value) && std::isnan(expected))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << value << " (0x" << std::hex << actual << ") instead of " << expected;
}
// Stores the raw bits of the four channels in dwords at to at + 3, so that NaN and infinity reach
// the shader as they are. The caller's stride has to leave room for the four.
void PutColor(GuestState& state, std::uint32_t at, const Color& color) {
    for (std::uint32_t c = 0; c < 4; ++c) {
        state.memory[at + c] = Bits(color[c]);
    }
}

// Shared by the packing and unpacking tests: the second one lets the model pack these colours and
// unpacks the resulting words.
struct PackCase {
    std::uint32_t format;
    Color color;
};

// Every format word, with values inside, outside and at the edges of their ranges.
std::vector<PackCase> PackCases() {
    // 200 is the one entry without a named constant. Both of its words are compared in the packing
    // test, so the result for an unlisted format word is fixed as well.
    const std::uint32_t formats[] = {edram::kFormat8888,
                                     edram::kFormat8888Gamma,
                                     edram::kFormat2101010,
                                     edram::kFormat2101010As10101010,
                                     edram::kFormat2101010Float,
                                     edram::kFormat2101010FloatAs16161616,
                                     edram::kFormat1616,
                                     edram::kFormat16161616,
                                     edram::kFormat1616Float,
                                     edram::kFormat16161616Float,
                                     edram::kFormat32Float,
                                     edram::kFormat3232Float,
                                     200};
    // The values sit at the limits of the formats: 31.875 is the largest 7e3 float, (1 + 127/128)
    // * 16, while 40 and -40 lie beyond a range of 32, 65504 is the largest finite half float and
    // -70000 lies beyond that range.
    const Color colors[] = {{0.5f, 1.0f, 0.0f, 0.25f},       {-0.25f, 2.0f, kNan, 1.0f},
                            {0.3f, 0.7f, 0.1f, 0.6f},        {-1.0f, 40.0f, -40.0f, 0.5f},
                            {31.875f, 0.125f, 0.75f, -2.0f}, {65504.0f, -70000.0f, 0.0009765625f, 3.5f}};
    std::vector<PackCase> cases;
    // 13 formats times 6 colours make 78 cases, so each colour also meets the formats whose range
    // it leaves.
    for (const std::uint32_t format : formats) {
        for (const Color& color : colors) {
            cases.push_back({format, color});
        }
    }
    return cases;
}

TEST_F(XenosEdramEmitters, PackingMatchesTheModelForEveryFormatWord) {
    const std::vector<PackCase> cases = PackCases();
    GuestState state;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        // Case i owns dwords 5i to 5i + 4, the colour first and the format word last: case 2
        // starts at dword 10 and has its format at dword 14.
        PutColor(state, 5 * i, cases[i].color);
        state.memory[5 * i + 4] = cases[i].format;
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        // The 5 has to equal the stride used to fill the memory, or an invocation would read parts
        // of its neighbour's case. The format is read per invocation, so one shader has to choose
        // between the formats at run time.
        Inputs in{t, invocation, 5};
        const auto words = t.PackEdramColor(in.Float4(0), in.Word(4));
        // Packing yields two words; the zeros only fill up the row of four.
        return in.Uint4(words[0], words[1], in.b.makeUintConstant(0), in.b.makeUintConstant(0));
    };
    ComputeRun run;
    std::string error;
    // The test stops here on failure, because the rows read below mean nothing without a completed
    // run.
    ASSERT_TRUE(RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(cases.size()), run, error)) << error;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const PackCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", colour " << c.color[0] << " " << c.color[1]
                                        << " " << c.color[2] << " " << c.color[3]);
        const edram::SampleWords expected = edram::PackColor(c.color, c.format);
        EXPECT_EQ(run.dump[i][0], expected.low);
        // The high word is compared for format words with bit 4 set, for k_32_FLOAT and for 200.
        // For the other formats a difference in the high word is accepted, so nothing may rely on
        // its value there.
        if ((c.format & 16) != 0 || c.format == edram::kFormat32Float || c.format == 200) {
            EXPECT_EQ(run.dump[i][1], expected.high) << "high word";
        }
    }
}

TEST_F(XenosEdramEmitters, UnpackingMatchesTheModelForEveryFormatWord) {
    // The words the packing makes, and words with fields at their extremes.
    std::vector<std::pair<std::uint32_t, edram::SampleWords>> cases;
    // The model packs these words, not the GPU, so an error of the packing emitter can neither
    // cause nor hide a failure here.
    for (const PackCase& c : PackCases()) {
        cases.emplace_back(c.format, edram::PackColor(c.color, c.format));
    }
    // Thirteen format words with three patterns each add 39 cases to the 78 made by packing.
    const std::uint32_t formats[] = {96, 97, 98, 106, 67, 76, 100, 117, 6, 23, 14, 31, 200};
    for (const std::uint32_t format : formats) {
        for (const edram::SampleWords words :
             {edram::SampleWords{0xFFFFFFFFu, 0x80008000u}, edram::SampleWords{0x80008000u, 0x7FFF0001u},
              edram::SampleWords{0x3FF003FFu, 0x3C003C00u}}) {
            // All ones fill every field; 0x8000 and 0x7FFF are the lowest and highest signed
            // 16-bit values; 0x3FF003FF sets the first and third ten-bit fields and leaves the
            // second at 0; 0x3C00 is 1.0 as a half float.
            cases.emplace_back(format, words);
        }
    }
    GuestState state;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        // Three dwords per case here: low word, high word, format. The emitter below reads them in
        // this order.
        state.memory[3 * i] = cases[i].second.low;
        state.memory[3 * i + 1] = cases[i].second.high;
        state.memory[3 * i + 2] = cases[i].first;
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 3};
        const auto rgba = t.UnpackEdramColor(in.Word(0), in.Word(1), in.Word(2));
        return in.Uint4(rgba[0], rgba[1], rgba[2], rgba[3]);
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(cases.size()), run, error)) << error;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const auto& [format, words] = cases[i];
        SCOPED_TRACE(testing::Message() << "format " << format << ", words 0x" << std::hex << words.low << " 0x"
                                        << words.high);
        const Color expected = edram::UnpackColor(words, format);
        for (int c = 0; c < 4; ++c) {
            // A pattern such as 0x7FFF may decode to NaN as a half float, which is why SameFloat
            // is used and not a comparison of the words.
            EXPECT_TRUE(SameFloat(run.dump[i][c], expected[c])) << "channel " << c;
        }
    }
}

TEST_F(XenosEdramEmitters, FormatValuesOfTheGuest) {
    // What the guest stores for known values, independent of the model.
    struct Case {
        std::uint32_t format;
        Color color;
        // Only the low word is listed; the high word of these cases is not checked in this test.
        std::uint32_t low;
    };
    // 0.5 in eight bits is 127.5, rounded to 0x80, and -0.25 is held at 0. A 7e3 float keeps its
    // exponent above seven mantissa bits: 1.0 is 3 << 7 = 0x180, 0.5 is 2 << 7 and 0.25 is 1 << 7.
    // 0.3 is 0.25 * 1.2, and 0.2 * 128 = 25.6 rounds to 26, which gives 0x80 + 26 = 0x09A. In
    // format 100 the value 40 passes the top and is held at 32767.
    const Case cases[] = {
        {96, {0.5f, 0.0f, 1.0f, -0.25f}, 0x00FF0080u},
        {67, {1.0f, 0.5f, 0.25f, 1.0f}, 0x180u | (0x100u << 10) | (0x080u << 20) | (3u << 30)},
        {67, {0.3f, 0.0f, 0.0f, 0.0f}, 0x09Au},
        {100, {-1.0f, 40.0f, 0.0f, 0.0f}, (static_cast<std::uint32_t>(-1024) & 0xFFFF) | (32767u << 16)},
        {100, {kNan, 0.0f, 0.0f, 0.0f}, 0u},
        {14, {0.75f, 2.0f, 3.0f, 4.0f}, Bits(0.75f)},
    };
    GuestState state;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        PutColor(state, 5 * i, cases[i].color);
        state.memory[5 * i + 4] = cases[i].format;
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 5};
        const spv::Id format = in.Word(4);
        const auto words = t.PackEdramColor(in.Float4(0), format);
        // Unpacking takes the words just packed, so the values checked after the loop have made
        // the whole round trip on the GPU.
        const auto rgba = t.UnpackEdramColor(words[0], words[1], format);
        // The packed word takes the first place, so red, green and alpha are at indices 1, 2 and 3
        // of the row, and blue is left out.
        return in.Uint4(words[0], rgba[0], rgba[1], rgba[3]);
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(std::size(cases)), run, error))
        << error;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ", format " << cases[i].format);
        EXPECT_EQ(run.dump[i][0], cases[i].low);
    }
    // 0x09A reads back as 0.25 * (1 + 26/128) = 0.30078125, the nearest code's value and not the
    // 0.3 that went in.
    EXPECT_TRUE(SameFloat(run.dump[2][1], 0.30078125f)) << "7e3 code 0x09A";
    // The factor is a float slightly above 1/1024, so -1024 reads back slightly below -1. The
    // check asks for exactly that product.
    EXPECT_TRUE(SameFloat(run.dump[3][1], -1024.0f * std::bit_cast<float>(0x3A800100u))) << "k_16_16 -1024";
    EXPECT_TRUE(SameFloat(run.dump[5][2], 0.0f)) << "k_32_FLOAT has no green";
    EXPECT_TRUE(SameFloat(run.dump[5][3], 1.0f)) << "k_32_FLOAT has alpha 1";

    // The lowest signed field is -32; half-float pairs lack blue and alpha.
    GuestState words;
    // Two cases of three dwords: 0x80000000 in format 100 puts -32768 into green, and 0x3C003800
    // in format 6 holds the half floats 0.5 (low) and 1.0 (high).
    words.memory = {{0, 0x80000000u}, {1, 0}, {2, 100}, {3, 0x3C003800u}, {4, 0}, {5, 6}};
    auto unpacker = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 3};
        const auto rgba = t.UnpackEdramColor(in.Word(0), in.Word(1), in.Word(2));
        return in.Uint4(rgba[0], rgba[1], rgba[2], rgba[3]);
    };
    // The same run is filled a second time, so the checks of the first dispatch have to stay above
    // this call.
    ASSERT_TRUE(RunEmitter(device(), unpacker, words, 2, run, error)) << error;
    // With the factor used for -1024 above, -32768 would come out near -32.001; the lowest code is
    // held at -32 instead.
    EXPECT_TRUE(SameFloat(run.dump[0][1], -32.0f));
    EXPECT_TRUE(SameFloat(run.dump[1][0], 0.5f));
    EXPECT_TRUE(SameFloat(run.dump[1][1], 1.0f));
    EXPECT_TRUE(SameFloat(run.dump[1][2], 0.0f));
    EXPECT_TRUE(SameFloat(run.dump[1][3], 1.0f));
}

// Blending: invocation i reads source, destination, clamp, constant (four floats each), the format
// word and the blend control.
struct BlendCase {
    edram::BlendTarget target;
    Color source;
    Color destination;
};

// Both blend tests go through here, so the memory layout and the emitter that reads it exist once.
// A failure is returned with its message for the caller to assert on.
bool RunBlend(XenosVulkanDevice& device, const std::vector<BlendCase>& cases, ComputeRun& run, std::string& error) {
    GuestState state;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const BlendCase& c = cases[i];
        // Case i owns 18 dwords: source at 0, destination at 4, clamp at 8, constant at 12, format
        // at 16 and control at 17. The offsets in the lambda below have to follow any change made
        // here.
        PutColor(state, 18 * i, c.source);
        PutColor(state, 18 * i + 4, c.destination);
        PutColor(state, 18 * i + 8, c.target.clamp);
        PutColor(state, 18 * i + 12, c.target.constant);
        state.memory[18 * i + 16] = c.target.format;
        state.memory[18 * i + 17] = c.target.control;
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Inputs in{t, invocation, 18};
        // Preparing takes source, format, clamp and constant; the destination and the control word
        // only enter with EmitEdramBlend, which needs the prepared inputs. The order of the two
        // calls is therefore fixed.
        const auto inputs = t.PrepareEdramBlend(in.Float4(0), in.Word(16), in.Float4(8), in.Float4(12));
        const spv::Id blended = t.EmitEdramBlend(inputs, in.Float4(4), in.Word(17));
        const spv::Id float_type = in.float_type;
        return in.Uint4(
            in.b.createCompositeExtract(blended, float_type, 0), in.b.createCompositeExtract(blended, float_type, 1),
            in.b.createCompositeExtract(blended, float_type, 2), in.b.createCompositeExtract(blended, float_type, 3));
    };
    return RunEmitter(device, emitter, state, static_cast<std::uint32_t>(cases.size()), run, error);
}

constexpr std::uint32_t Control(std::uint32_t color_source, std::uint32_t color_operation,
                                std::uint32_t color_destination, std::uint32_t alpha_source,
                                std::uint32_t alpha_operation, std::uint32_t alpha_destination) {
    // The alpha half repeats the colour half 16 bits higher: source factor in 5 bits, operation in
    // 3, destination factor in 5. Control(6, 0, 7, 1, 0, 0) is 0x00010706. Nothing is masked, so a
    // factor above 31 or an operation above 7 would spill into the next field.
    return color_source | (color_operation << 5) | (color_destination << 8) | (alpha_source << 16) |
           (alpha_operation << 21) | (alpha_destination << 24);
}

TEST_F(XenosEdramEmitters, BlendEquationOfTheGuest) {
    struct Case {
        const char* what;
        BlendCase blend;
        Color expected;
    };
    // The clamp lists its two lower bounds first and then its two upper bounds, here 0 and 1.
    const edram::BlendTarget unorm{edram::kFormat8888, 0, {0.0f, 0.0f, 1.0f, 1.0f}, {}};
    // It has the same clamp as the fixed-point target, yet the cases expect 2.0 to come through
    // unchanged: the bounds must not act on this format.
    const edram::BlendTarget float32{edram::kFormat3232Float, 0, {0.0f, 0.0f, 1.0f, 1.0f}, {}};
    // The target is taken by value, so the two shared targets keep a control of 0.
    auto with = [](edram::BlendTarget target, std::uint32_t control) {
        target.control = control;
        return target;
    };
    // In the first case red is 1 * 0.25 and blue 1 * (1 - 0.25) = 0.75. A zero factor has to drop
    // its term, since 0 * infinity would be NaN. In the clamping case 2.0 becomes 1 and NaN
    // becomes 0, and red is 1 + 0.25 = 1.25: the sum is not clamped here. Operation 4 gives 1 -
    // 0.25 = 0.75, operation 1 gives 0.25 - 1 = -0.75.
    const Case cases[] = {
        {"source alpha over one minus source alpha",
         {with(unorm, Control(6, 0, 7, 1, 0, 0)), {1.0f, 0.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 1.0f, 1.0f}},
         {0.25f, 0.0f, 0.75f, 0.25f}},
        {"factor zero of an infinite source",
         {with(float32, Control(0, 0, 1, 0, 0, 1)), {kInfinity, kInfinity, kNan, kInfinity}, {0.5f, 0.25f, 1.0f, 2.0f}},
         {0.5f, 0.25f, 1.0f, 2.0f}},
        {"fixed-point clamps the source and each term",
         {with(unorm, Control(1, 0, 1, 1, 0, 1)), {2.0f, kNan, -1.0f, 0.5f}, {0.25f, 0.5f, 3.0f, 0.75f}},
         {1.25f, 0.5f, 1.0f, 1.25f}},
        {"float targets pass NaN",
         {with(float32, Control(1, 0, 0, 1, 0, 0)), {kNan, 2.0f, -1.0f, 0.5f}, {}},
         {kNan, 2.0f, -1.0f, 0.5f}},
        {"minimum and maximum ignore the factors",
         {with(unorm, Control(0, 2, 0, 0, 3, 0)), {0.2f, 0.8f, 0.5f, 0.3f}, {0.5f, 0.5f, 0.5f, 0.6f}},
         {0.2f, 0.5f, 0.5f, 0.6f}},
        {"reverse subtract and subtract",
         {with(unorm, Control(1, 4, 1, 1, 1, 1)), {0.25f, 0.25f, 0.25f, 0.25f}, {1.0f, 1.0f, 1.0f, 1.0f}},
         {0.75f, 0.75f, 0.75f, -0.75f}},
        {"codes 2, 3 and above 16 act as one",
         {with(unorm, Control(2, 0, 17, 3, 0, 31)), {0.25f, 0.5f, 0.125f, 0.5f}, {0.5f, 0.25f, 0.5f, 0.25f}},
         {0.75f, 0.75f, 0.625f, 0.75f}},
        {"an alpha factor naming the source colour takes its alpha",
         {with(unorm, Control(1, 0, 0, 4, 0, 0)), {0.25f, 0.5f, 0.75f, 0.5f}, {}},
         {0.25f, 0.5f, 0.75f, 0.25f}},
    };
    std::vector<BlendCase> blends;
    for (const Case& c : cases) {
        blends.push_back(c.blend);
    }
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunBlend(device(), blends, run, error)) << error;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Emitter and model are both held to the listed result, because the sweep in the next test
        // has only the model to compare with.
        const Color model = edram::Blend(cases[i].blend.target, cases[i].blend.source, cases[i].blend.destination);
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(SameFloat(run.dump[i][c], cases[i].expected[c])) << "channel " << c;
            EXPECT_TRUE(SameFloat(Bits(model[c]), cases[i].expected[c])) << "the model, channel " << c;
        }
    }
}

TEST_F(XenosEdramEmitters, EveryFactorAndOperationMatchesTheModel) {
    // Each source factor code with each operation, on a fixed-point and a floating-point target with
    // a clamp that bites, against distinct colours, alphas and a constant.
    std::vector<BlendCase> cases;
    // 1.5 and -0.5 here and 2.0 in the destination lie outside the clamp set below, so a missing
    // clamp changes the result.
    const Color source = {0.75f, 1.5f, -0.5f, 0.625f};
    const Color destination = {0.25f, 0.5f, 2.0f, 0.375f};
    for (std::uint32_t factor = 0; factor < 32; ++factor) {
        for (std::uint32_t operation = 0; operation < 8; ++operation) {
            edram::BlendTarget target;
            // The target alternates with the parity of the sum. A factor meets both formats over
            // its eight operations, but a given pair of factor and operation runs on one of them
            // only.
            target.format = (factor + operation) % 2 == 0 ? edram::kFormat2101010 : edram::kFormat16161616Float;
            target.clamp = {-0.25f, 0.125f, 1.25f, 0.875f};
            target.constant = {0.5f, 1.75f, 0.0625f, 0.8125f};
            // 7 is odd, so this takes each value from 0 to 31 once and the second factor covers
            // all codes too: factor 1 goes with 10, factor 5 with 6.
            const std::uint32_t other = (factor * 7 + 3) % 32;
            // Alpha uses the two factors the other way round. They are never equal, since their
            // difference 6 * factor + 3 is odd, so a mix-up of the colour and alpha fields can
            // show.
            target.control = Control(factor, operation, other, other, operation, factor);
            cases.push_back({target, source, destination});
        }
    }
    ComputeRun run;
    std::string error;
    // 32 factors times 8 operations make 256 invocations of one shader.
    ASSERT_TRUE(RunBlend(device(), cases, run, error)) << error;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << cases[i].target.control << ", format "
                                        << std::dec << cases[i].target.format);
        const Color expected = edram::Blend(cases[i].target, cases[i].source, cases[i].destination);
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(SameFloat(run.dump[i][c], expected[c])) << "channel " << c;
        }
    }
}

}  // namespace
