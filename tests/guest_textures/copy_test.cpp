// The copying load kinds: every level and slice of the host texture equals the guest bytes untiled and
// swapped, byte for byte, for tiled and linear textures of each dimension and every byte order.
#include "guest_textures/texture_load_reference.h"
#include "guest_textures_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Copies guest textures to the host without converting them and compares every level and slice
// with a CPU reference that untiles and swaps the same guest memory. Each table row gets its own
// 16 MiB region with separately seeded base and mip bytes, then is bound at slot 0, which loads
// it. The key of the bound texture drives both the check of the load kind and the reference
// blocks. The suite runs with and without 64-bit integers in the load shaders.
constexpr std::uint32_t kRegion = 16u << 20;  // guest bytes of one case: base, then mips 8 MiB on
constexpr std::uint32_t kFilled = 512u << 10;  // more than any base or mip tail here reads

// One texture layout and the copying kind it must select. The kind follows the size of a block,
// not the format: k_DXT1 and k_16_16_16_16 both expect k64bpb.
struct CopyCase {
    const char* what;
    std::uint32_t format;
    TextureDimension dimension;
    std::uint32_t width, height, depth;
    bool tiled;
    std::uint32_t endianness;
    // The last mip level, not the number of levels: 6 means seven host levels, 64 down to 1. Zero
    // leaves the texture without a mip address.
    std::uint32_t max_level = 0;
    bool packed_mips = false;
    TextureLoadKind kind;
};

// clang-format off
const CopyCase kCopyCases[] = {
    {"k_8 tiled", 2, TextureDimension::k2D, 64, 64, 1, true, 0, 0, false, TextureLoadKind::k8bpb},
    {"k_8 linear, its byte order ignored", 2, TextureDimension::k2D, 64, 64, 1, false, 2, 0, false, TextureLoadKind::k8bpb},
    {"k_8_8 linear", 10, TextureDimension::k2D, 64, 64, 1, false, 1, 0, false, TextureLoadKind::k16bpb},
    {"k_8_8 tiled, halves kept in place", 10, TextureDimension::k2D, 64, 64, 1, true, 3, 0, false, TextureLoadKind::k16bpb},
    {"k_16 linear, bytes of each half swapped", 24, TextureDimension::k2D, 16, 16, 1, false, 2, 0, false, TextureLoadKind::k16bpb},
    {"k_8_8_8_8 tiled", 6, TextureDimension::k2D, 64, 64, 1, true, 2, 0, false, TextureLoadKind::k32bpb},
    {"k_8_8_8_8 array of 3", 6, TextureDimension::k2D, 64, 64, 3, false, 1, 0, false, TextureLoadKind::k32bpb},
    {"k_8_8_8_8 cube", 6, TextureDimension::kCube, 16, 16, 1, true, 2, 0, false, TextureLoadKind::k32bpb},
    {"k_8_8_8_8 unpacked mips", 6, TextureDimension::k2D, 64, 64, 1, true, 3, 6, false, TextureLoadKind::k32bpb},
    {"k_16_16_16_16 3D", 26, TextureDimension::k3D, 16, 16, 4, true, 2, 0, false, TextureLoadKind::k64bpb},
    {"k_8_8_8_8 3D packed mips", 6, TextureDimension::k3D, 16, 16, 4, true, 2, 4, true, TextureLoadKind::k32bpb},
    {"k_16_16_16_16 packed mips", 26, TextureDimension::k2D, 16, 16, 1, true, 1, 4, true, TextureLoadKind::k64bpb},
    {"k_32_32_32_32_FLOAT packed mips", 38, TextureDimension::k2D, 64, 64, 1, true, 3, 6, true, TextureLoadKind::k128bpb},
    {"k_32_32_32_32_FLOAT linear", 38, TextureDimension::k2D, 16, 16, 1, false, 0, 0, false, TextureLoadKind::k128bpb},
    {"k_DXT1 packed mips", 18, TextureDimension::k2D, 64, 64, 1, true, 1, 6, true, TextureLoadKind::k64bpb},
    {"k_DXT2_3 packed mips", 19, TextureDimension::k2D, 16, 16, 1, true, 2, 2, true, TextureLoadKind::k128bpb},
    {"k_DXT4_5 linear", 20, TextureDimension::k2D, 32, 32, 1, false, 0, 0, false, TextureLoadKind::k128bpb},
    {"k_DXN cube", 49, TextureDimension::kCube, 16, 16, 1, true, 1, 0, false, TextureLoadKind::k128bpb},
    {"k_DXT5A array of 3", 59, TextureDimension::k2D, 64, 64, 3, true, 3, 0, false, TextureLoadKind::k64bpb},
};
// clang-format on

using CopyKinds = ElementAccessTest;
INSTANTIATE_TEST_SUITE_P(ElementAccess, CopyKinds, ::testing::Bool(), ElementAccessTest::ElementAccess);

TEST_P(CopyKinds, EveryLevelAndSliceEqualsTheGuestBytesUntiledAndSwapped) {
    // The block-compressed rows expect their blocks to be copied as they are, which needs a host
    // with the BC formats.
    ASSERT_TRUE(textures->bc_supported());
    std::uint32_t index = 0;
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.what);
        // Regions start at 16 MiB; the last of the 19 cases begins at 304 MiB.
        const std::uint32_t base = (1 + index) * kRegion;
        // Base and mips get different seeds, so a level read from the wrong address does not match
        // by chance. Both fills precede the bind, which does the loading.
        Fill(base, kFilled, 100 + index);
        Fill(base + kRegion / 2, kFilled, 200 + index);
        FetchSpec spec = Spec(c.format, c.dimension, c.width, c.height, c.depth, base >> 12, c.tiled);
        // The mips start 8 MiB into the region. For index 8 the base is 0x9000000 and the mip page
        // 0x9800.
        spec.mip_page = c.max_level != 0 ? (base + kRegion / 2) >> 12 : 0;
        spec.max_level = c.max_level;
        spec.packed_mips = c.packed_mips;
        Bind(0, spec, c.endianness);
        ++index;

        const GuestTextures::HostTexture* texture = Bound(0);
        ASSERT_NE(texture, nullptr);
        const auto& key = texture->key();
        ASSERT_EQ(textures->HostFormatFor(key).load_kind, c.kind);
        const gfx::TextureDesc& desc = texture->texture().GetDesc();
        ASSERT_EQ(desc.MipLevels, c.max_level + 1);
        const std::uint32_t layers = desc.ArraySize();
        for (std::uint32_t level = 0; level <= c.max_level; ++level) {
            for (std::uint32_t layer = 0; layer < layers; ++layer) {
                SCOPED_TRACE(testing::Message() << "level " << level << ", slice " << layer);
                const stagefire::test::LevelBlocks expected =
                    stagefire::test::GuestLevelBlocks(key, c.kind, Physical(), level, layer);
                const std::vector<std::uint8_t> read = Read(0, level, layer);
                ASSERT_EQ(read.size(), expected.bytes.size());
                // The size stands for "no difference". The loop ends at the first differing byte,
                // so a wrong slice gives one failure with its position instead of thousands.
                std::size_t first_difference = read.size();
                for (std::size_t i = 0; i < read.size() && first_difference == read.size(); ++i) {
                    if (read[i] != expected.bytes[i]) first_difference = i;
                }
                EXPECT_EQ(first_difference, read.size()) << "first differing byte";
            }
        }
    }
    // One load per case: the mips and slices of a texture come with its single load and are not
    // counted apart.
    EXPECT_EQ(textures->statistics().loads, std::size(kCopyCases));
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
