// The 64 format rows against the hardware's grouping, and the render-target format names.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rex/graphics/texture_formats.h"

namespace {

using rex::graphics::ColorTargetFormatName;
using rex::graphics::DepthTargetFormatName;
using rex::graphics::GuestFormatInfo;
using rex::graphics::GuestFormatKind;

// Compares the format table with a second listing that is arranged by shared properties instead of
// by number. Each FormatGroup states a kind, block size and bit count once for all its formats,
// and Groups supplies the listing to the row test. That test also proves that the listing covers
// the numbers 0-63 without repeats. Further tests derive block sizes from the rows, check how an
// out-of-range number is treated, and pin the render target names, which use a numbering of their
// own.
struct FormatGroup {
    GuestFormatKind kind;
    std::uint32_t block_width;
    std::uint32_t block_height;
    // Bits per texel, not per block: k_DXT1 has 4, and its 4x4 block therefore 64.
    std::uint32_t bits;
    // The names are views of string literals, so they stay valid for the whole run.
    std::vector<std::pair<std::string_view, std::uint32_t>> formats;
};

const std::vector<FormatGroup>& Groups() {
    constexpr auto kColor = GuestFormatKind::kColorWritable;
    constexpr auto kPlain = GuestFormatKind::kPlain;
    constexpr auto kBlock = GuestFormatKind::kBlock;
    // Built on the first call and kept, so the returned reference stays valid. Kind and block size
    // are listed separately because one does not follow from the other: k_32_AS_8_8_INTERLACED is
    // a block format with a 1x1 block.
    static const std::vector<FormatGroup> groups = {
        {kColor, 1, 1, 8, {{"k_8", 2}, {"k_8_A", 8}, {"k_8_B", 9}}},
        {kColor, 1, 1, 16,
         {{"k_1_5_5_5", 3}, {"k_5_6_5", 4}, {"k_6_5_5", 5}, {"k_8_8", 10}, {"k_4_4_4_4", 15}, {"k_16", 24},
          {"k_16_FLOAT", 30}}},
        {kColor, 1, 1, 32,
         {{"k_8_8_8_8", 6}, {"k_2_10_10_10", 7}, {"k_8_8_8_8_A", 14}, {"k_10_11_11", 16}, {"k_11_11_10", 17},
          {"k_16_16", 25}, {"k_16_16_FLOAT", 31}, {"k_32_FLOAT", 36}, {"k_8_8_8_8_AS_16_16_16_16", 50},
          {"k_2_10_10_10_AS_16_16_16_16", 54}, {"k_10_11_11_AS_16_16_16_16", 55},
          {"k_11_11_10_AS_16_16_16_16", 56}}},
        {kColor, 1, 1, 64, {{"k_16_16_16_16", 26}, {"k_16_16_16_16_FLOAT", 32}, {"k_32_32_FLOAT", 37}}},
        {kColor, 1, 1, 128, {{"k_32_32_32_32_FLOAT", 38}}},
        {kPlain, 1, 1, 1, {{"k_1_REVERSE", 0}, {"k_1", 1}}},
        {kPlain, 1, 1, 8, {{"k_8_INTERLACED", 43}}},
        {kPlain, 1, 1, 16,
         {{"k_16_EXPAND", 27}, {"k_16_MPEG", 41}, {"k_16_INTERLACED", 46}, {"k_16_MPEG_INTERLACED", 47}}},
        {kPlain, 1, 1, 32,
         {{"k_16_16_EDRAM", 13}, {"k_24_8", 22}, {"k_24_8_FLOAT", 23}, {"k_16_16_EXPAND", 28}, {"k_32", 33},
          {"k_16_16_MPEG", 42}, {"k_16_16_MPEG_INTERLACED", 48}, {"k_8_8_8_8_GAMMA_EDRAM", 62},
          {"k_2_10_10_10_FLOAT_EDRAM", 63}}},
        {kPlain, 1, 1, 64, {{"k_16_16_16_16_EDRAM", 21}, {"k_16_16_16_16_EXPAND", 29}, {"k_32_32", 34}}},
        {kPlain, 1, 1, 96, {{"k_32_32_32_FLOAT", 57}}},
        {kPlain, 1, 1, 128, {{"k_32_32_32_32", 35}}},
        {kBlock, 1, 1, 16, {{"k_32_AS_8_8_INTERLACED", 45}}},
        {kBlock, 2, 1, 16, {{"k_Cr_Y1_Cb_Y0_REP", 11}, {"k_Y1_Cr_Y0_Cb_REP", 12}, {"k_32_AS_8_8", 40}}},
        {kBlock, 4, 1, 8, {{"k_32_AS_8", 39}, {"k_32_AS_8_INTERLACED", 44}}},
        {kBlock, 4, 4, 4,
         {{"k_DXT1", 18}, {"k_DXT1_AS_16_16_16_16", 51}, {"k_DXT3A", 58}, {"k_DXT5A", 59}, {"k_CTX1", 60},
          {"k_DXT3A_AS_1_1_1_1", 61}}},
        {kBlock, 4, 4, 8,
         {{"k_DXT2_3", 19}, {"k_DXT4_5", 20}, {"k_DXN", 49}, {"k_DXT2_3_AS_16_16_16_16", 52},
          {"k_DXT4_5_AS_16_16_16_16", 53}}},
    };
    return groups;
}

TEST(TextureFormatTable, EveryRowMatchesItsGroup) {
    // Collects the listed numbers across all groups, so a format entered in two groups is noticed
    // even if both match the row.
    std::set<std::uint32_t> seen;
    for (const FormatGroup& group : Groups()) {
        for (const auto& [name, number] : group.formats) {
            SCOPED_TRACE(std::string(name));
            const GuestFormatInfo& row = GuestFormatInfo::Get(number);
            EXPECT_EQ(row.format, number);
            EXPECT_EQ(row.name, name);
            EXPECT_EQ(row.kind, group.kind);
            EXPECT_EQ(row.block_width, group.block_width);
            EXPECT_EQ(row.block_height, group.block_height);
            EXPECT_EQ(row.bits_per_texel, group.bits);
            EXPECT_TRUE(seen.insert(number).second) << "listed twice";
        }
    }
    EXPECT_EQ(seen.size(), 64u) << "every format belongs to one group";
    // Walks the numbers directly, without the groups, to show that the row at each position
    // carries its own number.
    for (std::uint32_t number = 0; number < 64; ++number) {
        EXPECT_EQ(GuestFormatInfo::Get(number).format, number);
    }
}

TEST(TextureFormatTable, BytesPerBlock) {
    struct Case {
        std::uint32_t format;
        std::uint32_t bytes;
    };
    // The expected sizes are block width times height times bits per texel, divided by 8 and
    // rounded down: 4 x 1 x 8 bits give 4 bytes for k_32_AS_8, 4 x 4 x 4 bits give 8 for k_DXT1. A
    // 1-bit format ends at 0, so callers must not divide by this value unchecked.
    constexpr Case kCases[] = {
        {57, 12},  // k_32_32_32_FLOAT: three floats
        {0, 0},    // k_1_REVERSE: smaller than a byte
        {1, 0},    // k_1
        {45, 2},   // k_32_AS_8_8_INTERLACED: one texel of 16 bits
        {40, 4},   // k_32_AS_8_8: two texels of 16 bits
        {39, 4},   // k_32_AS_8: four texels of 8 bits
        {18, 8},   // k_DXT1
        {19, 16},  // k_DXT2_3
        {38, 16},  // k_32_32_32_32_FLOAT
        {2, 1},    // k_8
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(GuestFormatInfo::Get(c.format).bytes_per_block(), c.bytes);
    }
}

TEST(TextureFormatTable, OnlyTheSixFormatBitsSelectARow) {
    // 64 + 18 is 82, whose low six bits are 18. Comparing addresses shows that both calls return
    // the same row, not an equal copy.
    EXPECT_EQ(&GuestFormatInfo::Get(64 + 18), &GuestFormatInfo::Get(18));
}

TEST(RenderTargetFormatNames, ColorAndDepth) {
    // The position in the array is the format number, so entries cannot be moved; 8, 9, 11 and 13
    // have no name.
    constexpr std::string_view kColorNames[] = {
        "k_8_8_8_8",        "k_8_8_8_8_GAMMA",     "k_2_10_10_10", "k_2_10_10_10_FLOAT",
        "k_16_16",          "k_16_16_16_16",       "k_16_16_FLOAT", "k_16_16_16_16_FLOAT",
        "kUnknown",         "kUnknown",            "k_2_10_10_10_AS_10_10_10_10", "kUnknown",
        "k_2_10_10_10_FLOAT_AS_16_16_16_16", "kUnknown", "k_32_FLOAT", "k_32_32_FLOAT",
    };
    for (std::uint32_t format = 0; format < 16; ++format) {
        SCOPED_TRACE(format);
        EXPECT_EQ(ColorTargetFormatName(format), kColorNames[format]);
    }
    // Numbers from 16 up are not masked as in the texture table: masking would turn 16 into 0 and
    // return k_8_8_8_8.
    EXPECT_EQ(ColorTargetFormatName(16), "kUnknown");
    EXPECT_EQ(ColorTargetFormatName(0xFFFFFFFFu), "kUnknown");
    EXPECT_EQ(DepthTargetFormatName(0), "kD24S8");
    EXPECT_EQ(DepthTargetFormatName(1), "kD24FS8");
    EXPECT_EQ(DepthTargetFormatName(2), "kUnknown");
}

}  // namespace
