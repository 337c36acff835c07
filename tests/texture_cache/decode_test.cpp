// Fetch constants decoded into keys, swizzles composed, keys reduced to the host's limits, and the
// trace line of a created texture.
#include <gtest/gtest.h>

#include "texture_cache/fake_texture_cache.h"

namespace {

using rex::graphics::TextureCache;
using rex::graphics::TextureDimension;
using stagefire::test::FetchSpec;
using stagefire::test::GpuLines;
using stagefire::test::MakeFetch;

// Formats the six words as the refusal messages print them, eight upper-case hex digits each with
// single spaces between, so the result can replace "{}" in an expected text.
std::string Words(const rex::graphics::TextureFetchConstant& fetch) {
    return fmt::format("{:08X} {:08X} {:08X} {:08X} {:08X} {:08X}", fetch.words[0], fetch.words[1], fetch.words[2],
                       fetch.words[3], fetch.words[4], fetch.words[5]);
}

// Runs a spec through MakeFetch and the decoder. Both outputs start with junk, so a field the
// decoder leaves alone shows up: a refused constant must have its sign byte written to 0, not left
// at 0xFF.
TextureCache::TextureKey Decode(const FetchSpec& spec) {
    TextureCache::TextureKey key;
    key.words[0] = 0xDEADBEEF;  // decoding starts from a zero key
    std::uint8_t signs = 0xFF;
    TextureCache::BindingInfoFromFetchConstant(MakeFetch(spec), key, &signs);
    if (!key.valid()) {
        EXPECT_EQ(signs, 0);
    }
    return key;
}

// Level numbers are spdlog's: 3 is a warning, 4 an error. Since 0 is spdlog's trace level as well,
// a row here cannot expect a trace message.
struct Refused {
    const char* name;
    FetchSpec spec;
    int level;  // 0: no message
    std::string text;  // "{}" stands for the six words
};

TEST(Decode, RefusedFetchConstantsAreUnboundWithTheirMessage) {
    // The sink is one object for the whole process, so lines logged by earlier tests are dropped
    // first. The first Get() also installs it and lowers the logger to trace level.
    GpuLines::Get().Take();
    FetchSpec type0, type1, type3, no_pages, wide, tiled1d, packed1d;
    type0.type = 0;
    type1.type = 1;
    type3.type = 3;
    // The mip page is 0 by default too, so this constant points at no data at all.
    no_pages.base_page = 0;
    // MakeFetch writes only the width for a 1D texture, so the height set here never reaches the
    // words.
    for (FetchSpec* spec : {&wide, &tiled1d, &packed1d}) {
        spec->dimension = TextureDimension::k1D;
        spec->height = 1;
    }
    // Size fields hold the size minus one: 8193 is stored as 8192, and the message must print 8193
    // again.
    wide.width = 8193;
    tiled1d.tiled = true;
    packed1d.packed_mips = true;
    packed1d.mip_page = 0x20;
    packed1d.max_level = 3;
    const Refused cases[] = {
        {"type 0", type0, 3,
         "Texture fetch constant ({}) has \"invalid\" type! This is incorrect behavior, but you can try bypassing "
         "this by launching Kestrel with --gpu_allow_invalid_fetch_constants=true."},
        {"type 1", type1, 3, "Texture fetch constant ({}) is completely invalid!"},
        {"type 3", type3, 3, "Texture fetch constant ({}) is completely invalid!"},
        {"no pages", no_pages, 0, ""},
        {"1D too wide", wide, 4, "1D texture is too wide (8193) - ignoring! Report the game to Kestrel developers"},
        {"1D tiled", tiled1d, 4,
         "1D texture has tiling enabled in the fetch constant, but this appears to be completely wrong - ignoring! "
         "Report the game to Kestrel developers"},
        {"1D packed", packed1d, 4,
         "1D texture has packed mips enabled in the fetch constant, but this appears to be completely wrong - "
         "ignoring! Report the game to Kestrel developers"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Decode(c.spec).valid());
        const std::vector<stagefire::test::GpuLine> lines = GpuLines::Get().Take();
        // A silent refusal ends here, because the checks below read lines[0].
        if (c.level == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        std::string text = c.text;
        // MakeFetch gives the same words for the same spec, so building the constant again yields
        // those that Decode passed on. The 1D messages contain no "{}" and are compared as they
        // stand.
        if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, Words(MakeFetch(c.spec)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].text, text);
    }
}

// The type 0 constant refused above is accepted while the flag is set. ScopedFlag puts the old
// value back at the end, so the refusal test does not depend on the order of the tests.
TEST(Decode, InvalidTypeIsUsedWhenTheRuntimeAllowsIt) {
    stagefire::test::ScopedFlag allow("gpu_allow_invalid_fetch_constants", "true");
    FetchSpec spec;
    spec.type = 0;
    EXPECT_TRUE(Decode(spec).valid());
}

TEST(Decode, KeyFieldsComeFromTheFetchConstant) {
    FetchSpec spec;
    spec.width = 100;
    spec.height = 50;
    spec.tiled = true;
    spec.packed_mips = true;
    spec.mip_page = 0x1234;
    spec.max_level = 5;
    spec.pitch = 4;
    spec.format = 18;
    rex::graphics::TextureFetchConstant fetch = MakeFetch(spec);
    // FetchSpec has no endianness, so the field is set on the finished constant.
    fetch.Set(rex::graphics::texture_fetch_field::kEndianness, 2);
    TextureCache::TextureKey key;
    // The signs output is optional: a null pointer is passed here, and the key is still filled.
    TextureCache::BindingInfoFromFetchConstant(fetch, key, nullptr);
    ASSERT_TRUE(key.valid());
    EXPECT_EQ(key.base_page(), 0x10u);
    EXPECT_EQ(key.dimension(), TextureDimension::k2D);
    EXPECT_EQ(key.width(), 100u);
    EXPECT_EQ(key.height(), 50u);
    EXPECT_TRUE(key.tiled());
    EXPECT_TRUE(key.packed_mips());
    EXPECT_EQ(key.mip_page(), 0x1234u);
    EXPECT_EQ(key.max_mip_level(), 5u);
    EXPECT_EQ(key.pitch(), 4u);
    EXPECT_EQ(key.format(), 18u);
    EXPECT_EQ(key.endianness(), 2u);
    EXPECT_EQ(key.words[3], 2u) << "only the valid bit in word 3";
}

// Each pair is a guest format and the format its key must hold. For example, 50 and 62 both become
// 6 (k_8_8_8_8) and 51 becomes 18 (k_DXT1), so such textures at one address can share a cache
// entry. The last three pairs check that a format already in its keyed form stays unchanged.
TEST(Decode, FormatsSharingDataAreKeyedAsOne) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {27, 30}, {28, 31}, {29, 32}, {50, 6}, {51, 18}, {52, 19}, {53, 20},
        {54, 7},  {55, 16}, {56, 17}, {62, 6}, {6, 6},   {18, 18}, {30, 30},
    };
    for (const auto& [format, keyed] : cases) {
        FetchSpec spec;
        spec.format = format;
        EXPECT_EQ(Decode(spec).format(), keyed) << "format " << format;
    }
}

// A swizzle is four 3-bit selectors with x in the lowest bits, so 0x688 reads 0, 1, 2, 3. A guest
// selector from 0 to 3 is replaced by the host selector at that position; from 4 up it is a
// constant and loses bit 1. With host 0x002 and guest 0x000, each output takes host selector 0,
// which is 2, giving 0x492. Host selectors are copied whole: the 6 in the x place of 0x0C6
// survives.
TEST(Swizzle, GuestSelectorsPickHostComponentsAndKeepConstants) {
    struct Case {
        std::uint32_t guest, host, composed;
    };
    const Case cases[] = {
        {0x688, 0x688, 0x688},  // identity over identity
        {0x688, 0x0C6, 0x0C6},  // the host's own selectors come through
        {0x000, 0x002, 0x492},  // every output takes host x, which is z
        {0xFFF, 0x688, 0xB6D},  // constant 7 keeps as 5 (bit 1 dropped)
        {0x924, 0x123, 0x924},  // constants 4 stay
        {0xA23, 0x688, 0xA23},  // w, 4, x, 5 through the host identity
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextureCache::ComposeSwizzle(c.guest, c.host), c.composed) << std::hex << c.guest << " " << c.host;
    }
}

// The order of the members matters: the cache refers to the registers and the mirror, and the
// mirror to the memory. Destruction runs in reverse, so the cache drops its textures while all of
// these still exist.
struct CacheFixture : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    stagefire::test::RecordingSharedMemory mirror{*memory};
    rex::graphics::GpuRegisterFile registers;
    stagefire::test::FakeTextureCache cache{registers, mirror};
};

using SizeFallback = CacheFixture;

// A key above the host limit is rebuilt from its level 1: the mip page becomes the base page, the
// sizes are halved, and no further mips are kept. This happens once only, so level 1 must exist
// and fit.
TEST_F(SizeFallback, TooLargeKeysLoseTheirBaseLevelOnce) {
    cache.max_width_height = 1024;
    FetchSpec big;
    big.width = big.height = 2048;
    big.tiled = true;
    big.pitch = 64;
    big.mip_page = 0x800;
    big.max_level = 11;
    TextureCache::Texture* texture = cache.TextureForKey(Decode(big));
    ASSERT_NE(texture, nullptr);
    const TextureCache::TextureKey& key = texture->key();
    EXPECT_EQ(key.width(), 1024u);
    EXPECT_EQ(key.height(), 1024u);
    EXPECT_EQ(key.base_page(), 0x800u);
    EXPECT_EQ(key.mip_page(), 0u);
    EXPECT_EQ(key.max_mip_level(), 0u);
    EXPECT_FALSE(key.packed_mips());
    EXPECT_EQ(key.pitch(), 1024u / 32);

    FetchSpec huge = big;
    huge.width = huge.height = 4096;  // one drop is not enough
    huge.pitch = 128;
    FetchSpec no_mips = big;
    no_mips.mip_page = 0;
    FetchSpec one_level = big;
    one_level.max_level = 0;
    // 4096 halves to 2048, still above 1024; the other two have no level 1 to fall back on. The
    // count below shows that refused keys never reach CreateTexture.
    for (const FetchSpec& spec : {huge, no_mips, one_level}) EXPECT_EQ(cache.TextureForKey(Decode(spec)), nullptr);
    EXPECT_EQ(cache.created.size(), 1u);
}

TEST_F(SizeFallback, LinearRowsOfTheDroppedLevelAreWidenedTo256Bytes) {
    cache.max_width_height = 64;
    FetchSpec linear;
    linear.width = linear.height = 128;  // level 1: 64 texels of 4 bytes, 256 bytes a row
    linear.pitch = 4;
    linear.mip_page = 0x40;
    linear.max_level = 7;
    EXPECT_EQ(cache.TextureForKey(Decode(linear))->key().pitch(), 2u);
    // The format is part of the key, so this lookup cannot return the texture made above. The
    // widened row of 256 texels is 8 pitch units of 32.
    linear.format = 2;  // k_8: a 64-byte row is widened to 256 texels
    EXPECT_EQ(cache.TextureForKey(Decode(linear))->key().pitch(), 8u);
}

// Dropping a level halves the depth of a volume but not the number of slices in an array. So
// 64x64x8 as 3D becomes 32x32x4 and fits the limit of 4, while the array keeps its 8 slices and is
// refused.
TEST_F(SizeFallback, DepthTooLargeOutside3DGivesNone) {
    cache.max_depth_or_slices = 4;
    FetchSpec array;
    array.depth = 8;
    array.mip_page = 0x40;
    array.max_level = 6;
    EXPECT_EQ(cache.TextureForKey(Decode(array)), nullptr);
    FetchSpec volume = array;
    volume.dimension = TextureDimension::k3D;
    TextureCache::Texture* texture = cache.TextureForKey(Decode(volume));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->key().depth_or_array_size(), 4u);
}

using TraceText = CacheFixture;

// The numbers in the text follow from the spec: maximum level 6 means 7 levels, page 0x10 times 4
// KiB is 0x00010000, and pitch 2 times 32 is 64 texels. The base size is that of the storage,
// larger than the 0x800 bytes which 16x16 blocks of 8 bytes need.
TEST_F(TraceText, CreatedTextureNamesItsLayout) {
    FetchSpec dxt;
    dxt.tiled = true;
    dxt.format = 18;
    dxt.packed_mips = true;
    dxt.mip_page = 0x20;
    dxt.max_level = 6;
    GpuLines::Get().Take();
    ASSERT_NE(cache.TextureForKey(Decode(dxt)), nullptr);
    const std::vector<stagefire::test::GpuLine> lines = GpuLines::Get().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].text,
              "Created tiled 64x64x1 2D k_DXT1 texture with 7 packed mip levels, base at 0x00010000 (pitch 64, size "
              "0x00002000), mips at 0x00020000 (size 0x00004000)");
}

}  // namespace
