// Tiled addressing of 2D and 3D surfaces and the upper bounds of tiled extents.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

#include "rex/graphics/texture_layout.h"

namespace {

using rex::graphics::TiledAddress2D;
using rex::graphics::TiledAddress3D;
using rex::graphics::TiledExtentBound2D;
using rex::graphics::TiledExtentBound3D;

// Exact values pin the address bits, which the sweeps below cannot do: another layout that is also
// aligned, distinct and bounded would pass them. Coordinates, pitch and height count blocks, and
// the last argument is the log2 of the block's bytes.
TEST(TiledAddressing, LiteralAddressesAndBounds) {
    EXPECT_EQ(TiledAddress2D(37, 45, 64, 2), 0x36B4u);
    EXPECT_EQ(TiledAddress2D(100, 200, 256, 4), 0xCE280u);
    EXPECT_EQ(TiledAddress2D(0, 0, 32, 0), 0u);
    EXPECT_EQ(TiledAddress3D(37, 19, 6, 64, 32, 3), 0x1EB98u);
    EXPECT_EQ(TiledAddress3D(0, 0, 0, 32, 32, 2), 0u);
    // A full area at its own pitch needs no slack: 256 * 256 blocks of 4 bytes are 0x40000, and
    // below, 32 * 32 * 4 blocks of 4 bytes are 0x4000.
    EXPECT_EQ(TiledExtentBound2D(256, 256, 256, 2), 0x40000u);
    EXPECT_EQ(TiledExtentBound3D(32, 32, 4, 32, 32, 2), 0x4000u);
    // An extent of zero in one direction gives a bound of zero, whatever the others are.
    EXPECT_EQ(TiledExtentBound2D(0, 16, 32, 2), 0u);
    EXPECT_EQ(TiledExtentBound2D(16, 0, 32, 2), 0u);
    EXPECT_EQ(TiledExtentBound3D(16, 16, 0, 32, 32, 2), 0u);
}

// All in blocks. Keep x_extent within pitch, or a block past the row's end could share an address
// with one of another row.
struct Area2D {
    std::uint32_t pitch, x_extent, y_extent;
};
// Besides a full 32x32 area and a single block, these have extents that end just past a multiple
// of 32 (33, 65, 129) and a pitch of 37, passed on unrounded.
constexpr Area2D kAreas2D[] = {
    {32, 32, 32}, {32, 1, 1}, {64, 40, 33}, {37, 37, 45}, {96, 70, 17}, {160, 129, 65},
};

TEST(TiledAddressing, Tiled2DAddressesAreAlignedDistinctAndBounded) {
    // Block sizes of 1, 2, 4, 8 and 16 bytes.
    for (std::uint32_t e = 0; e <= 4; ++e) {
        for (const Area2D& area : kAreas2D) {
            SCOPED_TRACE(testing::Message() << "e " << e << " pitch " << area.pitch << " extent " << area.x_extent
                                            << "x" << area.y_extent);
            const std::uint32_t block = 1u << e;
            const std::uint32_t bound = TiledExtentBound2D(area.x_extent, area.y_extent, area.pitch, e);
            // Fresh for each area, since different areas may use the same addresses.
            std::unordered_set<std::uint32_t> seen;
            std::uint32_t faults = 0;
            for (std::uint32_t y = 0; y < area.y_extent; ++y) {
                for (std::uint32_t x = 0; x < area.x_extent; ++x) {
                    const std::uint32_t address =
                        TiledAddress2D(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), area.pitch, e);
                    // The block's last byte must fit too, hence address + block. As the blocks are
                    // distinct, 32x32 of 4 bytes pass only with a bound of at least 4096.
                    const bool sound = address % block == 0 && seen.insert(address).second && address + block <= bound;
                    // Each fault is counted but only the first three are printed, so a broken
                    // formula does not flood the log.
                    if (!sound && ++faults <= 3) {
                        ADD_FAILURE() << "block (" << x << ", " << y << ") at 0x" << std::hex << address << ", bound 0x"
                                      << bound;
                    }
                }
            }
            EXPECT_EQ(faults, 0u);
        }
    }
}

// Height places the slices, so y_extent must stay within it as x_extent does within pitch.
struct Area3D {
    std::uint32_t pitch, height, x_extent, y_extent, z_extent;
};
constexpr Area3D kAreas3D[] = {
    {32, 32, 32, 32, 4}, {32, 32, 1, 1, 1}, {64, 40, 40, 33, 6}, {33, 17, 33, 17, 9}, {64, 64, 64, 64, 5},
};

TEST(TiledAddressing, Tiled3DAddressesAreAlignedDistinctAndBounded) {
    for (std::uint32_t e = 0; e <= 4; ++e) {
        for (const Area3D& area : kAreas3D) {
            SCOPED_TRACE(testing::Message() << "e " << e << " pitch " << area.pitch << " height " << area.height
                                            << " extent " << area.x_extent << "x" << area.y_extent << "x"
                                            << area.z_extent);
            const std::uint32_t block = 1u << e;
            const std::uint32_t bound =
                TiledExtentBound3D(area.x_extent, area.y_extent, area.z_extent, area.pitch, area.height, e);
            // Shared by all slices of the area, so that a block landing in another slice's memory
            // counts as a repeat.
            std::unordered_set<std::uint32_t> seen;
            std::uint32_t faults = 0;
            for (std::uint32_t z = 0; z < area.z_extent; ++z) {
                for (std::uint32_t y = 0; y < area.y_extent; ++y) {
                    for (std::uint32_t x = 0; x < area.x_extent; ++x) {
                        const std::uint32_t address = TiledAddress3D(
                            static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z),
                            area.pitch, area.height, static_cast<std::uint8_t>(e));
                        const bool sound =
                            address % block == 0 && seen.insert(address).second && address + block <= bound;
                        if (!sound && ++faults <= 3) {
                            ADD_FAILURE() << "block (" << x << ", " << y << ", " << z << ") at 0x" << std::hex
                                          << address << ", bound 0x" << bound;
                        }
                    }
                }
            }
            // Gives the full count, including faults past the three printed.
            EXPECT_EQ(faults, 0u);
        }
    }
}

}  // namespace
