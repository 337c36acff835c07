/*
 * Checks the arithmetic that turns an output size and an aspect ratio into picture sizes, and the
 * lists of qualities, resolutions and sharpness levels offered from them. The functions are called
 * with plain values and no display or options file, so the cases are independent of each other and
 * of the machine. Much of it builds on the fitted lines, the height of the largest picture of that
 * ratio inside the output, and on a minimum below which nothing is offered. The last test feeds in
 * extreme values to show that conversions to int stay in range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "launcher/options/render_arithmetic.h"

namespace launcher {
namespace {

constexpr double k16x9 = 16.0 / 9.0;

std::string SizeText(PixelSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

TEST(RenderArithmetic, WorkedValuesOfEachOutput) {
    struct Case {
        PixelSize output;
        double aspect;
        int fitted, minimum;
        std::vector<UpscalingQuality> qualities;
        std::vector<int> quality_lines;
        std::vector<int> resolutions;
    };
    // For 2560 x 1080 at 2.3889 the width is the limit: 2560 / 2.3889 is 1071.6, so 1072 lines.
    // The minimum is 720 lines or the height of a picture 1280 wide, whichever is more: 1280 /
    // (4/3) gives 960. Quality 1 divides the fitted lines by 1.3, so 1080 gives 831, and quality 2
    // by 1.5. The qualities end with the first one to reach the minimum: 1072 / 1.5 is 715, raised
    // to 720. In the resolutions 0 stands for the fitted size, and the minimum closes the list
    // unless it equals that size.
    const Case cases[] = {
        {{1280, 720}, k16x9, 720, 720, {1}, {720}, {0}},
        {{1920, 1080}, k16x9, 1080, 720, {1, 2}, {831, 720}, {0, 900, 720}},
        {{2560, 1440}, k16x9, 1440, 720, {1, 2, 3, 4}, {1108, 960, 847, 720}, {0, 1080, 900, 720}},
        {{3840, 2160}, k16x9, 2160, 720, {1, 2, 3, 4, 5}, {1662, 1440, 1271, 1080, 720}, {0, 1800, 1440, 1080, 900, 720}},
        {{2560, 1080}, 2.3889, 1072, 720, {1, 2}, {825, 720}, {0, 900, 720}},
        {{1920, 1080}, 4.0 / 3.0, 1080, 960, {1}, {960}, {0, 960}},
        {{1920, 1200}, 1.6, 1200, 800, {1, 2}, {923, 800}, {0, 1080, 900, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SizeText(c.output) + " at " + std::to_string(c.aspect));
        EXPECT_EQ(FittedLines(c.output, c.aspect), c.fitted);
        EXPECT_EQ(MinimumLines(c.output, c.aspect), c.minimum);
        for (Scaler scaler : {Scaler::kFsr, Scaler::kNis}) {
            EXPECT_EQ(QualityChoices(scaler, c.output, c.aspect), c.qualities);
        }
        std::vector<int> lines;
        for (UpscalingQuality q : c.qualities) lines.push_back(QualityLines(c.output, c.aspect, q));
        EXPECT_EQ(lines, c.quality_lines);
        EXPECT_EQ(ResolutionChoices(c.output, c.aspect, 0), c.resolutions);
        // The bilinear scaler has no quality steps, whatever the output.
        EXPECT_TRUE(QualityChoices(Scaler::kBilinear, c.output, c.aspect).empty());
    }
}

TEST(RenderArithmetic, SizesDrawnForLinesAndQualities) {
    struct Case {
        PixelSize output;
        double aspect;
        int lines;  // -1: the ultra-quality upscaled size instead
        PixelSize expected;
    };
    // The upscaled size divides both sides by 1.3: 1920 x 1080 becomes 1477 x 831. Zero lines give
    // the fitted picture, so 4:3 on 1920 x 1080 is 1440 wide. A given line count sets the size by
    // the ratio alone, which is why 900 lines are 1600 x 900 even on a 1280 x 720 output.
    const Case cases[] = {
        {{1920, 1080}, k16x9, -1, {1477, 831}},
        {{3840, 2160}, k16x9, -1, {2954, 1662}},
        {{1280, 720}, k16x9, -1, {985, 554}},  // below the 720-line floor of the quality lines
        {{1920, 1080}, k16x9, 0, {1920, 1080}},
        {{1920, 1080}, 4.0 / 3.0, 0, {1440, 1080}},
        {{2560, 1080}, 2.3889, 0, {2560, 1072}},
        {{1920, 1080}, k16x9, 900, {1600, 900}},
        {{3840, 2160}, k16x9, 900, {1600, 900}},
        {{1280, 720}, k16x9, 900, {1600, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SizeText(c.output) + " lines " + std::to_string(c.lines));
        const PixelSize size = c.lines < 0 ? UpscaledRenderSize(c.output, c.aspect, 1)
                                           : InternalResolution(c.output, c.aspect, c.lines);
        EXPECT_EQ(size, c.expected);
    }
}

TEST(RenderArithmetic, AutoDrawScaleOfOutputs) {
    struct Case {
        PixelSize output;
        int scale;
    };
    // The scale is the same in both directions and stays between 1 and 3: 7680 x 4320 gets no more
    // than 3840 x 2160, and an empty output still gets 1.
    const Case cases[] = {{{1280, 720}, 1},  {{1366, 768}, 1},  {{1920, 1080}, 2}, {{2560, 1080}, 2},
                          {{2560, 1440}, 2}, {{3840, 2160}, 3}, {{1280, 1024}, 1}, {{7680, 4320}, 3},
                          {{0, 0}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(SizeText(c.output));
        EXPECT_EQ(AutoDrawScale(c.output), (PixelSize{c.scale, c.scale}));
    }
}

TEST(RenderArithmetic, AspectNamesAndComparisons) {
    struct Case {
        double aspect;
        const char* name;
    };
    // Names allow for a small difference, so 2.37 is called 21:9. 1.7 is over 4 percent below
    // 16:9, too far, and is written out with two decimals.
    const Case cases[] = {{k16x9, "16:9"},  {2.37, "21:9"}, {1.6, "16:10"},     {2.0, "2.00:1"},
                          {1.7, "1.70:1"},  {4.0 / 3.0, "4:3"}, {32.0 / 9.0, "32:9"}, {1.25, "5:4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        EXPECT_EQ(AspectName(c.aspect), c.name);
    }
    EXPECT_TRUE(SameAspect(k16x9, k16x9 * 1.019));
    EXPECT_FALSE(SameAspect(k16x9, k16x9 * 1.03));
    // Zero is not a ratio, so it does not match even itself.
    EXPECT_FALSE(SameAspect(0, 0));
    EXPECT_TRUE(IsAspect16x9({1920, 1080}));
    EXPECT_TRUE(IsAspect16x9({1366, 768}));
    EXPECT_FALSE(IsAspect16x9({1280, 1024}));
    // A ratio of 0 asks for the output's own, here 1920 / 1200. An output without height has none
    // and falls back to 16:9, and a given ratio is used as it is.
    EXPECT_EQ(EffectiveAspect({1920, 1200}, 0), 1.6);
    EXPECT_EQ(EffectiveAspect({1920, 0}, 0), k16x9);
    EXPECT_EQ(EffectiveAspect({1920, 1200}, 2.5), 2.5);
}

TEST(RenderArithmetic, ValidQualityReplacesWhatTheOutputDoesNotOffer) {
    struct Case {
        Scaler scaler;
        UpscalingQuality stored, valid;
    };
    // This output offers qualities 1 and 2. A stored value above them becomes 2 and one below
    // becomes 1, while the bilinear scaler, which offers none, leaves the stored value alone.
    const Case cases[] = {
        {Scaler::kFsr, 0, 1}, {Scaler::kFsr, 4, 2}, {Scaler::kFsr, 2, 2}, {Scaler::kNis, 5, 2},
        {Scaler::kBilinear, 0, 0}, {Scaler::kBilinear, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.scaler)) + " quality " + std::to_string(c.stored));
        EXPECT_EQ(ValidQuality(c.scaler, c.stored, {1920, 1080}, k16x9), c.valid);
    }
}

TEST(RenderArithmetic, SharpnessLevelsAndValues) {
    struct Case {
        Scaler scaler;
        double value;
        int level;
    };
    // A value takes the nearest level of its scaler: for FSR, 0.8 is closer to 0.9 than to 0.5 and
    // gives level 2, and 1.5 goes to the top level. A value of -1 gives a default level that
    // depends on the scaler, 0 for bilinear and 2 for the others.
    const Case cases[] = {
        {Scaler::kFsr, 0.25, 0},  // as near to 0 as to 0.5: the lower level stays
        {Scaler::kFsr, 0.8, 2},      {Scaler::kFsr, 1.5, 3},  {Scaler::kFsr, -1, 2},
        {Scaler::kBilinear, -1, 0},  {Scaler::kNis, 0.6, 2},  {Scaler::kNis, -1, 2},
        {Scaler::kBilinear, 0.6, 2}, {Scaler::kNis, 0.125, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.scaler)) + " value " + std::to_string(c.value));
        EXPECT_EQ(SharpnessLevel(c.scaler, c.value), c.level);
    }
    EXPECT_EQ(SharpnessValue(Scaler::kFsr, 2), 0.9);
    EXPECT_EQ(SharpnessValue(Scaler::kNis, 2), 0.5);
    EXPECT_EQ(SharpnessValue(Scaler::kBilinear, 2), 0.6);
    // Levels outside the range use the value of the nearest end.
    EXPECT_EQ(SharpnessValue(Scaler::kFsr, 7), 1.0);
    EXPECT_EQ(SharpnessValue(Scaler::kNis, -3), 0.0);
}

TEST(RenderArithmetic, CurrentValueBetweenCandidatesIsOffered) {
    // A current value is added only if it lies between the minimum and the fitted size: 1000 takes
    // its place in descending order, 1080 is already there as 0, and 600 is under 720.
    EXPECT_EQ(ResolutionChoices({1920, 1080}, k16x9, 1000), (std::vector<int>{0, 1000, 900, 720}));
    EXPECT_EQ(ResolutionChoices({1920, 1080}, k16x9, 1080), (std::vector<int>{0, 900, 720}));
    EXPECT_EQ(ResolutionChoices({1920, 1080}, k16x9, 600), (std::vector<int>{0, 900, 720}));
}

TEST(RenderArithmetic, HugeAndBrokenInputsStayInRange) {
    // A window of two thousand million pixels or a ratio that is no number must not reach an
    // out-of-range conversion; the results are merely large.
    const PixelSize huge{2'000'000'000, 2'000'000'000};
    // At 16:9 the width would be well above the largest int, so it stops there; the height,
    // checked further down, is the line count itself and just fits.
    EXPECT_EQ(InternalResolution({1920, 1080}, k16x9, std::numeric_limits<int>::max()).width,
              std::numeric_limits<int>::max());
    // Width divided by this ratio is twenty thousand million, more than an int holds, so it cannot
    // be converted before the output's height has limited it.
    EXPECT_GT(QualityLines(huge, 0.1, 1), 720);
    EXPECT_FALSE(QualityChoices(Scaler::kFsr, huge, 10).empty());
    const double nan = std::nan("");
    // A ratio that is no number leaves the full height of the output.
    EXPECT_EQ(FittedLines({1920, 1080}, nan), 1080);
    EXPECT_EQ(InternalResolution({1920, 1080}, k16x9, std::numeric_limits<int>::max()).height,
              std::numeric_limits<int>::max());
    // NaN becomes 0, values out of range stop at the nearest int limit, and halves round away from
    // zero, so 2.5 and -2.5 give 3 and -3.
    EXPECT_EQ(RoundToInt(nan), 0);
    EXPECT_EQ(RoundToInt(-1e300), std::numeric_limits<int>::min());
    EXPECT_EQ(RoundToInt(2.5), 3);
    EXPECT_EQ(RoundToInt(-2.5), -3);
}

}  // namespace
}  // namespace launcher
