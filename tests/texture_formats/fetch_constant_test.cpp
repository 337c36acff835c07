// Decoding of texture fetch constants: size and mip range, swizzled signs, clamp modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/texture_fetch.h"

namespace {

using rex::graphics::DecodeTextureFetchExtent;
using rex::graphics::TextureDimension;
using rex::graphics::TextureFetchConstant;
namespace field = rex::graphics::texture_fetch_field;

// Checks how the words of a texture fetch constant turn into sizes, mip ranges, sign modes and
// clamp modes. The extent tests name their inputs in a FetchFields, which MakeFetch packs into a
// constant and Decode runs through DecodeTextureFetchExtent; the size and the mip range of the
// resulting Extent are then compared by separate tests. Size2D and Size3D build word 2 from sizes
// in texels, while the decoded results stay one less than the size. The tests further down mostly
// write raw words, which pins the bit positions themselves.
struct FetchFields {
    TextureDimension dimension = TextureDimension::k2D;
    std::uint32_t size_word = 0;  // word 2 as it is
    bool stacked = false;
    std::uint32_t base_page = 0;
    std::uint32_t mip_page = 0;
    std::uint32_t min_level = 0;
    std::uint32_t max_level = 0;
};

// With the defaults this gives a 1x1 2D texture without pages and with levels 0-0, so a case names
// just the fields it is about.
TextureFetchConstant MakeFetch(const FetchFields& f) {
    TextureFetchConstant fetch;
    fetch.Set(field::kType, 2);
    fetch.Set(field::kDimension, static_cast<std::uint32_t>(f.dimension));
    // The raw word goes in before the Set calls that follow: Set changes only its own field,
    // whereas assigning a whole word later would wipe any field already set in it.
    fetch.words[2] = f.size_word;
    fetch.Set(field::kStacked, f.stacked ? 1 : 0);
    fetch.Set(field::kBaseAddressPage, f.base_page);
    fetch.Set(field::kMipAddressPage, f.mip_page);
    fetch.Set(field::kMinMipLevel, f.min_level);
    fetch.Set(field::kMaxMipLevel, f.max_level);
    return fetch;
}

// Word 2 of a 2D or cube texture.
constexpr std::uint32_t Size2D(std::uint32_t width, std::uint32_t height, std::uint32_t layers = 1) {
    // Width takes bits 0-12, height bits 13-25 and layers bits 26-31, each stored minus one.
    // Size2D(64, 32, 38) is 63 | 31 << 13 | 37 << 26. Sizes must be at least 1 and at most 8192,
    // 8192 and 64; a 0 would wrap to all ones and spill over the other fields.
    return (width - 1) | ((height - 1) << 13) | ((layers - 1) << 26);
}
constexpr std::uint32_t Size3D(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    // The split differs from 2D: 11 bits of width, 11 of height and 10 of depth, so the limits are
    // 2048, 2048 and 1024.
    return (width - 1) | ((height - 1) << 11) | ((depth - 1) << 22);
}

// The comparison covers all four members at once, and the stream operator lets a failed EXPECT_EQ
// print both ranges in words instead of raw bytes.
struct MipRange {
    std::uint32_t base_page, mip_page, min_level, max_level;
    bool operator==(const MipRange&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const MipRange& r) {
        return out << "base page " << r.base_page << ", mip page " << r.mip_page << ", levels " << r.min_level
                   << "-" << r.max_level;
    }
};

// Holds what the decoder returns, so 0 means a size of 1 and a 640x360 texture prints as
// 639x359x0.
struct SizeMinus1 {
    std::uint32_t width, height, depth;
    bool operator==(const SizeMinus1&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const SizeMinus1& s) {
        return out << s.width << "x" << s.height << "x" << s.depth;
    }
};

struct Extent {
    SizeMinus1 size;
    MipRange range;
};

Extent Decode(const FetchFields& fields) {
    Extent e{};
    // All seven outputs are pointers to the same integer type, so the compiler would not notice
    // two of them swapped; the order must stay width, height, depth, base page, mip page, minimum,
    // maximum.
    DecodeTextureFetchExtent(MakeFetch(fields), &e.size.width, &e.size.height, &e.size.depth, &e.range.base_page,
                             &e.range.mip_page, &e.range.min_level, &e.range.max_level);
    return e;
}

TEST(TextureFetchExtent, MipRangeAndPages) {
    struct Case {
        std::string name;
        FetchFields fetch;
        MipRange expected;
    };
    // The four trailing numbers of a case fill MipRange in order: base page, mip page, minimum,
    // maximum. The level limit is the base-2 logarithm of the longest side, rounded down: 256
    // gives 8, 255 gives 7, 4x16 gives 4. The 1D case is 0xABCDEF + 1 texels wide, which would
    // allow 23 levels, so the requested 15 stands. A page that the resulting levels do not use
    // comes back as 0.
    const Case kCases[] = {
        {"no mip page: levels 0 whatever the fields say", {.size_word = Size2D(256, 256), .base_page = 3,
         .mip_page = 0, .min_level = 3, .max_level = 9}, 3, 0, 0, 0},
        {"levels clamped to 0 drop the mip page", {.size_word = Size2D(1, 1), .base_page = 3, .mip_page = 7,
         .min_level = 2, .max_level = 4}, 3, 0, 0, 0},
        {"no base page: the first level is a mip", {.size_word = Size2D(256, 256), .base_page = 0,
         .mip_page = 7, .min_level = 0, .max_level = 8}, 0, 7, 1, 8},
        {"a minimum above 0 never reads the base", {.size_word = Size2D(256, 256), .base_page = 3,
         .mip_page = 7, .min_level = 2, .max_level = 5}, 0, 7, 2, 5},
        {"base and mips", {.size_word = Size2D(256, 256), .base_page = 3, .mip_page = 7, .min_level = 0,
         .max_level = 5}, 3, 7, 0, 5},
        {"a maximum below the minimum is raised to it", {.size_word = Size2D(256, 256), .base_page = 3,
         .mip_page = 7, .min_level = 6, .max_level = 2}, 0, 7, 6, 6},
        {"256x256 allows 8 levels", {.size_word = Size2D(256, 256), .base_page = 3, .mip_page = 7,
         .min_level = 0, .max_level = 15}, 3, 7, 0, 8},
        {"255x255 allows 7", {.size_word = Size2D(255, 255), .base_page = 3, .mip_page = 7, .min_level = 0,
         .max_level = 15}, 3, 7, 0, 7},
        {"the minimum is clamped too", {.size_word = Size2D(4, 16), .base_page = 3, .mip_page = 7,
         .min_level = 12, .max_level = 15}, 0, 7, 4, 4},
        {"3D depth counts for the levels", {.dimension = TextureDimension::k3D, .size_word = Size3D(4, 4, 64),
         .base_page = 3, .mip_page = 7, .min_level = 0, .max_level = 15}, 3, 7, 0, 6},
        {"a cube's six faces do not", {.dimension = TextureDimension::kCube, .size_word = Size2D(8, 8),
         .base_page = 3, .mip_page = 7, .min_level = 0, .max_level = 15}, 3, 7, 0, 3},
        {"nor do a stack's layers", {.size_word = Size2D(8, 8, 64), .stacked = true, .base_page = 3,
         .mip_page = 7, .min_level = 0, .max_level = 15}, 3, 7, 0, 3},
        {"1D width of 24 bits", {.dimension = TextureDimension::k1D, .size_word = 0xABCDEF, .base_page = 3,
         .mip_page = 7, .min_level = 0, .max_level = 15}, 3, 7, 0, 15},
        {"the largest page numbers", {.size_word = Size2D(256, 256), .base_page = 0x1FFFF, .mip_page = 0x1FFFF,
         .min_level = 0, .max_level = 1}, 0x1FFFF, 0x1FFFF, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.fetch).range, c.expected);
    }
}

TEST(TextureFetchExtent, SizeByDimension) {
    struct Case {
        std::string name;
        FetchFields fetch;
        SizeMinus1 expected;
    };
    // Base and mip pages stay 0 here because only the size is compared. The cube case stores 9
    // layers in word 2 and still expects 5, six faces minus one. In the all-ones word the 13-bit
    // fields give 8191 and the 6-bit field 63.
    const Case kCases[] = {
        {"1D: bits 0-23, the rest ignored", {.dimension = TextureDimension::k1D, .size_word = 0xFFABCDEF},
         0xABCDEF, 0, 0},
        {"2D", {.size_word = Size2D(640, 360)}, 639, 359, 0},
        {"2D not stacked ignores the layer bits", {.size_word = Size2D(64, 32, 38)}, 63, 31, 0},
        {"stacked 2D: layers from bits 26-31", {.size_word = Size2D(64, 32, 38), .stacked = true}, 63, 31, 37},
        {"largest 2D", {.size_word = 0xFFFFFFFF, .stacked = true}, 8191, 8191, 63},
        {"3D: 11, 11 and 10 bits", {.dimension = TextureDimension::k3D, .size_word = Size3D(2048, 1000, 1024)},
         2047, 999, 1023},
        {"cube: six faces", {.dimension = TextureDimension::kCube, .size_word = Size2D(128, 128, 9)}, 127, 127,
         5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.fetch).size, c.expected);
    }
}

TEST(TextureFetchExtent, NullOutputsAreSkipped) {
    const TextureFetchConstant fetch =
        MakeFetch({.size_word = Size2D(256, 128), .base_page = 0, .mip_page = 9, .min_level = 0, .max_level = 3});
    // Passing no output at all must simply return; there is nothing to check but that the call
    // survives.
    DecodeTextureFetchExtent(fetch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The odd start value shows that the decoder really wrote the two requested outputs.
    std::uint32_t height_minus_1 = 0xDEAD, min_level = 0xDEAD;
    // The minimum becomes 1 because the base page is 0 while the mip page is 9. That rule has to
    // hold even when the caller does not ask for either page.
    DecodeTextureFetchExtent(fetch, nullptr, &height_minus_1, nullptr, nullptr, nullptr, &min_level, nullptr);
    EXPECT_EQ(height_minus_1, 127u);
    EXPECT_EQ(min_level, 1u);
}

TEST(TextureFetchConstantWords, ReadFromTheirRegisters) {
    rex::graphics::GpuRegisterFile registers;
    // A constant takes six consecutive registers, so number 31 starts at 0x4800 + 186 = 0x48BA.
    // Distinct values per word reveal a wrong order as well as a wrong start.
    for (std::uint32_t i = 0; i < 6; ++i) registers[0x4800 + 6 * 31 + i] = 0x1000 + i;
    // This is the register directly before constant 31; a start one too low would bring 0xBAD into
    // word 0.
    registers[0x4800 + 6 * 30 + 5] = 0xBAD;
    const TextureFetchConstant fetch = TextureFetchConstant::FromRegisters(registers, 31);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(fetch.words[i], 0x1000 + i) << "word " << i;
}

TEST(TextureFetchConstantWords, SignedFieldsAndTheirNeighbours) {
    TextureFetchConstant fetch;
    // A full LOD bias leaves the exponent adjust, the level fields and the filters alone.
    fetch.words[4] = 0x3FFu << 12;
    fetch.words[3] = 0x20u << 13;
    // The LOD bias is ten bits wide, so all ones is -1 and 0x1FF further down is the largest
    // value, 511.
    EXPECT_EQ(fetch.GetSigned(field::kLodBias), -1);
    // Six bits with only the top one set give the lowest value, -32.
    EXPECT_EQ(fetch.GetSigned(field::kExpAdjust), -32);
    EXPECT_EQ(fetch.Get(field::kMaxMipLevel), 0u);
    EXPECT_EQ(fetch.Get(field::kSwizzle), 0u);
    EXPECT_EQ(fetch.Get(field::kMagFilter), 0u);
    fetch.words[4] = 0x1FFu << 12;
    fetch.words[3] = 0x1Fu << 13;
    EXPECT_EQ(fetch.GetSigned(field::kLodBias), 511);
    EXPECT_EQ(fetch.GetSigned(field::kExpAdjust), 31);
    // The cast yields 0xFFFFFFFB, whose upper bits must be cut off: the low six, 0x3B or 59, read
    // back as 59 - 64 = -5.
    fetch.Set(field::kExpAdjust, static_cast<std::uint32_t>(-5));
    EXPECT_EQ(fetch.GetSigned(field::kExpAdjust), -5);
    EXPECT_EQ(fetch.words[3] & ~(0x3Fu << 13), 0u) << "Set stays inside its field";
}

TEST(TextureDimensionNames, AsMessagesShowThem) {
    EXPECT_EQ(rex::graphics::TextureDimensionName(TextureDimension::k1D), "1D");
    EXPECT_EQ(rex::graphics::TextureDimensionName(TextureDimension::k2D), "2D");
    EXPECT_EQ(rex::graphics::TextureDimensionName(TextureDimension::k3D), "3D");
    EXPECT_EQ(rex::graphics::TextureDimensionName(TextureDimension::kCube), "cube");
}

// Word 3's swizzle: a selector per output x, y, z, w; 0-3 a source component, 4-7 a constant.
constexpr std::uint32_t Swizzle(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
    // Selectors are three bits each, x lowest, and the group starts at bit 1. The identity swizzle
    // (0, 1, 2, 3) is 0x688 << 1 = 0xD10.
    return (x | (y << 3) | (z << 6) | (w << 9)) << 1;
}
// Word 0's sign modes of the source components x, y, z, w.
constexpr std::uint32_t Signs(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
    // Two bits per component from bit 2 on; bits 0-1 belong to something else, which the first
    // case below fills with 2 to show that it has no effect.
    return (x << 2) | (y << 4) | (z << 6) | (w << 8);
}

TEST(SwizzledSignModes, FollowTheSwizzleAndTheConstantRule) {
    struct Case {
        std::string name;
        std::uint32_t word0, word3;
        std::uint8_t expected;
    };
    // The expected byte holds two bits per output, x lowest. With signs (1, 2, 3, 0), the identity
    // swizzle gives 1 | 2 << 2 | 3 << 4 = 0x39. A constant output gets 1 only if every fetched
    // source has mode 1, otherwise 0; sources that are not fetched do not count. When nothing is
    // fetched, all four sources decide.
    const Case kCases[] = {
        {"four constants, all sources signed (0x154)", Signs(1, 1, 1, 1) | 2, Swizzle(4, 5, 6, 7), 0x55},
        {"four constants, one source unsigned", Signs(1, 1, 1, 0), Swizzle(4, 5, 6, 7), 0x00},
        {"identity swizzle", Signs(1, 2, 3, 0), Swizzle(0, 1, 2, 3), 0x39},
        {"reordered sources", Signs(1, 2, 3, 0), Swizzle(3, 2, 1, 0), 0x6C},
        {"constants signed when every fetched component is", Signs(1, 2, 1, 3), Swizzle(2, 4, 0, 5), 0x55},
        {"constants unsigned when one fetched component is not", Signs(1, 2, 2, 3), Swizzle(2, 4, 0, 5), 0x12},
        {"a replicated source", Signs(0, 3, 0, 0), Swizzle(1, 1, 1, 1), 0xFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TextureFetchConstant fetch;
        fetch.words[0] = c.word0;
        fetch.words[3] = c.word3;
        EXPECT_EQ(rex::graphics::SwizzledSignModes(fetch), c.expected);
    }
}

TEST(ClampModesForDimension, OnlyTheDimensionsCoordinates) {
    struct Case {
        TextureDimension dimension;
        std::uint32_t x, y, z;
    };
    // A coordinate the dimension does not use is reported as 2, whatever the constant stores; for
    // a cube that holds for all three.
    constexpr Case kCases[] = {
        {TextureDimension::k1D, 3, 2, 2},
        {TextureDimension::k2D, 3, 5, 2},
        {TextureDimension::k3D, 3, 5, 6},
        {TextureDimension::kCube, 2, 2, 2},
    };
    for (const Case& c : kCases) {
        // A scoped enum does not convert to an integer by itself, so the trace needs the cast.
        SCOPED_TRACE(static_cast<int>(c.dimension));
        TextureFetchConstant fetch;
        // Three different 3-bit modes at bits 10, 13 and 16 make a mix-up of coordinates visible.
        // The word is written before the dimension is set so that it cannot overwrite that field.
        fetch.words[0] = (3u << 10) | (5u << 13) | (6u << 16);
        fetch.Set(field::kDimension, static_cast<std::uint32_t>(c.dimension));
        std::uint32_t x = 0, y = 0, z = 0;
        rex::graphics::ClampModesForDimension(fetch, x, y, z);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(z, c.z);
    }
}

}  // namespace
