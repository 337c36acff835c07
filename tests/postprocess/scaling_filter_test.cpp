// The scaling filters on lavapipe against their CPU references, and the properties that tell a real
// filter from a toy: flat pictures stay flat, EASU keeps within its nearest texels, edges get
// narrower than bilinear, sharpening stays in range and grows with the sharpness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "glsl.h"
#include "reference/scaling_reference.h"
#include "scaling_fixture.h"
#include "scaling_shaders.h"
#include "tests/xenos/support/spirv_check.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::CompileGlsl;

// The width in output pixels over which a row of `image` rises from 10 % to 90 % of its range
// (green), averaged over the rows of the middle half.
float EdgeTransitionWidth(const Image& image) {
    // The range is taken from each row itself, so the result does not depend on the contrast. The
    // outer quarters are skipped to keep the top and bottom borders out. The height must be at
    // least 2: with one row the middle half is empty and the division at the end has no rows.
    float total = 0;
    std::uint32_t rows = 0;
    for (std::uint32_t y = image.height / 4; y < image.height * 3 / 4; ++y) {
        float lo = image.at(0, y).g, hi = lo;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            lo = std::min(lo, image.at(x, y).g);
            hi = std::max(hi, image.at(x, y).g);
        }
        // Finds the first rise through a level, interpolated between two pixels. With 0, 0.5 and 1
        // at pixels 4, 5 and 6, the 10 % level lies at 4.2 and the 90 % level at 5.8, a width of
        // 1.6.
        const auto crossing = [&](float level) {
            const float v = lo + (hi - lo) * level;
            for (std::uint32_t x = 1; x < image.width; ++x) {
                const float a = image.at(x - 1, y).g, b = image.at(x, y).g;
                // The strict comparison on the left makes b greater than a, so the division cannot
                // be by zero.
                if (a < v && b >= v) return static_cast<float>(x - 1) + (v - a) / (b - a);
            }
            // A flat row has no crossing at either level and adds a width of 0. The picture must
            // rise from left to right for the measure to mean anything.
            return 0.0f;
        };
        total += crossing(0.9f) - crossing(0.1f);
        ++rows;
    }
    return total / static_cast<float>(rows);
}

// The steepest rise between neighbours of a row (green), averaged over the rows of the middle half.
float EdgeSlope(const Image& image) {
    // Only rises count: the search starts at 0, so a falling or flat row adds 0. Unlike the
    // transition width this is not relative to the range of the row, so it grows with contrast
    // too.
    float total = 0;
    std::uint32_t rows = 0;
    for (std::uint32_t y = image.height / 4; y < image.height * 3 / 4; ++y, ++rows) {
        float steepest = 0;
        for (std::uint32_t x = 1; x < image.width; ++x) {
            steepest = std::max(steepest, image.at(x, y).g - image.at(x - 1, y).g);
        }
        total += steepest;
    }
    return total / static_cast<float>(rows);
}

// Black left of an edge that leans a third of a pixel per row, white right of it.
Image SlantedStep(std::uint32_t width, std::uint32_t height) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // In a picture of 48x32 the edge is at 16 in the first row and at 26.3 in the last,
            // well away from both sides. The division is done in floating point; whole numbers
            // would turn the slant into steps of three rows.
            const float v = static_cast<float>(x) > width / 3.0f + y / 3.0f ? 1.0f : 0.0f;
            image.at(x, y) = {v, v, v, 1.0f};
        }
    }
    return image;
}

// Works on its own copy, so the image passed in keeps its alpha.
Image Opaque(Image image) {
    for (Rgba& p : image.pixels) p.a = 1.0f;
    return image;
}

// Needs no device: the sources are generated, compiled to SPIR-V and validated as text and words
// alone. The first argument of `CompileGlsl` is the stage: 0 for vertex, 1 for pixel and 2 for
// compute shaders.
TEST(ScalingShaders, EveryPassCompilesAndValidatesForVulkan11) {
    for (const ScalingPass pass : {ScalingPass::kEasu, ScalingPass::kRcas, ScalingPass::kCas}) {
        SCOPED_TRACE(std::string(devuvo_z_avezirod::ScalingPassName(pass)));
        const std::string source = devuvo_z_avezirod::ScalingPixelShaderSource(pass);
        // The version directive has to come first in GLSL, and the two defines must stand before
        // the FidelityFX code, which chooses its language and its GPU half by them.
        EXPECT_TRUE(source.starts_with("#version 450\n#define A_GPU 1\n#define A_GLSL 1\n"));
        const std::vector<std::uint32_t> words = CompileGlsl(1, source, "pass");
        // No words means that compiling failed, so the test stops here and does not hand an empty
        // module to the validator.
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(xenos_test::ValidateSpirv(words, xenos_test::BlockLayout::kStandard), "");
    }
    for (const ScalingPass pass : {ScalingPass::kNisScaler, ScalingPass::kNisSharpen}) {
        // Both thread group sizes are compiled, although a fresh scaler starts with 128, since the
        // size changes the generated source.
        for (const std::uint32_t threads : {128u, 256u}) {
            SCOPED_TRACE(std::string(devuvo_z_avezirod::ScalingPassName(pass)) + " " + std::to_string(threads));
            const std::string source = devuvo_z_avezirod::NisShaderSource(pass, 32, 24, threads);
            // The line break belongs to the search: it keeps 128 from matching a longer number
            // that begins with the same digits.
            EXPECT_NE(source.find("#define NIS_THREAD_GROUP_SIZE " + std::to_string(threads) + "\n"),
                      std::string::npos);
            const std::vector<std::uint32_t> words = CompileGlsl(2, source, "nis");
            ASSERT_FALSE(words.empty());
            EXPECT_EQ(xenos_test::ValidateSpirv(words, xenos_test::BlockLayout::kStandard), "");
        }
    }
    const std::vector<std::uint32_t> vertex = CompileGlsl(0, devuvo_z_avezirod::ScalingVertexShaderSource(), "vs");
    ASSERT_FALSE(vertex.empty());
    EXPECT_EQ(xenos_test::ValidateSpirv(vertex, xenos_test::BlockLayout::kStandard), "");
    // Each generator knows only its own passes: NIS has no pixel shader and CAS no compute shader,
    // and asking for one gives an empty source.
    EXPECT_TRUE(devuvo_z_avezirod::ScalingPixelShaderSource(ScalingPass::kNisScaler).empty());
    EXPECT_TRUE(devuvo_z_avezirod::NisShaderSource(ScalingPass::kCas, 32, 24, 128).empty());
}

// Each case is chosen so that a single pass runs, which lets its output be compared with the
// reference of just that filter.
TEST_F(ScalingTest, PassesMatchTheirCpuReferences) {
    struct Case {
        const char* label;
        ScalingFilter filter;
        float sharpness;
        std::uint32_t in_w, in_h, out_w, out_h;
        std::function<Image(const Image&)> reference;
    };
    // FSR at sharpness 0 leaves RCAS out and shows EASU alone, while equal sizes leave EASU out
    // and show RCAS alone. The references take the settled strength: sharpness 1.0 is 0 stops and
    // -1 is the default of 0.2 stops. For CAS, 64 to 128 is still within the factor of 2 it scales
    // by itself.
    const Case kCases[] = {
        {"easu_2x", ScalingFilter::kFsr, 0.0f, 64, 36, 128, 72,
         [](const Image& in) { return EasuReference(in, 128, 72); }},
        {"easu_1_5x", ScalingFilter::kFsr, 0.0f, 64, 36, 96, 54,
         [](const Image& in) { return EasuReference(in, 96, 54); }},
        {"rcas_0_stops", ScalingFilter::kFsr, 1.0f, 64, 36, 64, 36, [](const Image& in) { return RcasReference(in, 0.0f); }},
        {"rcas_0_2_stops", ScalingFilter::kFsr, -1.0f, 64, 36, 64, 36,
         [](const Image& in) { return RcasReference(in, 0.2f); }},
        {"cas_same_size", ScalingFilter::kBilinear, 0.5f, 64, 36, 64, 36,
         [](const Image& in) { return CasReference(in, 0.5f, 64, 36); }},
        {"cas_scaling", ScalingFilter::kBilinear, 0.8f, 64, 36, 128, 72,
         [](const Image& in) { return CasReference(in, 0.8f, 128, 72); }},
    };
    std::uint32_t seed = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Init(c.filter, c.sharpness);
        const Image source = Picture(c.in_w, c.in_h, ++seed);
        // The reference is computed in full floats, so it is first rounded to the target's format;
        // the tolerance then covers differences in arithmetic and not in storage.
        const Image expected = StoredAs(Opaque(c.reference(source)), kHalf);
        ExpectImagesNear(Scale(source, c.out_w, c.out_h), expected, kTolerance, c.label);
    }
}

// Where all neighbours are equal, the weights must add up to one and sharpening must add nothing.
// The strongest sharpness is used, since it would show an error most clearly.
TEST_F(ScalingTest, FlatPicturesStayFlatThroughEveryFilter) {
    struct Setting {
        const char* label;
        ScalingFilter filter;
        float sharpness;
        std::uint32_t out_w, out_h;
    };
    // The sizes choose the chain from an input of 32x18: 80x45 is a ratio of 2.5 and takes two
    // EASU passes and RCAS, 48x27 and 64x36 stay within one scaling pass, and 32x18 only sharpens.
    constexpr Setting kSettings[] = {
        {"easu_rcas", ScalingFilter::kFsr, 1.0f, 80, 45}, {"rcas", ScalingFilter::kFsr, 1.0f, 32, 18},
        {"cas", ScalingFilter::kBilinear, 1.0f, 32, 18},  {"cas_scaling", ScalingFilter::kBilinear, 1.0f, 48, 27},
        {"nis_scaler", ScalingFilter::kNis, 1.0f, 64, 36}, {"nis_sharpen", ScalingFilter::kNis, 1.0f, 32, 18},
    };
    // Black and white are the ends of the range, where sharpening has no room left. The third
    // colour differs in each channel, so mixed up channels show. Their blue values differ too,
    // which tells them apart in the trace.
    constexpr Rgba kFlats[] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.25f, 0.5f, 0.75f, 1}};
    for (const Setting& s : kSettings) {
        Init(s.filter, s.sharpness);
        for (const Rgba& flat : kFlats) {
            SCOPED_TRACE(std::string(s.label) + " " + std::to_string(flat.b));
            ExpectImagesNear(Scale(Image(32, 18, flat), s.out_w, s.out_h), Image(s.out_w, s.out_h, flat), kTolerance,
                             std::string("flat_") + s.label);
        }
    }
}

// EASU limits its result to the range of the four nearest texels to avoid ringing. RCAS is turned
// off, because sharpening may leave that range.
TEST_F(ScalingTest, EasuStaysWithinTheFourNearestTexels) {
    Init(ScalingFilter::kFsr, 0.0f);
    const Image source = Picture(40, 24, 3);
    // The ratio is 1.75. A second pass would sample an intermediate image, and the limits taken
    // from the source would no longer apply.
    const Image out = Scale(source, 70, 42);  // one pass
    std::uint32_t outside = 0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // Maps the centre of an output pixel to texel positions. For x = 0 this is 0.5 x 0.571
            // - 0.5 = -0.21, so the floor is -1, where a plain cast would give 0. The clamp below
            // then repeats the border texel.
            const float px = (x + 0.5f) * (40.0f / 70.0f) - 0.5f, py = (y + 0.5f) * (24.0f / 42.0f) - 0.5f;
            const int fx = static_cast<int>(std::floor(px)), fy = static_cast<int>(std::floor(py));
            for (int ch = 0; ch < 3; ++ch) {
                // Starts outside the range of the colours, so the first texel replaces both
                // limits.
                float lo = 2, hi = -1;
                for (int dy = 0; dy <= 1; ++dy) {
                    for (int dx = 0; dx <= 1; ++dx) {
                        const float v = source.at(std::clamp(fx + dx, 0, 39), std::clamp(fy + dy, 0, 23))[ch];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                const float v = out.at(x, y)[ch];
                // Outliers are counted and checked once at the end, so a broken filter gives one
                // number and not thousands of messages.
                if (v < lo - kTolerance || v > hi + kTolerance) ++outside;
            }
        }
    }
    EXPECT_EQ(outside, 0u);
}

// Sharpness 0 leaves RCAS out and sets NIS to its lowest, so the narrower edge has to come from
// the upscaling itself. The size doubles, which is a single scaling pass.
TEST_F(ScalingTest, EasuAndNisUpscaleAnEdgeMoreSharplyThanBilinear) {
    const Image step = StoredAs(SlantedStep(48, 32), kHalf);
    gfx::Ref<gfx::Texture> input = UploadImage(d(), step, kHalf);
    gfx::Ref<gfx::Texture> bilinear = Target(kHalf, 96, 64);
    blitter_.Blit(&context(), Srv(*input), BlitMode::kScaled, Whole(step), Rtv(*bilinear), {0, 0, 96, 64}, {});
    const float bilinear_width = EdgeTransitionWidth(ReadImage(d(), *bilinear));
    // Makes sure the baseline is a real, blurred edge: a picture without a crossing would measure
    // 0.
    EXPECT_GT(bilinear_width, 1.0f);
    for (const ScalingFilter filter : {ScalingFilter::kFsr, ScalingFilter::kNis}) {
        SCOPED_TRACE(std::string(Scaling::FilterName(filter)));
        Init(filter, 0.0f);
        // Asks for an edge at least 15 % narrower, so that a filter which is bilinear in disguise
        // cannot pass by rounding.
        EXPECT_LT(EdgeTransitionWidth(Scale(step, 96, 64)), bilinear_width * 0.85f);
    }
}

TEST_F(ScalingTest, SharpeningStaysInRangeAndGrowsWithTheSharpness) {
    // A soft edge between grey levels: next to pure black or white the filters may not sharpen at all.
    Image soft(48, 32);
    for (std::uint32_t y = 0; y < soft.height; ++y) {
        for (std::uint32_t x = 0; x < soft.width; ++x) {
            // The ramp is three pixels wide and runs from 0.2 to 0.8. In the first row the pixels
            // 15, 16 and 17 hold 0.3, 0.5 and 0.7, a slope of 0.2 that leaves room to steepen on
            // both sides.
            const float edge = 16.0f + y / 3.0f;
            const float v = 0.2f + 0.6f * std::clamp((static_cast<float>(x) - edge) / 3.0f + 0.5f, 0.0f, 1.0f);
            soft.at(x, y) = {v, v, v, 1.0f};
        }
    }
    soft = StoredAs(soft, kHalf);
    for (const ScalingFilter filter : {ScalingFilter::kFsr, ScalingFilter::kBilinear}) {
        SCOPED_TRACE(std::string(Scaling::FilterName(filter)));
        // Begins with the slope of the input, so even the weakest sharpness has to steepen the
        // edge. The list below must stay in rising order, as each result becomes the next bound.
        float previous = EdgeSlope(soft);
        for (const float sharpness : {0.1f, 1.0f}) {
            Init(filter, sharpness);
            // The size stays the same, so only RCAS or CAS runs and scaling has no part in the
            // slope.
            const Image out = Scale(soft, 48, 32);
            for (const Rgba& p : out.pixels) {
                ASSERT_GE(std::min({p.r, p.g, p.b}), 0.0f);
                ASSERT_LE(std::max({p.r, p.g, p.b}), 1.0f);
            }
            const float slope = EdgeSlope(out);
            // The small margin keeps rounding from passing as growth.
            EXPECT_GT(slope, previous + 0.002f) << "sharpness " << sharpness;
            previous = slope;
        }
    }
}

// A ratio of 1.5 lets CAS scale by itself. The test fails if that path gives the same picture as a
// bilinear enlargement sharpened afterwards.
TEST_F(ScalingTest, CasScalingDiffersFromBilinearThenCas) {
    const Image source = Picture(40, 24, 7);
    Init(ScalingFilter::kBilinear, 1.0f);
    const Image scaled = Scale(source, 60, 36);
    // Bilinear to the output size first, then CAS at that size.
    gfx::Ref<gfx::Texture> input = UploadImage(d(), source, kHalf);
    gfx::Ref<gfx::Texture> bilinear = Target(kHalf, 60, 36);
    blitter_.Blit(&context(), Srv(*input), BlitMode::kScaled, Whole(source), Rtv(*bilinear), {0, 0, 60, 36}, {});
    // `Init` is not called again, so this uses the same sharpness. The input already has the
    // output size, which leaves plain CAS as the only pass.
    const Image two_steps = Scale(ReadImage(d(), *bilinear), 60, 36);
    const ImageDifference difference = CompareImages(scaled, two_steps, 0.02f);
    EXPECT_TRUE(difference.beyond_tolerance);
}

}  // namespace
}  // namespace postprocess_test
