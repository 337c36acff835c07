#pragma once
// A CPU model of how the texture-load shaders read guest texture bytes: one level and slice untiled into
// linear block order, with the byte order of the fetch constant's endianness. Tests of the device's
// loading compare with it.
#include <cstdint>
#include <span>
#include <vector>

namespace stagefire::test {

struct GuestSurface {
    bool tiled = false;
    bool is_3d = false;
    std::uint32_t endianness = 0;  // 0-3, as in the fetch constant
    std::uint32_t bytes_per_block = 4;  // a power of two from 1 to 16
    // In blocks when tiled, in bytes when linear.
    std::uint32_t row_pitch = 0;
    std::uint32_t slice_rows = 0;  // block rows of one z slice
    std::uint32_t width_blocks = 0;
    std::uint32_t height_blocks = 0;
    std::uint32_t depth = 1;
};

// The guest byte that byte `address` reads as after the swap of `endianness` on its 32-bit word: 1 swaps
// the bytes of each 16-bit half, 3 swaps the halves, 2 does both.
std::uint32_t SwappedByteAddress(std::uint32_t address, std::uint32_t endianness);

// Blocks (x, y, z) of `surface` at `guest_offset` in `guest`, in the order ((z × height + y) × width + x).
// A block that lies past the end of `guest` reads as zero bytes.
std::vector<std::uint8_t> UntileSurface(std::span<const std::uint8_t> guest, std::uint32_t guest_offset,
                                        const GuestSurface& surface);

// The byte offset of block (x, y, z) from the surface's start.
std::uint32_t GuestBlockOffset(const GuestSurface& surface, std::uint32_t x, std::uint32_t y, std::uint32_t z);

}  // namespace stagefire::test
