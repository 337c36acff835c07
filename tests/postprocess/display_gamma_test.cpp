// Display gamma on lavapipe: the front buffer drawn through scripted ramps and compared with the ramp's
// formulas on the CPU; when ramps are uploaded and what is logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "blit_fixture.h"
#include "gamma.h"
#include "runtime/gpu/gamma_ramp.h"
#include "scripted_graphics_system.h"

namespace postprocess_test {
namespace {

using devuvo_z_avezirod::DisplayGamma;
using devuvo_z_avezirod::GammaRampRecord;
using devuvo_z_avezirod::kIdentitySwizzle;

// The guest format picks the path through the ramp: in the cases below, 6 goes through the
// 256-entry table, while 7 and 54 both go through the piecewise linear segments.
constexpr std::uint32_t kTableFormat = 6, kPiecewiseFormat = 7, kPiecewiseAs16Format = 54;

// CPU reference for one channel, with 0, 1 and 2 for red, green and blue. Clamping first keeps
// both lookups in bounds: the table index stays within 0 to 255 and the segment index within 0 to
// 127.
float ApplyRamp(const GammaRampRecord& ramp, bool piecewise, int channel, float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    if (!piecewise) {
        // Adding 0.5 before the cast rounds to the nearest entry: 0.25 gives 63.75 and so entry
        // 64. One entry packs three 10-bit values, red in bits 20 to 29, green in 10 to 19 and
        // blue in 0 to 9.
        const std::uint32_t entry = ramp.table[static_cast<int>(value * 255.0f + 0.5f)];
        return static_cast<float>((entry >> (20 - 10 * channel)) & 1023) / 1023.0f;
    }
    // The input becomes a 10-bit step: its upper seven bits choose one of 128 segments and its
    // lower three a position inside it. The low half of the entry is the segment's start value and
    // the high half its rise over eight steps, hence the factor 0.125.
    const auto v = static_cast<std::uint32_t>(value * 1023.0f + 0.5f);
    const std::uint32_t entry = ramp.segments[v >> 3][channel];
    const float result = (static_cast<float>(entry & 0xFFFF) + (v & 7) * static_cast<float>(entry >> 16) * 0.125f) /
                         65472.0f;
    // A start value near 65535, or a start plus a steep rise, can exceed the full scale of 65472,
    // so the result is limited to 1.
    return std::clamp(result, 0.0f, 1.0f);
}

// Output alpha is 1 whatever the front buffer holds, so the comparison also requires that the
// front buffer's alpha is not passed on.
Image ThroughRamp(const Image& front, const GammaRampRecord& ramp, bool piecewise) {
    Image out(front.width, front.height);
    for (std::size_t i = 0; i < front.pixels.size(); ++i) {
        const Rgba& p = front.pixels[i];
        out.pixels[i] = {ApplyRamp(ramp, piecewise, 0, p.r), ApplyRamp(ramp, piecewise, 1, p.g),
                         ApplyRamp(ramp, piecewise, 2, p.b), 1.0f};
    }
    return out;
}

// Red squares its input, green is the identity, blue a flat half: a channel mixed up shows.
GammaRampRecord SquaresRamp(std::uint64_t version) {
    GammaRampRecord ramp = rex::system::DefaultGammaRamp();
    for (std::uint32_t i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        const auto red = static_cast<std::uint32_t>(std::lround(x * x * 1023));
        // Green keeps the default entry's bits; blue is 511 of 1023 for every input.
        ramp.table[i] = red << 20 | (ramp.table[i] & (1023u << 10)) | 511u;
    }
    // Start value of segment s on the 65472 scale. The loop asks for base(128) as the end of the
    // last segment, where x is 1024/1023 and the square comes to 65600, so it is capped at 65472.
    auto base = [](std::uint32_t s) {
        const double x = s * 8 / 1023.0;
        return static_cast<std::uint32_t>(std::min(std::lround(x * x * 65472), 65472l));
    };
    for (std::uint32_t s = 0; s < 128; ++s) {
        // The rise is the distance to the next segment's start, which joins the segments without
        // gaps. Segment 127 starts at 64579 and rises by 893, so an input of 1 (sub-step 7) gives
        // about 65360 of 65472, or 0.998.
        ramp.segments[s][0] = (base(s + 1) - base(s)) << 16 | base(s);
        // 32736 is exactly half of 65472, and the zero upper half keeps the segment flat.
        ramp.segments[s][2] = 32736;
    }
    ramp.version = version;
    return ramp;
}

// Shares one scripted plugin and one DisplayGamma per test. A test scripts the ramp first and then
// calls Initialize, because Initialize fails when the plugin has no ramp to report.
class DisplayGammaTest : public BlitTest {
protected:
    // A front buffer of half floats in [0, 1].
    Image Front(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
        return StoredAs(Noise(width, height, seed), gfx::TEX_FORMAT_RGBA16_FLOAT);
    }
    gfx::TextureView* Apply(gfx::Texture& front, std::uint32_t format) {
        return gamma_.Apply(&context(), blitter_, Srv(front), front.GetDesc().Width, front.GetDesc().Height, format,
                            kIdentitySwizzle);
    }
    // Returns matches in the order they were logged. Lines from earlier steps of the same test
    // stay in the result, so callers compare running totals or look at the last entry.
    std::vector<std::string> LinesContaining(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : CoreLines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // Declared before gamma_, which is given a pointer to it, so it is destroyed after gamma_.
    ScriptedGraphicsSystem plugin_;
    DisplayGamma gamma_;
};

TEST_F(DisplayGammaTest, IdentityRampQuantisesToEightBitsWithTheTableAndTenBitsPiecewise) {
    plugin_.AnswerGammaRamp(rex::system::DefaultGammaRamp());
    ASSERT_TRUE(gamma_.Initialize(&device(), &plugin_));
    const Image front = Front(37, 23, 1);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), front, gfx::TEX_FORMAT_RGBA16_FLOAT);
    struct Case {
        std::uint32_t format;
        float levels;
        // The table's own rounding to 10 bits, and one step of the half-float output, to which lavapipe
        // rounds towards zero: a level off by one is more than either.
        float tolerance;
    };
    // Half floats just below 1 are 0.00049 apart and 10-bit rounding adds at most another 0.00049,
    // which fits in 0.001; the piecewise path needs only the first. One level is 0.0039 for the
    // table and 0.00098 for the segments.
    constexpr Case kCases[] = {{kTableFormat, 255.0f, 0.001f}, {kPiecewiseFormat, 1023.0f, 0.0005f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("guest format " + std::to_string(c.format));
        gfx::TextureView* out = Apply(*texture, c.format);
        ASSERT_NE(out, nullptr);
        // Expected values come from plain rounding, not ApplyRamp, so this case does not depend on
        // the reference code. An input of 0.25 becomes 64/255 = 0.2510 through the table and
        // 256/1023 = 0.2502 through the segments.
        Image expected = front;
        for (Rgba& p : expected.pixels) {
            p = {std::round(p.r * c.levels) / c.levels, std::round(p.g * c.levels) / c.levels,
                 std::round(p.b * c.levels) / c.levels, 1.0f};
        }
        ExpectImagesNear(ReadImage(d(), *out->GetTexture()), expected, c.tolerance,
                         "identity_" + std::to_string(c.format));
    }
}

TEST_F(DisplayGammaTest, ARampOfSquaresMatchesTheCpu) {
    const GammaRampRecord squares = SquaresRamp(5);
    plugin_.AnswerGammaRamp(squares);
    ASSERT_TRUE(gamma_.Initialize(&device(), &plugin_));
    const Image front = Front(37, 23, 2);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), front, gfx::TEX_FORMAT_RGBA16_FLOAT);
    for (const std::uint32_t format : {kTableFormat, kPiecewiseAs16Format}) {
        SCOPED_TRACE("guest format " + std::to_string(format));
        gfx::TextureView* out = Apply(*texture, format);
        ASSERT_NE(out, nullptr);
        const Image expected = ThroughRamp(front, squares, format != kTableFormat);
        // The reference is converted to the output's half-float format before comparing; the
        // tolerance is a little over one half-float step near 1.
        ExpectImagesNear(ReadImage(d(), *out->GetTexture()), StoredAs(expected, gfx::TEX_FORMAT_RGBA16_FLOAT),
                         0.0006f, "squares_" + std::to_string(format));
    }
}

TEST_F(DisplayGammaTest, RampsAreUploadedWhenVersionAndContentsChange) {
    plugin_.AnswerGammaRamp(rex::system::DefaultGammaRamp());
    ASSERT_TRUE(gamma_.Initialize(&device(), &plugin_));
    // The logged inputs are 8-bit and the results 10-bit: 32 of 255 gives 128.4 of 1023, printed
    // as 128.
    const std::string kDefaultLine =
        "[devuvo_z_avezirod] display gamma ramp at its default (version 0); red at 0, 32, 64, 128, 192, 255 of 255, "
        "out of 1023: table 0 128 257 514 770 1023, piecewise linear 0 128 257 514 770 1023";
    gamma_.Update(&context());
    EXPECT_EQ(gamma_.upload_count(), 1u);
    EXPECT_EQ(LinesContaining("display gamma ramp"), std::vector<std::string>{kDefaultLine});

    gamma_.Update(&context());
    EXPECT_EQ(gamma_.upload_count(), 1u) << "the same version again";

    GammaRampRecord same = rex::system::DefaultGammaRamp();
    same.version = 1;
    plugin_.AnswerGammaRamp(same);
    gamma_.Update(&context());
    EXPECT_EQ(gamma_.upload_count(), 1u) << "a new version with the same contents is only recorded";
    EXPECT_EQ(LinesContaining("display gamma ramp").size(), 1u);

    // Only the piecewise-linear part changes: segment 127 of red, read at its sub-step 7 for input 255.
    GammaRampRecord written = same;
    written.version = 2;
    // Red at input 255 becomes 1000 + 7 * 8000 / 8 = 8000 of 65472, which is the 125 of 1023 that
    // ends the second log line. The green and blue changes below do not show in that line, which
    // samples red only; the texture readback checks them.
    written.segments[127][0] = 8000u << 16 | 1000u;
    written.segments[3][1] = 0x00400100u;
    written.segments[9][2] = 0x00200300u;
    plugin_.AnswerGammaRamp(written);
    gamma_.Update(&context());
    EXPECT_EQ(gamma_.upload_count(), 2u);
    const std::vector<std::string> lines = LinesContaining("display gamma ramp");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "[devuvo_z_avezirod] display gamma ramp written by the guest (version 2); red at 0, 32, 64, 128, 192, "
              "255 of 255, out of 1023: table 0 128 257 514 770 1023, piecewise linear 0 128 257 514 770 125");

    // The texture holds the table in row 0 and the segments of red, green and blue in rows 1 to 3.
    const Image rows = ReadImage(d(), *gamma_.ramp_texture());
    ASSERT_EQ(rows.width, 256u);
    ASSERT_EQ(rows.height, 4u);
    for (std::uint32_t x = 0; x < 256; ++x) {
        SCOPED_TRACE("texel " + std::to_string(x));
        EXPECT_EQ(rows.at(x, 0).r, static_cast<float>(written.table[x]));
        for (std::uint32_t channel = 0; channel < 3; ++channel) {
            // There are only 128 segments in a row 256 texels wide, so the right half must read as
            // zero.
            const float entry = x < 128 ? static_cast<float>(written.segments[x][channel]) : 0.0f;
            EXPECT_EQ(rows.at(x, 1 + channel).r, entry);
        }
    }
}

TEST_F(DisplayGammaTest, TheFormatLineFollowsTheGuestFormatAndTheOutputTheSize) {
    plugin_.AnswerGammaRamp(rex::system::DefaultGammaRamp());
    ASSERT_TRUE(gamma_.Initialize(&device(), &plugin_));
    gfx::Ref<gfx::Texture> small = UploadImage(d(), Front(37, 23, 3), gfx::TEX_FORMAT_RGBA16_FLOAT);
    gfx::Ref<gfx::Texture> large = UploadImage(d(), Front(41, 29, 4), gfx::TEX_FORMAT_RGBA16_FLOAT);
    struct Step {
        gfx::Texture* front;
        std::uint32_t format;
        const char* line;  // none: nothing logged
    };
    // Order matters, as each step is judged against the one before. A changed format logs a line,
    // even from 7 to 54 where the path stays the same; a changed size alone logs nothing, yet the
    // output must still take the new size.
    const Step kSteps[] = {
        {small.get(), kTableFormat,
         "[devuvo_z_avezirod] front buffer format 6 (37x23): presented through the 256-entry gamma table"},
        {small.get(), kTableFormat, nullptr},
        {small.get(), kPiecewiseFormat,
         "[devuvo_z_avezirod] front buffer format 7 (37x23): presented through the piecewise linear gamma ramp"},
        {small.get(), kPiecewiseAs16Format,
         "[devuvo_z_avezirod] front buffer format 54 (37x23): presented through the piecewise linear gamma ramp"},
        {large.get(), kPiecewiseAs16Format, nullptr},
        {large.get(), kTableFormat,
         "[devuvo_z_avezirod] front buffer format 6 (41x29): presented through the 256-entry gamma table"},
    };
    std::size_t logged = 0;
    for (const Step& step : kSteps) {
        SCOPED_TRACE("format " + std::to_string(step.format) + ", width " + std::to_string(step.front->GetDesc().Width));
        gfx::TextureView* out = Apply(*step.front, step.format);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetTexture()->GetDesc().Width, step.front->GetDesc().Width);
        EXPECT_EQ(out->GetTexture()->GetDesc().Height, step.front->GetDesc().Height);
        EXPECT_EQ(out->GetTexture()->GetDesc().Format, gfx::TEX_FORMAT_RGBA16_FLOAT);
        const std::vector<std::string> lines = LinesContaining("front buffer format");
        if (step.line) {
            // Stops the test before back() could be called on an empty list.
            ASSERT_EQ(lines.size(), logged + 1);
            EXPECT_EQ(lines.back(), step.line);
            ++logged;
        } else {
            EXPECT_EQ(lines.size(), logged);
        }
    }
    // A zero width or a missing source view yields no output, even with the ramp available.
    EXPECT_EQ(gamma_.Apply(&context(), blitter_, Srv(*small), 0, 23, kTableFormat, kIdentitySwizzle), nullptr);
    EXPECT_EQ(gamma_.Apply(&context(), blitter_, nullptr, 37, 23, kTableFormat, kIdentitySwizzle), nullptr);
}

TEST_F(DisplayGammaTest, APluginWithoutTheRampSwitchesThePartOff) {
    const std::string kWarning =
        "[devuvo_z_avezirod] the graphics system does not report the display gamma ramp (SDK patch 0004 missing): "
        "presenting without it";
    gfx::Ref<gfx::Texture> front = UploadImage(d(), Front(37, 23, 5), gfx::TEX_FORMAT_RGBA16_FLOAT);
    for (const bool with_plugin : {true, false}) {
        SCOPED_TRACE(with_plugin ? "plugin without the ramp" : "no plugin");
        // A fresh object for each round, so that each failed Initialize logs its own warning; the
        // check after the loop expects exactly two.
        DisplayGamma gamma;
        EXPECT_FALSE(gamma.Initialize(&device(), with_plugin ? &plugin_ : nullptr));
        EXPECT_EQ(gamma.Apply(&context(), blitter_, Srv(*front), 37, 23, kTableFormat, kIdentitySwizzle), nullptr);
    }
    EXPECT_EQ(LinesContaining("does not report the display gamma ramp"), (std::vector<std::string>{kWarning, kWarning}));
    // The plugin could now report a ramp, but this object is initialised without a plugin, and its
    // Apply still returns nothing.
    plugin_.AnswerGammaRamp(rex::system::DefaultGammaRamp());
    DisplayGamma gamma;
    ASSERT_FALSE(gamma.Initialize(&device(), nullptr));
    EXPECT_EQ(gamma.Apply(&context(), blitter_, Srv(*front), 37, 23, kTableFormat, kIdentitySwizzle), nullptr)
        << "off for the renderer's life";
}

TEST_F(DisplayGammaTest, WhenLaterReadsFailTheRampReadAtInitializeIsApplied) {
    const GammaRampRecord squares = SquaresRamp(3);
    plugin_.AnswerGammaRamp(squares);
    ASSERT_TRUE(gamma_.Initialize(&device(), &plugin_));
    // Must follow Initialize, which needs a ramp to succeed. From here the plugin reports none, so
    // the squares can only come from what Initialize read.
    plugin_.AnswerGammaRamp(std::nullopt);
    const Image front = Front(37, 23, 6);
    gfx::Ref<gfx::Texture> texture = UploadImage(d(), front, gfx::TEX_FORMAT_RGBA16_FLOAT);
    gfx::TextureView* out = Apply(*texture, kPiecewiseFormat);
    ASSERT_NE(out, nullptr);
    // The ramp read at Initialize takes effect without being counted as an upload or logged; the
    // previous ramp test shows both happening on Update.
    EXPECT_EQ(gamma_.upload_count(), 0u);
    EXPECT_TRUE(LinesContaining("display gamma ramp").empty());
    ExpectImagesNear(ReadImage(d(), *out->GetTexture()), StoredAs(ThroughRamp(front, squares, true),
                                                                 gfx::TEX_FORMAT_RGBA16_FLOAT),
                     0.0006f, "initial_ramp");
}

}  // namespace
}  // namespace postprocess_test
