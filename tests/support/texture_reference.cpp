#include "support/texture_reference.h"

#include <bit>

#include "rex/graphics/texture_layout.h"

namespace stagefire::test {

std::uint32_t SwappedByteAddress(std::uint32_t address, std::uint32_t endianness) {
    // Within a word: swapping the bytes of each half flips bit 0 of the address, swapping the halves
    // flips bit 1.
    static constexpr std::uint32_t kAddressFlip[4] = {0, 1, 3, 2};
    return address ^ kAddressFlip[endianness & 3];
}

std::uint32_t GuestBlockOffset(const GuestSurface& surface, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto bytes_log2 = static_cast<std::uint32_t>(std::countr_zero(surface.bytes_per_block));
    const auto sx = static_cast<std::int32_t>(x);
    const auto sy = static_cast<std::int32_t>(y);
    if (surface.tiled && surface.is_3d) {
        return rex::graphics::TiledAddress3D(sx, sy, static_cast<std::int32_t>(z), surface.row_pitch,
                                             surface.slice_rows, static_cast<std::uint8_t>(bytes_log2));
    }
    if (surface.tiled) return rex::graphics::TiledAddress2D(sx, sy, surface.row_pitch, bytes_log2);
    return (z * surface.slice_rows + y) * surface.row_pitch + x * surface.bytes_per_block;
}

std::vector<std::uint8_t> UntileSurface(std::span<const std::uint8_t> guest, std::uint32_t guest_offset,
                                        const GuestSurface& surface) {
    std::vector<std::uint8_t> linear(std::size_t{surface.width_blocks} * surface.height_blocks * surface.depth *
                                     surface.bytes_per_block);
    std::size_t out = 0;
    for (std::uint32_t z = 0; z < surface.depth; ++z) {
        for (std::uint32_t y = 0; y < surface.height_blocks; ++y) {
            for (std::uint32_t x = 0; x < surface.width_blocks; ++x) {
                const std::uint32_t block = guest_offset + GuestBlockOffset(surface, x, y, z);
                for (std::uint32_t i = 0; i < surface.bytes_per_block; ++i) {
                    const std::uint32_t source = SwappedByteAddress(block + i, surface.endianness);
                    linear[out++] = source < guest.size() ? guest[source] : 0;
                }
            }
        }
    }
    return linear;
}

}  // namespace stagefire::test
