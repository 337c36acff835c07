// The CPU untiler that device texture loads are compared with: it must undo tiling exactly and apply
// the byte order of each endianness.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "rex/graphics/texture_layout.h"
#include "support/texture_reference.h"

namespace {

using stagefire::test::GuestSurface;
using stagefire::test::SwappedByteAddress;
using stagefire::test::UntileSurface;

// Every block gets distinct bytes, so that a misplaced block or byte shows.
std::vector<std::uint8_t> LinearPattern(const GuestSurface& s) {
    std::vector<std::uint8_t> bytes(std::size_t{s.width_blocks} * s.height_blocks * s.depth * s.bytes_per_block);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Places the linear blocks where the guest's addressing puts them, written independently of the
// reference's own loop.
std::vector<std::uint8_t> TileByHand(const std::vector<std::uint8_t>& linear, const GuestSurface& s,
                                     std::uint32_t offset, std::size_t guest_size) {
    std::vector<std::uint8_t> guest(guest_size, 0xEE);
    const std::uint32_t log2 = static_cast<std::uint32_t>(std::countr_zero(s.bytes_per_block));
    std::size_t source = 0;
    for (std::uint32_t z = 0; z < s.depth; ++z) {
        for (std::uint32_t y = 0; y < s.height_blocks; ++y) {
            for (std::uint32_t x = 0; x < s.width_blocks; ++x) {
                std::uint32_t address = 0;
                if (!s.tiled) {
                    address = (z * s.slice_rows + y) * s.row_pitch + x * s.bytes_per_block;
                } else if (s.is_3d) {
                    address = rex::graphics::TiledAddress3D(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                            static_cast<std::int32_t>(z), s.row_pitch, s.slice_rows,
                                                            static_cast<std::uint8_t>(log2));
                } else {
                    address = rex::graphics::TiledAddress2D(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                            s.row_pitch, log2);
                }
                for (std::uint32_t i = 0; i < s.bytes_per_block; ++i) guest.at(offset + address + i) = linear[source++];
            }
        }
    }
    return guest;
}

TEST(ReferenceUntiler, UndoesTilingAndLinearRows) {
    struct Case {
        std::string name;
        GuestSurface surface;
        std::uint32_t offset;
    };
    const Case kCases[] = {
        {"tiled 2D, 4-byte blocks", {.tiled = true, .bytes_per_block = 4, .row_pitch = 64, .slice_rows = 64,
         .width_blocks = 40, .height_blocks = 36}, 0},
        {"tiled 2D, 1-byte blocks, at an offset", {.tiled = true, .bytes_per_block = 1, .row_pitch = 32,
         .slice_rows = 32, .width_blocks = 17, .height_blocks = 9}, 4096},
        {"tiled 2D, 16-byte blocks", {.tiled = true, .bytes_per_block = 16, .row_pitch = 32, .slice_rows = 32,
         .width_blocks = 32, .height_blocks = 8}, 0},
        {"tiled 3D", {.tiled = true, .is_3d = true, .bytes_per_block = 8, .row_pitch = 32, .slice_rows = 32,
         .width_blocks = 20, .height_blocks = 12, .depth = 6}, 0},
        {"linear with padded rows and slices", {.bytes_per_block = 2, .row_pitch = 256, .slice_rows = 16,
         .width_blocks = 100, .height_blocks = 10, .depth = 3}, 512},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> linear = LinearPattern(c.surface);
        const std::vector<std::uint8_t> guest = TileByHand(linear, c.surface, c.offset, 1u << 20);
        EXPECT_EQ(UntileSurface(guest, c.offset, c.surface), linear);
    }
}

TEST(ReferenceUntiler, ByteOrderOfEachEndianness) {
    struct Case {
        std::uint32_t endianness;
        std::vector<std::uint8_t> expected;
    };
    // Guest bytes A B C D of one 32-bit word, then E F G H of the next.
    const std::vector<std::uint8_t> guest = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2};
    const Case kCases[] = {
        {0, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2}},  // as stored
        {1, {0xB, 0xA, 0xD, 0xC, 0xF, 0xE, 0x2, 0x1}},  // bytes of each 16-bit half swapped
        {2, {0xD, 0xC, 0xB, 0xA, 0x2, 0x1, 0xF, 0xE}},  // both: the whole word reversed
        {3, {0xC, 0xD, 0xA, 0xB, 0x1, 0x2, 0xE, 0xF}},  // the 16-bit halves swapped
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.endianness);
        const GuestSurface surface{.endianness = c.endianness, .bytes_per_block = 4, .row_pitch = 8,
                                   .slice_rows = 1, .width_blocks = 2, .height_blocks = 1};
        EXPECT_EQ(UntileSurface(guest, 0, surface), c.expected);
        // A 2-byte block reads its word-swapped bytes too, not a swap of its own.
        const GuestSurface halves{.endianness = c.endianness, .bytes_per_block = 2, .row_pitch = 8,
                                  .slice_rows = 1, .width_blocks = 4, .height_blocks = 1};
        EXPECT_EQ(UntileSurface(guest, 0, halves), c.expected);
    }
    EXPECT_EQ(SwappedByteAddress(0x1001, 2), 0x1002u);
}

TEST(ReferenceUntiler, BlocksPastTheGuestBytesReadAsZero) {
    const std::vector<std::uint8_t> guest = {1, 2, 3, 4};
    const GuestSurface surface{.bytes_per_block = 4, .row_pitch = 8, .slice_rows = 1, .width_blocks = 2,
                               .height_blocks = 1};
    EXPECT_EQ(UntileSurface(guest, 0, surface), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

}  // namespace
