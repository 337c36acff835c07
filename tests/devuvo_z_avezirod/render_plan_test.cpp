// The renderer's start-up decisions on a device whose largest 2D texture is 16384: render scale, shadow
// scale, reduced copies and the choice of antialiasing, upscaler and frame generation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render_plan.h"

namespace devuvo_z_avezirod::renderer {
namespace {

constexpr std::uint32_t kLargest = 16384;

// Leaves the other inputs at their defaults, so a test states only the keys and profile flags it
// is about.
RenderScaleInputs Output(std::uint32_t width, std::uint32_t height) {
    RenderScaleInputs in;
    in.output_width = width;
    in.output_height = height;
    in.largest_texture = kLargest;
    return in;
}

// Puts level, text and line ends into one string, so a single comparison also covers the order and
// the number of lines.
std::string Texts(const PlanLines& lines) {
    std::string all;
    for (const PlanLine& line : lines) all += (line.level == PlanLine::kWarning ? "W " : "I ") + line.text + "\n";
    return all;
}

TEST(RenderScale, FromTheOutputTheKeysAndTheDevice) {
    struct Case {
        const char* name;
        RenderScaleInputs in;
        float horizontal, vertical;
    };
    // Filling stretches each axis on its own: 3440 / 1280 = 2.6875 across and 1440 / 720 = 2 down.
    RenderScaleInputs widening = Output(3440, 1440);
    widening.profile_widens = true;
    RenderScaleInputs ten = Output(2560, 1440);
    ten.resolution_scale = 10;
    // These inputs build on one another and each changes one field, so a change to ten also
    // reaches twenty and no_limit.
    RenderScaleInputs twenty = ten;
    // 20 would need a width of 25600; 16384 / 1280 = 12.8 is the most. The height would still fit,
    // but both axes get the same scale.
    twenty.resolution_scale = 20;
    RenderScaleInputs no_limit = ten;
    no_limit.largest_texture = 0;
    // Without filling, the smaller of 2.6875 and 2 applies to both axes, which leaves bars at the
    // sides.
    RenderScaleInputs fill_off = widening;
    fill_off.fill_screen = false;
    // 640 / 1280 gives 0.5, which is raised to 1.
    RenderScaleInputs small = Output(640, 360);
    const Case cases[] = {
        {"the output's size", Output(2560, 1440), 2.0f, 2.0f},
        {"filling 3440x1440", widening, 2.6875f, 2.0f},
        {"fill key off: the 16:9 fit", fill_off, 2.0f, 2.0f},
        {"resolution scale 10", ten, 10.0f, 10.0f},
        {"resolution scale 20 limited to 12.8", twenty, 12.8f, 12.8f},
        {"a device answering 0: largest 1", no_limit, 1.0f, 1.0f},
        {"an output smaller than the game: at least 1", small, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const RenderScale scale = PlanRenderScale(c.in);
        EXPECT_FLOAT_EQ(scale.horizontal, c.horizontal) << c.name;
        EXPECT_FLOAT_EQ(scale.vertical, c.vertical) << c.name;
        // The widening is the ratio of the two scales: 2.6875 / 2 = 1.34375 when filling
        // 3440x1440, and 1 wherever the axes agree. One operand is made a double so that the
        // division matches at that precision.
        EXPECT_DOUBLE_EQ(scale.camera_widening, double{scale.horizontal} / scale.vertical) << c.name;
    }
}

// The first two lines are compared whole, so a change of wording in the plan has to be made here
// too.
TEST(RenderScale, TheLineNamesTheSourceTheFillAndTheSizes) {
    const RenderScale plain = PlanRenderScale(Output(2560, 1440));
    EXPECT_EQ(Texts(plain.lines),
              "I [devuvo_z_avezirod] render scale 2.0000 x 2.0000 (from the output): the game's 1280x720 rendered at "
              "2560x1440, for a 2560x1440 output\n");
    RenderScaleInputs widening = Output(3440, 1440);
    widening.profile_widens = true;
    const RenderScale filled = PlanRenderScale(widening);
    EXPECT_TRUE(filled.filling);
    EXPECT_EQ(Texts(filled.lines),
              "I [devuvo_z_avezirod] render scale 2.6875 x 2.0000 (from the output, filling it: the game's cameras "
              "widened by 1.3438): the game's 1280x720 rendered at 3440x1440, for a 3440x1440 output\n");
    RenderScaleInputs keyed = Output(2560, 1440);
    // The key replaces the scale from the output: 1.5 times 1280x720 is 1920x1080, although the
    // output stays 2560x1440.
    keyed.resolution_scale = 1.5;
    EXPECT_NE(Texts(PlanRenderScale(keyed).lines).find("1.5000 x 1.5000 (devuvo_z_avezirod_resolution_scale): "
                                                       "the game's 1280x720 rendered at 1920x1080"),
              std::string::npos);
}

// A resolution scale the device cannot render the 1280x720 game at (above 16384 / 1280 = 12.8, or
// below 1), or no scale at all, is said once before the render scale line, with the scale used: the
// largest, the least, or the output's 2.0 of a 2560x1440 output.
TEST(RenderScale, AResolutionScaleOutsideTheDevicesScalesIsReportedOnceWithTheScaleUsed) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The first place takes the key as the user gave it, the second the scale used instead.
    // kNoScale has a single place, since there the answer is always the 2.0 of this output.
    constexpr const char* kOutside = "W [devuvo_z_avezirod] devuvo_z_avezirod_resolution_scale {} is outside the render "
                                     "scales from 1.0000 to 12.8000 this device allows: {}\n";
    constexpr const char* kNoScale = "W [devuvo_z_avezirod] devuvo_z_avezirod_resolution_scale {} is not a render scale "
                                     "(0, from the output, or one from 1.0000 to 12.8000): from the output, 2.0000\n";
    // Positive infinity is a scale that is too large and is limited to 12.8, while NaN and
    // negative values, minus infinity among them, are no scale and fall back to the output. NaN
    // needs its own handling because it compares false with both limits. 0 is the ordinary way to
    // ask for the output's scale, so it brings no warning, and neither do the limits 1 and 12.8
    // themselves.
    const struct {
        double key;
        float used;
        std::string warning;  // empty: none
    } cases[] = {
        {infinity, 12.8f, fmt::format(kOutside, "inf", "12.8000")},
        {1e9, 12.8f, fmt::format(kOutside, "1000000000", "12.8000")},
        {100, 12.8f, fmt::format(kOutside, "100", "12.8000")},
        {16, 12.8f, fmt::format(kOutside, "16", "12.8000")},
        {12.9, 12.8f, fmt::format(kOutside, "12.9", "12.8000")},
        {0.5, 1.0f, fmt::format(kOutside, "0.5", "1.0000")},
        {std::nan(""), 2.0f, fmt::format(kNoScale, "nan")},
        {-2, 2.0f, fmt::format(kNoScale, "-2")},
        {-infinity, 2.0f, fmt::format(kNoScale, "-inf")},
        {0, 2.0f, ""},
        {1, 1.0f, ""},
        {2.5, 2.5f, ""},
        {12.8, 12.8f, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        RenderScaleInputs in = Output(2560, 1440);
        in.resolution_scale = c.key;
        const RenderScale scale = PlanRenderScale(in);
        EXPECT_FLOAT_EQ(scale.vertical, c.used);
        EXPECT_FLOAT_EQ(scale.horizontal, c.used);
        const std::string texts = Texts(scale.lines);
        // Asserted before back() is used, which needs at least one line: the scale line alone, or
        // the warning followed by it.
        ASSERT_EQ(scale.lines.size(), c.warning.empty() ? 1u : 2u) << texts;
        if (!c.warning.empty()) {
            EXPECT_EQ(texts.substr(0, c.warning.size()), c.warning);
        }
        EXPECT_EQ(scale.lines.back().level, PlanLine::kInfo) << texts;
        EXPECT_NE(scale.lines.back().text.find(fmt::format("render scale {:.4f} x {:.4f}", c.used, c.used)),
                  std::string::npos)
            << texts;
    }
}

// An aspect the key takes but no output has counts as the output's (2560x1440 here, 16:9: no fill).
TEST(RenderScale, AnAspectOutsideAnyScreenIsTheOutputs) {
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN and negative aspects are passed over without a word; infinite, huge and tiny ones are
    // replaced too, but with a warning.
    const struct {
        double aspect;
        bool warned;
    } cases[] = {{infinity, true}, {1e300, true}, {0.01, true}, {std::nan(""), false}, {-2, false}};
    for (const auto& c : cases) {
        RenderScaleInputs in = Output(2560, 1440);
        // With widening allowed, an aspect that was accepted would turn filling on, so filling
        // being false shows that it was dropped.
        in.profile_widens = true;
        in.aspect = c.aspect;
        const RenderScale scale = PlanRenderScale(in);
        EXPECT_FALSE(scale.filling) << c.aspect;
        EXPECT_FLOAT_EQ(scale.horizontal, 2.0f) << c.aspect;
        EXPECT_FLOAT_EQ(scale.vertical, 2.0f) << c.aspect;
        const std::string texts = Texts(scale.lines);
        // A result of 0 means that the warning opens the text; without one, find returns npos and
        // the comparison is false.
        EXPECT_EQ(texts.find("W [devuvo_z_avezirod] devuvo_z_avezirod_aspect") == 0, c.warned) << texts;
        EXPECT_EQ(scale.lines.size(), c.warned ? 2u : 1u) << texts;
    }
    // Inside the range the aspect is used: 21:9 on the 16:9 output, with bars.
    RenderScaleInputs wide = Output(2560, 1440);
    wide.profile_widens = true;
    wide.aspect = 2.3889;
    const RenderScale scale = PlanRenderScale(wide);
    EXPECT_TRUE(scale.filling);
    // 2.3889 / 1.7778 is about 1.3438, the widening of the 3440x1440 screen above.
    EXPECT_NEAR(scale.camera_widening, 2.3889 / (16.0 / 9.0), 1e-4);
    // The picture must fit the output's width, with half a pixel left for rounding. A horizontal
    // scale of at most 2 puts the vertical one near 1.49 or below, hence the bars.
    EXPECT_LE(scale.horizontal * 1280, 2560.5f);
}

TEST(ShadowScale, LargerThanTheRenderScaleOnlyAndLimitedByTheDevice) {
    // A scale equal to the render scale gains nothing, and 0 and NaN ask for none, so all three
    // leave the shadow maps unscaled.
    EXPECT_FALSE(PlanShadowScale(2, kLargest, 2, 2).scaled);
    EXPECT_FALSE(PlanShadowScale(0, kLargest, 1, 1).scaled);
    EXPECT_FALSE(PlanShadowScale(std::nan(""), kLargest, 1, 1).scaled);
    const ShadowScale four = PlanShadowScale(4, kLargest, 2, 2);
    ASSERT_TRUE(four.scaled);
    EXPECT_FLOAT_EQ(four.scale, 4.0f);
    EXPECT_EQ(Texts(four.lines),
              "I [devuvo_z_avezirod] shadow maps at scale 4.0000 (devuvo_z_avezirod_shadow_scale; the render scale is "
              "2.0000 x 2.0000): a 1024x1024 map is 4096x4096 on the host\n");
    // The limit of 8 corresponds to a map side of 2048 (16384 / 8), not to the 1024 of the logged
    // example, which alone would still allow 16.
    EXPECT_FLOAT_EQ(PlanShadowScale(16, kLargest, 2, 2).scale, 8.0f);
    EXPECT_FALSE(PlanShadowScale(16, 0, 1, 1).scaled) << "an unknown device limits to 1";
}

TEST(ReducedCopies, AskedByTheProfileAndTheKeyAtAScaleOtherThanOne) {
    Profile profile;
    profile.output_width = 1280;
    profile.output_height = 720;
    profile.unscaled_screen_fractions = true;
    const ReducedCopies on = PlanReducedCopies(profile, true, 2, 2);
    EXPECT_TRUE(on.on);
    EXPECT_EQ(Texts(on.lines),
              "I [devuvo_z_avezirod] reduced copies of the screen at the game's resolution (D127): the surfaces of "
              "the 1280x720 output divided by a whole number (640x360, 320x180...) and the textures resolved through "
              "them at scale 1\n");
    // Scale 1 on both axes leaves nothing to reduce, but one differing axis is enough to turn the
    // copies on. The last two checks take away the key and then the profile's flag, and either one
    // missing turns them off.
    EXPECT_FALSE(PlanReducedCopies(profile, true, 1, 1).on);
    EXPECT_TRUE(PlanReducedCopies(profile, true, 1, 1.5f).on);
    EXPECT_FALSE(PlanReducedCopies(profile, false, 2, 2).on);
    profile.unscaled_screen_fractions = false;
    EXPECT_FALSE(PlanReducedCopies(profile, true, 2, 2).on);
}

// Selection at render scale 2 of the 1280x720 game: the upscaler's output is 2560x1440.
class Selecting : public testing::Test {
protected:
    // The inputs point at profile_, and the callbacks read answer_ and frame_generation_loads_
    // when they are called. A test can therefore change these members between two selections and
    // the next one sees it.
    Selecting() {
        profile_.output_width = 1280;
        profile_.output_height = 720;
        in_.profile = &profile_;
        in_.horizontal = in_.vertical = 2.0f;
        in_.start_upscaler = [this](const UpscalerRequest& request) {
            requests_.push_back(request);
            return answer_;
        };
        in_.load_frame_generation = [this] { return frame_generation_loads_; };
    }
    // Only the antialiasing text is replaced; whatever else a test has set in in_ carries over to
    // its later selections.
    Selection Select(const std::string& antialiasing) {
        in_.antialiasing = antialiasing;
        return PlanSelection(in_);
    }

    Profile profile_;
    SelectionInputs in_;
    // Left as constructed, this answer stands for an upscaler that could not start.
    UpscalerAnswer answer_;
    bool frame_generation_loads_ = false;
    std::vector<UpscalerRequest> requests_;
};

TEST_F(Selecting, TextsThatNameNoUpscalerAreLeftAsTheyAre) {
    // "DLAA" in capitals is not taken for the upscaler's "dlaa": the names are matched with their
    // case, and unknown text passes through unchanged.
    for (const char* text : {"off", "fxaa", "smaa", "DLAA"}) {
        const Selection s = Select(text);
        EXPECT_EQ(s.antialiasing, text);
        EXPECT_FALSE(s.upscaler_on);
        EXPECT_TRUE(s.lines.empty()) << Texts(s.lines);
    }
    EXPECT_TRUE(requests_.empty());
}

TEST_F(Selecting, AnUpscalerThatCannotStartGivesSmaa) {
    // Gives the game marked views, so that the failed start is the only reason for falling back.
    // Without them a warning about the missing views would come first.
    profile_.views_by_hooks = true;
    const Selection s = Select("dlss_quality");
    ASSERT_EQ(requests_.size(), 1u);
    // The upscaler is asked for the game's size times the render scale, 1280x720 times 2.
    EXPECT_EQ(requests_[0].output_width, 2560u);
    EXPECT_EQ(requests_[0].output_height, 1440u);
    EXPECT_EQ(requests_[0].quality, 1u);
    EXPECT_EQ(requests_[0].provider, 0u);
    EXPECT_FALSE(s.upscaler_on || s.object_motion || s.camera_vote || s.views_from_draws);
    EXPECT_EQ(s.antialiasing, "smaa");
    EXPECT_EQ(Texts(s.lines), "I [devuvo_z_avezirod] antialiasing: DLSS not available, SMAA instead\n");
}

TEST_F(Selecting, TheUpscalerAtTheRenderSizeAndBelowIt) {
    profile_.views_by_hooks = true;
    // The answer carries the size to draw at. Equal to the 2560x1440 output, it means antialiasing
    // only, so upscaling stays false.
    answer_ = {true, 2560, 1440};
    Selection s = Select("dlaa");
    EXPECT_TRUE(s.upscaler_on);
    EXPECT_FALSE(s.upscaling);
    EXPECT_TRUE(s.object_motion);
    // The upscaler does the smoothing itself, so the separate antialiasing pass is turned off.
    EXPECT_EQ(s.antialiasing, "off");
    EXPECT_EQ(Texts(s.lines),
              "I [devuvo_z_avezirod] antialiasing: DLAA (NVIDIA DLSS at the render resolution), with the motion of "
              "objects that move on their own\n");

    // Both settings stay in force for fsr_quality below as well, which is why its line ends in the
    // same words.
    in_.object_motion = false;
    in_.camera_vote = true;
    s = Select("fsr_native");
    EXPECT_EQ(requests_.back().provider, 1u);
    EXPECT_EQ(Texts(s.lines),
              "I [devuvo_z_avezirod] antialiasing: FSR 3.1 Native AA (AMD FSR 3.1 at the render resolution), with the "
              "camera's motion only; the camera's motion from a vote of the main view's draws (D118)\n");

    answer_ = {true, 1708, 960};
    s = Select("fsr_quality");
    EXPECT_TRUE(s.upscaling);
    // Measured against the game's 1280x720 and not the output: 1708 / 1280 = 1.3344 and 960 / 720
    // = 1.3333. The axes differ slightly, so each has its own scale.
    EXPECT_NEAR(s.reduced_scale[0], 1708.0 / 1280, 1e-6);
    EXPECT_NEAR(s.reduced_scale[1], 960.0 / 720, 1e-6);
    EXPECT_EQ(Texts(s.lines),
              "I [devuvo_z_avezirod] antialiasing: FSR 3.1 Quality (experimental, D53): the 3D view drawn at 1708x960 "
              "(scale 1.334x1.333), upscaled to 2560x1440 by FSR 3.1, with the camera's motion only; the camera's "
              "motion from a vote of the main view's draws (D118)\n");
}

TEST_F(Selecting, ViewsFromTheDrawsNeedAnUpscalePoint) {
    // The upscaler would start, so the fallback to SMAA here comes from the missing views alone.
    answer_ = {true, 2560, 1440};
    // The empty views key leaves it to the profile, which finds views in the draws but names no point.
    Selection s = Select("dlss_quality");
    EXPECT_FALSE(s.upscaler_on || s.views_from_draws || s.camera_vote || s.object_motion);
    EXPECT_EQ(s.antialiasing, "smaa");
    EXPECT_EQ(Texts(s.lines),
              "W [devuvo_z_avezirod] DLSS Quality: the game marks no views and its profile names no upscale point "
              "(D119): SMAA instead\nI [devuvo_z_avezirod] antialiasing: DLSS not available, SMAA instead\n");

    // With an upscale point named, "auto" takes the views from the draws even though the profile
    // also has hooks.
    profile_.upscale_resolve_caller = 0x82001234;
    profile_.views_by_hooks = true;
    in_.views = "auto";
    s = Select("dlaa");
    EXPECT_TRUE(s.upscaler_on && s.views_from_draws && s.camera_vote);
    EXPECT_EQ(Texts(s.lines),
              "I [devuvo_z_avezirod] antialiasing: DLAA (NVIDIA DLSS at the render resolution), with the motion of "
              "objects that move on their own; the main 3D view and the camera's motion found from the draws (D118, "
              "D119)\n");

    // The profile still names its point, but this key goes back to the hooks. The camera vote goes
    // off with it, so above it came with the views from the draws.
    in_.views = "hooks";
    s = Select("dlaa");
    EXPECT_TRUE(s.upscaler_on);
    EXPECT_FALSE(s.views_from_draws || s.camera_vote);
}

TEST_F(Selecting, FrameGenerationNeedsTheUpscalerAndItsLibrary) {
    in_.frame_generation = true;
    Selection s = Select("smaa");
    EXPECT_FALSE(s.frame_generation);
    EXPECT_EQ(Texts(s.lines),
              "W [devuvo_z_avezirod] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion vectors): "
              "off\n");

    profile_.views_by_hooks = true;
    answer_ = {true, 2560, 1440};
    s = Select("fsr_native");
    // The upscaler is told that frame generation is wanted before it is known whether the library
    // loads, so the request carries the flag although the selection ends without it.
    EXPECT_TRUE(requests_.back().frame_generation_requested);
    EXPECT_FALSE(s.frame_generation) << "the library does not load";
    frame_generation_loads_ = true;
    s = Select("fsr_native");
    EXPECT_TRUE(s.frame_generation);
    // The upscaler's own line comes earlier, so only the last one is compared, as raw text without
    // the level prefix that Texts adds.
    EXPECT_EQ(s.lines.back().text,
              "[devuvo_z_avezirod] frame generation: AMD FSR 3.1's, a frame between each two of the game's, with "
              "V-Sync (D123)");
}

}  // namespace
}  // namespace devuvo_z_avezirod::renderer
