/*
 * Answers lookups about the console GPU's formats from constant tables and converts depth values
 * between 32-bit float and the 24-bit 20e4 code. A format number selects its row directly, so the
 * table's order is part of its contract and is checked at compile time. The name lookups fall back
 * to one shared unknown name instead of failing. The two depth conversions mirror each other: one
 * rebiases or denormalises a float into a code, the other renormalises the code and restores the
 * float bias. Nothing here is mutable, so calls need no particular order.
 */
#include "rex/graphics/texture_formats.h"

#include <algorithm>
#include <array>
#include <bit>

#include "runtime/bit_ops.h"

namespace rex::graphics {
namespace {

constexpr GuestFormatKind kColor = GuestFormatKind::kColorWritable;
constexpr GuestFormatKind kPlain = GuestFormatKind::kPlain;
constexpr GuestFormatKind kBlock = GuestFormatKind::kBlock;

// Bits are per texel even for block formats, so a k_DXT1 row of 4 by 4 texels at 4 bits gives 4 *
// 4 * 4 / 8 = 8 bytes per block.
constexpr std::array<GuestFormatInfo, GuestFormatInfo::kFormatCount> kFormats = {{
    {0, "k_1_REVERSE", kPlain, 1, 1, 1},
    {1, "k_1", kPlain, 1, 1, 1},
    {2, "k_8", kColor, 1, 1, 8},
    {3, "k_1_5_5_5", kColor, 1, 1, 16},
    {4, "k_5_6_5", kColor, 1, 1, 16},
    {5, "k_6_5_5", kColor, 1, 1, 16},
    {6, "k_8_8_8_8", kColor, 1, 1, 32},
    {7, "k_2_10_10_10", kColor, 1, 1, 32},
    {8, "k_8_A", kColor, 1, 1, 8},
    {9, "k_8_B", kColor, 1, 1, 8},
    {10, "k_8_8", kColor, 1, 1, 16},
    {11, "k_Cr_Y1_Cb_Y0_REP", kBlock, 2, 1, 16},
    {12, "k_Y1_Cr_Y0_Cb_REP", kBlock, 2, 1, 16},
    {13, "k_16_16_EDRAM", kPlain, 1, 1, 32},
    {14, "k_8_8_8_8_A", kColor, 1, 1, 32},
    {15, "k_4_4_4_4", kColor, 1, 1, 16},
    {16, "k_10_11_11", kColor, 1, 1, 32},
    {17, "k_11_11_10", kColor, 1, 1, 32},
    {18, "k_DXT1", kBlock, 4, 4, 4},
    {19, "k_DXT2_3", kBlock, 4, 4, 8},
    {20, "k_DXT4_5", kBlock, 4, 4, 8},
    {21, "k_16_16_16_16_EDRAM", kPlain, 1, 1, 64},
    {22, "k_24_8", kPlain, 1, 1, 32},
    {23, "k_24_8_FLOAT", kPlain, 1, 1, 32},
    {24, "k_16", kColor, 1, 1, 16},
    {25, "k_16_16", kColor, 1, 1, 32},
    {26, "k_16_16_16_16", kColor, 1, 1, 64},
    {27, "k_16_EXPAND", kPlain, 1, 1, 16},
    {28, "k_16_16_EXPAND", kPlain, 1, 1, 32},
    {29, "k_16_16_16_16_EXPAND", kPlain, 1, 1, 64},
    {30, "k_16_FLOAT", kColor, 1, 1, 16},
    {31, "k_16_16_FLOAT", kColor, 1, 1, 32},
    {32, "k_16_16_16_16_FLOAT", kColor, 1, 1, 64},
    {33, "k_32", kPlain, 1, 1, 32},
    {34, "k_32_32", kPlain, 1, 1, 64},
    {35, "k_32_32_32_32", kPlain, 1, 1, 128},
    {36, "k_32_FLOAT", kColor, 1, 1, 32},
    {37, "k_32_32_FLOAT", kColor, 1, 1, 64},
    {38, "k_32_32_32_32_FLOAT", kColor, 1, 1, 128},
    {39, "k_32_AS_8", kBlock, 4, 1, 8},
    {40, "k_32_AS_8_8", kBlock, 2, 1, 16},
    {41, "k_16_MPEG", kPlain, 1, 1, 16},
    {42, "k_16_16_MPEG", kPlain, 1, 1, 32},
    {43, "k_8_INTERLACED", kPlain, 1, 1, 8},
    {44, "k_32_AS_8_INTERLACED", kBlock, 4, 1, 8},
    {45, "k_32_AS_8_8_INTERLACED", kBlock, 1, 1, 16},
    {46, "k_16_INTERLACED", kPlain, 1, 1, 16},
    {47, "k_16_MPEG_INTERLACED", kPlain, 1, 1, 16},
    {48, "k_16_16_MPEG_INTERLACED", kPlain, 1, 1, 32},
    {49, "k_DXN", kBlock, 4, 4, 8},
    {50, "k_8_8_8_8_AS_16_16_16_16", kColor, 1, 1, 32},
    {51, "k_DXT1_AS_16_16_16_16", kBlock, 4, 4, 4},
    {52, "k_DXT2_3_AS_16_16_16_16", kBlock, 4, 4, 8},
    {53, "k_DXT4_5_AS_16_16_16_16", kBlock, 4, 4, 8},
    {54, "k_2_10_10_10_AS_16_16_16_16", kColor, 1, 1, 32},
    {55, "k_10_11_11_AS_16_16_16_16", kColor, 1, 1, 32},
    {56, "k_11_11_10_AS_16_16_16_16", kColor, 1, 1, 32},
    {57, "k_32_32_32_FLOAT", kPlain, 1, 1, 96},
    {58, "k_DXT3A", kBlock, 4, 4, 4},
    {59, "k_DXT5A", kBlock, 4, 4, 4},
    {60, "k_CTX1", kBlock, 4, 4, 4},
    {61, "k_DXT3A_AS_1_1_1_1", kBlock, 4, 4, 4},
    {62, "k_8_8_8_8_GAMMA_EDRAM", kPlain, 1, 1, 32},
    {63, "k_2_10_10_10_FLOAT_EDRAM", kPlain, 1, 1, 32},
}};

// Get() indexes by number without comparing the format field, so a swapped row would silently
// answer with another format's sizes. This turns such a slip into a build error.
constexpr bool RowsAreInFormatOrder() {
    for (std::uint32_t i = 0; i < kFormats.size(); ++i) {
        if (kFormats[i].format != i) return false;
    }
    return true;
}
static_assert(RowsAreInFormatOrder(), "a row of the format table is out of place");

constexpr std::string_view kUnknownName = "kUnknown";

// Indexed by the format number; the unknown entries hold the places of unnamed numbers and must
// stay, or later names would shift.
constexpr std::array<std::string_view, 16> kColorTargetFormatNames = {
    "k_8_8_8_8",
    "k_8_8_8_8_GAMMA",
    "k_2_10_10_10",
    "k_2_10_10_10_FLOAT",
    "k_16_16",
    "k_16_16_16_16",
    "k_16_16_FLOAT",
    "k_16_16_16_16_FLOAT",
    kUnknownName,
    kUnknownName,
    "k_2_10_10_10_AS_10_10_10_10",
    kUnknownName,
    "k_2_10_10_10_FLOAT_AS_16_16_16_16",
    kUnknownName,
    "k_32_FLOAT",
    "k_32_32_FLOAT",
};

}  // namespace

// The mask works as a modulo because the row count is a power of two: 64 wraps to row 0, and no
// input can index outside the table.
const GuestFormatInfo& GuestFormatInfo::Get(std::uint32_t format) { return kFormats[format & (kFormatCount - 1)]; }

std::string_view ColorTargetFormatName(std::uint32_t format) {
    return format < kColorTargetFormatNames.size() ? kColorTargetFormatNames[format] : kUnknownName;
}

std::string_view DepthTargetFormatName(std::uint32_t format) {
    switch (format) {
        case 0:
            return "kD24S8";
        case 1:
            return "kD24FS8";
        default:
            return kUnknownName;
    }
}

std::uint32_t Float32To20e4(float value, bool round) {
    // Written as a negated comparison because NaN fails every ordering test and so also ends here.
    if (!(value > 0.0f)) return 0;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // 0x3FFFFFF7 and below round to at most the largest code, 1.99999...
    if (bits > 0x3FFFFFF7u) return 0xFFFFFF;
    if (bits <= 0x387FFFFFu) {
        // Below 2^-14 the code has no implicit one: shift the full mantissa into the denormal range.
        const std::uint32_t shift = std::min<std::uint32_t>(113 - (bits >> 23), 24);
        // The cap of 24 keeps the shift defined and already clears the 24-bit mantissa. For 2^-15
        // the exponent field is 112, the shift is 1, and 0x800000 becomes 0x400000, which leaves
        // as code 0x80000.
        bits = ((bits & 0x7FFFFFu) | 0x800000u) >> shift;
    } else {
        // Rebias the exponent from 127 to 15.
        bits -= 0x38000000u;
    }
    // Adds 4 when the lowest kept bit is odd and 3 when it is even, so a tie (dropped bits 100)
    // carries only from an odd code.
    if (round) bits += 3 + ((bits >> 3) & 1);
    return bits >> 3;
}

float Float20e4To32(std::uint32_t value) {
    value &= 0xFFFFFF;
    if (value == 0) return 0.0f;
    std::uint32_t exponent = value >> 20;
    std::uint32_t mantissa = value & 0xFFFFF;
    if (exponent == 0) {
        // Normalise a denormal; the exponent goes below zero by wrap-around, which the rebias below
        // brings back into range.
        const std::uint32_t leading = rex::lzcnt(mantissa);
        // A non-zero 20-bit mantissa has at least 12 leading zeros, so the shift below is at least
        // 1. Code 1 has 31: the exponent becomes -19, the mantissa 0, and the rebias gives 112 -
        // 19 = 93, which is 2^-34.
        exponent = 12 - leading;
        mantissa = (mantissa << (leading - 11)) & 0xFFFFF;
    }
    return std::bit_cast<float>((exponent << 23) + (mantissa << 3) + 0x38000000u);
}

}  // namespace rex::graphics
