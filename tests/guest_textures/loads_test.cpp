// When and how much the guest textures load: unchanged bytes skip the device, a mips-only load leaves the
// base level alone, the staging buffer grows by doubling and never shrinks nor is written past its
// regions, and block-compressed formats fall back to decompression where the host cannot keep them.
#include "guest_textures/texture_load_reference.h"
#include "guest_textures_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

using Loads = GuestTexturesTest;

// Three phases share one texture: the first load, a store that leaves the bytes equal, and a store
// that changes one. Counters are checked after each phase, so their absolute values depend on the
// fixture starting from zero.
TEST_F(Loads, UnchangedBytesAfterAStoreSkipTheDeviceAndAreWatchedAgain) {
    constexpr std::uint32_t kBase = 0x100000;
    Fill(kBase, 0x4000, 11);
    Bind(0, Spec(6, 32, 32, kBase >> 12));
    ASSERT_NE(Bound(0), nullptr);
    EXPECT_EQ(textures->statistics().loads, 1u);
    EXPECT_EQ(textures->statistics().bytes_loaded, 32u * 32 * 4);
    // Sampled after the first load so that the later comparison covers just the update that
    // follows the store.
    const std::uint64_t barriers = d->device->GetCounters().Barriers;

    // The same byte stored again: the page goes stale, the bytes hash the same.
    Store(kBase + 100, Guest(kBase)[100]);
    textures->UpdateTextures(1);
    EXPECT_EQ(textures->statistics().loads, 1u);
    EXPECT_EQ(textures->statistics().skipped_unchanged, 1u);
    EXPECT_EQ(d->device->GetCounters().Barriers, barriers) << "no device work";

    // Watched again: a changed byte loads, and the host texture shows it.
    const std::uint8_t changed = static_cast<std::uint8_t>(Guest(kBase)[100] ^ 0xFF);
    Store(kBase + 100, changed);
    textures->UpdateTextures(1);
    EXPECT_EQ(textures->statistics().loads, 2u);
    EXPECT_EQ(textures->statistics().skipped_unchanged, 1u);
    // The reference is computed from guest memory after the store, so it contains the changed
    // byte. A host texture still holding the first load would differ from it in that one byte.
    const stagefire::test::LevelBlocks expected =
        stagefire::test::GuestLevelBlocks(Bound(0)->key(), TextureLoadKind::k32bpb, Physical(), 0, 0);
    EXPECT_EQ(Read(0), expected.bytes);
}

TEST_F(Loads, AMipsOnlyLoadLeavesTheBaseLevelAsItWas) {
    constexpr std::uint32_t kBase = 0x200000, kMips = 0x300000;
    Fill(kBase, 0x10000, 12);
    Fill(kMips, 0x10000, 13);
    FetchSpec spec = Spec(6, 64, 64, kBase >> 12);
    // The mips sit 1 MiB above the base level, beyond the 0x10000 bytes filled there, so a store
    // into one range does not touch the pages of the other. A maximum level of 2 gives levels of
    // 64, 32 and 16 texels a side.
    spec.mip_page = kMips >> 12;
    spec.max_level = 2;
    Bind(0, spec);
    ASSERT_NE(Bound(0), nullptr);
    // The host's base level is overwritten with a marker that guest memory does not hold. If the
    // second load wrote level 0 again, the marker would be replaced by the guest bytes and the
    // comparison below would fail.
    const std::vector<std::uint8_t> pattern(64 * 64 * 4, 0x3C);
    gfx::test::WriteTexture(*d, Bound(0)->texture(), pattern, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);

    // The cast wraps 255 to 0, so the new byte differs from the old one for each possible value.
    Store(kMips + 8, static_cast<std::uint8_t>(Guest(kMips)[8] + 1));
    textures->UpdateTextures(1);
    EXPECT_EQ(textures->statistics().loads, 2u);
    EXPECT_EQ(Read(0, 0), pattern);
    const auto& key = Bound(0)->key();
    // One byte changed, yet both mips are compared in full, because the second load stages the two
    // of them together.
    for (std::uint32_t level = 1; level <= 2; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(Read(0, level),
                  stagefire::test::GuestLevelBlocks(key, TextureLoadKind::k32bpb, Physical(), level, 0).bytes);
    }
    // The first load staged all three levels, the second only the levels of 32 x 32 and 16 x 16 texels.
    constexpr std::uint64_t kMipsBytes = 32 * 32 * 4 + 16 * 16 * 4;
    // The base level is counted once and the mips twice: 16384 + 2 * (4096 + 1024) = 26624 bytes.
    EXPECT_EQ(textures->statistics().bytes_loaded, 64 * 64 * 4 + 2 * kMipsBytes);
}

TEST_F(Loads, StagingStartsAt4MiBDoublesToFitAndNeverShrinks) {
    EXPECT_EQ(textures->staging_size(), 0u);
    // This texture needs 64 * 64 * 4 = 16 KiB, far below the 4 MiB minimum, so the size seen next
    // is the starting size and not a fitted one.
    Bind(0, Spec(6, 64, 64, 0x100));
    EXPECT_EQ(textures->staging_size(), 4u << 20);
    // 1024 x 576 texels of 16 bytes: 9 MiB.
    Bind(1, Spec(38, 1024, 576, 0x1000));
    ASSERT_NE(Bound(1), nullptr);
    EXPECT_EQ(textures->statistics().bytes_loaded, 64u * 64 * 4 + (9u << 20));
    // 9 MiB does not fit in 4 or in 8, so doubling ends at 16 MiB. A buffer fitted exactly to the
    // request would fail here.
    EXPECT_EQ(textures->staging_size(), 16u << 20);
    EXPECT_EQ(textures->staging_buffer()->GetDesc().Name, "DevuvoZAvezirod texture load");
    // A load of 4 KiB would fit the starting size again. The load count proves that it went
    // through staging, and the size must still be 16 MiB afterwards.
    Bind(2, Spec(6, 32, 32, 0x200));
    EXPECT_EQ(textures->statistics().loads, 3u);
    EXPECT_EQ(textures->staging_size(), 16u << 20);
}

TEST_F(Loads, AStagingBufferThatCannotBeMadeLeavesTheTextureToLoadNextTime) {
    constexpr std::uint32_t kBase = 0x100000;
    Fill(kBase, 0x4000, 14);
    // The failure has to be armed before the first bind, since that is when the staging buffer is
    // first created. In the other tests a buffer made earlier would simply be reused.
    d->device->InjectCreationFailure(gfx::ObjectKind::Buffer);
    Bind(0, Spec(6, 32, 32, kBase >> 12));
    ASSERT_NE(Bound(0), nullptr) << "the texture is made; only its data is missing";
    EXPECT_EQ(textures->statistics().loads, 0u);
    EXPECT_EQ(textures->staging_buffer(), nullptr);
    gfx::test::MessageLog::Get().Clear();  // the layer's report of the injected failure

    // No guest byte is stored between the two attempts, so the load counted below can come only
    // from the texture still being due after the failed one.
    textures->StartFrame(2, 1);
    textures->UpdateTextures(1);
    EXPECT_EQ(textures->statistics().loads, 1u);
    EXPECT_EQ(textures->staging_size(), 4u << 20);
    EXPECT_EQ(Read(0), stagefire::test::GuestLevelBlocks(Bound(0)->key(), TextureLoadKind::k32bpb, Physical(), 0, 0).bytes);
}

TEST_F(Loads, DecompressionWritesOnlyTheRowsOfItsLevels) {
    Bind(0, Spec(6, 32, 32, 0x100));  // makes the staging buffer
    gfx::Buffer* staging = textures->staging_buffer();
    ASSERT_NE(staging, nullptr);
    // The largest region below is 32 * 30 * 4 = 3840 bytes, which leaves more than 12 KiB of
    // canary behind it to catch a stray write.
    constexpr std::uint32_t kChecked = 16384;
    const std::vector<std::uint8_t> canary(kChecked, 0xCD);
    struct Case {
        std::uint32_t width, height;
        std::uint32_t region_bytes;  // rows aligned to 16 texels of 4 bytes, as many rows as texels
    };
    // None of the heights is a multiple of four, so the last row of blocks decodes to more rows
    // than the level has. At 30 x 13 four block rows make 16 texel rows, but the region holds 13,
    // or 1664 bytes. The 2 x 2 case does the same for a level smaller than one block: 16 * 2 * 4 =
    // 128 bytes.
    const Case cases[] = {{30, 30, 32 * 30 * 4}, {2, 2, 16 * 2 * 4}, {30, 13, 32 * 13 * 4}};
    std::uint32_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // The staging buffer is reused from case to case, so the canary is written anew each time,
        // and before the bind, because binding is what runs the load.
        d->context->UpdateBuffer(staging, 0, kChecked, canary.data(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        const std::uint32_t base = 0x400000 * index;
        Fill(base, 0x1000, index);
        Bind(index, Spec(18, c.width, c.height, base >> 12));
        ASSERT_NE(Bound(index), nullptr);
        // The case has to take the decompressing path; a copied block format would say nothing
        // about the rows that decompression writes.
        EXPECT_EQ(textures->HostFormatFor(Bound(index)->key()).load_kind, TextureLoadKind::kDXT1ToRGBA8);
        const std::vector<std::uint8_t> after = gfx::test::ReadBuffer(*d, *staging, 0, kChecked);
        std::uint32_t first_written_past = kChecked;
        // The scan stops at the first byte that lost the canary value, so a failure reports where
        // the overrun begins. When nothing was written past the region the variable keeps
        // kChecked.
        for (std::uint32_t i = c.region_bytes; i < kChecked && first_written_past == kChecked; ++i) {
            if (after[i] != 0xCD) first_written_past = i;
        }
        EXPECT_EQ(first_written_past, kChecked) << "the region ends at " << c.region_bytes;
        const stagefire::test::LevelBlocks blocks =
            stagefire::test::GuestLevelBlocks(Bound(index)->key(), TextureLoadKind::kDXT1ToRGBA8, Physical(), 0, 0);
        EXPECT_EQ(Read(index), stagefire::test::DecompressLevel(blocks, TextureLoadKind::kDXT1ToRGBA8, c.width, c.height));
        ++index;
    }
}

TEST_F(Loads, WholeBlocksStayCompressedWhereTheHostHasBcFormats) {
    struct Case {
        std::uint32_t format, width, height;
        TextureLoadKind kind;
        gfx::TEXTURE_FORMAT host;
    };
    // A size counts as whole blocks when both sides are multiples of four. 32 x 30 shows that the
    // height alone is enough to force decompression, and 16 x 14 shows the same for a one-channel
    // format.
    const Case cases[] = {
        {18, 32, 32, TextureLoadKind::k64bpb, gfx::TEX_FORMAT_BC1_UNORM},
        {18, 30, 30, TextureLoadKind::kDXT1ToRGBA8, gfx::TEX_FORMAT_RGBA8_UNORM},
        {18, 32, 30, TextureLoadKind::kDXT1ToRGBA8, gfx::TEX_FORMAT_RGBA8_UNORM},
        {49, 16, 16, TextureLoadKind::k128bpb, gfx::TEX_FORMAT_BC5_UNORM},
        {59, 16, 14, TextureLoadKind::kDXT5AToR8, gfx::TEX_FORMAT_R8_UNORM},
    };
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << ": " << c.width << " x " << c.height);
        // The textures start 0x10 pages, or 64 KiB, apart. Guest memory is not filled, as this
        // test looks at the chosen kind and format and not at texels.
        Bind(index, Spec(c.format, c.width, c.height, 0x100 + index * 0x10));
        ASSERT_NE(Bound(index), nullptr);
        EXPECT_EQ(textures->HostFormatFor(Bound(index)->key()).load_kind, c.kind);
        EXPECT_EQ(Bound(index)->texture().GetDesc().Format, c.host);
        ++index;
    }
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "no BC texture formats"), 0);
}

TEST_F(Loads, WithoutBcFormatsEveryCompressedFormatIsDecompressed) {
    RestartWithoutBc();
    ASSERT_FALSE(textures->bc_supported());
    EXPECT_EQ(RendererLog::Get().Count(kWarning,
                                       "[devuvo_z_avezirod] no BC texture formats: compressed textures are decompressed"),
              1);
    struct Case {
        std::uint32_t format;
        TextureLoadKind kind;
    };
    // All of these are bound at 32 x 32, which is whole blocks, so the size cannot be the reason
    // for decompressing. Formats 18 and 51, 19 and 52, 20 and 53 share a load kind in pairs.
    const Case cases[] = {{18, TextureLoadKind::kDXT1ToRGBA8}, {51, TextureLoadKind::kDXT1ToRGBA8},
                          {19, TextureLoadKind::kDXT3ToRGBA8}, {52, TextureLoadKind::kDXT3ToRGBA8},
                          {20, TextureLoadKind::kDXT5ToRGBA8}, {53, TextureLoadKind::kDXT5ToRGBA8},
                          {49, TextureLoadKind::kDXNToRG8},    {59, TextureLoadKind::kDXT5AToR8}};
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::uint32_t base = 0x100000 * (1 + index);
        Fill(base, 0x4000, c.format);
        Bind(index, Spec(c.format, 32, 32, base >> 12));
        ASSERT_NE(Bound(index), nullptr);
        const auto& key = Bound(index)->key();
        EXPECT_EQ(textures->HostFormatFor(key).load_kind, c.kind);
        const stagefire::test::LevelBlocks blocks = stagefire::test::GuestLevelBlocks(key, c.kind, Physical(), 0, 0);
        EXPECT_EQ(Read(index), stagefire::test::DecompressLevel(blocks, c.kind, 32, 32));
        ++index;
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
