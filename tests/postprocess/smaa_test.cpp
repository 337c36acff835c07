// Our SMAA's three passes on lavapipe against their CPU references, and the behaviour that tells
// morphological antialiasing from a blur.
#include <gtest/gtest.h>

#include <string>

#include "aa_fixture.h"
#include "aa_reference.h"
#include "glsl.h"
#include "smaa_shader.h"
#include "smaa_tables.h"
#include "tests/xenos/support/spirv_check.h"

namespace postprocess_test {
namespace {

// One 8-bit step of slack fits a single pass whose reference is fed with the device's own input to
// that pass. The whole chain gets two, because the CPU chain works from its own intermediate
// images and a rounding difference in one pass can carry into the next.
constexpr gfx::TEXTURE_FORMAT kRgba8 = gfx::TEX_FORMAT_RGBA8_UNORM;
constexpr float kPassTolerance = 1.0f / 255, kChainTolerance = 2.0f / 255;

// `inked` is a plain function pointer, so a lambda passed here cannot capture anything; the shapes
// below write their numbers out for that reason.
Image Fill(std::uint32_t width, std::uint32_t height, Rgba background, Rgba ink,
           bool (*inked)(std::uint32_t x, std::uint32_t y)) {
    Image image(width, height, background);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (inked(x, y)) image.at(x, y) = ink;
    return image;
}

constexpr Rgba kBlack{0, 0, 0, 1}, kWhite{1, 1, 1, 1};

Image VerticalEdge() {
    return Fill(64, 36, kBlack, kWhite, [](std::uint32_t x, std::uint32_t) { return x >= 29; });
}
// Rows 0 to 35 put the ink at columns 10 to 45, one pixel per row, so the line meets the top and
// bottom borders but not the sides.
Image DiagonalLine() {
    return Fill(64, 36, kBlack, kWhite, [](std::uint32_t x, std::uint32_t y) { return x == y + 10; });
}
// The line covers columns 9 to 49 of row 17, so both of its ends lie inside the picture.
Image OnePixelLine() {
    return Fill(64, 36, kBlack, kWhite, [](std::uint32_t x, std::uint32_t y) { return y == 17 && x >= 9 && x < 50; });
}

class SmaaTest : public StartedAaTest<AntialiasingMode::kSmaa> {
protected:
    // CPU copies, so one run's images can still be compared after another `Run`.
    struct Passes {
        Image edges, weights, result;
    };
    // `Apply` has to come first: the two intermediate textures are read back as that run left
    // them.
    Passes Run(const Image& scene) {
        Passes p;
        p.result = Apply(scene);
        p.edges = ReadImage(d(), *aa_.edges_texture());
        p.weights = ReadImage(d(), *aa_.weights_texture());
        return p;
    }
};

// Needs no device: each source is compiled to SPIR-V words on the CPU and then validated. Stage 0
// is the vertex shader and stage 1 the pixel shader.
TEST(SmaaShaders, EveryPassCompilesAndValidatesForVulkan11) {
    const std::pair<std::string, std::string> fxaa{devuvo_z_avezirod::FxaaVertexText(),
                                                   devuvo_z_avezirod::FxaaPixelText()};
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> passes = {{"FXAA", fxaa}};
    for (const auto* pass : {&devuvo_z_avezirod::SmaaEdgesText(), &devuvo_z_avezirod::SmaaWeightsText(),
                             &devuvo_z_avezirod::SmaaBlendingText()}) {
        passes.push_back({std::string(pass->name),
                          {Antialiasing::SmaaSource(0, pass->vertex_main), Antialiasing::SmaaSource(1, pass->pixel_main)}});
    }
    for (const auto& [name, texts] : passes) {
        SCOPED_TRACE(name);
        for (const std::uint32_t stage : {0u, 1u}) {
            const std::string& text = stage == 0 ? texts.first : texts.second;
            EXPECT_TRUE(text.starts_with("#version 450\n"));
            const std::vector<std::uint32_t> words = devuvo_z_avezirod::CompileGlsl(stage, text, name);
            // An empty result means the compile failed, and there would be nothing to validate.
            ASSERT_FALSE(words.empty()) << stage;
            EXPECT_EQ(xenos_test::ValidateSpirv(words, xenos_test::BlockLayout::kStandard), "");
        }
    }
    const std::string vertex = Antialiasing::SmaaSource(0, "void main() {}\n");
    // The defines have to stand before the shader text that reads them, so the exact start of the
    // source is checked and not just the presence of each line.
    EXPECT_TRUE(vertex.starts_with(
        "#version 450\n#define SMAA_GLSL_4\n#define SMAA_PRESET_HIGH\n#define SMAA_RT_METRICS rt_metrics\n"
        "#define SMAA_INCLUDE_PS 0\nlayout(set = 0, binding = 0, std140) uniform AAConstants"));
    EXPECT_NE(vertex.find("void FullScreen()"), std::string::npos);
    const std::string pixel = Antialiasing::SmaaSource(1, "void main() {}\n");
    EXPECT_NE(pixel.find("#define SMAA_INCLUDE_VS 0\n"), std::string::npos);
    EXPECT_EQ(pixel.find("void FullScreen()"), std::string::npos);
}

TEST_F(SmaaTest, EachPassMatchesItsReferenceOnTheFixtures) {
    struct Case {
        const char* label;
        Image scene;
    };
    const Case cases[] = {
        {"staircase", Staircase(64, 36, 0.125f)}, {"vertical edge", VerticalEdge()},
        {"diagonal line", DiagonalLine()},        {"one-pixel line", OnePixelLine()},
        {"checkerboard", Checkerboard(64, 36, 4)}, {"glyphs", Glyphs(64, 36)},
        {"45-degree edge", Staircase(64, 36, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rounding the scene to 8 bits first gives the references the same values the shader
        // samples.
        const Image scene = StoredAs(c.scene, kRgba8);
        const Passes p = Run(scene);
        const std::string label(c.label);
        // Each reference takes the previous pass's output as read back from the device, so a
        // mismatch points at the pass named in the label. Edges are yes-or-no values and get no
        // tolerance.
        ExpectImagesNear(p.edges, SmaaEdgesReference(scene), 0.0f, label + " edges");
        ExpectImagesNear(p.weights, StoredAs(SmaaWeightsReference(p.edges), kRgba8), kPassTolerance, label + " weights");
        ExpectImagesNear(p.result, StoredAs(SmaaBlendingReference(scene, p.weights), kRgba8), kPassTolerance,
                         label + " result");
    }
}

TEST_F(SmaaTest, TheWholeChainMatchesTheCpuChain) {
    // Only the scene is shared here: `SmaaReference` runs all its passes on the CPU, unlike the
    // pass-by-pass test above.
    const Image scene = StoredAs(Glyphs(128, 72), kRgba8);
    ExpectImagesNear(Apply(scene), StoredAs(SmaaReference(scene), kRgba8), kChainTolerance, "chain");
    const Image stairs = StoredAs(Staircase(128, 72, 0.2f), kRgba8);
    ExpectImagesNear(Apply(stairs), StoredAs(SmaaReference(stairs), kRgba8), kChainTolerance, "stairs chain");
}

TEST_F(SmaaTest, FlatPicturesAndLongStraightEdgesStayUnchanged) {
    const Image flat = StoredAs(Image(64, 36, {0.2f, 0.4f, 0.6f, 1.0f}), kRgba8);
    Passes p = Run(flat);
    ExpectImagesNear(p.result, flat, 0.0f, "flat");
    ExpectImagesNear(p.weights, Image(64, 36), 0.0f, "flat weights");

    // The edge runs the full height with no crossing edges at its ends. That is pattern 0, 0 of
    // the area table, whose areas are zero, so nothing is blended.
    const Image edge = StoredAs(VerticalEdge(), kRgba8);
    p = Run(edge);
    ExpectImagesNear(p.result, edge, 0.0f, "vertical edge");
}

TEST_F(SmaaTest, LocalContrastDropsAWeakEdgeBesideAStrongOne) {
    struct Case {
        float weak;
        bool kept;
    };
    // The two weak steps lie on either side of 0.2, half of the strong step of 0.4 next to them:
    // 0.15 has to be dropped and 0.25 kept.
    constexpr Case kCases[] = {{0.15f, false}, {0.25f, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.weak);
        // Greys (luma = value): 0 up to column 30, the weak step at 30, a step of 0.4 at 31.
        Image scene(64, 36, {0, 0, 0, 1});
        for (std::uint32_t y = 0; y < 36; ++y) {
            scene.at(30, y) = {c.weak, c.weak, c.weak, 1};
            for (std::uint32_t x = 31; x < 64; ++x) scene.at(x, y) = {c.weak + 0.4f, c.weak + 0.4f, c.weak + 0.4f, 1};
        }
        const Image edges = Run(StoredAs(scene, kRgba8)).edges;
        // Red marks an edge on a pixel's left side, so column 30 holds the step between columns 29
        // and 30. Row 18 is far from the top and bottom borders.
        EXPECT_EQ(edges.at(30, 18).r, c.kept ? 1.0f : 0.0f);
        EXPECT_EQ(edges.at(31, 18).r, 1.0f) << "the strong edge stays";
    }
}

TEST_F(SmaaTest, AStaircaseRampsAlongEachStep) {
    const Image scene = StoredAs(Staircase(64, 36, 0.125f), kRgba8);
    const Image result = Run(scene).result;
    // Along each 8-pixel step, the row of pixels changed on either side of the edge ramps one way.
    int ramps = 0;
    for (std::uint32_t y = 1; y < 35; ++y) {
        std::vector<float> changed;
        for (std::uint32_t x = 0; x < 64; ++x) {
            const float v = result.at(x, y).g;
            if (v != scene.at(x, y).g) changed.push_back(v - scene.at(x, y).g);
        }
        // One or two changed pixels are too few to show a ramp.
        if (changed.size() < 3) continue;
        ++ramps;
        SCOPED_TRACE(y);
        // Within the row's changed run the change keeps its sign and grows or shrinks in magnitude,
        // restarting only where a new step begins; a blur would change every pixel by one amount.
        bool varies = false;
        // Neighbouring changes must differ by more than one 8-bit step, so that rounding alone
        // does not count as a ramp.
        for (std::size_t i = 1; i < changed.size(); ++i) varies |= std::abs(changed[i] - changed[i - 1]) > 1.5f / 255;
        EXPECT_TRUE(varies);
    }
    // Without this the test would pass on an unblended picture, since every row would have been
    // skipped.
    EXPECT_GT(ramps, 0) << "the staircase must be blended";
}

TEST_F(SmaaTest, FortyFiveDegreeRunsAreWeightedByTheDiagonalSearch) {
    for (const Image& fixture : {DiagonalLine(), Staircase(64, 36, 1.0f)}) {
        const Passes p = Run(StoredAs(fixture, kRgba8));
        // Passing false leaves the diagonal search out of the reference. The device's weights must
        // differ from it somewhere, which shows that the fixture really exercises that search
        // before the full reference is compared.
        const Image orthogonal = StoredAs(SmaaWeightsReference(p.edges, false), kRgba8);
        EXPECT_TRUE(CompareImages(p.weights, orthogonal, 1.0f / 255).beyond_tolerance)
            << "the orthogonal search alone would weight the run the same";
        ExpectImagesNear(p.weights, StoredAs(SmaaWeightsReference(p.edges), kRgba8), kPassTolerance, "diagonal");
    }
}

TEST_F(SmaaTest, ACornerOfAShapeKeepsPartOfItsSharpness) {
    // A 10 x 6 block: the top edge's end pixels hold corners; a one-pixel step of a staircase has none.
    const Image block = StoredAs(Fill(64, 36, kBlack, kWhite, [](std::uint32_t x, std::uint32_t y) {
                                     return x >= 20 && x < 30 && y >= 10 && y < 16;
                                 }), kRgba8);
    const Passes p = Run(block);
    ExpectImagesNear(p.weights, StoredAs(SmaaWeightsReference(p.edges), kRgba8), kPassTolerance, "block weights");
    // The top edge runs over columns 20 to 29 with crossing edges below at both ends (pattern 1): its
    // end pixels read the table at distances (0, 9) and (9, 0), exactly on texels, lowered by a quarter.
    const std::vector<std::uint8_t>& table = devuvo_z_avezirod::smaa::AreaTable();
    // Block (1, 1) starts at texel 16, 16; a row has 320 bytes, a texel two, and the second byte
    // is the side below. The table is indexed by the square root of the distance, so distance 9 is
    // texel 3: below(0, 3) reads byte 19 * 320 + 16 * 2 + 1 = 6113.
    const auto below = [&](int i, int j) { return table[(16 + j) * 320 + (16 + i) * 2 + 1] / 255.0f; };
    // A zero entry would let the two comparisons below pass with no weight at all.
    ASSERT_GT(below(0, 3), 0.0f);
    EXPECT_NEAR(p.weights.at(20, 10).g, below(0, 3) * 0.75f, 1.0f / 255);
    EXPECT_NEAR(p.weights.at(29, 10).g, below(3, 0) * 0.75f, 1.0f / 255);
}

TEST_F(SmaaTest, TransposedAndMirroredFixturesGiveTransposedAndMirroredResults) {
    // Transposing turns left edges into top edges. In the edges image that exchanges red and
    // green; in the weights, red and green belong to the top edge and blue and alpha to the left
    // one, so the pairs change places. The image is taken by value and the caller's copy stays as
    // it was.
    const auto swap_channels = [](Image image, bool weights) {
        for (Rgba& p : image.pixels) {
            std::swap(p.r, weights ? p.b : p.g);
            if (weights) std::swap(p.g, p.a);
        }
        return image;
    };
    for (const Image& fixture : {Staircase(64, 36, 0.125f), VerticalEdge()}) {
        const Image scene = StoredAs(fixture, kRgba8);
        const Passes straight = Run(scene);
        const Passes turned = Run(Transposed(scene));
        ExpectImagesNear(turned.edges, swap_channels(Transposed(straight.edges), false), 0.0f, "transposed edges");
        ExpectImagesNear(turned.weights, swap_channels(Transposed(straight.weights), true), kPassTolerance,
                         "transposed weights");
        ExpectImagesNear(turned.result, Transposed(straight.result), kPassTolerance, "transposed result");
    }
    const Image stairs = StoredAs(Staircase(64, 36, 0.125f), kRgba8);
    const Image upright = Run(stairs).result;
    // Only the result is compared. An edge is stored in the pixel below it, so one between rows 9
    // and 10 sits in row 10; in the flipped scene it lies between rows 25 and 26 and sits in row
    // 26, while flipping the edges image would put it in row 25.
    ExpectImagesNear(Run(FlipVertically(stairs)).result, FlipVertically(upright), kPassTolerance, "mirrored");
}

}  // namespace
}  // namespace postprocess_test
