// The converting load kinds: repacked and expanded colour texels decoded as their host format and put
// through the row's swizzle give the guest's components; depth becomes 32-bit floats; compressed blocks
// decompress as the block formats decode them.
#include <bit>
#include <cmath>
#include <functional>

#include "guest_textures/texture_load_reference.h"
#include "guest_textures_fixture.h"
#include "rex/graphics/texture_formats.h"

namespace devuvo_z_avezirod::test {
namespace {

// Converts random or chosen guest texels through GuestTextures and checks the host texels read
// back against values worked out on the CPU from the same guest memory. BindRandom takes a fresh
// 16 MiB region, fills it unless told not to, binds it at slot 0 and hands back the key; the key
// then drives the reference blocks, and Read(0) fetches the host result. The table-driven tests
// first assert the load kind, so a case cannot pass by way of another conversion. Guest bytes must
// be in place before the bind, because the bind is what loads them. The suite runs once with
// 64-bit integers in the load shaders and once without.
constexpr std::uint32_t kRegion = 16u << 20;
constexpr std::uint32_t kFilled = 256u << 10;  // more than any texture here reads

// Takes `width` bits starting at `shift`: Bits(0xABCD, 4, 8) shifts to 0xABC and masks to 0xBC.
// The width must stay below 32, since 1u << 32 is undefined.
std::uint32_t Bits(std::uint32_t value, std::uint32_t shift, std::uint32_t width) {
    return (value >> shift) & ((1u << width) - 1);
}
// Widens an n-bit value to m bits by repeating its top bits in the low end, so that zero stays
// zero and full scale stays full scale. From 5 to 8 bits, 31 becomes 0xF8 | 7 = 255 and 16 becomes
// 0x80 | 4 = 132. Both shifts must be non-negative, so m lies between n and 2n.
std::uint32_t Expand(std::uint32_t value, std::uint32_t n, std::uint32_t m) {
    return (value << (m - n)) | (value >> (2 * n - m));
}
// Assembles the value byte by byte, lowest byte first, so the result does not depend on the byte
// order of the machine: the bytes 0x34, 0x12 give 0x1234. At most 4 bytes fit.
std::uint32_t Little(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

using Components = std::array<std::int64_t, 4>;  // -1: the guest has no such component
// The guest components of texel `t` (0 or 1 within a 2x1 block) of a swapped guest block, each already
// in the bit depth of the host's component.
using GuestTexel = std::function<Components(std::uint32_t block, std::uint32_t t)>;
// A host texel's components x, y, z, w in its format's own order.
using HostDecode = std::function<Components(const std::uint8_t* texel)>;

Components Rgba8(const std::uint8_t* t) { return {t[0], t[1], t[2], t[3]}; }
Components Rgba16(const std::uint8_t* t) {
    return {Little(t, 2), Little(t + 2, 2), Little(t + 4, 2), Little(t + 6, 2)};
}
// B5G5R5A1: blue in the low bits, then green, red and alpha in bit 15.
Components B5G5R5A1(const std::uint8_t* t) {
    const std::uint32_t v = Little(t, 2);
    return {Bits(v, 10, 5), Bits(v, 5, 5), Bits(v, 0, 5), Bits(v, 15, 1)};
}
// B5G6R5: blue in the low bits, green in the middle 6, red on top.
Components B5G6R5(const std::uint8_t* t) {
    const std::uint32_t v = Little(t, 2);
    return {Bits(v, 11, 5), Bits(v, 5, 6), Bits(v, 0, 5), -1};
}

// One guest format with two independent decoders, one for the swapped guest block and one for the
// converted host texel. Both must answer in the same bit depth, because the test compares the
// numbers exactly, without tolerance.
struct RepackCase {
    const char* what;
    std::uint32_t format;
    TextureLoadKind kind;
    std::uint32_t endianness;
    std::uint32_t host_texel_bytes;
    // 2 for the formats where one 32-bit block holds two neighbouring texels; the host texture
    // still has a texel for each of them.
    std::uint32_t texels_per_block;
    GuestTexel guest;
    HostDecode host;
};

const RepackCase kRepackCases[] = {
    {"k_1_5_5_5", 3, TextureLoadKind::kR5G5B5A1ToB5G5R5A1, 1, 2, 1,
     [](std::uint32_t v, std::uint32_t) { return Components{Bits(v, 0, 5), Bits(v, 5, 5), Bits(v, 10, 5), Bits(v, 15, 1)}; },
     B5G5R5A1},
    {"k_5_6_5", 4, TextureLoadKind::kR5G6B5ToRGBA8, 2, 4, 1,
     [](std::uint32_t v, std::uint32_t) {
         // The first component sits in the low bits: the word 0x001F decodes to 255, 0, 0 and no
         // alpha.
         return Components{Expand(Bits(v, 0, 5), 5, 8), Expand(Bits(v, 5, 6), 6, 8), Expand(Bits(v, 11, 5), 5, 8), -1};
     },
     Rgba8},
    {"k_6_5_5", 5, TextureLoadKind::kR5G5B6ToB5G6R5, 1, 2, 1,
     [](std::uint32_t v, std::uint32_t) { return Components{Bits(v, 0, 5), Bits(v, 5, 5), Bits(v, 10, 6), -1}; },
     B5G6R5},
    {"k_4_4_4_4", 15, TextureLoadKind::kR4G4B4A4ToRGBA8, 0, 4, 1,
     [](std::uint32_t v, std::uint32_t) {
         // Multiplying by 17 repeats the 4 bits in both halves of the byte, as Expand from 4 to 8
         // would: 0xA * 17 = 0xAA.
         return Components{Bits(v, 0, 4) * 17, Bits(v, 4, 4) * 17, Bits(v, 8, 4) * 17, Bits(v, 12, 4) * 17};
     },
     Rgba8},
    {"k_Cr_Y1_Cb_Y0_REP", 11, TextureLoadKind::kGBGR8ToRGB8, 2, 4, 2,
     [](std::uint32_t v, std::uint32_t t) {
         // The two texels share bytes 3 and 1 as first and third component; only the second
         // differs, byte 0 for the left texel and byte 2 for the right.
         return Components{Bits(v, 24, 8), Bits(v, t == 0 ? 0 : 16, 8), Bits(v, 8, 8), -1};
     },
     Rgba8},
    {"k_Y1_Cr_Y0_Cb_REP", 12, TextureLoadKind::kBGRG8ToRGB8, 1, 4, 2,
     [](std::uint32_t v, std::uint32_t t) {
         // Same sharing with the bytes shifted by one: bytes 2 and 0 are common, and the second
         // component is byte 1 for the left texel, byte 3 for the right.
         return Components{Bits(v, 16, 8), Bits(v, t == 0 ? 8 : 24, 8), Bits(v, 0, 8), -1};
     },
     Rgba8},
    {"k_11_11_10", 17, TextureLoadKind::kR10G11B11ToRGBA16, 3, 8, 1,
     [](std::uint32_t v, std::uint32_t) {
         // The 10-bit field is the lowest here, followed by the two of 11 bits; each is widened to
         // the 16 bits of the host component.
         return Components{Expand(Bits(v, 0, 10), 10, 16), Expand(Bits(v, 10, 11), 11, 16), Expand(Bits(v, 21, 11), 11, 16),
                           -1};
     },
     Rgba16},
    {"k_10_11_11", 16, TextureLoadKind::kR11G11B10ToRGBA16, 2, 8, 1,
     [](std::uint32_t v, std::uint32_t) {
         // Here the 10-bit field is on top, at bit 22, above two fields of 11 bits.
         return Components{Expand(Bits(v, 0, 11), 11, 16), Expand(Bits(v, 11, 11), 11, 16), Expand(Bits(v, 22, 10), 10, 16),
                           -1};
     },
     Rgba16},
};

// Gives each bind its own stretch of guest memory, so that a case never reads bytes, or meets a
// texture, left by an earlier one. Region 0 stays unused.
struct Converting : ElementAccessTest {
    std::uint32_t next_region = 1;
    // Binds a 2D texture of random bytes at a region of its own and answers its key.
    const rex::graphics::TextureCache::TextureKey* BindRandom(std::uint32_t format, std::uint32_t width,
                                                               std::uint32_t height, std::uint32_t endianness,
                                                               bool tiled, bool fill = true) {
        // Takes the region and moves on in one step. A test that writes its own words must
        // therefore compute next_region * kRegion before calling this.
        const std::uint32_t base = next_region++ * kRegion;
        // The base doubles as the seed, so the bytes differ between regions yet repeat from run to
        // run. Without `fill` the words already written there are kept.
        if (fill) Fill(base, kFilled, base);
        // Fetch constants address 4 KiB pages: region 1 starts at 0x1000000, which is page 0x1000.
        Bind(0, Spec(format, width, height, base >> 12, tiled), endianness);
        // Null means that no host texture was bound. Otherwise the key belongs to the texture in
        // slot 0.
        return Bound(0) ? &Bound(0)->key() : nullptr;
    }
    std::uint32_t last_base() const { return (next_region - 1) * kRegion; }
};

INSTANTIATE_TEST_SUITE_P(ElementAccess, Converting, ::testing::Bool(), ElementAccessTest::ElementAccess);

// Compares component by component instead of byte by byte: the host may store the components in
// another order, and the row's swizzle is what puts them back in the guest's.
TEST_P(Converting, RepackedTexelsGiveTheGuestComponentsThroughTheRowsSwizzle) {
    for (const RepackCase& c : kRepackCases) {
        SCOPED_TRACE(c.what);
        const auto* key = BindRandom(c.format, 32, 16, c.endianness, true);
        ASSERT_NE(key, nullptr);
        const HostFormatEntry entry = textures->HostFormatFor(*key);
        ASSERT_EQ(entry.load_kind, c.kind);
        const stagefire::test::LevelBlocks blocks = stagefire::test::GuestLevelBlocks(*key, c.kind, Physical(), 0, 0);
        const std::vector<std::uint8_t> read = Read(0);
        ASSERT_EQ(read.size(), std::size_t{32} * 16 * c.host_texel_bytes);
        int wrong = 0;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                // With two texels to a block, x = 5 lies in block 2 as its right texel (5 % 2 =
                // 1).
                const std::uint32_t guest_word =
                    Little(blocks.Block(x / c.texels_per_block, y, 0), blocks.bytes_per_block);
                const Components guest = c.guest(guest_word, x % c.texels_per_block);
                const Components host = c.host(read.data() + (y * 32 + x) * c.host_texel_bytes);
                for (std::uint32_t component = 0; component < 4; ++component) {
                    // Three bits per component name the host component to read: 0x688 is 011 010
                    // 001 000 in binary, which maps x, y, z, w to themselves.
                    const std::uint32_t selector = (entry.host_swizzle >> (3 * component)) & 7;
                    // Selectors above 3 name none of the four host components, so there is nothing
                    // in the texel to compare.
                    if (guest[component] < 0 || selector > 3) continue;
                    // Only the first four mismatches of a case are printed, which keeps a broken
                    // conversion from flooding the log.
                    if (host[selector] != guest[component] && ++wrong <= 4) {
                        ADD_FAILURE() << "texel " << x << ", " << y << " component " << component << ": host "
                                      << host[selector] << ", guest " << guest[component];
                    }
                }
            }
        }
        // Alpha the guest lacks reads as all ones.
        if (c.host_texel_bytes == 4 && c.kind != TextureLoadKind::kR4G4B4A4ToRGBA8) {
            EXPECT_EQ(read[3], 0xFF);
        }
        if (c.host_texel_bytes == 8) {
            EXPECT_EQ(Little(read.data() + 6, 2), 0xFFFFu);
        }
    }
}

// Guest depth words (stencil in the low byte) written in host order, read without a swap.
void PutWords(std::uint8_t* guest, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) std::memcpy(guest + 4 * i, &words[i], 4);
}

// Checks the 24-bit integer form (format 22) within a tolerance and the 24-bit float form (format
// 23) bit for bit. Both textures are linear, 32 texels wide with a pitch of 32, so texel i is
// compared with word i.
TEST_P(Converting, DepthBecomesFloats) {
    std::vector<std::uint32_t> unorm = {0, 1, 0x800000, 0xFFFFFF};
    std::mt19937 random(7);
    while (unorm.size() < 32 * 32) unorm.push_back(random() & 0xFFFFFF);
    std::vector<std::uint32_t> words;
    // Depth takes the upper 24 bits. The low byte is random, so a conversion that let stencil leak
    // into the depth would show up.
    for (std::uint32_t d : unorm) words.push_back((d << 8) | (random() & 0xFF));
    // Must come before BindRandom, which takes this same region and advances the counter.
    const std::uint32_t unorm_base = next_region * kRegion;
    PutWords(Guest(unorm_base), words);
    ASSERT_NE(BindRandom(22, 32, 32, 0, false, false), nullptr);
    std::vector<std::uint8_t> read = Read(0);
    ASSERT_EQ(read.size(), words.size() * 4);
    for (std::size_t i = 0; i < unorm.size(); ++i) {
        float got;
        std::memcpy(&got, read.data() + 4 * i, 4);
        const double exact = unorm[i] / 16777215.0;
        // Zero has to come out exactly. Other codes may be off by half a step, about 3.0e-8, which
        // is too little for a neighbouring code to pass.
        if (i == 0) {
            EXPECT_EQ(got, 0.0f);
        } else if (std::abs(got - exact) > 0.5 / 16777215.0) {
            ADD_FAILURE() << "code " << unorm[i] << " read " << got;
            break;
        }
    }

    // A sweep of 24-bit float codes, denormals and the ends among them.
    std::vector<std::uint32_t> codes = {0, 1, 2, 0xFFFFF, 0x100000, 0x7FFFFF, 0x800000, 0xFFFFFF};
    // Steps of 16411 spread the 1016 added codes from 0 up to 16657291, just below 2^24 =
    // 16777216, so the sweep covers nearly the whole range without wrapping.
    for (std::uint32_t i = 0; codes.size() < 32 * 32; ++i) codes.push_back((i * 16411u + (i >> 3)) & 0xFFFFFF);
    words.clear();
    for (std::uint32_t code : codes) words.push_back((code << 8) | 0x5A);
    PutWords(Guest(next_region * kRegion), words);
    ASSERT_NE(BindRandom(23, 32, 32, 0, false, false), nullptr);
    read = Read(0);
    ASSERT_EQ(read.size(), codes.size() * 4);
    int wrong = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::uint32_t got;
        std::memcpy(&got, read.data() + 4 * i, 4);
        // Comparing bit patterns instead of floats demands the exact result of the reference,
        // denormal codes included.
        const std::uint32_t expected = std::bit_cast<std::uint32_t>(rex::graphics::Float20e4To32(codes[i]));
        if (got != expected && ++wrong <= 4) {
            ADD_FAILURE() << std::hex << "code 0x" << codes[i] << ": 0x" << got << ", expected 0x" << expected;
        }
    }
}

// A compressed format with a size and the decompressing kind expected for it. k_DXT3A is expected
// decompressed even at 32 by 32, a whole number of blocks.
struct DecompressCase {
    const char* what;
    std::uint32_t format;
    TextureLoadKind kind;
    std::uint32_t width, height;
    std::uint32_t endianness;
};

// Sizes that are not whole blocks take the decompressed forms even where the host has BC formats.
const DecompressCase kDecompressCases[] = {
    {"k_DXT1", 18, TextureLoadKind::kDXT1ToRGBA8, 30, 30, 1},
    {"k_DXT2_3", 19, TextureLoadKind::kDXT3ToRGBA8, 30, 18, 2},
    {"k_DXT4_5", 20, TextureLoadKind::kDXT5ToRGBA8, 34, 30, 3},
    {"k_DXN", 49, TextureLoadKind::kDXNToRG8, 30, 30, 2},
    {"k_DXT5A", 59, TextureLoadKind::kDXT5AToR8, 30, 30, 1},
    {"k_DXT3A", 58, TextureLoadKind::kDXT3AToR8, 32, 32, 2},
    {"k_CTX1", 60, TextureLoadKind::kCTX1ToRG8, 30, 28, 1},
};

TEST_P(Converting, CompressedBlocksDecompressAsTheirBlockFormatsDecodeThem) {
    for (const DecompressCase& c : kDecompressCases) {
        SCOPED_TRACE(c.what);
        const auto* key = BindRandom(c.format, c.width, c.height, c.endianness, true);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(textures->HostFormatFor(*key).load_kind, c.kind);
        const stagefire::test::LevelBlocks blocks = stagefire::test::GuestLevelBlocks(*key, c.kind, Physical(), 0, 0);
        // The reference is given the size in texels, not in blocks: a 30 by 30 level occupies 8 by
        // 8 blocks of 4 by 4, whose last row and column reach two texels past the edge.
        const std::vector<std::uint8_t> expected = stagefire::test::DecompressLevel(blocks, c.kind, c.width, c.height);
        const std::vector<std::uint8_t> read = Read(0);
        ASSERT_EQ(read.size(), expected.size());
        int wrong = 0;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i] != expected[i] && ++wrong <= 4) {
                ADD_FAILURE() << "byte " << i << ": " << int(read[i]) << ", expected " << int(expected[i]);
            }
        }
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
