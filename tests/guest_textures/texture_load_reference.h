#pragma once
// CPU conversions of guest texture bytes by load kind, over the untiler of the texture reference: what a
// host texture's subresource must hold after a load, and decoders of the console's compressed blocks.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rex/graphics/texture_cache.h"
#include "texture_load_tables.h"

namespace stagefire::test {

using GuestKey = rex::graphics::TextureCache::TextureKey;

// The guest blocks of one level and layer of a texture, untiled and swapped by the byte order the load
// kind applies, in the order ((z × height + y) × width + x); `width_blocks` etc. give the grid.
struct LevelBlocks {
    std::uint32_t width_blocks = 0, height_blocks = 0, depth = 1;
    std::uint32_t bytes_per_block = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* Block(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return bytes.data() + ((std::size_t{z} * height_blocks + y) * width_blocks + x) * bytes_per_block;
    }
};
LevelBlocks GuestLevelBlocks(const GuestKey& key, devuvo_z_avezirod::TextureLoadKind kind,
                             std::span<const std::uint8_t> physical, std::uint32_t level, std::uint32_t layer);

// Sixteen texels, row-major in the 4x4 block, each as RGBA8 (R in the low byte).
using BlockTexels = std::array<std::uint32_t, 16>;
BlockTexels DecodeBc1(const std::uint8_t* block, bool three_colour = true);
BlockTexels DecodeBc2(const std::uint8_t* block);
BlockTexels DecodeBc3(const std::uint8_t* block);
// One channel of an 8-byte alpha block per texel.
std::array<std::uint8_t, 16> DecodeAlphaBlock(const std::uint8_t* block);
std::array<std::uint8_t, 16> DecodeDxt3a(const std::uint8_t* block);
// R in the low byte, G in the high one.
std::array<std::uint16_t, 16> DecodeCtx1(const std::uint8_t* block);
std::array<std::uint16_t, 16> DecodeBc5(const std::uint8_t* block);

// The texels of a decompressed level, tightly packed in its host format (RGBA8, RG8 or R8).
std::vector<std::uint8_t> DecompressLevel(const LevelBlocks& blocks, devuvo_z_avezirod::TextureLoadKind kind,
                                          std::uint32_t width, std::uint32_t height);

}  // namespace stagefire::test
