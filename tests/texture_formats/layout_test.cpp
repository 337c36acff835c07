// Layouts of guest textures in guest memory, their packed tails, and the level limit of the records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "rex/graphics/texture_layout.h"

namespace {

using rex::graphics::ComputeGuestTextureLayout;
using rex::graphics::GuestTextureLayout;
using rex::graphics::PackedTailOffset;
using rex::graphics::TextureDimension;

// Checks where the levels of a guest texture lie in memory and how large they are.
// ComputeGuestTextureLayout fills one record for the base and one per stored mip, with mip offsets
// counted from the start of the mip data rather than from the base. Small levels may share a
// packed tail, which has a single record; PackedTailOffset then tells where a level sits inside
// it. IsAllZero and ExpectExtents serve the layout tests, whose expected numbers follow from rows
// and heights padded to 32 blocks.
constexpr std::uint32_t k_8 = 2;
constexpr std::uint32_t k_8_8_8_8 = 6;
// One block of 4x4 texels takes 8 bytes, so extents for this format are a quarter of the texel
// size.
constexpr std::uint32_t k_DXT1 = 18;

// Looks at the whole object rather than chosen members, so a value left behind in any record makes
// it false.
bool IsAllZero(const GuestTextureLayout& layout) {
    std::array<std::uint32_t, sizeof(GuestTextureLayout) / 4> words;
    // Fails to compile if the size stops being a multiple of 4, in which case the last bytes would
    // escape the check.
    static_assert(sizeof(words) == sizeof(layout));
    std::memcpy(words.data(), &layout, sizeof(layout));
    for (std::uint32_t word : words) {
        if (word != 0) return false;
    }
    return true;
}

// Extents in x and y count blocks, in z slices. They describe the used part of a level, without
// the padding that goes into pitch and stride.
void ExpectExtents(const GuestTextureLayout::Level& level, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    EXPECT_EQ(level.x_extent_blocks, x);
    EXPECT_EQ(level.y_extent_blocks, y);
    EXPECT_EQ(level.z_extent, z);
}

TEST(GuestTextureLayout, TiledColourTextureWithFullMipChain) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::k2D, 8, 256, 256, 1, true, k_8_8_8_8, false, true, 8);
    EXPECT_EQ(layout.max_level, 8u);
    EXPECT_EQ(layout.packed_level, GuestTextureLayout::kNoPackedLevel);
    EXPECT_EQ(layout.array_size, 1u);
    EXPECT_EQ(layout.base.row_pitch_bytes, 1024u);
    EXPECT_EQ(layout.base.slice_rows, 256u);
    EXPECT_EQ(layout.base.array_slice_stride_bytes, 0x40000u);
    EXPECT_EQ(layout.base.array_data_extent_bytes, 0x40000u);
    ExpectExtents(layout.base, 256, 256, 1);
    // Level 1 takes 128 x 128 x 4 = 0x10000 bytes, level 2 0x4000 and level 3 0x1000. Smaller
    // levels are padded to 32x32 blocks and so keep taking 0x1000 each, down to the single texel
    // of level 8.
    constexpr std::uint32_t kMipOffsets[] = {0, 0x10000, 0x14000, 0x15000, 0x16000, 0x17000, 0x18000, 0x19000};
    for (std::uint32_t level = 1; level <= 8; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(layout.mip_offsets[level], kMipOffsets[level - 1]);
        const std::uint32_t side = 256u >> level;
        ExpectExtents(layout.mips[level], side, side, 1);
    }
    EXPECT_EQ(layout.mips[1].row_pitch_bytes, 512u);
    EXPECT_EQ(layout.mips[4].row_pitch_bytes, 128u) << "rows stay 32 blocks wide";
    EXPECT_EQ(layout.mips_total_extent_bytes, 0x1A000u);
    // Without a tail at level 0, the first mip record stays empty because level 0 is described by
    // the base; records past the maximum level are empty too.
    EXPECT_EQ(layout.mips[0].row_pitch_bytes, 0u);
    EXPECT_EQ(layout.mips[9].row_pitch_bytes, 0u);
}

TEST(GuestTextureLayout, PackedTailAtLevelZeroIsStoredTwice) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::k2D, 1, 16, 16, 1, true, k_DXT1, true, true, 4);
    EXPECT_EQ(layout.packed_level, 0u);
    EXPECT_EQ(layout.max_level, 4u);
    // The 16x16 texture is 4x4 blocks and already small enough for the tail, so both the base and
    // mip record 0 describe it. Level 0 sits 4 blocks to the right, which makes the used area 8x4.
    // The storage is a full 32x32 blocks of 8 bytes, 8192 in all.
    for (const GuestTextureLayout::Level* level : {&layout.base, &layout.mips[0]}) {
        ExpectExtents(*level, 8, 4, 1);
        EXPECT_EQ(level->array_data_extent_bytes, 8192u);
        EXPECT_EQ(level->row_pitch_bytes, 256u);
    }
    EXPECT_EQ(layout.mip_offsets[0], 0u);
    EXPECT_EQ(layout.mips_total_extent_bytes, 8192u);
    for (std::uint32_t level = 1; level < GuestTextureLayout::kLevelRecordCount; ++level) {
        EXPECT_EQ(layout.mips[level].array_data_extent_bytes, 0u) << level;
    }
}

TEST(GuestTextureLayout, PackedTailAfterOwnLevels) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::k2D, 2, 64, 64, 1, true, k_DXT1, true, true, 6);
    // Level 2 is the first with a side of 16 texels, which is where the tail begins.
    EXPECT_EQ(layout.packed_level, 2u);
    EXPECT_EQ(layout.max_level, 6u);
    EXPECT_EQ(layout.mips[0].array_data_extent_bytes, 0u) << "the tail does not start at level 0";
    EXPECT_EQ(layout.mip_offsets[1], 0u);
    ExpectExtents(layout.mips[1], 8, 8, 1);
    // Level 1 uses just 8x8 blocks but is padded to 32x32, so the tail starts 8192 bytes later and
    // takes as much again.
    EXPECT_EQ(layout.mip_offsets[2], 8192u);
    ExpectExtents(layout.mips[2], 8, 4, 1);
    EXPECT_EQ(layout.mips_total_extent_bytes, 16384u);
    EXPECT_EQ(layout.mips[3].array_data_extent_bytes, 0u) << "levels inside the tail have no record";
}

TEST(GuestTextureLayout, CubeFacesFollowEachOther) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::kCube, 2, 64, 64, 1, true, k_8_8_8_8, false, true, 2);
    // The depth argument is 1 here; the six comes from the dimension.
    EXPECT_EQ(layout.array_size, 6u);
    EXPECT_EQ(layout.base.row_pitch_bytes, 256u);
    EXPECT_EQ(layout.base.array_slice_stride_bytes, 0x4000u);
    EXPECT_EQ(layout.base.slice_data_extent_bytes, 0x4000u);
    // Six faces of 64 x 64 x 4 = 0x4000 bytes. Each level stores its six faces together before the
    // next level begins.
    EXPECT_EQ(layout.base.array_data_extent_bytes, 0x18000u);
    EXPECT_EQ(layout.mips[1].array_slice_stride_bytes, 0x1000u);
    EXPECT_EQ(layout.mips[1].array_data_extent_bytes, 0x6000u);
    EXPECT_EQ(layout.mip_offsets[2], 0x6000u) << "level 2 starts after all six faces of level 1";
    EXPECT_EQ(layout.mips_total_extent_bytes, 0xC000u);
}

TEST(GuestTextureLayout, VolumeStrideCoversDepthAlignedToFour) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::k3D, 1, 32, 32, 5, true, k_8_8_8_8, false, true, 0);
    EXPECT_EQ(layout.array_size, 1u);
    EXPECT_EQ(layout.base.row_pitch_bytes, 128u);
    // Depth 5 is padded to 8 slices, which gives a stride of 0x8000.
    EXPECT_EQ(layout.base.array_slice_stride_bytes, 128u * 32 * 8);
    ExpectExtents(layout.base, 32, 32, 5);
    // The data reaches beyond that stride, so memory for a volume has to be sized by the extent
    // and not by the stride.
    EXPECT_EQ(layout.base.slice_data_extent_bytes, 0x8880u);
}

TEST(GuestTextureLayout, LinearMipRowsAlignTo256BytesButNotTheBase) {
    const GuestTextureLayout linear =
        ComputeGuestTextureLayout(TextureDimension::k2D, 1, 32, 32, 1, false, k_8, false, true, 2);
    EXPECT_EQ(linear.base.row_pitch_bytes, 32u);
    // 31 full rows plus the used bytes of the last one; the padding after the last row is not
    // counted.
    EXPECT_EQ(linear.base.slice_data_extent_bytes, 31u * 32 + 32);
    EXPECT_EQ(linear.mips[1].row_pitch_bytes, 256u);
    EXPECT_EQ(linear.mips[2].row_pitch_bytes, 256u);
    EXPECT_EQ(linear.mips[1].slice_data_extent_bytes, 15u * 256 + 16);
    // The 16 rows of level 1 are padded to 32, and 32 x 256 = 8192 is where level 2 starts.
    EXPECT_EQ(linear.mips[1].array_slice_stride_bytes, 8192u);
    EXPECT_EQ(linear.mip_offsets[2], 8192u);
    // The last level adds only the bytes it uses, seven rows of 256 and 8 more, instead of its
    // padded stride.
    EXPECT_EQ(linear.mips_total_extent_bytes, 8192u + 7 * 256 + 8);

    const GuestTextureLayout tiled =
        ComputeGuestTextureLayout(TextureDimension::k2D, 1, 32, 32, 1, true, k_8, false, true, 2);
    EXPECT_EQ(tiled.base.row_pitch_bytes, 32u);
    EXPECT_EQ(tiled.mips[1].row_pitch_bytes, 32u) << "a tiled mip keeps 32 blocks per row";
}

TEST(GuestTextureLayout, WithoutBaseOnlyMipsAreLaidOut) {
    const GuestTextureLayout layout =
        ComputeGuestTextureLayout(TextureDimension::k2D, 8, 256, 256, 1, true, k_8_8_8_8, false, false, 3);
    EXPECT_EQ(layout.base.row_pitch_bytes, 0u);
    EXPECT_EQ(layout.base.array_data_extent_bytes, 0u);
    // The same offset as with a base present, since the base takes no room in the mip data.
    EXPECT_EQ(layout.mip_offsets[3], 0x14000u);
    EXPECT_EQ(layout.mips[3].row_pitch_bytes, 128u);
}

TEST(GuestTextureLayout, EmptySizesGiveAnAllZeroLayout) {
    struct Case {
        std::string name;
        TextureDimension dimension;
        std::uint32_t width, height, depth;
        bool empty;
    };
    // Width counts for each dimension, but height and depth only where they are used. The last two
    // cases pass zeros that have to be ignored.
    const Case kCases[] = {
        {"no width", TextureDimension::k2D, 0, 64, 1, true},
        {"no height", TextureDimension::k2D, 64, 0, 1, true},
        {"no layers", TextureDimension::k2D, 64, 64, 0, true},
        {"3D without depth", TextureDimension::k3D, 64, 64, 0, true},
        {"1D ignores the height", TextureDimension::k1D, 64, 0, 0, false},
        {"a cube has six faces whatever the depth argument", TextureDimension::kCube, 64, 64, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const GuestTextureLayout layout =
            ComputeGuestTextureLayout(c.dimension, 2, c.width, c.height, c.depth, true, k_8_8_8_8, true, true, 6);
        EXPECT_EQ(IsAllZero(layout), c.empty);
    }
}

TEST(GuestTextureLayout, LevelsStopAtTheLastRecord) {
    struct Case {
        std::string name;
        TextureDimension dimension;
        std::uint32_t width, height;
        std::uint32_t max_level_argument;
        std::uint32_t max_level;
    };
    // Sides of 16,384 and 2^24 would allow 14 and 24 levels, but the records end at 13. The last
    // case shows that a lower argument still wins over this limit.
    const Case kCases[] = {
        {"16,384 square", TextureDimension::k2D, 16384, 16384, 15, 13},
        {"1D of 2^24 texels", TextureDimension::k1D, 1u << 24, 1, 15, 13},
        {"8,192 square reaches 13 by its size", TextureDimension::k2D, 8192, 8192, 15, 13},
        {"the argument below the size", TextureDimension::k2D, 16384, 16384, 5, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Under the sanitizer build a store past mips[] fails the bounds check.
        const GuestTextureLayout layout = ComputeGuestTextureLayout(c.dimension, c.width / 32, c.width, c.height, 1,
                                                                    true, k_8, false, true, c.max_level_argument);
        EXPECT_EQ(layout.max_level, c.max_level);
        // A k_8 block is one texel, so the extent is simply the shifted width: 16384 >> 13 is 2,
        // and 2^24 >> 13 is 2048.
        EXPECT_EQ(layout.mips[c.max_level].x_extent_blocks, c.width >> c.max_level);
        // Level 1 lies at offset 0, and the highest level here is at least 5, so a zero would mean
        // that its offset was never filled in.
        EXPECT_GT(layout.mip_offsets[c.max_level], 0u);
        EXPECT_GE(layout.mips_total_extent_bytes,
                  layout.mip_offsets[c.max_level] + layout.mips[c.max_level].array_data_extent_bytes);
    }
}

TEST(PackedTailOffset, LevelsInsideTheTail) {
    struct Case {
        std::string name;
        std::uint32_t width, height, depth, format, level;
        bool in_tail;
        std::uint32_t x, y, z;
    };
    // In the square 16x16 tail, levels 0-2 move along x by 16 >> level, and levels 3 and 4 along y
    // by 8 and 4. What counts is the position within the tail: level 4 of 256x256 is its first and
    // gets the offset of level 0 of 16x16. DXT1 offsets are the same divided by 4.
    const Case kCases[] = {
        {"16x16 level 0", 16, 16, 1, k_8_8_8_8, 0, true, 16, 0, 0},
        {"16x16 level 1", 16, 16, 1, k_8_8_8_8, 1, true, 8, 0, 0},
        {"16x16 level 2", 16, 16, 1, k_8_8_8_8, 2, true, 4, 0, 0},
        {"16x16 level 3", 16, 16, 1, k_8_8_8_8, 3, true, 0, 8, 0},
        {"16x16 level 4", 16, 16, 1, k_8_8_8_8, 4, true, 0, 4, 0},
        {"16x16 DXT1 level 0 in blocks", 16, 16, 1, k_DXT1, 0, true, 4, 0, 0},
        {"16x16 DXT1 level 3 in blocks", 16, 16, 1, k_DXT1, 3, true, 0, 2, 0},
        {"16x16 DXT1 level 4 in blocks", 16, 16, 1, k_DXT1, 4, true, 0, 1, 0},
        {"256x256 level 3 lies above the tail", 256, 256, 1, k_8_8_8_8, 3, false, 0, 0, 0},
        {"256x256 level 4 starts the tail", 256, 256, 1, k_8_8_8_8, 4, true, 16, 0, 0},
        {"wide: first levels stack in y", 64, 16, 1, k_8_8_8_8, 0, true, 0, 16, 0},
        {"wide: later levels go along x", 64, 16, 1, k_8_8_8_8, 3, true, 32, 0, 0},
        {"volume level 4 is not yet 1x1", 16, 16, 128, k_8_8_8_8, 4, true, 0, 4, 0},
        {"volume level 5 moves in z", 16, 16, 128, k_8_8_8_8, 5, true, 0, 2, 8},
        {"volume level 6 moves in z", 16, 16, 128, k_8_8_8_8, 6, true, 0, 1, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The start values show that the offsets are set to 0 even when the level lies outside the
        // tail and the call returns false.
        std::uint32_t x = 0xDEAD, y = 0xDEAD, z = 0xDEAD;
        EXPECT_EQ(PackedTailOffset(c.width, c.height, c.depth, c.format, c.level, x, y, z), c.in_tail);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(z, c.z);
    }
}

}  // namespace
