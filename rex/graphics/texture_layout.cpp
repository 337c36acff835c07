/*
 * Computes where a guest texture's levels lie in memory and how many bytes they reference.
 * ComputeGuestTextureLayout normalises the sizes, finds the level where the packed tail starts,
 * then has FillLevel describe the base and the stored mips while it adds up mip offsets. FillLevel
 * keeps two measures apart: strides, padded to tile and page granularity, and extents, which cover
 * only the blocks in use. For a packed level it merges the rectangles that PackedTailOffset gives;
 * for tiled data it takes the extent from the TiledExtentBound functions. Those bounds follow the
 * same bit layout as the TiledAddress functions, so the two pairs must change together.
 */
#include "rex/graphics/texture_layout.h"

#include <algorithm>

#include "rex/graphics/texture_formats.h"
#include "runtime/bit_ops.h"

namespace rex::graphics {
namespace {

// Level records hold levels 0 to 13; a side of 16,384 or a long 1D texture would reach further.
constexpr std::uint32_t kHighestStoredLevel = GuestTextureLayout::kLevelRecordCount - 1;

// 32 for 0, so that an empty side never fits a packed tail.
std::uint32_t Log2Ceil(std::uint32_t value) { return 32 - rex::lzcnt(value - 1); }
// 0 for 0 (instead of -1), so that the 0-byte blocks of the 1-bit formats keep shifts defined.
std::uint32_t Log2Floor(std::uint32_t value) { return value == 0 ? 0 : 31 - rex::lzcnt(value); }

// Copies the highest set bit of value - 1 into the bits below it, then adds 1. A power of two
// stays as it is: 8 gives 7, then 8, while 5 gives 4, 7, then 8. 0 wraps around and gives 0.
std::uint32_t NextPow2(std::uint32_t value) {
    std::uint32_t v = value - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Shifting a 32-bit value by 32 or more is undefined in C++, and level numbers passed to
// PackedTailOffset are not limited there.
std::uint32_t ShiftRight(std::uint32_t value, std::uint32_t amount) { return amount >= 32 ? 0 : value >> amount; }

// A side of a mip level in blocks.
std::uint32_t LevelBlocks(std::uint32_t size, std::uint32_t level, std::uint32_t block) {
    // The size is reduced in texels first and rounded to blocks afterwards. A width of 100 at
    // level 3 is 12 texels, or 3 blocks of 4; at level 5 it is 3 texels, which still take 1 block.
    return AlignUp(std::max(ShiftRight(size, level), 1u), block) / block;
}

// The arguments of a layout after normalisation: height is 1 for 1D, depth is 1 except for
// volumes, and array_size is 1 unless the texture is a cube or a 2D array. The pitch stays in
// units of 32 texels and serves only the base.
struct LayoutInputs {
    TextureDimension dimension;
    std::uint32_t pitch;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t array_size;
    bool tiled;
    std::uint32_t format;
    std::uint32_t max_level;
    std::uint32_t packed_level;
};

// Fills the record of `level` (the base when `is_base`); answers its bytes per array layer.
std::uint32_t FillLevel(const LayoutInputs& in, bool is_base, std::uint32_t level, GuestTextureLayout::Level& out) {
    const GuestFormatInfo& info = GuestFormatInfo::Get(in.format);
    const std::uint32_t bw = info.block_width;
    const std::uint32_t bh = info.block_height;
    const std::uint32_t bytes_per_block = info.bytes_per_block();
    const std::uint32_t bytes_per_block_log2 = Log2Floor(bytes_per_block);

    // The base uses the pitch it was given, while mips ignore it and start from the width rounded
    // up to a power of two. With width 100, level 2 has rows of 128 >> 2 = 32 texels.
    const std::uint32_t row_texels = is_base ? in.pitch * 32 : std::max(NextPow2(in.width) >> level, 1u);
    const std::uint32_t row_blocks = AlignUp(row_texels, bw) / bw;
    const std::uint32_t tile_aligned_row_blocks = AlignUp(row_blocks, 32);
    out.row_pitch_bytes = tile_aligned_row_blocks * bytes_per_block;
    // Only linear mips get this extra alignment: 32 blocks of 4 bytes make 128 bytes, which become
    // 256. The base keeps the pitch it was given.
    if (!in.tiled && !is_base) out.row_pitch_bytes = AlignUp(out.row_pitch_bytes, 256);

    if (in.dimension == TextureDimension::k1D) {
        out.slice_rows = 1;
    } else {
        const std::uint32_t rows_texels = is_base ? in.height : std::max(NextPow2(in.height) >> level, 1u);
        out.slice_rows = AlignUp(AlignUp(rows_texels, bh) / bh, 32);
    }
    // Volumes reserve slices in groups of four, so a depth of 5 takes the stride of 8 slices.
    const std::uint32_t stride_depth = in.dimension == TextureDimension::k3D ? AlignUp(in.depth, 4) : 1;
    out.array_slice_stride_bytes = AlignUp(out.row_pitch_bytes * out.slice_rows * stride_depth, 4096);

    // The tail's record describes one surface shared by several levels, so its extent is the
    // bounding box of their rectangles. The base holds only level 0 and therefore runs the loop
    // once. For a 16x16 texture of 1x1 blocks, level 0 sits at x 16 and reaches x 32, level 1 sits
    // at x 8 and reaches x 16, so the extent is 32 by 16.
    if (level == in.packed_level) {
        out.x_extent_blocks = out.y_extent_blocks = out.z_extent = 0;
        const std::uint32_t last_sublevel = is_base ? in.packed_level : in.max_level;
        for (std::uint32_t k = in.packed_level; k <= last_sublevel; ++k) {
            std::uint32_t ox = 0, oy = 0, oz = 0;
            PackedTailOffset(in.width, in.height, in.depth, in.format, k, ox, oy, oz);
            out.x_extent_blocks = std::max(out.x_extent_blocks, ox + LevelBlocks(in.width, k, bw));
            out.y_extent_blocks = std::max(out.y_extent_blocks, oy + LevelBlocks(in.height, k, bh));
            out.z_extent = std::max(out.z_extent, oz + std::max(ShiftRight(in.depth, k), 1u));
        }
    } else {
        out.x_extent_blocks = LevelBlocks(in.width, level, bw);
        out.y_extent_blocks = LevelBlocks(in.height, level, bh);
        out.z_extent = std::max(ShiftRight(in.depth, level), 1u);
    }

    // The bounds take the tile-aligned row length in blocks, not row_pitch_bytes, because tiles
    // are addressed in blocks.
    if (in.tiled && in.dimension == TextureDimension::k3D) {
        out.slice_data_extent_bytes = TiledExtentBound3D(out.x_extent_blocks, out.y_extent_blocks, out.z_extent,
                                                         tile_aligned_row_blocks, out.y_extent_blocks,
                                                         bytes_per_block_log2);
    } else if (in.tiled) {
        out.slice_data_extent_bytes = TiledExtentBound2D(out.x_extent_blocks, out.y_extent_blocks,
                                                         tile_aligned_row_blocks, bytes_per_block_log2);
    } else {
        // Whole slices and whole rows come before the last row, which counts only its used blocks.
        // With one slice, 3 rows of pitch 256 and 10 blocks of 4 bytes this gives 2 * 256 + 40 =
        // 552. The extents are at least 1, so the subtractions cannot wrap.
        out.slice_data_extent_bytes = (out.z_extent - 1) * out.row_pitch_bytes * out.slice_rows +
                                      (out.y_extent_blocks - 1) * out.row_pitch_bytes +
                                      out.x_extent_blocks * bytes_per_block;
    }
    // Only the last layer ends at its data extent; the layers before it take their full stride.
    // The caller has already turned away an array size of 0, which would wrap here.
    out.array_data_extent_bytes = out.slice_data_extent_bytes + (in.array_size - 1) * out.array_slice_stride_bytes;
    return out.array_slice_stride_bytes;
}

}  // namespace

GuestTextureLayout ComputeGuestTextureLayout(TextureDimension dimension, std::uint32_t pitch, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t depth_or_array_size, bool tiled,
                                             std::uint32_t format, bool packed_mips, bool has_base,
                                             std::uint32_t max_level) {
    GuestTextureLayout layout;
    LayoutInputs in{dimension, pitch, width, height, 1, 1, tiled, format, 0, 0};
    if (dimension == TextureDimension::k1D) in.height = 1;
    if (dimension == TextureDimension::k3D) in.depth = depth_or_array_size;
    if (dimension == TextureDimension::kCube) in.array_size = 6;
    if (dimension == TextureDimension::k2D) in.array_size = depth_or_array_size;
    // Must come before the logarithms and FillLevel, which subtract 1 from sizes.
    if (in.width == 0 || in.height == 0 || in.depth == 0 || in.array_size == 0) return layout;

    // The longest side sets the length of the chain, so 256x64 allows levels up to 8 whatever the
    // caller asked for. The last limit keeps the indices into mips and mip_offsets in range.
    in.max_level = std::min({max_level, Log2Floor(std::max({in.width, in.height, in.depth})), kHighestStoredLevel});
    const std::uint32_t smaller_side_log2 = Log2Ceil(std::min(in.width, in.height));
    // The tail starts where the shorter side, rounded up to a power of two, has shrunk to 16
    // texels: 64 gives level 2, 100 counts as 128 and gives level 3, and 16 or less gives level 0.
    in.packed_level = packed_mips ? (smaller_side_log2 > 4 ? smaller_side_log2 - 4 : 0)
                                  : GuestTextureLayout::kNoPackedLevel;
    layout.max_level = in.max_level;
    layout.packed_level = in.packed_level;
    layout.array_size = in.array_size;

    // With the tail at level 0, loop index 1 is the mips' own copy of that tail, stored in mips[0].
    const std::uint32_t last_stored = std::min(in.packed_level, in.max_level);
    const std::uint32_t last_index = in.packed_level == 0 ? (in.max_level != 0 ? 1 : 0) : last_stored;
    std::uint32_t mip_offset = 0;
    // Without a base the loop starts at 1, which leaves the base record zeroed.
    for (std::uint32_t index = has_base ? 0 : 1; index <= last_index; ++index) {
        if (index == 0) {
            FillLevel(in, true, 0, layout.base);
            continue;
        }
        const std::uint32_t level = in.packed_level == 0 ? 0 : index;
        GuestTextureLayout::Level& record = layout.mips[level];
        const std::uint32_t stride = FillLevel(in, false, level, record);
        layout.mip_offsets[level] = mip_offset;
        // Takes a maximum because a level's referenced extent is computed separately from the
        // stride that places the next level.
        layout.mips_total_extent_bytes =
            std::max(layout.mips_total_extent_bytes, mip_offset + record.array_data_extent_bytes);
        // The layers of one level lie together, so the next level starts after array_size strides.
        // The base never moves this offset, as mips have an address of their own.
        mip_offset += in.array_size * stride;
    }
    return layout;
}

bool PackedTailOffset(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t format,
                      std::uint32_t level, std::uint32_t& x_blocks, std::uint32_t& y_blocks, std::uint32_t& z) {
    x_blocks = y_blocks = z = 0;
    const std::uint32_t width_log2 = Log2Ceil(width);
    const std::uint32_t height_log2 = Log2Ceil(height);
    const std::uint32_t smaller_log2 = std::min(width_log2, height_log2);
    // The first test keeps the subtraction from wrapping for levels beyond the shorter side's
    // chain. With a shorter side of 64, level 1 is still 32 texels and outside the tail; level 2
    // is its first level.
    if (level < smaller_log2 && smaller_log2 - level > 4) return false;

    const std::uint32_t tail_base = smaller_log2 > 4 ? smaller_log2 - 4 : 0;
    const std::uint32_t index = level - tail_base;
    const bool wide = width_log2 > height_log2;
    std::uint32_t x = 0, y = 0;
    if (index <= 2) {
        // The first levels of the tail sit beside each other along the shorter side.
        const std::uint32_t offset = 16u >> index;
        (wide ? y : x) = offset;
    } else {
        const std::uint32_t longer_log2 = wide ? width_log2 : height_log2;
        const std::uint32_t span_log2 = longer_log2 - tail_base;
        // Halves the longer side's span for each further level. For 64x64 the tail starts at level
        // 2, so level 5 has index 3 and a span of 16, which puts it at y 8, and level 6 at y 4. An
        // empty side has a logarithm of 32, hence the guard on the shift.
        const std::uint32_t offset = ShiftRight(span_log2 < 32 ? 1u << span_log2 : 0, index - 2);
        (wide ? x : y) = offset;
        if (offset < 4) {
            // The 1x1 levels of a volume are stacked in z instead.
            const std::uint32_t depth_log2 = Log2Ceil(depth);
            // For a 16x16x128 volume, level 5 has an offset of 2 and a depth logarithm of 7, so z
            // is (7 - 5) * 4 = 8.
            z = depth_log2 > index + 1 ? (depth_log2 - index) * 4 : 4;
        }
    }
    const GuestFormatInfo& info = GuestFormatInfo::Get(format);
    // Offsets are in texels until here. With 4x4 blocks 16, 8 and 4 become 4, 2 and 1, and smaller
    // offsets become 0.
    x_blocks = x / info.block_width;
    y_blocks = y / info.block_height;
    return true;
}

std::uint32_t TiledAddress2D(std::int32_t x, std::int32_t y, std::uint32_t pitch, std::uint32_t bytes_per_block_log2) {
    const std::uint32_t e = bytes_per_block_log2;
    // The signed shifts are arithmetic, as the hardware's addressing is defined on signed coordinates.
    const std::uint32_t macro = (static_cast<std::uint32_t>(x >> 5) +
                                 static_cast<std::uint32_t>(y >> 5) * ((pitch + 31) >> 5))
                                << (e + 7);
    // The block's place within its group, without the lowest bit of y. That bit goes to bit 4 of
    // the offset below, so the higher bits of micro move up by one to make room.
    const std::uint32_t micro = static_cast<std::uint32_t>((x & 7) + ((y & 14) << 2)) << e;
    const std::uint32_t c = macro + (static_cast<std::uint32_t>(y & 1) << 4) + (micro & 15) + ((micro & ~15u) << 1);
    const std::uint32_t bank = static_cast<std::uint32_t>((x >> 3) + ((y >> 2) & 2)) & 3;
    // Inserts the two bank bits at 6 and the pipe bit at 11, which moves the upper bits of c up by
    // three. For 4-byte blocks x = 8 gives bank 1 and offset 64, while x = 32 gives c = 512 and
    // offset 4096, the size of a full 32x32 tile.
    return (c & 63) | (bank << 6) | (((c >> 6) & 7) << 8) | ((static_cast<std::uint32_t>(y >> 4) & 1) << 11) |
           ((c >> 9) << 12);
}

std::uint32_t TiledAddress3D(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t pitch, std::uint32_t height,
                             std::uint8_t bytes_per_block_log2) {
    const std::uint32_t e = bytes_per_block_log2;
    const std::uint32_t ux5 = static_cast<std::uint32_t>(x >> 5);
    const std::uint32_t uy4 = static_cast<std::uint32_t>(y >> 4);
    const std::uint32_t uz2 = static_cast<std::uint32_t>(z >> 2);
    // A 3D tile spans 32 by 16 blocks and 4 slices. The height matters only from slice 4 on, where
    // whole tile layers are skipped. For 4-byte blocks x = 32 gives macro 256 and offset 1024,
    // which ends up at byte 8192 = 32 * 16 * 4 * 4.
    const std::uint32_t macro =
        ((ux5 + (((height + 31) >> 5) * 2 * uz2 + uy4) * ((pitch + 31) >> 5)) << (e + 6)) & 0x0FFFFFFFu;
    const std::uint32_t micro = static_cast<std::uint32_t>((x & 7) + ((y & 6) << 2)) << e;
    const std::uint32_t offset = (static_cast<std::uint32_t>(y & 1) << 4) + (static_cast<std::uint32_t>(z & 3) << (e + 6)) +
                                 (micro & 15) + 2 * (micro & ~15u) + 4 * macro;
    // Bank and pipe both depend on this sum, so they change every 8 rows and again every 4 slices.
    const std::uint32_t row_group = static_cast<std::uint32_t>(y >> 3) + uz2;
    const std::uint32_t bank = ((static_cast<std::uint32_t>(x >> 2) & 6) + 4 * row_group) & 6;
    const std::uint32_t pipe = row_group & 1;
    return (offset & 63) | ((bank >> 1) << 6) | (((offset >> 6) & 7) << 8) | (pipe << 11) | ((offset >> 9) << 12);
}

std::uint32_t TiledExtentBound2D(std::uint32_t x_extent, std::uint32_t y_extent, std::uint32_t pitch,
                                 std::uint32_t bytes_per_block_log2) {
    if (x_extent == 0 || y_extent == 0) return 0;
    const std::uint32_t e = bytes_per_block_log2;
    // Finds the last tile the extent touches, using the macro formula of TiledAddress2D on the
    // last block, hence the subtraction of 1.
    const std::uint32_t c = (((x_extent - 1) >> 5) + ((y_extent - 1) >> 5) * ((pitch + 31) >> 5)) << (e + 7);
    // Covers the bank, pipe and row bits of the blocks inside the last tile.
    const std::uint32_t tail = e == 0 ? 0xA00u : e == 1 ? 0xC00u : 0x400u << e;
    return (c & 63) + ((c & ~511u) << 3) + ((c & 448) << 2) + tail;
}

std::uint32_t TiledExtentBound3D(std::uint32_t x_extent, std::uint32_t y_extent, std::uint32_t z_extent,
                                 std::uint32_t pitch, std::uint32_t height, std::uint32_t bytes_per_block_log2) {
    if (x_extent == 0 || y_extent == 0 || z_extent == 0) return 0;
    const std::uint32_t e = bytes_per_block_log2;
    const std::uint32_t p = pitch + 31;
    // Rows count in pairs of 16-row tiles, so this is the first tile row of the last 32-row group;
    // the tail below covers the second one.
    const std::uint32_t m = (((x_extent - 1) >> 5) +
                             (p >> 5) * (((height + 31) >> 5) * 2 * ((z_extent - 1) >> 2) + ((y_extent - 1) >> 5) * 2))
                            << (e + 6);
    // Spreads m as TiledAddress3D spreads its offset. The 0x880 is what an odd group of four
    // slices adds there: pipe bit 0x800 and bank bit 0x80.
    const std::uint32_t result = (((z_extent - 1) & 4) ? 0x880u : 0u) | ((m & 0x70) << 4) | ((m & ~0x7Fu) << 5) |
                                 ((m << 2) & 0x3C);
    // Above 1-byte blocks this is one row of 2048-block tiles plus one more tile. A 32x32x4 extent
    // with pitch 32 and 4-byte blocks has m = 0 and a tail of (2048 + 2048) << 2 = 16384, exactly
    // its size.
    const std::uint32_t tail = e > 0 ? (((p << 6) & ~0x7FFu) + 0x800) << e
                                     : ((p << 6) & ~0xFFFu) + ((p & 0x20) << 5) + 0xC00;
    return result + tail;
}

}  // namespace rex::graphics
