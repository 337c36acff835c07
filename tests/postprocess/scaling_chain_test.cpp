// The scaler's settings, names and step sizes; the chains of passes `Apply` runs and the lines it
// logs; the letterbox rectangle; warm frames; and what failures leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "scaling_fixture.h"

namespace postprocess_test {
namespace {

using Steps = std::vector<ScalingSize>;

// Checks `UpscaleSteps` on its own, without a device. The result lists the size after each pass
// and leaves out the input size. It ends with the output size and is empty when there is nothing
// to enlarge.
TEST(ScalingSteps, EachStepScalesByAtMostTwoInGeometricallyEvenSteps) {
    struct Case {
        ScalingSize in, out;
        Steps steps;
    };
    // A ratio of 3 needs two passes of sqrt(3) = 1.732 each: 1280 x 1.732 = 2217 and 720 x 1.732 =
    // 1247. A ratio of 5 needs three of 1.71. The sizes are rounded from the input and not from
    // the previous step: 16 x 2.924 = 46.8 gives 47, while 27 x 1.71 would give 46. An output
    // smaller on even one axis, as in 2560x700, has no steps.
    const Case kCases[] = {
        {{1280, 720}, {3840, 2160}, {{2217, 1247}, {3840, 2160}}},
        {{1280, 720}, {2560, 1440}, {{2560, 1440}}},
        {{1280, 720}, {1281, 720}, {{1281, 720}}},
        {{64, 36}, {192, 108}, {{111, 62}, {192, 108}}},
        {{16, 9}, {80, 45}, {{27, 15}, {47, 26}, {80, 45}}},
        {{1280, 720}, {1280, 720}, {}},
        {{1280, 720}, {640, 360}, {}},
        {{1280, 720}, {2560, 700}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height) + " into " +
                     std::to_string(c.out.width) + "x" + std::to_string(c.out.height));
        // The whole list is compared, so a wrong number of passes fails as well as a wrong size.
        EXPECT_EQ(Scaling::UpscaleSteps(c.in, c.out), c.steps);
    }
}

// Filter names are matched with their case: "fsr" is known, while "FSR" warns and gives bilinear.
// The warning quotes the text as it was written.
TEST_F(ScalingTest, FilterNamesAndPassNames) {
    struct Case {
        const char* text;
        ScalingFilter filter;
        bool warned;
    };
    constexpr Case kCases[] = {{"bilinear", ScalingFilter::kBilinear, false}, {"fsr", ScalingFilter::kFsr, false},
                               {"nis", ScalingFilter::kNis, false},           {"FSR", ScalingFilter::kBilinear, true},
                               {"", ScalingFilter::kBilinear, true},          {"lanczos", ScalingFilter::kBilinear, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Scaling::ParseFilter(c.text), c.filter);
        const std::string warning = std::string("[devuvo_z_avezirod] scaling \"") + c.text + "\" unknown: bilinear";
        // No text occurs twice in the table, and the quotes keep "fsr" and "FSR" apart, so a plain
        // count over the log is enough and no earlier case can add to it.
        EXPECT_EQ(LinesContaining(warning).size(), c.warned ? 1u : 0u);
    }
    EXPECT_EQ(Scaling::FilterName(ScalingFilter::kFsr), "AMD FSR 1");
    EXPECT_EQ(Scaling::FilterName(ScalingFilter::kNis), "NVIDIA Image Scaling");
    // Values outside the enumeration still get a name: a filter reads as bilinear, the same
    // fallback the parser takes, and a pass reads as "?".
    EXPECT_EQ(Scaling::FilterName(static_cast<ScalingFilter>(7)), "bilinear");
    EXPECT_EQ(devuvo_z_avezirod::ScalingPassName(ScalingPass::kRcas), "FSR 1 RCAS");
    EXPECT_EQ(devuvo_z_avezirod::ScalingPassName(ScalingPass::kNisSharpen), "NIS sharpen");
    EXPECT_EQ(devuvo_z_avezirod::ScalingPassName(static_cast<ScalingPass>(9)), "?");
}

// The defaults hold before `Initialize` runs. A value of -1 for RCAS stops or CAS sharpness means
// that this sharpening is off. No pipeline exists yet, because pipelines are made when a pass
// first needs one.
TEST_F(ScalingTest, AFreshScalerIsDisabledWithItsDefaults) {
    Scaling scaling;
    EXPECT_FALSE(scaling.enabled());
    EXPECT_EQ(scaling.filter(), ScalingFilter::kBilinear);
    EXPECT_EQ(scaling.rcas_stops(), -1.0f);
    EXPECT_EQ(scaling.nis_sharpness(), 0.5f);
    EXPECT_EQ(scaling.cas_sharpness(), -1.0f);
    EXPECT_EQ(scaling.nis_block_width(), 32u);
    EXPECT_EQ(scaling.nis_scaler_block_height(), 24u);
    EXPECT_EQ(scaling.nis_sharpen_block_height(), 32u);
    EXPECT_EQ(scaling.nis_thread_group_size(), 128u);
    EXPECT_EQ(scaling.pipeline_count(), 0u);
}

// One sharpness setting is turned into a different value for each filter. From 0 to 1, CAS and NIS
// take it as it is, with 0 turning CAS off. RCAS counts in stops, where fewer is sharper.
TEST_F(ScalingTest, SharpnessSettlesEachFilterAndItsLine) {
    struct Case {
        float sharpness;
        float cas, rcas_stops, nis;
        const char *bilinear_line, *fsr_line, *nis_line;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // For RCAS the stops are 2 x (1 - sharpness): 0.5 gives 1 stop and 1.0 gives 0 stops, the
    // strongest. Exactly 0 drops RCAS, while a negative value asks for the defaults: no CAS, 0.2
    // stops and NIS at 0.5. A value of 2.0 is clamped to 1.0, and NaN is taken like a negative
    // value.
    const Case kCases[] = {
        {-1.0f, -1.0f, 0.2f, 0.5f, "bilinear, not sharpened", "AMD FSR 1, RCAS at 0.20 stops",
         "NVIDIA Image Scaling, sharpness 0.50"},
        {0.0f, -1.0f, -1.0f, 0.0f, "bilinear, not sharpened", "AMD FSR 1, without RCAS",
         "NVIDIA Image Scaling, sharpness 0.00"},
        {0.5f, 0.5f, 1.0f, 0.5f, "bilinear, AMD CAS at 0.50", "AMD FSR 1, RCAS at 1.00 stops",
         "NVIDIA Image Scaling, sharpness 0.50"},
        {1.0f, 1.0f, 0.0f, 1.0f, "bilinear, AMD CAS at 1.00", "AMD FSR 1, RCAS at 0.00 stops",
         "NVIDIA Image Scaling, sharpness 1.00"},
        {2.0f, 1.0f, 0.0f, 1.0f, "bilinear, AMD CAS at 1.00", "AMD FSR 1, RCAS at 0.00 stops",
         "NVIDIA Image Scaling, sharpness 1.00"},
        {kNaN, -1.0f, 0.2f, 0.5f, "bilinear, not sharpened", "AMD FSR 1, RCAS at 0.20 stops",
         "NVIDIA Image Scaling, sharpness 0.50"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sharpness);
        struct Run {
            ScalingFilter filter;
            const char* line;
        };
        for (const Run run : {Run{ScalingFilter::kBilinear, c.bilinear_line}, Run{ScalingFilter::kFsr, c.fsr_line},
                              Run{ScalingFilter::kNis, c.nis_line}}) {
            const std::string line = std::string("[devuvo_z_avezirod] scaling to the window: ") + run.line;
            // Different cases give the same line, for example NIS at 0.50 for -1, 0.5 and NaN, so
            // the test looks at the growth of the count and not at its total.
            const std::size_t before = LinesContaining(line).size();
            Scaling& scaling = Init(run.filter, c.sharpness);
            EXPECT_EQ(LinesContaining(line).size(), before + 1) << line;
            // FSR and NIS stay enabled at sharpness 0 because they still have upscaling to do.
            // Bilinear is enabled only when CAS has something to sharpen.
            EXPECT_EQ(scaling.enabled(), run.filter != ScalingFilter::kBilinear || c.cas > 0.0f);
            // Only the value of the filter just initialized is compared. The expected and the
            // settled value are picked by the same rule, so both selections must change together
            // when a filter is added.
            const float expected = run.filter == ScalingFilter::kBilinear ? c.cas
                                   : run.filter == ScalingFilter::kFsr    ? c.rcas_stops
                                                                          : c.nis;
            const float settled = run.filter == ScalingFilter::kBilinear ? scaling.cas_sharpness()
                                  : run.filter == ScalingFilter::kFsr    ? scaling.rcas_stops()
                                                                         : scaling.nis_sharpness();
            EXPECT_FLOAT_EQ(settled, expected);
        }
    }
    // Plain bilinear is the caller's: nothing is drawn.
    Scaling& plain = Init(ScalingFilter::kBilinear, 0.0f);
    // Starts as true, so the check below passes only if the call really reports that nothing was
    // applied.
    bool applied = true;
    Scale(Picture(16, 9, 1), 32, 18, &applied);
    EXPECT_FALSE(applied);
    EXPECT_EQ(plain.applied_count(), 0u);
}

// Runs two frames for each combination of filter, sharpness and size. It compares the return value
// of `Apply`, the number of frames applied and the exact line describing the chain.
TEST_F(ScalingTest, ChainsDescribeTheirPassesOnceForEachSize) {
    struct Case {
        ScalingFilter filter;
        float sharpness;
        ScalingSize in, out;
        std::optional<std::string> description;  // none: Apply returns false
    };
    // The limit of 2 per pass decides most chains. 64 to 128 is exactly 2, so CAS scales by
    // itself, while 64 to 129 is just above and needs a bilinear step first. 16 to 80 is a ratio
    // of 5 and takes three NVScaler passes. Equal sizes leave only the sharpening pass, and with
    // that off too there is no chain. A smaller output, on one axis or both, is declined by FSR
    // and NIS.
    const Case kCases[] = {
        {ScalingFilter::kFsr, -1.0f, {64, 36}, {192, 108}, "2 EASU passes, RCAS"},
        {ScalingFilter::kFsr, -1.0f, {64, 36}, {128, 72}, "1 EASU pass, RCAS"},
        {ScalingFilter::kFsr, 0.0f, {64, 36}, {128, 72}, "1 EASU pass"},
        {ScalingFilter::kFsr, -1.0f, {64, 36}, {64, 36}, "0 EASU passes, RCAS"},
        {ScalingFilter::kFsr, 0.0f, {64, 36}, {64, 36}, std::nullopt},
        {ScalingFilter::kFsr, -1.0f, {64, 36}, {32, 18}, std::nullopt},
        {ScalingFilter::kBilinear, 0.5f, {64, 36}, {128, 72}, "CAS, scaling"},
        {ScalingFilter::kBilinear, 0.5f, {64, 36}, {129, 72}, "bilinear, then CAS"},
        {ScalingFilter::kBilinear, 0.5f, {64, 36}, {64, 36}, "CAS"},
        {ScalingFilter::kNis, -1.0f, {40, 24}, {80, 48}, "1 NVScaler pass"},
        {ScalingFilter::kNis, -1.0f, {16, 9}, {80, 45}, "3 NVScaler passes"},
        {ScalingFilter::kNis, -1.0f, {40, 24}, {40, 24}, "NVSharpen"},
        {ScalingFilter::kNis, 0.0f, {40, 24}, {40, 24}, std::nullopt},
        {ScalingFilter::kNis, -1.0f, {40, 24}, {40, 12}, std::nullopt},
    };
    std::uint32_t seed = 0;
    for (const Case& c : kCases) {
        const std::string line = "[devuvo_z_avezirod] scaling: " + std::to_string(c.in.width) + "x" +
                                 std::to_string(c.in.height) + " into " + std::to_string(c.out.width) + "x" +
                                 std::to_string(c.out.height) + " with " + std::string(Scaling::FilterName(c.filter)) +
                                 ": " + c.description.value_or("-");
        SCOPED_TRACE(line);
        Scaling& scaling = Init(c.filter, c.sharpness);
        // Taken after `Init` and before the first frame. The colon right after "scaling" keeps the
        // settings line, which goes on with "to the window", out of this count.
        const std::size_t before = LinesContaining("[devuvo_z_avezirod] scaling: ").size();
        const Image source = Picture(c.in.width, c.in.height, ++seed);
        // The first frame may log its chain; the second has the same sizes and must add no line.
        for (int frame = 0; frame < 2; ++frame) {
            bool applied = false;
            Scale(source, c.out.width, c.out.height, &applied);
            EXPECT_EQ(applied, c.description.has_value());
        }
        // The count goes up by one for a frame and not for a pass: the chain of three NVScaler
        // passes also ends at 2 after two frames. It starts from zero after each `Init`.
        EXPECT_EQ(scaling.applied_count(), c.description ? 2u : 0u);
        const std::size_t lines = LinesContaining("[devuvo_z_avezirod] scaling: ").size() - before;
        EXPECT_EQ(lines, c.description ? 1u : 0u) << "an unchanged size logs nothing";
        if (c.description) {
            // Whole lines are compared here, because a search for a part would mislead: the line
            // ending in "1 EASU pass" is also the beginning of the one ending in "1 EASU pass,
            // RCAS" for the same sizes.
            const std::vector<std::string> all = CoreLines();
            EXPECT_EQ(std::count(all.begin(), all.end(), line), 1);
        }
    }
}

// Draws into a rectangle inside a larger target. Inside it, the result must equal a plain scaling
// to the same size; outside it, the target must keep its old contents.
TEST_F(ScalingTest, EveryFilterWritesInsideTheLetterboxOnly) {
    struct Case {
        const char* label;
        ScalingFilter filter;
        float sharpness;
        std::uint32_t in_w;
    };
    // The input width selects the CAS chain: 128 / 64 is exactly 2 and scales within CAS, while
    // 128 / 60 = 2.13 goes through bilinear first. Sharpness 0 drops RCAS, so that EASU is the
    // pass that writes to the target.
    constexpr Case kCases[] = {{"fsr_rcas", ScalingFilter::kFsr, -1.0f, 64},
                               {"easu_into_target", ScalingFilter::kFsr, 0.0f, 64},
                               {"cas_scaling", ScalingFilter::kBilinear, 0.5f, 64},
                               {"bilinear_then_cas", ScalingFilter::kBilinear, 0.5f, 60},
                               {"nis", ScalingFilter::kNis, 0.5f, 64}};
    // The alpha of 0.5 makes a stray write visible whatever its colour, since the filters write
    // opaque pixels. The four values are short binary fractions, which suits a comparison without
    // tolerance.
    constexpr Rgba kSentinel{0.125f, 0.875f, 0.25f, 0.5f};
    // The margins differ on all four sides: 20 left, 12 right, 15 above and 33 below. A swapped
    // axis or an image flipped into the wrong place therefore shows.
    const BlitTargetRect rect{20, 15, 128, 72};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Init(c.filter, c.sharpness);
        const Image source = Picture(c.in_w, 36, 4);
        const Image full = Scale(source, rect.width, rect.height);
        gfx::Ref<gfx::Texture> input = UploadImage(d(), source, kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, 160, 120, kSentinel);
        ASSERT_TRUE(scaling_->Apply(&context(), blitter_, Srv(*input), source.width, source.height, Rtv(*target), rect));
        Image expected(160, 120, kSentinel);
        for (std::uint32_t y = 0; y < rect.height; ++y) {
            for (std::uint32_t x = 0; x < rect.width; ++x) expected.at(rect.x + x, rect.y + y) = full.at(x, y);
        }
        // The tolerance is zero: moving the rectangle must not change a single pixel, so the
        // filters have to subtract its origin exactly when they work out where to sample.
        ExpectImagesNear(ReadImage(d(), *target), expected, 0.0f, std::string("letterbox_") + c.label);
    }
}

// Draws the same frame twice and compares object, pipeline and log counts between the two.
// Anything made per frame and kept, or logged per frame, makes the second count differ.
TEST_F(ScalingTest, AWarmFrameCreatesNothingAndLogsNothing) {
    struct Case {
        ScalingFilter filter;
        std::uint32_t in_w, in_h, out_w, out_h;
    };
    // A ratio of 5 takes each filter through several passes: three of EASU and then RCAS, three of
    // NVScaler, or bilinear and then CAS. The textures between the passes are thus part of what
    // must be reused.
    constexpr Case kCases[] = {{ScalingFilter::kFsr, 16, 9, 80, 45},
                               {ScalingFilter::kNis, 16, 9, 80, 45},
                               {ScalingFilter::kBilinear, 16, 9, 80, 45}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(Scaling::FilterName(c.filter)));
        Init(c.filter, 0.5f);
        gfx::Ref<gfx::Texture> input = UploadImage(d(), Picture(c.in_w, c.in_h, 5), kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, c.out_w, c.out_h);
        // Uses one input and one target for both frames, so that textures made by the test itself
        // cannot change the object count.
        const auto apply = [&] {
            return scaling_->Apply(&context(), blitter_, Srv(*input), c.in_w, c.in_h, Rtv(*target),
                                   {0, 0, c.out_w, c.out_h});
        };
        ASSERT_TRUE(apply());
        // Waits for the GPU and releases what was only held for it before counting. Without this,
        // objects of the first frame still waiting to be freed would blur the comparison. The
        // second frame is treated the same way.
        device().IdleGPU();
        device().ReleaseStaleResources(true);
        const std::uint64_t live = device().GetCounters().LiveObjects;
        const std::size_t pipelines = scaling_->pipeline_count();
        const std::size_t lines = CoreLines().size();
        ASSERT_TRUE(apply());
        device().IdleGPU();
        device().ReleaseStaleResources(true);
        EXPECT_EQ(device().GetCounters().LiveObjects, live);
        EXPECT_EQ(scaling_->pipeline_count(), pipelines);
        EXPECT_EQ(CoreLines().size(), lines);
    }
}

// A pipeline that cannot be made makes `Apply` return false, so the caller draws the frame itself.
// The failure is remembered: later frames neither try again nor log again.
TEST_F(ScalingTest, APassWithoutPipelineLeavesTheFrameToTheCallerAndIsReportedOnce) {
    struct Case {
        ScalingFilter filter;
        float sharpness;
        const char* pass;  // the only pass at equal sizes
    };
    constexpr Case kCases[] = {{ScalingFilter::kFsr, -1.0f, "FSR 1 RCAS"},
                               {ScalingFilter::kBilinear, 0.5f, "CAS"},
                               {ScalingFilter::kNis, 0.5f, "NIS sharpen"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pass);
        Scaling& scaling = Init(c.filter, c.sharpness);
        gfx::Ref<gfx::Texture> input = UploadImage(d(), Picture(32, 18, 6), kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, 32, 18);
        // Injected after `Init` and after the textures are made, so that it meets the pipeline
        // created by the first `Apply`.
        device().InjectCreationFailure(gfx::ObjectKind::Pipeline);
        // Three frames against one failure: a retry would either succeed and return true, or add a
        // second message to the log. Both would fail the checks below.
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_FALSE(scaling.Apply(&context(), blitter_, Srv(*input), 32, 18, Rtv(*target), {0, 0, 32, 18}));
        }
        const std::string name = std::string("DevuvoZAvezirod ") + c.pass;
        EXPECT_EQ(LinesContaining("[devuvo_z_avezirod] " + name + ": no pipeline").size(), 1u);
        EXPECT_EQ(scaling.applied_count(), 0u);
        // The description of the chain is logged only for a frame that was really drawn.
        EXPECT_EQ(LinesContaining("[devuvo_z_avezirod] scaling: ").size(), 0u);
        // The layer reported the injected failure; nothing else may be reported.
        EXPECT_EQ(gfx::test::MessageLog::Get().CountContaining(name), 1);
        gfx::test::MessageLog::Get().Clear();
    }
}

// Unlike a missing pipeline, a missing texture is not remembered: one frame is given up and the
// next one tries again. NIS needs an intermediate even for the single pass this size takes.
TEST_F(ScalingTest, AnIntermediateThatCannotBeMadeLeavesTheFrameToTheCaller) {
    for (const ScalingFilter filter : {ScalingFilter::kFsr, ScalingFilter::kNis}) {
        SCOPED_TRACE(std::string(Scaling::FilterName(filter)));
        Scaling& scaling = Init(filter, -1.0f);
        gfx::Ref<gfx::Texture> input = UploadImage(d(), Picture(32, 18, 7), kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, 64, 36);
        // The input and the target must exist by now, otherwise the failure would hit one of them
        // instead of the intermediate.
        device().InjectCreationFailure(gfx::ObjectKind::Texture);
        EXPECT_FALSE(scaling.Apply(&context(), blitter_, Srv(*input), 32, 18, Rtv(*target), {0, 0, 64, 36}));
        EXPECT_EQ(gfx::test::MessageLog::Get().CountContaining("DevuvoZAvezirod scaling intermediate"), 1);
        gfx::test::MessageLog::Get().Clear();
        EXPECT_EQ(scaling.applied_count(), 0u);
        EXPECT_TRUE(scaling.Apply(&context(), blitter_, Srv(*input), 32, 18, Rtv(*target), {0, 0, 64, 36}))
            << "the next frame makes it";
    }
}

// Uses its own `Scaling` and not the one from `Init`, because `Initialize` is meant to fail here.
// Sharpness 0.5 turns CAS on, so that bilinear has something to set up as well.
TEST_F(ScalingTest, ASetUpFailureFallsBackToBilinear) {
    for (const ScalingFilter filter : {ScalingFilter::kFsr, ScalingFilter::kNis, ScalingFilter::kBilinear}) {
        SCOPED_TRACE(std::string(Scaling::FilterName(filter)));
        Scaling scaling;
        device().InjectCreationFailure(gfx::ObjectKind::Buffer);
        EXPECT_FALSE(scaling.Initialize(&device(), filter, 0.5f));
        gfx::test::MessageLog::Get().Clear();
        // After the failure the scaler is off for good measure: `enabled` says so, and the `Apply`
        // below returns false although its input and target are valid.
        EXPECT_FALSE(scaling.enabled());
        const std::string line = "[devuvo_z_avezirod] scaling (" + std::string(Scaling::FilterName(filter)) +
                                 ") could not be set up: bilinear instead";
        EXPECT_EQ(LinesContaining(line).size(), 1u);
        gfx::Ref<gfx::Texture> input = UploadImage(d(), Picture(16, 9, 8), kHalf);
        gfx::Ref<gfx::Texture> target = Target(kHalf, 32, 18);
        EXPECT_FALSE(scaling.Apply(&context(), blitter_, Srv(*input), 16, 9, Rtv(*target), {0, 0, 32, 18}));
    }
    // A null device is refused with false before anything is made with it.
    EXPECT_FALSE(Scaling().Initialize(nullptr, ScalingFilter::kFsr, 0.5f));
}

}  // namespace
}  // namespace postprocess_test
