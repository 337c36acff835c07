// The upscaler's arithmetic without a device: FSR 3.1's sizes, phases and formats, the mode table
// and display names, the matrix inverse, the camera read from a projection, the reprojection and
// its reset rules, and the constants of the motion passes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fsr.h"
#include "upscaler_matrices.h"
#include "upscaler.h"

namespace {

using namespace upscaler_test;
using devuvo_z_avezirod::CameraFromProjection;
using devuvo_z_avezirod::FindUpscalerMode;
using devuvo_z_avezirod::Fsr;
using devuvo_z_avezirod::InvertGaussJordan;
using devuvo_z_avezirod::MakeMotionConstants;
using devuvo_z_avezirod::PlanReprojection;
using devuvo_z_avezirod::Upscaler;

TEST(FsrSizes, RenderSizeOfEachQuality) {
    struct Case {
        std::uint32_t ow, oh, quality, w, h;
    };
    // Sizes are truncated: at quality 2, 1920 / 1.7 = 1129.4 gives 1129, and at quality 1, 2560 /
    // 1.5 = 1706.7 gives 1706. A 1x1 output stays at 1x1 instead of dropping to 0, and the
    // out-of-range quality 9 gets the size of quality 4.
    const Case cases[] = {
        {1920, 1080, 0, 1920, 1080}, {1920, 1080, 1, 1280, 720}, {1920, 1080, 2, 1129, 635},
        {1920, 1080, 3, 960, 540},   {1920, 1080, 4, 640, 360},  {1, 1, 4, 1, 1},
        {2560, 1440, 1, 1706, 960},  {1920, 1080, 9, 640, 360},
    };
    for (const Case& c : cases) {
        std::uint32_t w = 0, h = 0;
        Fsr::RenderSize(c.ow, c.oh, c.quality, w, h);
        EXPECT_EQ(w, c.w) << c.ow << "x" << c.oh << " q" << c.quality;
        EXPECT_EQ(h, c.h) << c.ow << "x" << c.oh << " q" << c.quality;
    }
}

TEST(FsrSizes, JitterPhaseCount) {
    struct Case {
        std::uint32_t render, output, phases;
    };
    // The count is 8 * (output / render)^2, truncated: 1920 / 1129 squared is about 2.892, times 8
    // is 23.1, so 23. A render width of 0 gives 8 instead of dividing by zero. Rendering larger
    // than the output, 1920 to 640, would give 0.89 and must still leave one phase.
    const Case cases[] = {{1280, 1920, 18}, {1129, 1920, 23}, {960, 1920, 32}, {640, 1920, 72},
                          {1920, 1920, 8},  {0, 1, 8},        {1920, 640, 1}};
    for (const Case& c : cases) EXPECT_EQ(Fsr::JitterPhaseCount(c.render, c.output), c.phases) << c.render;
}

TEST(FsrSizes, SurfaceFormats) {
    struct Case {
        gfx::TEXTURE_FORMAT format;
        std::uint32_t surface;
    };
    // The plain and sRGB forms of a format have different codes, so mixing them up is caught. The
    // last three formats have no code and give 0.
    const Case cases[] = {
        {gfx::TEX_FORMAT_RGBA32_FLOAT, 3},  {gfx::TEX_FORMAT_RGBA16_FLOAT, 4},
        {gfx::TEX_FORMAT_RGB10A2_UNORM, 17}, {gfx::TEX_FORMAT_R11G11B10_FLOAT, 16},
        {gfx::TEX_FORMAT_RGBA8_UNORM, 10},   {gfx::TEX_FORMAT_RGBA8_UNORM_SRGB, 12},
        {gfx::TEX_FORMAT_RG16_FLOAT, 18},    {gfx::TEX_FORMAT_R32_FLOAT, 28},
        {gfx::TEX_FORMAT_BGRA8_UNORM, 14},   {gfx::TEX_FORMAT_BGRA8_UNORM_SRGB, 15},
        {gfx::TEX_FORMAT_RGBA16_UNORM, 0},   {gfx::TEX_FORMAT_D32_FLOAT, 0},
        {gfx::TEX_FORMAT_UNKNOWN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Fsr::SurfaceFormat(c.format), c.surface) << int{c.format};
}

TEST(UpscalerNames, TheModeTableAndTheDisplayNames) {
    struct Case {
        const char* text;
        std::uint32_t quality, provider;
        const char* name;
    };
    // Qualities run from 0 to 4 for each provider; provider 0 is DLSS and 1 is FSR. Quality 0 has
    // a name of its own in both families.
    const Case cases[] = {
        {"dlaa", 0, 0, "DLAA"},
        {"dlss_quality", 1, 0, "DLSS Quality"},
        {"dlss_balanced", 2, 0, "DLSS Balanced"},
        {"dlss_performance", 3, 0, "DLSS Performance"},
        {"dlss_ultra_performance", 4, 0, "DLSS Ultra Performance"},
        {"fsr_native", 0, 1, "FSR 3.1 Native AA"},
        {"fsr_quality", 1, 1, "FSR 3.1 Quality"},
        {"fsr_balanced", 2, 1, "FSR 3.1 Balanced"},
        {"fsr_performance", 3, 1, "FSR 3.1 Performance"},
        {"fsr_ultra_performance", 4, 1, "FSR 3.1 Ultra Performance"},
    };
    for (const Case& c : cases) {
        const auto* mode = FindUpscalerMode(c.text);
        // Has to be fatal, since the next lines read through the pointer.
        ASSERT_NE(mode, nullptr) << c.text;
        EXPECT_EQ(mode->quality, c.quality) << c.text;
        EXPECT_EQ(mode->provider, c.provider) << c.text;
        EXPECT_STREQ(Upscaler::QualityName(c.provider, c.quality), c.name);
    }
    // The lookup takes whole names in exact case: a different capital, a bare prefix and the empty
    // text all find nothing.
    for (const char* other : {"smaa", "fxaa", "off", "FSR_quality", "dlss", ""}) {
        EXPECT_EQ(FindUpscalerMode(other), nullptr) << other;
    }
    // A quality outside the table falls back to the bare family name.
    EXPECT_STREQ(Upscaler::QualityName(1, 7), "FSR 3.1");
    EXPECT_STREQ(Upscaler::QualityName(0, 7), "DLSS");
    EXPECT_STREQ(Upscaler::QualityName(5, 2), "DLSS Balanced");  // any provider but 1 is DLSS
}

TEST(UpscalerMatrices, GaussJordanInverse) {
    // The first pivot is zero: rows must be swapped.
    const double swapped[16] = {0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 1};
    // Rows 0 and 1 trade places, with the 2 becoming 0.5. In the last row, a quarter of row 2
    // cancels the 1 in the third column, which leaves -0.25 there.
    const double expected[16] = {0, 1, 0, 0, 0.5, 0, 0, 0, 0, 0, 0.25, 0, 0, 0, -0.25, 1};
    double inverse[16];
    ASSERT_TRUE(InvertGaussJordan(swapped, inverse));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(inverse[i], expected[i], 1e-12) << i;

    double p[16], v[16], pv[16], product[16];
    Perspective(1.0, 16.0 / 9.0, 0.1, 100.0, p);
    RigidView(0.7, 1, -2, 3, v);
    Multiply(v, p, pv);
    ASSERT_TRUE(InvertGaussJordan(pv, inverse));
    // A matrix times its inverse must give the identity; in a flat 4x4 array the diagonal is at
    // the indices divisible by 5.
    Multiply(pv, inverse, product);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-9) << i;

    // This matrix has an inverse on paper, but pivots of 1e-13 are to be refused as too small to
    // divide by.
    const double tiny[16] = {1e-13, 0, 0, 0, 0, 1e-13, 0, 0, 0, 0, 1e-13, 0, 0, 0, 0, 1e-13};
    // The second row is twice the first, so elimination runs out of pivots although no row is
    // zero.
    const double rank3[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0};
    const double zero[16] = {};
    double nan[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Comparisons with NaN are false, so a pivot test written the wrong way round would let this
    // one through.
    nan[0] = std::numeric_limits<double>::quiet_NaN();
    for (const double* singular : {tiny, rank3, zero, static_cast<const double*>(nan)}) {
        EXPECT_FALSE(InvertGaussJordan(singular, inverse));
    }
}

TEST(UpscalerMatrices, CameraFromProjection) {
    constexpr double kFov = 3.14159265358979323846 / 3;  // 60 degrees
    double p[16], v[16], vp[16];
    Perspective(kFov, 16.0 / 9.0, 0.1, 100.0, p);
    RigidView(0.9, 5, -1, 12, v);
    Multiply(v, p, vp);
    // The bare projection and the one combined with a view must give the same camera: turning and
    // moving the camera does not change its planes or its field of view.
    for (const double* matrix : {static_cast<const double*>(p), static_cast<const double*>(vp)}) {
        float m[16];
        ToFloat(matrix, m);
        // The far plane and the field of view start at values other than the expected ones, so a
        // call that writes nothing fails the checks.
        float near_plane = 0.1f, far_plane = 1000.0f, fov = 1.0f;
        CameraFromProjection(m, near_plane, far_plane, fov);
        EXPECT_NEAR(near_plane, 0.1, 1e-4);
        EXPECT_NEAR(far_plane, 100.0, 0.05);
        EXPECT_NEAR(fov, kFov, 1e-5);
    }

    // No such projection: an orthographic matrix, a NaN, nothing at all.
    const float ortho[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    float with_nan[16];
    ToFloat(p, with_nan);
    // One NaN in an otherwise valid projection is enough to make it unusable.
    with_nan[14] = std::numeric_limits<float>::quiet_NaN();
    const float zero[16] = {};
    for (const float* m : {ortho, static_cast<const float*>(with_nan), zero}) {
        float near_plane = 0.1f, far_plane = 1000.0f, fov = 1.0f;
        CameraFromProjection(m, near_plane, far_plane, fov);
        // The outputs are also the caller's defaults. On failure they must stay untouched, hence
        // the exact comparisons.
        EXPECT_EQ(near_plane, 0.1f);
        EXPECT_EQ(far_plane, 1000.0f);
        EXPECT_EQ(fov, 1.0f);
    }
}

// Sets up two frames seen through the same projection from slightly different views. The double
// matrices serve as the reference, and their float copies are what PlanReprojection receives.
class Reprojecting : public ::testing::Test {
protected:
    void SetUp() override {
        double p[16], v_last[16], v_now[16];
        Perspective(1.0, 16.0 / 9.0, 0.1, 100.0, p);
        RigidView(0.0, 0, 0, 5, v_last);
        RigidView(0.05, 0.2, 0, 5, v_now);
        Multiply(v_last, p, last_);
        Multiply(v_now, p, now_);
        ToFloat(last_, last_f_);
        ToFloat(now_, now_f_);
    }
    // Compares exactly, because a reset has to give the identity itself and not a product that
    // comes close to it.
    static bool IsIdentity(const float m[16]) {
        for (int i = 0; i < 16; ++i) {
            if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
        }
        return true;
    }
    // The camera's own reprojection in the vote's (column-vector) layout, optionally moved sideways.
    void Vote(double shift, double vote[16]) const {
        double inverse[16], r[16], now_d[16], last_d[16];
        // Starts from the rounded floats, so the vote is built from the same numbers
        // PlanReprojection sees.
        for (int i = 0; i < 16; ++i) now_d[i] = now_f_[i], last_d[i] = last_f_[i];
        // A failure here returns from this helper only, not from the test that called it.
        ASSERT_TRUE(InvertGaussJordan(now_d, inverse));
        // With row vectors, the product goes from this frame's clip space back to the world and on
        // to the last frame's clip space.
        Multiply(inverse, last_d, r);
        // Adding shift * w to x moves x / w by exactly `shift`, at whatever depth the point lies.
        for (int k = 0; k < 4; ++k) r[4 * k] += shift * r[4 * k + 3];  // the last frame's x moved by `shift`
        for (int row = 0; row < 4; ++row) {
            // Transposes from the row-vector layout used in this test to the column-vector layout
            // of a vote.
            for (int c = 0; c < 4; ++c) vote[4 * row + c] = r[4 * c + row];
        }
    }

    double last_[16], now_[16];
    float last_f_[16], now_f_[16];
};

TEST_F(Reprojecting, TakesThisFramesClipSpaceToTheLastFrames) {
    const auto plan = PlanReprojection(true, now_f_, last_f_, nullptr, 1920, 1080);
    EXPECT_FALSE(plan.reset);
    // -1 means not measured: without a vote there is nothing to compare the camera with.
    EXPECT_EQ(plan.view_difference, -1.0);
    // Each world point is projected by both cameras; sending its current clip position through the
    // plan must land where the last frame showed it.
    for (const std::array<double, 4>& point : {std::array{1.0, 2.0, 10.0, 1.0}, std::array{-3.0, 0.5, 40.0, 1.0}}) {
        const double* world = point.data();
        double clip_now[4], clip_last[4], reprojected[4];
        Transform(world, now_, clip_now);
        Transform(world, last_, clip_last);
        Transform(clip_now, plan.matrix, reprojected);
        for (int i = 0; i < 2; ++i) {
            // Only the positions after the division by w are compared, as clip coordinates may
            // differ by a common factor.
            EXPECT_NEAR(reprojected[i] / reprojected[3], clip_last[i] / clip_last[3], 1e-4) << i;
        }
    }
}

TEST_F(Reprojecting, ResetRules) {
    const float singular[16] = {};
    double vote[16];
    Vote(0.0, vote);

    // The first argument alone forces the reset, although both matrices and the vote are usable.
    auto none = PlanReprojection(false, now_f_, last_f_, vote, 1920, 1080);
    EXPECT_TRUE(none.reset && IsIdentity(none.matrix));
    EXPECT_EQ(none.view_difference, -1.0);

    // The current matrix cannot be inverted and there is no vote to take its place, so the history
    // is dropped.
    auto lost = PlanReprojection(true, singular, last_f_, nullptr, 1920, 1080);
    EXPECT_TRUE(lost.reset && IsIdentity(lost.matrix));

    // The view hook gives nothing: the camera's motion comes from the vote alone, not measured.
    auto voted = PlanReprojection(true, singular, singular, vote, 1920, 1080);
    EXPECT_FALSE(voted.reset);
    EXPECT_EQ(voted.view_difference, -1.0);
    for (int r = 0; r < 4; ++r) {
        // Exact equality holds because the vote is only transposed back and narrowed to float,
        // with no arithmetic on it.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(voted.matrix[4 * r + c], static_cast<float>(vote[4 * c + r]));
    }

    // Both known: the vote is used, and how far it lies from the hook's camera is measured.
    auto agreeing = PlanReprojection(true, now_f_, last_f_, vote, 1920, 1080);
    EXPECT_FALSE(agreeing.reset);
    // The difference is in pixels; the small allowance covers the rounding to float.
    EXPECT_NEAR(agreeing.view_difference, 0.0, 0.05);
    double shifted[16];
    Vote(0.01, shifted);  // a hundredth of the half-width: 9.6 pixels of 1920
    auto apart = PlanReprojection(true, now_f_, last_f_, shifted, 1920, 1080);
    EXPECT_NEAR(apart.view_difference, 9.6, 0.1);
}

TEST(MotionConstantsBlock, DepthRange) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float jitter[2] = {0.25f, -0.125f};
    struct Case {
        float near_depth, far_depth, x, y;
    };
    // The two depths pass through as given, inverted order included. When they are equal, the
    // second becomes the first plus 1, here 1.5 from 0.5, so that their difference is never 0.
    const Case cases[] = {{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.5f, 1.5f}};
    for (const Case& c : cases) {
        const auto k = MakeMotionConstants(identity, 640, 360, jitter, c.near_depth, c.far_depth);
        EXPECT_EQ(k.depth_range[0], c.x);
        EXPECT_EQ(k.depth_range[1], c.y);
        EXPECT_EQ(k.size[0], 640.0f);
        // The last component holds the reciprocal of the height, next to the plain width in the
        // first.
        EXPECT_EQ(k.size[3], 1.0f / 360.0f);
        EXPECT_EQ(k.jitter[1], -0.125f);
    }
}

}  // namespace
