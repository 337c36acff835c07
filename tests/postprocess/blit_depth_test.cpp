// Depth copies, the packed depth-stencil words and their way back into depth, and fills, on lavapipe:
// the written depth and stencil read back and compared with the formulas on the CPU.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "blit_fixture.h"
#include "rex/graphics/texture_formats.h"

namespace postprocess_test {
namespace {

// One step of a 24-bit unorm depth, whose codes 0 to 16777215 span 0 to 1. The tests allow 1.01 of
// these steps, so a result one code off passes in spite of float rounding, while one two codes off
// fails.
constexpr float kD24Step = 1.0f / 16777215.0f;

// Keeps the red channel of the noise as the depth and sets the rest to 0, 0, 1, the same shape the
// expected images below are given. Passing the result through StoredAs leaves only values the
// format can hold, so the CPU side starts from the depth that the texture really has.
Image DepthNoise(std::uint32_t width, std::uint32_t height, std::uint32_t seed, gfx::TEXTURE_FORMAT format) {
    Image depth = Noise(width, height, seed);
    for (Rgba& p : depth.pixels) p = {p.r, 0, 0, 1};
    return StoredAs(depth, format);
}

// One byte per texel, row by row, cut from the low eight bits of each generator output. A fixed
// seed gives the same bytes on each run.
std::vector<std::uint8_t> StencilNoise(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> stencil(count);
    for (std::uint8_t& s : stencil) s = static_cast<std::uint8_t>(random());
    return stencil;
}

// Target column x of kPackedToDepth at tile scale 1 reads this source column.
std::uint32_t PackedColumn(std::uint32_t x) {
    // Integer division finds the first column of the 80-wide tile, and adding 40 modulo 80
    // exchanges the tile's halves. Column 100 lies in the tile at 80 with offset 20, so it reads
    // 80 + 60 = 140. The mapping is its own inverse: 140 leads back to 100.
    const std::uint32_t tile = x / 80 * 80;
    return tile + (x - tile + 40) % 80;
}

// For each case the expected image is built by taking, for each target pixel, the one source texel
// that its centre falls in. Any filtering between neighbouring noise texels would give values
// outside the tolerance.
TEST_F(BlitTest, DepthModesCopyAndScaleDepthWithoutFiltering) {
    // Odd sizes: no target pixel centre falls on a source texel edge, where trunc(s) would be decided
    // by rounding.
    const BlitSourceRect from{0, 0, 15, 9};
    // Enlarging 15 x 9 to 37 x 23 gives ratios that are not whole. Target column 2 has its centre
    // at 2.5 * 15 / 37 = 1.01 source texels and so reads texel 1, while column 1 at 0.61 still
    // reads texel 0.
    const BlitTargetRect to{0, 0, 37, 23};
    struct Case {
        gfx::TEXTURE_FORMAT source;
        BlitMode mode;
        gfx::TEXTURE_FORMAT target;
    };
    // Both kDepth and kDepthScaled write depth into a float colour target, and kDepthToDepth
    // writes a depth target. The last row also converts, from 32-bit float into 24-bit unorm.
    constexpr Case kCases[] = {
        {gfx::TEX_FORMAT_D32_FLOAT, BlitMode::kDepth, gfx::TEX_FORMAT_R32_FLOAT},
        {gfx::TEX_FORMAT_D24_UNORM_S8_UINT, BlitMode::kDepth, gfx::TEX_FORMAT_R32_FLOAT},
        {gfx::TEX_FORMAT_D32_FLOAT, BlitMode::kDepthScaled, gfx::TEX_FORMAT_R32_FLOAT},
        {gfx::TEX_FORMAT_D24_UNORM_S8_UINT, BlitMode::kDepthScaled, gfx::TEX_FORMAT_R32_FLOAT},
        {gfx::TEX_FORMAT_D32_FLOAT, BlitMode::kDepthToDepth, gfx::TEX_FORMAT_D32_FLOAT},
        {gfx::TEX_FORMAT_D24_UNORM_S8_UINT, BlitMode::kDepthToDepth, gfx::TEX_FORMAT_D24_UNORM_S8_UINT},
        {gfx::TEX_FORMAT_D32_FLOAT, BlitMode::kDepthToDepth, gfx::TEX_FORMAT_D24_UNORM_S8_UINT},
    };
    for (const Case& c : kCases) {
        const std::string name = "mode " + std::to_string(static_cast<int>(c.mode)) + " from " +
                                 std::to_string(c.source) + " into " + std::to_string(c.target);
        SCOPED_TRACE(name);
        const Image source = DepthNoise(15, 9, 40 + c.source, c.source);
        gfx::Ref<gfx::Texture> texture = UploadImage(d(), source, c.source);
        // The kDepth cases use a target of the source's own size. SourcePoint then gives x + 0.5,
        // which truncates to x, so the expected image is a plain copy.
        const bool copies = c.mode == BlitMode::kDepth;
        const BlitTargetRect rect = copies ? BlitTargetRect{0, 0, 15, 9} : to;
        gfx::Ref<gfx::Texture> target = Target(c.target, rect.width, rect.height);
        // A depth target has to be bound through its depth-stencil view, a colour target through
        // its render target view.
        const bool into_depth = c.mode == BlitMode::kDepthToDepth;
        blitter_.Blit(&context(), Srv(*texture), c.mode, from, into_depth ? Dsv(*target) : Rtv(*target), rect,
                      BlitOptions{});
        Image expected(rect.width, rect.height);
        for (std::uint32_t y = 0; y < rect.height; ++y) {
            for (std::uint32_t x = 0; x < rect.width; ++x) {
                float sx, sy;
                SourcePoint(from, rect, x, y, &sx, &sy);
                const float depth = source.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)).r;
                expected.at(x, y) = {depth, 0, 0, 1};
            }
        }
        // A 24-bit unorm source reads as the nearest float of its code, give or take the last bit, and
        // lavapipe may round a depth written to 24 bits down by one code.
        const bool quantised = c.target == gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
        // A 24-bit target gets one code of slack. A float target filled from a 24-bit source gets
        // 1.2e-7, just over 2^-23, for the last bit of the conversion. From a 32-bit float source
        // into a float target the values must match exactly.
        const float tolerance = quantised ? kD24Step * 1.01f : c.source == gfx::TEX_FORMAT_D24_UNORM_S8_UINT ? 1.2e-7f : 0.0f;
        ExpectImagesNear(ReadImage(d(), *target), quantised ? StoredAs(expected, c.target) : expected, tolerance, name);
    }
}

// One depth format and the code it is packed into: float24 chooses the 20e4 float form, otherwise
// the code is the 24-bit unorm value. The name becomes part of the test's name and of its failure
// messages.
struct PackedCase {
    const char* name;
    gfx::TEXTURE_FORMAT depth_format;
    bool float24;
};

class PackedDepthTest : public BlitTest, public ::testing::WithParamInterface<PackedCase> {};

// Two passes in a row: depth and stencil are packed into RGBA8 words whose bits are checked one by
// one, then the same packed texture is turned back into a depth target. The second check is built
// from the words that the first pass produced.
TEST_P(PackedDepthTest, PackedWordsCarryDepthAndStencilAndComeBackWithTileHalvesExchanged) {
    const PackedCase& c = GetParam();
    // Two tiles of 80 columns, so that an exchange reaching across a tile border would show.
    constexpr std::uint32_t kWidth = 160, kHeight = 6;
    Image depth = DepthNoise(kWidth, kHeight, 77, c.depth_format);
    // Codes with a known 20e4 form in the first row: 1.0, 0.5, 2^-15 (a denormal code) and 0.
    const float kKnown[] = {1.0f, 0.5f, std::ldexp(1.0f, -15), 0.0f};
    for (std::uint32_t i = 0; i < 4; ++i) depth.at(i, 0).r = kKnown[i];
    // The known values were put in after DepthNoise had rounded its image, so the image is rounded
    // again. It matters for 0.5, which lies halfway between two 24-bit unorm codes and cannot be
    // stored exactly.
    depth = StoredAs(depth, c.depth_format);
    const std::vector<std::uint8_t> stencil = StencilNoise(std::size_t{kWidth} * kHeight, 78);
    gfx::Ref<gfx::Texture> source = UploadImage(d(), depth, c.depth_format);
    WriteStencil(d(), *source, stencil);
    gfx::TextureViewDesc stencil_desc;
    stencil_desc.Name = "stencil view";
    stencil_desc.ViewType = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
    // Depth and stencil are read through separate views. These formats select the stencil part of
    // a texture whose own format holds both, and they have to match that texture's layout.
    stencil_desc.Format = c.depth_format == gfx::TEX_FORMAT_D24_UNORM_S8_UINT ? gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT
                                                                              : gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
    gfx::Ref<gfx::TextureView> stencil_view = source->CreateView(stencil_desc);
    ASSERT_TRUE(stencil_view);

    gfx::Ref<gfx::Texture> packed = Target(gfx::TEX_FORMAT_RGBA8_UNORM, kWidth, kHeight);
    BlitOptions options;
    options.stencil_view = stencil_view.get();
    options.float24_depth = c.float24;
    const BlitSourceRect whole{0, 0, kWidth, kHeight};
    const BlitTargetRect whole_target{0, 0, kWidth, kHeight};
    blitter_.Blit(&context(), Srv(*source), BlitMode::kDepthStencilPacked, whole, Rtv(*packed), whole_target, options);
    const std::vector<std::uint8_t> words = gfx::test::ReadTexture(d(), *packed);
    // The loop below reads four bytes at i * 4, which needs rows without padding: 160 * 6 * 4 =
    // 3840 bytes.
    ASSERT_EQ(words.size(), std::size_t{kWidth} * kHeight * 4);
    // Lavapipe reads 24-bit unorm depth as a float within a unit of the last place, which can move its
    // code by one; the 20e4 form of a 32-bit float is exact.
    const std::int64_t code_tolerance = c.float24 ? 0 : 1;
    std::vector<std::uint32_t> codes(std::size_t{kWidth} * kHeight);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const float value = depth.pixels[i].r;
        const std::uint32_t expected = c.float24 ? rex::graphics::Float32To20e4(value, true)
                                                 : static_cast<std::uint32_t>(std::nearbyint(value * 16777215.0f));
        std::uint32_t word;
        // On a little-endian host the first byte of the texel, red, becomes the low byte of the
        // word. Red therefore carries the stencil, and green, blue and alpha carry the 24-bit
        // depth code from its low byte upwards.
        std::memcpy(&word, words.data() + i * 4, 4);
        // The code actually read is kept, not the expected one, so a permitted difference of one
        // code in this pass is not counted again on the way back.
        codes[i] = word >> 8;
        ASSERT_EQ(word & 0xFF, stencil[i]) << "texel " << i % kWidth << ", " << i / kWidth;
        // The difference is taken in 64 signed bits. In unsigned 32-bit arithmetic a code one
        // below the expected value would wrap round to over four billion.
        ASSERT_LE(std::abs(static_cast<std::int64_t>(codes[i]) - expected), code_tolerance)
            << "texel " << i % kWidth << ", " << i / kWidth << ": " << codes[i] << " for " << expected;
    }
    EXPECT_EQ(codes[0], c.float24 ? 0xF00000u : 0xFFFFFFu) << "a depth of 1";
    if (c.float24) {
        EXPECT_EQ(codes[0], 0xF00000u);
        EXPECT_EQ(codes[1], 0xE00000u);
        // The 20e4 form has four exponent bits above twenty mantissa bits, with 1.0 at exponent 15
        // and 0.5 at 14. Its smallest normal value is 2^-14, so 2^-15 is stored with exponent 0
        // and half the mantissa range, 0x80000.
        EXPECT_EQ(codes[2], 0x80000u);
        EXPECT_EQ(codes[3], 0u);
    }

    gfx::Ref<gfx::Texture> back = Target(c.depth_format, kWidth, kHeight);
    BlitOptions unpack;
    unpack.float24_depth = c.float24;
    // Scale 1 keeps the tiles 80 columns wide, the width that PackedColumn assumes.
    unpack.tile_scale = 1.0f;
    blitter_.Blit(&context(), Srv(*packed), BlitMode::kPackedToDepth, whole, Dsv(*back), whole_target, unpack);
    Image expected(kWidth, kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // The exchange moves columns only, so the row stays the same.
            const std::uint32_t code = codes[std::size_t{y} * kWidth + PackedColumn(x)];
            // A 24-bit code converts to float without loss, so the division is the only place
            // where the unorm value is rounded.
            expected.at(x, y) = {c.float24 ? rex::graphics::Float20e4To32(code) : code / 16777215.0f, 0, 0, 1};
        }
    }
    // These pin the helper itself, so that an error in PackedColumn is not taken for one in the
    // shader. Column 159 has offset 79 in the second tile, and (79 + 40) % 80 = 39 gives 80 + 39 =
    // 119.
    EXPECT_EQ(PackedColumn(0), 40u);
    EXPECT_EQ(PackedColumn(40), 0u);
    EXPECT_EQ(PackedColumn(159), 119u);
    ExpectImagesNear(ReadImage(d(), *back), StoredAs(expected, c.depth_format), c.float24 ? 0.0f : kD24Step * 1.01f,
                     c.name);
}

INSTANTIATE_TEST_SUITE_P(Formats, PackedDepthTest,
                         ::testing::Values(PackedCase{"d24s8_unorm", gfx::TEX_FORMAT_D24_UNORM_S8_UINT, false},
                                           PackedCase{"d32s8_20e4", gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rectangle covers columns 4 to 20 and rows 3 to 13, and the rest must keep the default pixel
// of Image. The channels 0.6 and 0.2 are the exact codes 153 and 51 of 255, so no tolerance is
// needed.
TEST_F(BlitTest, FillColorPaintsItsRectangleOnly) {
    gfx::Ref<gfx::Texture> target = Target(gfx::TEX_FORMAT_RGBA8_UNORM, 37, 23);
    const float colour[4] = {1.0f, 0.0f, 0.6f, 0.2f};
    const BlitTargetRect rect{4, 3, 17, 11};
    blitter_.FillColor(&context(), Rtv(*target), rect, colour);
    Image expected(37, 23);
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        for (std::uint32_t x = 0; x < rect.width; ++x) expected.at(rect.x + x, rect.y + y) = {1.0f, 0.0f, 0.6f, 0.2f};
    }
    ExpectImagesNear(ReadImage(d(), *target), StoredAs(expected, gfx::TEX_FORMAT_RGBA8_UNORM), 0.0f, "fill");
}

TEST_F(BlitTest, FillDepthStencilWritesWhatItIsAskedFor) {
    struct Case {
        const char* name;
        bool depth, stencil;
    };
    constexpr Case kCases[] = {{"depth only", true, false}, {"stencil only", false, true}, {"both", true, true}};
    const BlitTargetRect rect{5, 2, 20, 13};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Image before = Image(37, 23, {0.25f, 0, 0, 1});
        gfx::Ref<gfx::Texture> target = UploadImage(d(), before, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
        WriteStencil(d(), *target, std::vector<std::uint8_t>(37 * 23, 0x11));
        blitter_.FillDepthStencil(&context(), Dsv(*target), rect, c.depth, 0.75f, c.stencil, 0x5A);
        Image expected = before;
        std::vector<std::uint8_t> expected_stencil(37 * 23, 0x11);
        for (std::uint32_t y = 0; y < rect.height; ++y) {
            for (std::uint32_t x = 0; x < rect.width; ++x) {
                if (c.depth) expected.at(rect.x + x, rect.y + y).r = 0.75f;
                // The stencil is a flat array of 37 bytes per row, so the rectangle's offset is
                // added to both the row and the column.
                if (c.stencil) expected_stencil[(rect.y + y) * 37 + rect.x + x] = 0x5A;
            }
        }
        ExpectImagesNear(ReadImage(d(), *target), StoredAs(expected, gfx::TEX_FORMAT_D24_UNORM_S8_UINT), 0.0f, c.name);
        EXPECT_EQ(ReadStencil(d(), *target), expected_stencil);
    }
}

// A D32 target has no stencil part, so a request for stencil alone leaves nothing to write. The
// call has to return before it makes a pipeline.
TEST_F(BlitTest, StencilFillOfADepthOnlyTargetDrawsNothingAndMakesNoPipeline) {
    const Image before(37, 23, {0.25f, 0, 0, 1});
    gfx::Ref<gfx::Texture> target = UploadImage(d(), before, gfx::TEX_FORMAT_D32_FLOAT);
    // The rectangle spans the whole target, so an empty rectangle cannot be the reason why nothing
    // is drawn.
    blitter_.FillDepthStencil(&context(), Dsv(*target), {0, 0, 37, 23}, false, 0.75f, true, 0x5A);
    EXPECT_EQ(blitter_.pipeline_count(), 0u);
    ExpectImagesNear(ReadImage(d(), *target), before, 0.0f, "untouched");
}

}  // namespace
}  // namespace postprocess_test
