// FXAA against its CPU reference, and where it leaves a picture alone.
#include <gtest/gtest.h>

#include "aa_fixture.h"
#include "aa_reference.h"

namespace postprocess_test {
namespace {

// Runs the FXAA pass on small synthetic pictures and holds its output against FxaaReference on the
// CPU. The main comparison sends input and expectation through StoredAs, so both carry the
// rounding of an 8-bit texture, and kTolerance leaves two 8-bit steps for differences in
// arithmetic. Flat and low-contrast pictures must come back unchanged at zero tolerance.
constexpr float kTolerance = 2.0f / 255;

// A 45-degree staircase in two greys: the lower `dark`, the upper `light`.
Image GreyStaircase(std::uint32_t light_of_255, std::uint32_t dark_of_255) {
    Image image = Staircase(32, 16, 1.0f);
    const float light = light_of_255 / 255.0f, dark = dark_of_255 / 255.0f;
    for (Rgba& p : image.pixels) {
        const float v = p.r > 0.5f ? light : dark;
        p = {v, v, v, 1.0f};
    }
    return image;
}

using FxaaTest = StartedAaTest<AntialiasingMode::kFxaa>;

TEST_F(FxaaTest, MatchesTheReferenceOnAStaircaseAndAGradient) {
    struct Case {
        const char* label;
        Image scene;
    };
    const Case cases[] = {
        {"staircase", Staircase(64, 36, 0.3f)},
        {"gradient", Gradient(64, 36)},
        {"glyphs", Glyphs(64, 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Image scene = StoredAs(c.scene, gfx::TEX_FORMAT_RGBA8_UNORM);
        const Image expected = StoredAs(FxaaReference(scene), gfx::TEX_FORMAT_RGBA8_UNORM);
        ExpectImagesNear(Apply(scene), expected, kTolerance, c.label);
    }
    const Image staircase = StoredAs(Staircase(64, 36, 0.3f), gfx::TEX_FORMAT_RGBA8_UNORM);
    // The reference must move some pixel by more than 8/255, four times kTolerance; otherwise a
    // pass that only copied its input could match it in the loop above.
    EXPECT_TRUE(CompareImages(FxaaReference(staircase), staircase, 8.0f / 255).beyond_tolerance)
        << "the staircase fixture must be smoothed";
}

TEST_F(FxaaTest, LeavesAFlatPictureAndContrastBelowTheThresholdAlone) {
    const Image flat = StoredAs(Image(16, 8, {0.3f, 0.6f, 0.9f, 0.5f}), gfx::TEX_FORMAT_RGBA8_UNORM);
    ExpectImagesNear(Apply(flat), flat, 0.0f, "flat");

    // With 153 below, the range meets 0.166 of the brighter grey between 183 and 184.
    const Image below = GreyStaircase(183, 153);
    // In 255ths, 183 - 153 = 30 stays under 0.166 * 183 = 30.4. Whole 255ths fit an 8-bit texel
    // exactly, so this input needs no StoredAs.
    ExpectImagesNear(Apply(below), below, 0.0f, "range just below the threshold");
    // One grey step more gives 31 against 0.166 * 184 = 30.5, so the pass has to act.
    const Image above = GreyStaircase(184, 153);
    const Image changed = Apply(above);
    EXPECT_TRUE(CompareImages(changed, above, 1.0f / 255).beyond_tolerance) << "range just above the threshold";
    ExpectImagesNear(changed, StoredAs(FxaaReference(above), gfx::TEX_FORMAT_RGBA8_UNORM), kTolerance, "above");
}

}  // namespace
}  // namespace postprocess_test
