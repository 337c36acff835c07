// Colour copies, scaling, box filtering, swizzles and multisampled sources, drawn on lavapipe and
// compared with CPU references of the same formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "blit_fixture.h"

namespace postprocess_test {
namespace {

// Draws one blit or two from generated pictures into a target, reads the target back and compares
// it with a picture computed on the CPU. Sources go through StoredAs for their format, so the
// reference starts from values that the texture can hold. The tolerance follows the arithmetic:
// zero for values passed on unchanged, about half an 8-bit step where a result is rounded once,
// and two steps where bilinear weights take part. Source and target sizes are odd or unequal in
// many cases, so that swapped axes or a wrong offset cannot pass unseen. The constant is one step
// of an 8-bit channel.
constexpr float kEightBit = 1.0f / 255.0f;
// Four different values, so texels outside the target rectangle can be recognised and a swap of
// channels would show there too.
constexpr Rgba kCleared{0.25f, 0.5f, 0.75f, 1.0f};

TEST_F(BlitTest, ColorCopiesTexelForTexelAtTheOffsetAndLeavesTheRestAlone) {
    const Image source = StoredAs(Noise(37, 23, 7), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    // Both rectangles are 20 by 15, so texels map one to one: target (5, 1) takes source (3, 2),
    // and the last one, (24, 15), takes (22, 16).
    const BlitSourceRect from{3, 2, 20, 15};
    const BlitTargetRect to{5, 1, 20, 15};
    struct Case {
        const char* name;
        BlitOptions options;
        std::function<Rgba(Rgba)> expected;
    };
    BlitOptions swap, half;
    swap.swap_red_blue = 1;
    half.color_factor = 0.5f;
    const Case kCases[] = {
        {"plain", BlitOptions{}, [](Rgba c) { return c; }},
        {"red and blue swapped", swap, [](Rgba c) { return Rgba{c.b, c.g, c.r, c.a}; }},
        {"colour factor 0.5", half, [](Rgba c) { return Rgba{c.r * 0.5f, c.g * 0.5f, c.b * 0.5f, c.a * 0.5f}; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 41, 29, kCleared);
        blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, from, Rtv(*target), to, c.options);
        // Starts as the cleared target and is overwritten only inside the rectangle, so the
        // comparison also covers the texels that must stay as they were.
        Image expected = StoredAs(Image(41, 29, kCleared), gfx::TEX_FORMAT_RGBA8_UNORM);
        for (std::uint32_t y = 0; y < to.height; ++y) {
            for (std::uint32_t x = 0; x < to.width; ++x)
                expected.at(to.x + x, to.y + y) = c.expected(source.at(from.x + x, from.y + y));
        }
        // Halving an odd 8-bit value ends between two steps: 101 becomes 50.5 and is stored as 50
        // or 51, half a step away. The extra 0.01 is room for float error.
        ExpectImagesNear(ReadImage(d(), *target), expected, kEightBit * 0.51f, c.name);
    }
}

TEST_F(BlitTest, GuestRangeClampsA7e3SourceOnlyWhenFlagged) {
    Image source = Noise(37, 23, 11);
    // Stretches red and green so that many values pass the limit of 31.875: a noise value of 0.5
    // gives red 32, just above it, and green 20, below it. Blue and alpha keep their values.
    for (Rgba& p : source.pixels) p = {p.r * 64.0f, p.g * 40.0f, p.b, p.a};
    source.at(0, 0) = {40.0f, 1.0f, 0.5f, 0.4f};  // red 40 -> 31.875, alpha 0.4 -> 1/3
    source = StoredAs(source, gfx::TEX_FORMAT_RGBA16_FLOAT);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA16_FLOAT);
    for (const bool flagged : {true, false}) {
        SCOPED_TRACE(flagged ? "flagged" : "not flagged");
        BlitOptions options;
        options.source_2_10_10_10_float = flagged ? 1 : 0;
        gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA16_FLOAT, 37, 23);
        blitter_.Blit(&context(), Srv(*texture), BlitMode::kColor, Whole(source), Rtv(*target), WholeTarget(source),
                      options);
        Image expected = source;
        if (flagged) {
            for (Rgba& p : expected.pixels) {
                // Colour is limited to 0 to 31.875, and alpha is rounded to the four levels of a
                // 2-bit channel: 0.5 times 3 is 1.5, rounds to 2 and gives 2/3.
                p = {std::clamp(p.r, 0.0f, 31.875f), std::clamp(p.g, 0.0f, 31.875f), std::clamp(p.b, 0.0f, 31.875f),
                     std::round(std::clamp(p.a, 0.0f, 1.0f) * 3.0f) / 3.0f};
            }
            EXPECT_EQ(expected.at(0, 0).r, 31.875f);
        }
        const Image actual = ReadImage(d(), *target);
        // A third has no exact half float, so the expected picture is stored in the target's
        // format before it is compared. Without the flag it is the source itself, values above
        // 31.875 included.
        ExpectImagesNear(actual, StoredAs(expected, gfx::TEX_FORMAT_RGBA16_FLOAT), 1e-6f,
                         flagged ? "flagged" : "not_flagged");
    }
}

TEST_F(BlitTest, SourceTopLeftLandsAtTheTargetTopLeftInEveryMode) {
    const Image colour = StoredAs(FourColorBlocks(37, 23), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> colour_texture = UploadImage(d(), colour, gfx::TEX_FORMAT_RGBA8_UNORM);
    Image depth(37, 23);
    // Takes the alpha of the colour picture as depth, so both sources share one layout. Green,
    // blue and alpha are set to 0, 0 and 1, as a one-channel texture reads back.
    for (std::size_t i = 0; i < depth.pixels.size(); ++i) depth.pixels[i] = {colour.pixels[i].a, 0, 0, 1};
    gfx::Ref<gfx::Texture> depth_texture = UploadImage(d(), depth, gfx::TEX_FORMAT_D32_FLOAT);
    struct Case {
        BlitMode mode;
        bool depth_source;
        gfx::TEXTURE_FORMAT target;
    };
    constexpr Case kCases[] = {
        {BlitMode::kColor, false, gfx::TEX_FORMAT_RGBA8_UNORM},
        {BlitMode::kScaled, false, gfx::TEX_FORMAT_RGBA8_UNORM},
        {BlitMode::kBox, false, gfx::TEX_FORMAT_RGBA8_UNORM},
        {BlitMode::kDepth, true, gfx::TEX_FORMAT_R32_FLOAT},
        {BlitMode::kDepthScaled, true, gfx::TEX_FORMAT_R32_FLOAT},
        {BlitMode::kDepthToDepth, true, gfx::TEX_FORMAT_D32_FLOAT},
    };
    for (const Case& c : kCases) {
        const std::string name = "mode " + std::to_string(static_cast<int>(c.mode));
        SCOPED_TRACE(name);
        gfx::Ref<gfx::Texture> target = Target(c.target, 37, 23);
        gfx::Texture& source = c.depth_source ? *depth_texture : *colour_texture;
        // Only the depth-to-depth mode writes a depth target and needs a depth view; the other two
        // depth modes write their value into a red float colour target.
        gfx::TextureView* view = c.target == gfx::TEX_FORMAT_D32_FLOAT ? Dsv(*target) : Rtv(*target);
        blitter_.Blit(&context(), Srv(source), c.mode, Whole(colour), view, WholeTarget(colour), BlitOptions{});
        // Depth passes through 32-bit float formats unchanged and must match exactly, while colour
        // may be one 8-bit step off.
        ExpectImagesNear(ReadImage(d(), *target), c.depth_source ? depth : colour, c.depth_source ? 0.0f : kEightBit,
                         name);
    }
}

TEST_F(BlitTest, MultisampledSourcesAverageOrPickASample) {
    std::vector<Image> colours, depths;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Each sample gets its own noise, so reading the wrong sample cannot give the right
        // picture.
        colours.push_back(StoredAs(Noise(37, 23, 100 + i), gfx::TEX_FORMAT_RGBA8_UNORM));
        Image depth = Noise(37, 23, 200 + i);
        for (Rgba& p : depth.pixels) p = {p.r, 0, 0, 1};
        depths.push_back(depth);
    }
    gfx::Ref<gfx::Texture> colour = UploadSamples(d(), colours, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> depth = UploadSamples(d(), depths, gfx::TEX_FORMAT_D32_FLOAT);
    Image mean(37, 23);
    for (std::size_t p = 0; p < mean.pixels.size(); ++p) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (const Image& sample : colours) sum += sample.pixels[p][c];
            // The mean stays unrounded here: stored values 10, 20, 30 and 41 give 25.25, which the
            // target holds as 25. The rounding costs at most half a step, hence the tolerance of
            // 0.51 for colour.
            mean.pixels[p][c] = sum / 4.0f;
        }
    }
    struct Case {
        const char* name;
        BlitMode mode;
        std::int32_t sample;
        const Image* expected;
    };
    // Sample -1 means two things: the average of the samples for colour, but sample 0 for depth,
    // which is not averaged. A number from 0 up picks that sample in both modes.
    const Case kCases[] = {
        {"colour, average", BlitMode::kColorMsaa, -1, &mean},
        {"colour, sample 2", BlitMode::kColorMsaa, 2, &colours[2]},
        {"depth, sample -1 reads sample 0", BlitMode::kDepthMsaa, -1, &depths[0]},
        {"depth, sample 3", BlitMode::kDepthMsaa, 3, &depths[3]},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool reads_depth = c.mode == BlitMode::kDepthMsaa;
        gfx::Ref<gfx::Texture> target = Target(reads_depth ? gfx::TEX_FORMAT_R32_FLOAT : gfx::TEX_FORMAT_RGBA8_UNORM, 37, 23);
        BlitOptions options;
        options.sample_count = 4;
        options.sample = c.sample;
        blitter_.Blit(&context(), Srv(reads_depth ? *depth : *colour), c.mode, Whole(mean), Rtv(*target),
                      WholeTarget(mean), options);
        ExpectImagesNear(ReadImage(d(), *target), *c.expected, reads_depth ? 0.0f : kEightBit * 0.51f, c.name);
    }
}

TEST_F(BlitTest, ScaledMatchesBilinearFiltering) {
    const Image source = StoredAs(Noise(16, 9, 3), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    // Neither 37/16 nor 23/9 is a whole number, so the bilinear weights vary from pixel to pixel
    // instead of repeating a simple pattern.
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 37, 23);
    const BlitTargetRect to{0, 0, 37, 23};
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kScaled, Whole(source), Rtv(*target), to, BlitOptions{});
    Image expected(37, 23);
    for (std::uint32_t y = 0; y < 23; ++y) {
        for (std::uint32_t x = 0; x < 37; ++x) {
            float sx, sy;
            SourcePoint(Whole(source), to, x, y, &sx, &sy);
            expected.at(x, y) = SampleBilinear(source, sx, sy);
        }
    }
    // Lavapipe steps sub-texel weights in 1/256.
    ExpectImagesNear(ReadImage(d(), *target), expected, 2.0f * kEightBit, "scaled");
}

TEST_F(BlitTest, SwizzleCodesPickChannelsOrConstants) {
    const Image source = StoredAs(Noise(37, 23, 5), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    struct Case {
        const char* name;
        std::int32_t swizzle;
        std::function<Rgba(Rgba)> expected;
    };
    // A swizzle holds three bits per target channel, red lowest. Codes 0 to 3 pick red, green,
    // blue and alpha; 4 and 6 give 0, 5 and 7 give 1. The identity is 0 | 1 << 3 | 2 << 6 | 3 <<
    // 9, that is 8 + 128 + 1536 = 0x688, and code 4 in all four places is 0x924.
    const Case kCases[] = {
        {"identity 0x688", devuvo_z_avezirod::kIdentitySwizzle, [](Rgba c) { return c; }},
        {"all code 4", 0x924, [](Rgba) { return Rgba{0, 0, 0, 0}; }},
        {"codes 5 7 4 6", 5 | 7 << 3 | 4 << 6 | 6 << 9, [](Rgba) { return Rgba{1, 1, 0, 0}; }},
        {"blue alpha red green", 2 | 3 << 3 | 0 << 6 | 1 << 9, [](Rgba c) { return Rgba{c.b, c.a, c.r, c.g}; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 37, 23);
        BlitOptions options;
        options.swizzle = c.swizzle;
        // Source and target have the same size, so the samples fall on texel centres and the
        // filter of the scaled mode leaves the values as they are.
        blitter_.Blit(&context(), Srv(*texture), BlitMode::kScaled, Whole(source), Rtv(*target), WholeTarget(source),
                      options);
        Image expected = source;
        for (Rgba& p : expected.pixels) p = c.expected(p);
        ExpectImagesNear(ReadImage(d(), *target), expected, kEightBit, c.name);
    }
}

TEST(BlitBoxTaps, TapsFollowTheFootprint) {
    struct Case {
        std::int32_t source_width, source_height;
        std::uint32_t target_width, target_height;
        std::int32_t taps;
        float spacing;
    };
    // The footprint is the source size over the target size, and a bilinear tap can cover two
    // texels of it. A footprint of 3, as from 1920 to 640, takes 2 taps 1.5 apart; one of 2 takes
    // a single tap. Enlarging has a footprint of 0.5 and still takes one tap. The empty target
    // counts as 1, so its footprint is 10, with 5 taps 2 apart.
    constexpr Case kCases[] = {
        {640, 360, 1280, 720, 1, 0.5f},
        {1280, 720, 640, 360, 1, 2.0f},
        {1920, 1080, 640, 360, 2, 1.5f},
        {96, 54, 32, 18, 2, 1.5f},
        {10, 10, 0, 0, 5, 2.0f},  // an empty target counts as one pixel
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.source_width) + " into " + std::to_string(c.target_width));
        const devuvo_z_avezirod::BoxTaps box =
            devuvo_z_avezirod::BoxTapsFor(c.source_width, c.source_height, c.target_width, c.target_height);
        // Width and height shrink by the same ratio in each case, so one expected pair serves both
        // axes.
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(box.taps[axis], c.taps);
            EXPECT_FLOAT_EQ(box.spacing[axis], c.spacing);
        }
    }
}

TEST_F(BlitTest, BoxAveragesItsTapGrid) {
    const Image source = StoredAs(Noise(96, 54, 9), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 32, 18);
    const BlitTargetRect to{0, 0, 32, 18};
    blitter_.Blit(&context(), Srv(*texture), BlitMode::kBox, Whole(source), Rtv(*target), to, BlitOptions{});
    // The reference uses the same tap layout as the blit, which the test above checks by its
    // numbers; this one checks the drawing.
    const devuvo_z_avezirod::BoxTaps box = devuvo_z_avezirod::BoxTapsFor(96, 54, 32, 18);
    Image expected(32, 18);
    for (std::uint32_t y = 0; y < 18; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            float sx, sy;
            SourcePoint(Whole(source), to, x, y, &sx, &sy);
            Rgba sum;
            for (int ty = 0; ty < box.taps[1]; ++ty) {
                for (int tx = 0; tx < box.taps[0]; ++tx) {
                    // Taps sit at the centres of equal parts of the footprint. Here it is 3 texels
                    // wide with 2 taps 1.5 apart, so they lie at -1.5 + 0.75 = -0.75 and at +0.75
                    // from the source point. Two taps on each axis make four, each with a weight
                    // of 1/4.
                    const Rgba tap = SampleBilinear(source, sx - box.footprint[0] / 2 + box.spacing[0] * (tx + 0.5f),
                                                    sy - box.footprint[1] / 2 + box.spacing[1] * (ty + 0.5f));
                    for (int c = 0; c < 4; ++c) sum[c] += tap[c] / (box.taps[0] * box.taps[1]);
                }
            }
            expected.at(x, y) = sum;
        }
    }
    ExpectImagesNear(ReadImage(d(), *target), expected, 2.0f * kEightBit, "box");
}

TEST_F(BlitTest, BlitsRecordedBackToBackKeepTheirOwnConstantsAndSources) {
    const Image first = StoredAs(Noise(37, 23, 21), gfx::TEX_FORMAT_RGBA8_UNORM);
    const Image second = StoredAs(Gradient(37, 23), gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> a = UploadImage(d(), first, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> b = UploadImage(d(), second, gfx::TEX_FORMAT_RGBA8_UNORM);
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 40, 30, kCleared);
    // The rectangles differ in place and size and do not overlap in the target. If the second
    // blit's constants or source replaced the first's, the first area would come out wrong.
    const BlitSourceRect from_a{1, 2, 10, 9}, from_b{20, 5, 12, 13};
    const BlitTargetRect to_a{0, 0, 10, 9}, to_b{25, 14, 12, 13};
    blitter_.Blit(&context(), Srv(*a), BlitMode::kColor, from_a, Rtv(*target), to_a, BlitOptions{});
    blitter_.Blit(&context(), Srv(*b), BlitMode::kColor, from_b, Rtv(*target), to_b, BlitOptions{});
    // Flushed only after both blits are recorded, so neither has a submission of its own to hide
    // shared constants.
    context().Flush();
    Image expected = StoredAs(Image(40, 30, kCleared), gfx::TEX_FORMAT_RGBA8_UNORM);
    // Repeats a blit on the CPU picture, texel for texel. Both blits are plain copies between
    // equal 8-bit formats, so the result must match exactly.
    auto copy = [&](const Image& source, const BlitSourceRect& from, const BlitTargetRect& to) {
        for (std::uint32_t y = 0; y < to.height; ++y) {
            for (std::uint32_t x = 0; x < to.width; ++x)
                expected.at(to.x + x, to.y + y) = source.at(from.x + x, from.y + y);
        }
    };
    copy(first, from_a, to_a);
    copy(second, from_b, to_b);
    ExpectImagesNear(ReadImage(d(), *target), expected, 0.0f, "two blits");
}

}  // namespace
}  // namespace postprocess_test
