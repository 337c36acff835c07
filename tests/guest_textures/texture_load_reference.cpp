/*
 * Computes on the CPU what loading a guest texture should produce, as a reference for tests to
 * compare with. The work has two stages: GuestLevelBlocks finds one level of one layer in guest
 * memory and returns its blocks untiled, byte-swapped and tightly packed, and DecompressLevel
 * turns such blocks into texels with the block decoders. For formats that are not decompressed the
 * first stage is already the expected result. The decoders take blocks whose bytes are already
 * swapped, so the stages cannot change places. Nothing is kept between calls.
 */
#include "guest_textures/texture_load_reference.h"

#include <algorithm>
#include <cstring>

#include "rex/graphics/texture_formats.h"
#include "rex/graphics/texture_layout.h"
#include "support/texture_reference.h"

namespace stagefire::test {
namespace {

using devuvo_z_avezirod::TextureLoadKind;
using rex::graphics::GuestFormatInfo;
using rex::graphics::GuestTextureLayout;
using rex::graphics::TextureDimension;

// Single bytes have no byte order; 16-bit texels only swap the bytes inside each half.
std::uint32_t EffectiveEndianness(TextureLoadKind kind, std::uint32_t endianness) {
    // For the 16-bit kinds endianness 1 and 2 both become 1 and the other values become 0. Kinds
    // not listed, the block-compressed ones among them, keep the value of the key.
    switch (kind) {
        case TextureLoadKind::k8bpb: return 0;
        case TextureLoadKind::k16bpb:
        case TextureLoadKind::kR5G5B5A1ToB5G5R5A1:
        case TextureLoadKind::kR5G6B5ToRGBA8:
        case TextureLoadKind::kR5G5B6ToB5G6R5:
        case TextureLoadKind::kR4G4B4A4ToRGBA8: return endianness == 1 || endianness == 2 ? 1 : 0;
        default: return endianness;
    }
}

// Copying avoids an unaligned read, as blocks lie at arbitrary byte positions. Eight bytes must be
// readable, and on a little-endian host the first becomes the lowest, which the bit positions in
// the decoders rely on.
std::uint64_t Load64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// Widens an n-bit value to m bits by repeating its top bits below it, so that zero stays zero and
// the maximum stays the maximum. From 5 to 8 bits, 31 gives 248 | 7 = 255 and 16 gives 128 | 4 =
// 132. It needs n <= m <= 2n, or a shift count would be negative.
std::uint32_t Expand(std::uint32_t value, std::uint32_t n, std::uint32_t m) {
    return (value << (m - n)) | (value >> (2 * n - m));
}

// Red lands in the lowest byte, so copying the word out on a little-endian host gives the bytes in
// the order R, G, B, A. Nothing is masked, so each channel has to be at most 255.
std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

}  // namespace

// Untiles the stored surface from its origin to the far corner of the wanted level, then cuts the
// level out of it. The detour is needed for levels in the packed tail, which share one surface and
// start at an offset inside it; elsewhere the offset is zero and the cut takes everything.
LevelBlocks GuestLevelBlocks(const GuestKey& key, TextureLoadKind kind, std::span<const std::uint8_t> physical,
                             std::uint32_t level, std::uint32_t layer) {
    const GuestTextureLayout layout = rex::graphics::ComputeGuestTextureLayout(
        key.dimension(), key.pitch(), key.width(), key.height(), key.depth_or_array_size(), key.tiled(), key.format(),
        key.packed_mips(), key.base_page() != 0, key.max_mip_level());
    const GuestFormatInfo& info = GuestFormatInfo::Get(key.format());
    const bool is_3d = key.dimension() == TextureDimension::k3D;
    const std::uint32_t depth = is_3d ? key.depth_or_array_size() : 1;
    const std::uint32_t packed = layout.packed_level;
    const bool in_tail = packed != GuestTextureLayout::kNoPackedLevel && level >= packed;

    const GuestTextureLayout::Level* record = &layout.base;
    std::uint32_t address = key.base_page() << 12;
    std::uint32_t ox = 0, oy = 0, oz = 0;
    // Level 0 is addressed from the base page and the other levels from the mip page plus their
    // offset. Levels in the tail use the record of the first packed level, as they have no storage
    // of their own. If the tail begins at level 0, that level keeps the base record and still gets
    // its tail offset below.
    if (level != 0) {
        const std::uint32_t stored = in_tail ? packed : level;
        record = &layout.mips[stored];
        address = (key.mip_page() << 12) + layout.mip_offsets[stored];
    }
    if (in_tail) rex::graphics::PackedTailOffset(key.width(), key.height(), depth, key.format(), level, ox, oy, oz);

    LevelBlocks out;
    out.bytes_per_block = info.bytes_per_block();
    // Sizes are clamped to one texel before being rounded up to blocks. With blocks 4 wide, a
    // width of 30 gives 33 / 4 = 8 blocks at level 0, and at level 5, where 30 >> 5 is 0, still
    // one block.
    out.width_blocks = (std::max(key.width() >> level, 1u) + info.block_width - 1) / info.block_width;
    out.height_blocks = (std::max(key.height() >> level, 1u) + info.block_height - 1) / info.block_height;
    out.depth = std::max(depth >> level, 1u);

    GuestSurface surface;
    surface.tiled = key.tiled();
    surface.is_3d = is_3d;
    surface.endianness = EffectiveEndianness(kind, key.endianness());
    surface.bytes_per_block = out.bytes_per_block;
    // The pitch is passed in blocks for a tiled surface and in bytes for a linear one.
    surface.row_pitch = key.tiled() ? record->row_pitch_bytes / out.bytes_per_block : record->row_pitch_bytes;
    surface.slice_rows = record->slice_rows;
    // The surface is widened by the tail offset because untiling starts at the origin of the
    // stored surface, not at that of the level.
    surface.width_blocks = ox + out.width_blocks;
    surface.height_blocks = oy + out.height_blocks;
    surface.depth = oz + out.depth;
    const std::vector<std::uint8_t> whole =
        UntileSurface(physical, address + layer * record->array_slice_stride_bytes, surface);
    for (std::uint32_t z = 0; z < out.depth; ++z) {
        for (std::uint32_t y = 0; y < out.height_blocks; ++y) {
            // Rows of the untiled surface are surface.width_blocks long, not out.width_blocks.
            // With ox = 4 and a level 2 blocks wide, rows are 6 blocks long and the copy starts at
            // block 4, byte 32 for blocks of 8 bytes. Appending row by row leaves the output
            // without gaps.
            const std::size_t row = ((std::size_t{oz + z} * surface.height_blocks + oy + y) * surface.width_blocks + ox) *
                                    out.bytes_per_block;
            out.bytes.insert(out.bytes.end(), whole.begin() + row,
                             whole.begin() + row + std::size_t{out.width_blocks} * out.bytes_per_block);
        }
    }
    return out;
}

// Two 5:6:5 endpoints are followed by sixteen 2-bit indices. With three_colour set, the order of
// the endpoints picks the mode: c0 > c1 gives four opaque colours, otherwise there are three and a
// transparent black. With it clear, four colours are used whatever the order.
BlockTexels DecodeBc1(const std::uint8_t* block, bool three_colour) {
    const std::uint32_t c0 = block[0] | (block[1] << 8);
    const std::uint32_t c1 = block[2] | (block[3] << 8);
    std::uint32_t indices;
    std::memcpy(&indices, block + 4, 4);
    std::uint32_t p[2][3];
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t c = i == 0 ? c0 : c1;
        p[i][0] = Expand(c >> 11, 5, 8);
        p[i][1] = Expand((c >> 5) & 63, 6, 8);
        p[i][2] = Expand(c & 31, 5, 8);
    }
    std::uint32_t palette[4];
    palette[0] = Rgba(p[0][0], p[0][1], p[0][2], 255);
    palette[1] = Rgba(p[1][0], p[1][1], p[1][2], 255);
    std::uint32_t mix[2][3];
    const bool four = c0 > c1 || !three_colour;
    for (int c = 0; c < 3; ++c) {
        // The added 1 rounds thirds to the nearest value and halves up: endpoints 10 and 0 give 21
        // / 3 = 7 for an exact 6.67.
        mix[0][c] = four ? (2 * p[0][c] + p[1][c] + 1) / 3 : (p[0][c] + p[1][c] + 1) / 2;
        mix[1][c] = (p[0][c] + 2 * p[1][c] + 1) / 3;
    }
    palette[2] = Rgba(mix[0][0], mix[0][1], mix[0][2], 255);
    palette[3] = four ? Rgba(mix[1][0], mix[1][1], mix[1][2], 255) : 0;
    BlockTexels texels;
    // Texel 0 has the lowest two bits, and texels run along a row before going down.
    for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
    return texels;
}

std::array<std::uint8_t, 16> DecodeDxt3a(const std::uint8_t* block) {
    const std::uint64_t bits = Load64(block);
    std::array<std::uint8_t, 16> values;
    // Multiplying by 17 repeats the four bits in both halves of the byte, so 15 becomes 255 and 8
    // becomes 136.
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(((bits >> (4 * i)) & 15) * 17);
    return values;
}

std::array<std::uint8_t, 16> DecodeAlphaBlock(const std::uint8_t* block) {
    const std::uint32_t a0 = block[0], a1 = block[1];
    // Dropping the two endpoint bytes leaves 48 bits, exactly sixteen indices of three.
    const std::uint64_t bits = Load64(block) >> 16;
    std::uint32_t palette[8] = {a0, a1};
    for (std::uint32_t k = 2; k < 8; ++k) {
        // The weights add up to 7 or to 5, and the added 3 or 2 rounds to nearest. Endpoints 210
        // and 0 give 1263 / 7 = 180 for entry 2 and 213 / 7 = 30 for entry 7. Endpoints 0 and 100
        // give 102 / 5 = 20 for entry 2 and 402 / 5 = 80 for entry 5, then the fixed 0 and 255.
        // Equal endpoints take this second form.
        if (a0 > a1) {
            palette[k] = ((8 - k) * a0 + (k - 1) * a1 + 3) / 7;
        } else {
            palette[k] = k == 6 ? 0 : k == 7 ? 255 : ((6 - k) * a0 + (k - 1) * a1 + 2) / 5;
        }
    }
    std::array<std::uint8_t, 16> values;
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(palette[(bits >> (3 * i)) & 7]);
    return values;
}

BlockTexels DecodeBc2(const std::uint8_t* block) {
    // Colour is in the second half of the block and alpha in the first. Passing false keeps the
    // order of the endpoints from selecting transparent black; the opaque alpha this yields is
    // masked off below.
    BlockTexels texels = DecodeBc1(block + 8, false);
    const std::array<std::uint8_t, 16> alpha = DecodeDxt3a(block);
    for (int i = 0; i < 16; ++i) texels[i] = (texels[i] & 0xFFFFFF) | (std::uint32_t{alpha[i]} << 24);
    return texels;
}

BlockTexels DecodeBc3(const std::uint8_t* block) {
    BlockTexels texels = DecodeBc1(block + 8, false);
    const std::array<std::uint8_t, 16> alpha = DecodeAlphaBlock(block);
    for (int i = 0; i < 16; ++i) texels[i] = (texels[i] & 0xFFFFFF) | (std::uint32_t{alpha[i]} << 24);
    return texels;
}

std::array<std::uint16_t, 16> DecodeBc5(const std::uint8_t* block) {
    const std::array<std::uint8_t, 16> r = DecodeAlphaBlock(block);
    const std::array<std::uint8_t, 16> g = DecodeAlphaBlock(block + 8);
    std::array<std::uint16_t, 16> values;
    // The first half of the block fills the low byte and the second half the high byte, so red
    // comes first in memory on a little-endian host.
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint16_t>(r[i] | (g[i] << 8));
    return values;
}

std::array<std::uint16_t, 16> DecodeCtx1(const std::uint8_t* block) {
    const std::uint32_t e0[2] = {block[0], block[1]};
    const std::uint32_t e1[2] = {block[2], block[3]};
    std::uint32_t palette[4];
    palette[0] = e0[0] | (e0[1] << 8);
    palette[1] = e1[0] | (e1[1] << 8);
    // Both channels are interpolated separately and packed into one word. Unlike in DecodeBc1, the
    // order of the endpoints does not matter: there are four entries in each case. Values 30 and 0
    // give 61 / 3 = 20 here and 31 / 3 = 10 in the next entry.
    palette[2] = (2 * e0[0] + e1[0] + 1) / 3 | ((2 * e0[1] + e1[1] + 1) / 3) << 8;
    palette[3] = (e0[0] + 2 * e1[0] + 1) / 3 | ((e0[1] + 2 * e1[1] + 1) / 3) << 8;
    std::uint32_t indices;
    std::memcpy(&indices, block + 4, 4);
    std::array<std::uint16_t, 16> values;
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint16_t>(palette[(indices >> (2 * i)) & 3]);
    return values;
}

// The width and height are those of the level in texels, while the depth comes from the blocks.
// The output has no padding between rows. A kind without a case below yields zeros at four bytes a
// texel.
std::vector<std::uint8_t> DecompressLevel(const LevelBlocks& blocks, TextureLoadKind kind, std::uint32_t width,
                                          std::uint32_t height) {
    std::uint32_t texel_bytes = 4;
    if (kind == TextureLoadKind::kDXNToRG8 || kind == TextureLoadKind::kCTX1ToRG8) texel_bytes = 2;
    if (kind == TextureLoadKind::kDXT3AToR8 || kind == TextureLoadKind::kDXT5AToR8) texel_bytes = 1;
    std::vector<std::uint8_t> out(std::size_t{width} * height * blocks.depth * texel_bytes);
    for (std::uint32_t z = 0; z < blocks.depth; ++z) {
        for (std::uint32_t by = 0; by < blocks.height_blocks; ++by) {
            for (std::uint32_t bx = 0; bx < blocks.width_blocks; ++bx) {
                const std::uint8_t* block = blocks.Block(bx, by, z);
                // Narrower decoder results are widened into 32-bit elements, so one copy loop
                // serves all kinds; it takes the low texel_bytes of each, which come first on a
                // little-endian host.
                std::array<std::uint32_t, 16> texels{};
                switch (kind) {
                    case TextureLoadKind::kDXT1ToRGBA8: texels = DecodeBc1(block); break;
                    case TextureLoadKind::kDXT3ToRGBA8: texels = DecodeBc2(block); break;
                    case TextureLoadKind::kDXT5ToRGBA8: texels = DecodeBc3(block); break;
                    case TextureLoadKind::kDXNToRG8: std::ranges::copy(DecodeBc5(block), texels.begin()); break;
                    case TextureLoadKind::kDXT3AToR8: std::ranges::copy(DecodeDxt3a(block), texels.begin()); break;
                    case TextureLoadKind::kDXT5AToR8: std::ranges::copy(DecodeAlphaBlock(block), texels.begin()); break;
                    case TextureLoadKind::kCTX1ToRG8: std::ranges::copy(DecodeCtx1(block), texels.begin()); break;
                    default: break;
                }
                for (std::uint32_t i = 0; i < 16; ++i) {
                    const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Blocks at the right and bottom edges may reach past the level. At a width of
                    // 30 the eighth block covers columns 28 to 31, and without this check columns
                    // 30 and 31 would land at the start of the next row, or past the end of the
                    // buffer in the last one.
                    if (x >= width || y >= height) continue;
                    std::memcpy(out.data() + ((std::size_t{z} * height + y) * width + x) * texel_bytes, &texels[i],
                                texel_bytes);
                }
            }
        }
    }
    return out;
}

}  // namespace stagefire::test
