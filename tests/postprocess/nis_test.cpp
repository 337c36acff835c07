// The NIS passes: their constants, their coefficient tables, their pictures against the CPU reference,
// the blocks of output each work group covers, and the group sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>

#include "nis_coefficients.h"
#include "reference/scaling_reference.h"
#include "scaling_fixture.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::kNisPhaseCount;
using devuvo_z_avezirod::kNisTapCount;
using devuvo_z_avezirod::NisConstants;
using devuvo_z_avezirod::NisConstantsFor;
using devuvo_z_avezirod::NisTable;
using devuvo_z_avezirod::NisTap;

// Checks NIS from its inputs to its pictures: first the constants and coefficient tables as plain
// numbers, then the CPU reference, then the compute passes against that reference. NisConstantsFor
// feeds both the number checks and NisReference, so an error in the constants would also shift the
// expected pictures; the number checks guard against that. The device tests share the fixture's
// Scaling object, which has to be initialised with a filter and sharpness before a picture is
// scaled or dispatched. Equal input and output sizes stand for sharpening, a larger output for
// scaling.
float RowSum(const NisTable& table, std::uint32_t phase) {
    float sum = 0;
    for (std::uint32_t k = 0; k < kNisTapCount; ++k) sum += NisTap(table, phase, k);
    return sum;
}

TEST(NisConstants, SharpnessSetsStrengthAndLimitAroundFixedDetection) {
    struct Case {
        float sharpness, strength_min, strength_scale, limit_min, limit_scale;
    };
    // The rows for -3 and 7 repeat those for 0 and 1, so sharpness is clamped to that range. The
    // middle row is needed because the curve bends at 0.5: strength_min rises by 0.4 below it and
    // by 0.75 above, whereas a straight line between the ends would give 0.575 there.
    constexpr Case kCases[] = {{0.0f, 0.0f, 0.025f, 0.1f, 0.1f},
                               {0.5f, 0.4f, 1.2f, 0.14f, 0.36f},
                               {1.0f, 1.15f, 1.575f, 0.34f, 0.535f},
                               {-3.0f, 0.0f, 0.025f, 0.1f, 0.1f},
                               {7.0f, 1.15f, 1.575f, 0.34f, 0.535f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sharpness);
        const NisConstants k = NisConstantsFor(c.sharpness, {40, 24}, {40, 24}, {80, 48});
        EXPECT_NEAR(k.kSharpStrengthMin, c.strength_min, 1e-6);
        EXPECT_NEAR(k.kSharpStrengthScale, c.strength_scale, 1e-6);
        EXPECT_NEAR(k.kSharpLimitMin, c.limit_min, 1e-6);
        EXPECT_NEAR(k.kSharpLimitScale, c.limit_scale, 1e-6);
        // These eight must not move with sharpness, so every case compares them with the same
        // list, paired by index.
        const float fixed[] = {k.kDetectRatio, k.kDetectThres, k.kMinContrastRatio, k.kRatioNorm,
                               k.kContrastBoost, k.kEps,        k.kSharpStartY,      k.kSharpScaleY};
        const float expected[] = {2.2011719f, 0.0625f, 2.0f, 0.125f, 1.0f, 1.0f / 255.0f, 0.45f, 2.2222223f};
        for (std::size_t i = 0; i < std::size(fixed); ++i) EXPECT_FLOAT_EQ(fixed[i], expected[i]) << i;
    }
}

TEST(NisConstants, ScalesNormsAndViewportsOfScalingAndSharpening) {
    const NisConstants up = NisConstantsFor(0.5f, {40, 24}, {40, 24}, {80, 48});
    const float up_values[] = {up.kScaleX, up.kScaleY, up.kDstNormX, up.kDstNormY, up.kSrcNormX, up.kSrcNormY};
    // Scale is input over output, 40 / 80 and 24 / 48, both 0.5; a norm is one over the size it
    // belongs to.
    const float up_expected[] = {0.5f, 0.5f, 1 / 80.0f, 1 / 48.0f, 1 / 40.0f, 1 / 24.0f};
    for (std::size_t i = 0; i < std::size(up_values); ++i) EXPECT_FLOAT_EQ(up_values[i], up_expected[i]) << i;
    EXPECT_EQ(up.kInputViewportWidth, 40u);
    EXPECT_EQ(up.kInputViewportHeight, 24u);
    EXPECT_EQ(up.kOutputViewportWidth, 80u);
    EXPECT_EQ(up.kOutputViewportHeight, 48u);
    EXPECT_EQ(up.kInputViewportOriginX + up.kInputViewportOriginY + up.kOutputViewportOriginX + up.kOutputViewportOriginY,
              0u);
    // Sharpening in a texture larger than the picture: destination norms of the texture.
    const NisConstants same = NisConstantsFor(0.5f, {64, 64}, {100, 80}, {64, 64});
    const float same_values[] = {same.kScaleX, same.kScaleY, same.kDstNormX, same.kDstNormY, same.kSrcNormX,
                                 same.kSrcNormY};
    // The 64x64 picture keeps scale 64 / 64 = 1, yet both pairs of norms divide by the 100x80
    // texture that holds it.
    const float same_expected[] = {1.0f, 1.0f, 1 / 100.0f, 1 / 80.0f, 1 / 100.0f, 1 / 80.0f};
    for (std::size_t i = 0; i < std::size(same_values); ++i) EXPECT_FLOAT_EQ(same_values[i], same_expected[i]) << i;
    // The block's layout: members one after another as the shader's std140 block has them.
    EXPECT_EQ(offsetof(NisConstants, kDetectRatio), 0u);
    // Each member takes 4 bytes. Twelve of them fill offsets 0 to 44, six scales and norms follow
    // from 48 to 68, then eight viewport values from 72 to 100. The two reserved members at 104
    // and 108 bring the block to 112 bytes, a multiple of 16. A member inserted or moved on one
    // side only would make the shader read the wrong values.
    EXPECT_EQ(offsetof(NisConstants, kSharpLimitScale), 44u);
    EXPECT_EQ(offsetof(NisConstants, kScaleX), 48u);
    EXPECT_EQ(offsetof(NisConstants, kSrcNormY), 68u);
    EXPECT_EQ(offsetof(NisConstants, kInputViewportOriginX), 72u);
    EXPECT_EQ(offsetof(NisConstants, kOutputViewportHeight), 100u);
    EXPECT_EQ(offsetof(NisConstants, reserved1), 108u);
    EXPECT_EQ(up.reserved0, 0.0f);
    EXPECT_EQ(up.reserved1, 0.0f);
}

TEST(NisCoefficients, ScalerRowsInterpolateAndUsmRowsAreHighPasses) {
    const NisTable scaler = devuvo_z_avezirod::NisScalerCoefficients();
    const NisTable usm = devuvo_z_avezirod::NisUsmCoefficients();
    for (std::uint32_t k = 0; k < kNisTapCount; ++k) {
        EXPECT_EQ(NisTap(scaler, 0, k), k == 2 ? 1.0f : 0.0f) << "row 0 is the identity";
    }
    for (std::uint32_t p = 0; p < kNisPhaseCount; ++p) {
        SCOPED_TRACE(p);
        // Scaler weights summing to one keep a flat area at its brightness; sharpening weights
        // summing to zero add nothing to it.
        EXPECT_NEAR(RowSum(scaler, p), 1.0f, 1e-6);
        EXPECT_NEAR(RowSum(usm, p), 0.0f, 1e-6);
        // RowSum stops at kNisTapCount, so the last two slots of a row are checked by themselves.
        EXPECT_EQ(NisTap(scaler, p, 6), 0.0f);
        EXPECT_EQ(NisTap(scaler, p, 7), 0.0f);
        // A row read backwards must equal the row of the opposite phase, for example row 1 and row
        // kNisPhaseCount - 1. Phase 0 is left out because its partner would be row kNisPhaseCount,
        // past the end of the table.
        if (p > 0) {
            for (std::uint32_t k = 0; k < kNisTapCount; ++k) {
                EXPECT_NEAR(NisTap(scaler, p, k), NisTap(scaler, kNisPhaseCount - p, kNisTapCount - 1 - k), 1e-6);
            }
        }
    }
    EXPECT_LT(NisTap(usm, 0, 1), 0.0f);
    EXPECT_GT(NisTap(usm, 0, 2), 0.0f);
    // Lanczos-3 at half a texel: the two middle taps carry most, the next two pull back.
    EXPECT_GT(NisTap(scaler, 32, 2), 0.5f);
    EXPECT_LT(NisTap(scaler, 32, 1), 0.0f);
}

TEST(NisReference, DetectionChangesADiagonalLine) {
    Image line(24, 24, {0.3f, 0.3f, 0.3f, 1});
    for (std::uint32_t i = 0; i < 24; ++i) line.at(i, i) = {0.8f, 0.8f, 0.8f, 1};
    const NisConstants detecting = NisConstantsFor(1.0f, {24, 24}, {24, 24}, {48, 48});
    // Copying the constants leaves the detection threshold as the only difference, so any change
    // in the picture comes from edge detection.
    NisConstants blind = detecting;
    blind.kDetectThres = 2.0f;  // above every gradient of the picture
    EXPECT_TRUE(CompareImages(NisReference(line, detecting), NisReference(line, blind), 0.01f).beyond_tolerance);
}

class NisTest : public ScalingTest {
protected:
    // A texture the passes may write, filled with `fill`.
    gfx::Ref<gfx::Texture> Output(std::uint32_t width, std::uint32_t height, Rgba fill) {
        // The render target binding serves the fill below, and the unordered access binding lets
        // the compute pass write the texture.
        gfx::Ref<gfx::Texture> texture =
            gfx::test::MakeTexture(device(), kHalf, width, height,
                                   gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET | gfx::BIND_UNORDERED_ACCESS);
        const float color[4] = {fill.r, fill.g, fill.b, fill.a};
        blitter_.FillColor(&context(), Rtv(*texture), {0, 0, width, height}, color);
        return texture;
    }
};

TEST_F(NisTest, ScalerAndSharpenerMatchTheReference) {
    struct Case {
        const char* label;
        float sharpness;
        std::uint32_t in_w, in_h, out_w, out_h;
    };
    // The first case doubles the size and runs the scaler; the second keeps 64x64 and runs the
    // sharpener.
    constexpr Case kCases[] = {{"nis_scaler", 0.5f, 40, 24, 80, 48}, {"nis_sharpen", 0.8f, 64, 64, 64, 64}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Init(ScalingFilter::kNis, c.sharpness);
        const Image source = Picture(c.in_w, c.in_h, 21);
        const Image expected = NisReference(source, NisConstantsFor(c.sharpness, {c.in_w, c.in_h}, {c.in_w, c.in_h},
                                                                    {c.out_w, c.out_h}));
        ExpectImagesNear(Scale(source, c.out_w, c.out_h), StoredAs(expected, kHalf), kTolerance, c.label);
    }
}

TEST_F(NisTest, BlocksWriteTheOutputViewportOnly) {
    // Four different values, so swapped channels show too. All are sums of powers of two that a
    // half float holds exactly, so the expected border needs no StoredAs.
    constexpr Rgba kSentinel{0.75f, 0.125f, 0.5f, 0.25f};
    Scaling& scaling = Init(ScalingFilter::kNis, 0.5f);
    // Output heights of 50 and 25 are not multiples of 4, so a block whose height is such a
    // multiple reaches past the last row and must be cut off there.
    const Image source = Picture(40, 25, 22);
    gfx::Ref<gfx::Texture> input = UploadImage(d(), source, kHalf);
    for (const bool sharpen : {false, true}) {
        SCOPED_TRACE(sharpen ? "sharpen" : "scaler");
        const ScalingSize out = sharpen ? ScalingSize{40, 25} : ScalingSize{80, 50};
        gfx::Ref<gfx::Texture> output = Output(100, 70, kSentinel);
        // Dispatched directly instead of through Scale, because the target has to be larger than
        // the viewport.
        ASSERT_TRUE(scaling.DispatchNis(&context(), Srv(*input), {40, 25}, out, output.get(), 0.5f));
        Image expected(100, 70, kSentinel);
        const Image inside =
            StoredAs(NisReference(source, NisConstantsFor(0.5f, {40, 25}, {40, 25}, {out.width, out.height})), kHalf);
        // The reference replaces only the viewport, 80x50 or 40x25 from the top-left corner. The
        // comparison covers all 100x70 pixels, so a write outside the viewport shows as a changed
        // sentinel.
        for (std::uint32_t y = 0; y < out.height; ++y) {
            for (std::uint32_t x = 0; x < out.width; ++x) expected.at(x, y) = inside.at(x, y);
        }
        ExpectImagesNear(ReadImage(d(), *output), expected, kTolerance, sharpen ? "blocks_sharpen" : "blocks_scaler");
    }
}

TEST_F(NisTest, GroupsOf128And256ThreadsDrawTheSamePicture) {
    const Image source = Picture(40, 24, 23);
    Scaling& lavapipe = Init(ScalingFilter::kNis, 0.5f);
    EXPECT_EQ(lavapipe.nis_thread_group_size(), 128u);
    const Image narrow = Scale(source, 80, 48);
    for (const std::uint32_t vendor : {0x1002u, 0x8086u}) {
        // Each vendor gets a new object whose id is overridden before Initialize; the group size
        // is read only after that.
        scaling_ = std::make_unique<Scaling>();
        scaling_->OverrideVendorId(vendor);
        ASSERT_TRUE(scaling_->Initialize(&device(), ScalingFilter::kNis, 0.5f));
        EXPECT_EQ(scaling_->nis_thread_group_size(), 256u);
        // Zero tolerance, because the group size may only change how the work is divided and never
        // a pixel.
        ExpectImagesNear(Scale(source, 80, 48), narrow, 0.0f, "groups_of_256");
    }
}

TEST_F(NisTest, SharpnessZeroAndOneDiffer) {
    const Image source = Picture(40, 24, 24);
    // By the table in the constants test, strength runs from 0 with a scale of 0.025 here, against
    // 1.15 with a scale of 1.575 at sharpness 1. The test fails if the setting never reaches the
    // shader.
    Init(ScalingFilter::kNis, 0.0f);
    const Image soft = Scale(source, 80, 48);
    Init(ScalingFilter::kNis, 1.0f);
    EXPECT_TRUE(CompareImages(Scale(source, 80, 48), soft, 0.01f).beyond_tolerance);
}

}  // namespace
}  // namespace postprocess_test
