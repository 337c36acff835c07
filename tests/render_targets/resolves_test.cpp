// Resolved textures: their keys, names, views, lookups, releases and the caps of their messages.
#include <cstring>
#include <string>

#include "targets_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Makes resolved textures directly in the fixture's store and follows them through their life.
// GetOrCreate finds or makes the entry for a key, NoteWritten stamps it as the newest at its
// address, FindCurrent picks by that stamp, and ReleaseUnused frees entries and leaves a record
// for those that had been written. The tests read the results from the entries, from the pixels
// and from the counters and log lines, which add up over a test.
struct Resolves : ResolvedTest {};

TEST_F(Resolves, KeysNamesAndSizes) {
    // Set before the first texture is made, because the host size is worked out from them. The two
    // scales differ so that the width shows which was used: 64 becomes 96 for a plain resolve, 128
    // for a shadow map and stays 64 for a native one.
    resolved.render_scale[0] = resolved.render_scale[1] = 1.5f;
    resolved.shadow_scale[0] = resolved.shadow_scale[1] = 2.0f;
    struct Case {
        std::uint32_t address, format, array_size;
        bool cube, shadow, native;
        const char* name;
        std::uint32_t host_width;
        const char* line;
    };
    // The texture's name gives the address in decimal and the log line in hex: 65536 and 0x10000
    // are the same place.
    const Case cases[] = {
        {0x10000, 6, 1, false, false, false, "DevuvoZAvezirod resolve 64x32x1 at 65536", 96,
         "[devuvo_z_avezirod] new resolve target: 0x10000 64x32x1 guest format 6 (96x48 on the host)"},
        {0x20000, 22, 1, false, true, false, "DevuvoZAvezirod resolve 64x32x1 at 131072 shadow", 128,
         "[devuvo_z_avezirod] new resolve target: 0x20000 64x32x1 (shadow map) guest format 22 (128x64 on the host)"},
        {0x30000, 6, 1, false, false, true, "DevuvoZAvezirod resolve 64x32x1 at 196608 native", 64,
         "[devuvo_z_avezirod] new resolve target: 0x30000 64x32x1 (native: a reduced copy of the screen, D127) guest "
         "format 6 (64x32 on the host)"},
        {0x40000, 6, 1, true, false, false, "DevuvoZAvezirod resolve cube 64x64x6 at 262144", 96,
         "[devuvo_z_avezirod] new resolve target: 0x40000 64x64x6 cube guest format 6 (96x96 on the host)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t height = c.cube ? 64 : 32;  // cube faces are square
        ResolvedTexture* texture = resolved.GetOrCreate(c.address, c.format, 64, height, c.array_size, c.cube,
                                                        c.shadow, c.native);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->texture->GetDesc().Name, c.name);
        EXPECT_EQ(texture->host_width, c.host_width);
        EXPECT_EQ(texture->array_size, c.cube ? 6u : 1u);
        EXPECT_EQ(texture->texture->GetDesc().ArraySizeOrDepth, texture->array_size);
        // Only the entries that are not cubes have this view.
        EXPECT_EQ(texture->sample_view == nullptr, c.cube);
        EXPECT_EQ(RendererLog::Get().Count(kInfo, c.line), 1) << RendererLog::Get().All();
        // The same key answers the same entry; a cube asked for with one slice is the six-slice one.
        EXPECT_EQ(resolved.GetOrCreate(c.address, c.format, 64, height, 1, c.cube, c.shadow, c.native), texture);
    }
    EXPECT_EQ(resolved.GetOrCreate(0x50000, 0x12, 64, 32, 1, false, false, false), nullptr);
    // The second request is refused like the first, but the warning is not repeated: the count
    // below is 1.
    EXPECT_EQ(resolved.GetOrCreate(0x50000, 0x12, 64, 32, 1, false, false, false), nullptr);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] resolve to texture format 18 not supported"), 1);
    EXPECT_EQ(resolved.texture_count(), 5u);
}

TEST_F(Resolves, HostFormatsOfResolveDestinations) {
    struct Case {
        std::uint32_t guest;
        gfx::TEXTURE_FORMAT host;
    };
    // TEX_FORMAT_UNKNOWN stands for a guest format that has no host format to resolve to.
    const Case cases[] = {{0, gfx::TEX_FORMAT_UNKNOWN},        {1, gfx::TEX_FORMAT_UNKNOWN},
                          {2, gfx::TEX_FORMAT_R8_UNORM},       {3, gfx::TEX_FORMAT_RGBA8_UNORM},
                          {7, gfx::TEX_FORMAT_RGB10A2_UNORM},  {10, gfx::TEX_FORMAT_RG8_UNORM},
                          {17, gfx::TEX_FORMAT_R11G11B10_FLOAT}, {23, gfx::TEX_FORMAT_R32_FLOAT},
                          {27, gfx::TEX_FORMAT_R16_FLOAT},     {28, gfx::TEX_FORMAT_RG16_FLOAT},
                          {29, gfx::TEX_FORMAT_RGBA16_FLOAT},  {38, gfx::TEX_FORMAT_RGBA32_FLOAT},
                          {55, gfx::TEX_FORMAT_UNKNOWN},       {63, gfx::TEX_FORMAT_UNKNOWN}};
    for (const Case& c : cases) EXPECT_EQ(ResolveHostFormat(c.guest), c.host) << c.guest;
}

TEST_F(Resolves, TheLaterWrittenOfTwoFormatsAtOneAddressIsCurrent) {
    ResolvedTexture* color = resolved.GetOrCreate(0x10000, 6, 32, 32, 1, false, false, false);
    // The format is part of the key, so the same address and size give a second entry rather than
    // the first one again.
    ResolvedTexture* depth = resolved.GetOrCreate(0x10000, 22, 32, 32, 1, false, false, false);
    ASSERT_TRUE(color && depth);
    EXPECT_EQ(resolved.texture_count(), 2u);
    // Made but never written: equal stamps, the first in key order.
    EXPECT_EQ(resolved.FindCurrent(0x10000), color);
    resolved.NoteWritten(*depth, 4096);
    EXPECT_EQ(resolved.FindCurrent(0x10000), depth);
    resolved.NoteWritten(*color, 4096);
    EXPECT_EQ(resolved.FindCurrent(0x10000), color);
    EXPECT_GT(color->write_stamp, depth->write_stamp);
    // One byte past the two textures, which take 32 * 32 * 4 = 0x1000 bytes from 0x10000.
    EXPECT_EQ(resolved.FindCurrent(0x11000), nullptr);
    ResolvedTexture* cube = resolved.GetOrCreate(0x10000, 6, 32, 32, 6, true, false, false);
    ASSERT_NE(cube, nullptr);
    resolved.NoteWritten(*cube, 4096);
    // The cube was written last and wins the plain lookup, yet a caller that needs a 2D texture
    // still gets the newest one of that kind.
    EXPECT_EQ(resolved.FindCurrentOfKind(0x10000, false), color);
    EXPECT_EQ(resolved.FindCurrentOfKind(0x10000, true), cube);
    EXPECT_EQ(resolved.FindCurrent(0x10000), cube);
}

TEST_F(Resolves, SliceViewsDrawIntoTheirOwnSlice) {
    ResolvedTexture* texture = resolved.GetOrCreate(0x10000, 6, 4, 4, 3, false, false, false);
    ASSERT_NE(texture, nullptr);
    // Three slices are numbered 0 to 2; an index past them gives null.
    EXPECT_EQ(texture->SliceView(3), nullptr);
    gfx::TextureView* slice1 = texture->SliceView(1);
    ASSERT_NE(slice1, nullptr);
    EXPECT_EQ(texture->SliceView(1), slice1);  // made once
    const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}};
    for (std::uint32_t slice = 0; slice < 3; ++slice) {
        d->context->ClearRenderTarget(texture->SliceView(slice), colours[slice],
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // The texel is read as a little-endian word with red in the lowest byte, so opaque red is
    // 0xFF0000FF. The blue has alpha 0 and reads 0x00FF0000, which shows that alpha is stored too.
    const std::uint32_t expected[3] = {0xFF0000FF, 0xFF00FF00, 0x00FF0000};
    // Read only after all three clears, so a clear that reached into another slice would show
    // here.
    for (std::uint32_t slice = 0; slice < 3; ++slice) {
        const std::vector<std::uint8_t> texels = gfx::test::ReadTexture(*d, *texture->texture, 0, slice);
        ASSERT_EQ(texels.size(), 4u * 4 * 4);
        for (std::size_t i = 0; i < texels.size(); i += 4) {
            std::uint32_t texel;
            std::memcpy(&texel, &texels[i], 4);
            ASSERT_EQ(texel, expected[slice]) << slice;
        }
    }
}

TEST_F(Resolves, PackedCompanionsAreRgba8AndNeverOfACube) {
    ResolvedTexture* depth = resolved.GetOrCreate(0x10000, 22, 16, 8, 2, false, false, false);
    ResolvedTexture* cube = resolved.GetOrCreate(0x20000, 22, 16, 16, 6, true, false, false);
    ASSERT_TRUE(depth && cube);
    const std::uint64_t before = resolved.MemoryBytes();
    // Width by height by four bytes by slices: 1024 for the depth texture and 6144 for the cube.
    EXPECT_EQ(before, 16u * 8 * 4 * 2 + 16u * 16 * 4 * 6);
    // Neither a cube nor a slice out of range gets a view, and neither request allocates: the
    // memory measured further down grows by the one companion only.
    EXPECT_EQ(cube->PackedSliceView(d->device.get(), 0), nullptr);
    EXPECT_EQ(depth->PackedSliceView(d->device.get(), 2), nullptr);
    // Asking for one slice makes the companion for the whole texture: both slices, so another 1024
    // bytes.
    gfx::TextureView* packed = depth->PackedSliceView(d->device.get(), 1);
    ASSERT_NE(packed, nullptr);
    ASSERT_TRUE(depth->packed_texture);
    EXPECT_EQ(depth->packed_texture->GetDesc().Name, "DevuvoZAvezirod resolve packed 16x8x2");
    EXPECT_EQ(depth->packed_texture->GetDesc().Format, gfx::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_NE(depth->packed_shader_view, nullptr);
    EXPECT_EQ(depth->PackedSliceView(d->device.get(), 1), packed);
    EXPECT_EQ(resolved.MemoryBytes(), before + 16u * 8 * 4 * 2);
    const float words[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    d->context->ClearRenderTarget(packed, words, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const std::vector<std::uint8_t> texels = gfx::test::ReadTexture(*d, *depth->packed_texture, 0, 1);
    ASSERT_EQ(texels.size(), 16u * 8 * 4);
    // The clear sets blue and alpha to 1, so the third byte of a texel is 0xFF and the first stays
    // 0.
    EXPECT_EQ(texels[2], 0xFF);
    EXPECT_EQ(texels[0], 0);
}

TEST_F(Resolves, ReleasesFreeOverwrittenTexturesAndTheOthersOverBudget) {
    ResolvedTexture* kept = Resolve(0x10000, 16, 16);
    ResolvedTexture* overwritten = Resolve(0x20000, 16, 16);
    // Created but never reported as written; this matters at the end, when it leaves no record.
    ResolvedTexture* never_written = resolved.GetOrCreate(0x30000, 6, 16, 16, 1, false, false, false);
    ASSERT_TRUE(kept && overwritten && never_written);
    Store(0x20000 + 100, 1);
    // The store is only queued until this lookup applies it, and the texture must count as
    // overwritten before the releases begin.
    EXPECT_EQ(resolved.FindCurrent(0x20000), nullptr);
    const std::uint64_t each = 16u * 16 * 4;
    EXPECT_EQ(resolved.MemoryBytes(), 3 * each);

    // A large budget: only the overwritten one goes, and a draw at its address hears why.
    Released released;
    // Each call replaces the answer, so what is checked afterwards is the report of the 600th
    // call.
    for (int call = 0; call < 600; ++call) released = resolved.ReleaseUnused(60, 1u << 30);
    EXPECT_EQ(released.count, 1u);
    EXPECT_EQ(released.bytes, each);
    EXPECT_EQ(resolved.texture_count(), 2u);
    // It was invalidated first; the release replaces that record.
    ASSERT_TRUE(resolved.stale_resolves().contains(0x20000));
    // The record stays under the same address with its reason changed, so a later draw is told of
    // the release and not of the store before it.
    EXPECT_EQ(resolved.stale_resolves().at(0x20000).reason, StaleResolve::kFreedUnused);
    resolved.NoteGuestRead(0x20000);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "a draw reads guest memory at 0x20000, where a resolve wrote "
                                                        "a 16x16 texture of guest format 6: freed unused 0 frames ago"),
              1)
        << RendererLog::Get().All();

    // Budget 0: every candidate goes; the one never written leaves no record.
    for (int call = 0; call < 600; ++call) released = resolved.ReleaseUnused(60, 0);
    EXPECT_EQ(released.count, 2u);
    EXPECT_EQ(resolved.texture_count(), 0u);
    EXPECT_EQ(resolved.MemoryBytes(), 0u);
    EXPECT_TRUE(resolved.stale_resolves().contains(0x10000));
    EXPECT_FALSE(resolved.stale_resolves().contains(0x30000));
}

TEST_F(Resolves, EachKindOfMessageStopsAfter32AndCountingGoesOn) {
    // One more than the 32 lines each kind may log, so the last texture is counted but not logged.
    constexpr std::uint32_t kCount = 33;
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_NE(Resolve(0x100000 + i * 0x1000, 16, 16), nullptr);
    // Kept: the runtime reports each range exact, its bytes unchanged.
    for (std::uint32_t i = 0; i < kCount; ++i) memory->InvalidatePhysicalMemory(0x100000 + i * 0x1000, 0x1000, true);
    resolved.ApplyInvalidations();
    EXPECT_EQ(resolved.kept_count, kCount);
    // Invalidated: a store into each.
    for (std::uint32_t i = 0; i < kCount; ++i) Store(0x100000 + i * 0x1000 + 8, 0xEE);
    resolved.ApplyInvalidations();
    EXPECT_EQ(resolved.invalidated_count, kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // Works only because the stores above have ended the textures: the read finds a record at
        // each address and counts as stale.
        resolved.NoteGuestRead(0x100000 + i * 0x1000);
        resolved.NoteGuestRead(0x100000 + i * 0x1000);  // logged once, counted twice
    }
    // Two reads at each of 33 addresses make 66, twice the textures and well past the cap on
    // lines.
    EXPECT_EQ(resolved.stale_reads, 2 * kCount);

    // The three kinds are capped apart from one another; with a shared cap the later kinds would
    // have no lines left.
    for (const char* part : {" kept: ", " invalidated: ", "a draw reads guest memory at "}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, part), 32);
        int capped = 0;
        for (const LogLine& line : RendererLog::Get().Lines()) {
            if (line.text.find(part) == std::string::npos) continue;
            if (line.text.ends_with(" (not logged again)")) {
                ++capped;
                // The note stands on the last line allowed, the one for texture 31 counted from 0:
                // 0x100000 + 31 * 0x1000 = 0x11F000.
                EXPECT_NE(line.text.find("0x11f000"), std::string::npos) << line.text;  // the 32nd address
            }
        }
        // Exactly one line of each kind carries the note, so a reader of the log learns once that
        // more may have followed.
        EXPECT_EQ(capped, 1);
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
