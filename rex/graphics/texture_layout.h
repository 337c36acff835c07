#pragma once
// Where the levels of a guest texture lie in guest memory: the console GPU's tiled addressing of 2D and
// 3D surfaces, upper bounds of tiled extents, and the packed tail that holds a texture's small levels.
#include <cstdint>

#include "rex/graphics/texture_fetch.h"

namespace rex::graphics {

struct GuestTextureLayout {
    static constexpr std::uint32_t kLevelRecordCount = 14;

    struct Level {
        std::uint32_t row_pitch_bytes = 0;
        std::uint32_t slice_rows = 0;  // block rows of one z slice
        std::uint32_t array_slice_stride_bytes = 0;  // a multiple of 4096
        // The region actually referenced, which may be smaller than the stride.
        std::uint32_t x_extent_blocks = 0;
        std::uint32_t y_extent_blocks = 0;
        std::uint32_t z_extent = 0;
        std::uint32_t slice_data_extent_bytes = 0;  // one array slice
        std::uint32_t array_data_extent_bytes = 0;  // the whole array
    };

    Level base;  // all zero without a base
    // By mip level; mips[0] holds the packed tail of the mips when that tail starts at level 0.
    Level mips[kLevelRecordCount];
    std::uint32_t mip_offsets[kLevelRecordCount] = {};  // from the mip address
    std::uint32_t mips_total_extent_bytes = 0;  // from the mip address to the last byte any mip references
    std::uint32_t max_level = 0;
    std::uint32_t packed_level = 0;  // kNoPackedLevel without packed mips
    std::uint32_t array_size = 0;  // 1 for 1D and 3D, 6 for a cube, the layer count for 2D

    static constexpr std::uint32_t kNoPackedLevel = 0xFFFFFFFFu;
};

// The layout of a texture with `pitch` in units of 32 texels. A zero size or array size gives an all-zero
// layout. Levels above 13 (past the records) are not stored.
GuestTextureLayout ComputeGuestTextureLayout(TextureDimension dimension, std::uint32_t pitch, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t depth_or_array_size, bool tiled,
                                             std::uint32_t format, bool packed_mips, bool has_base,
                                             std::uint32_t max_level);

// Where level `level` of a texture with packed mips lies inside its packed tail: x and y in blocks, z in
// slices. False (and all 0) for a level above the tail.
bool PackedTailOffset(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t format,
                      std::uint32_t level, std::uint32_t& x_blocks, std::uint32_t& y_blocks, std::uint32_t& z);

// Byte offset of block (x, y) of a tiled surface `pitch` blocks wide with 2^bytes_per_block_log2-byte blocks.
std::uint32_t TiledAddress2D(std::int32_t x, std::int32_t y, std::uint32_t pitch, std::uint32_t bytes_per_block_log2);
// The same for block (x, y, z) of a tiled volume of `height` block rows per slice.
std::uint32_t TiledAddress3D(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t pitch, std::uint32_t height,
                             std::uint8_t bytes_per_block_log2);

// Bytes from the surface's start that cover every block below (x_extent, y_extent[, z_extent]); 0 for an
// empty extent.
std::uint32_t TiledExtentBound2D(std::uint32_t x_extent, std::uint32_t y_extent, std::uint32_t pitch,
                                 std::uint32_t bytes_per_block_log2);
std::uint32_t TiledExtentBound3D(std::uint32_t x_extent, std::uint32_t y_extent, std::uint32_t z_extent,
                                 std::uint32_t pitch, std::uint32_t height, std::uint32_t bytes_per_block_log2);

}  // namespace rex::graphics
