// Host textures as the guest textures create them: names, types, sizes, formats and views, host memory,
// formats without a host form, the views handed to the texture bindings, and the resolved-copy check.
#include <cstring>

#include "gfx/format_info.h"
#include "guest_textures_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

using HostTextures = GuestTexturesTest;

// Binds fetch constants and checks the host textures, views and counters that GuestTextures
// answers with, mostly without looking at texels. A bind writes the registers and updates that
// slot; the tests then inspect the bound texture or ask BoundView for the view that a shader's
// fetch would get. Counters and the binding generation build up over a test, so the expected
// numbers depend on the order of the binds before them. Later tests add resolved copies, which can
// replace a load until the game writes over them, and views straight into the mirror of guest
// memory.
TEST_F(HostTextures, AreMadeAfterTheKeyWithBothViewsOfASignedFormat) {
    Fill(0x10000, 0x40000, 1);
    Bind(0, Spec(6, TextureDimension::k2D, 64, 64, 1, 0x10));
    GuestTextures::HostTexture* texture = Bound(0);
    ASSERT_NE(texture, nullptr);
    const gfx::TextureDesc& desc = texture->texture().GetDesc();
    // The name carries the base address in decimal: page 0x10 is address 0x10000, or 65536.
    EXPECT_EQ(desc.Name, "DevuvoZAvezirod texture 65536 format 6");
    // Typeless, so that the unsigned and the signed view can both be made over the same texels.
    EXPECT_EQ(desc.Format, gfx::TEX_FORMAT_RGBA8_TYPELESS);
    EXPECT_EQ(desc.Type, gfx::RESOURCE_DIM_TEX_2D_ARRAY);
    EXPECT_EQ(desc.ArraySizeOrDepth, 1u);
    EXPECT_EQ(desc.MipLevels, 1u);
    ASSERT_NE(texture->default_view(), nullptr);
    ASSERT_NE(texture->signed_view(), nullptr);
    EXPECT_EQ(texture->signed_view()->GetDesc().Format, gfx::TEX_FORMAT_RGBA8_SNORM);
    // Starts out true, so the check below proves that the call itself clears it.
    bool mismatch = true;
    EXPECT_EQ(textures->BoundView(0, TextureDimension::k2D, false, mismatch), texture->default_view());
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(textures->BoundView(0, TextureDimension::k2D, true, mismatch), texture->signed_view());

    // A format without a signed form is made in its own format, and a signed request gets its one view.
    Bind(1, Spec(4, TextureDimension::k2D, 32, 32, 1, 0x20));
    ASSERT_NE(Bound(1), nullptr);
    EXPECT_EQ(Bound(1)->texture().GetDesc().Format, gfx::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(Bound(1)->signed_view(), nullptr);
    EXPECT_EQ(textures->BoundView(1, TextureDimension::k2D, true, mismatch), Bound(1)->default_view());
}

// Binds one texture per dimension, each in its own slot, so that they stay alive together and the
// totals at the end can be compared with the sum over the cases. 1D textures are expected as 2D
// arrays of one slice.
TEST_F(HostTextures, TakeTheTypeLevelsAndSlicesOfTheirDimension) {
    struct Case {
        const char* what;
        FetchSpec spec;
        std::uint32_t max_level;
        gfx::RESOURCE_DIMENSION type;
        std::uint32_t array_size_or_depth;
    };
    const Case cases[] = {
        {"2D", Spec(6, TextureDimension::k2D, 64, 32, 1, 0x100), 3, gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1},
        {"array", Spec(6, TextureDimension::k2D, 16, 16, 5, 0x200), 2, gfx::RESOURCE_DIM_TEX_2D_ARRAY, 5},
        {"cube", Spec(26, TextureDimension::kCube, 16, 16, 1, 0x300), 4, gfx::RESOURCE_DIM_TEX_CUBE, 6},
        {"3D", Spec(26, TextureDimension::k3D, 32, 16, 8, 0x400), 1, gfx::RESOURCE_DIM_TEX_3D, 8},
        {"1D", Spec(10, TextureDimension::k1D, 64, 1, 1, 0x500), 0, gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1},
    };
    std::uint64_t live_bytes = 0;
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FetchSpec spec = c.spec;
        spec.max_level = c.max_level;
        // Mips start 0x40 pages, or 256 KiB, after the base; the bases lie 0x100 pages apart, so
        // no two addresses coincide.
        spec.mip_page = c.max_level ? spec.base_page + 0x40 : 0;
        Bind(index, spec);
        GuestTextures::HostTexture* texture = Bound(index++);
        ASSERT_NE(texture, nullptr);
        const gfx::TextureDesc& desc = texture->texture().GetDesc();
        EXPECT_EQ(desc.Type, c.type);
        EXPECT_EQ(desc.ArraySizeOrDepth, c.array_size_or_depth);
        EXPECT_EQ(desc.Width, spec.width);
        EXPECT_EQ(desc.Height, spec.height);
        EXPECT_EQ(desc.MipLevels, c.max_level + 1);
        std::uint64_t bytes = 0;
        for (std::uint32_t level = 0; level < desc.MipLevels; ++level) {
            const gfx::MipLevelProperties mip = gfx::GetMipLevelProperties(desc, level);
            bytes += mip.RowSize * mip.RowCount * mip.Depth;
        }
        // The depth of a 3D level is already in mip.Depth, while slices and cube faces are not.
        // The cube has 256 + 64 + 16 + 4 + 1 = 341 texels of 8 bytes per face, 2728 bytes, and
        // 16368 for its six faces.
        if (c.type != gfx::RESOURCE_DIM_TEX_3D) bytes *= c.array_size_or_depth;
        EXPECT_EQ(texture->host_memory_usage(), bytes);
        live_bytes += bytes;
    }
    EXPECT_EQ(textures->statistics().live_textures, std::size(cases));
    EXPECT_EQ(textures->statistics().live_bytes, live_bytes);
    EXPECT_EQ(textures->total_host_memory(), live_bytes);
    EXPECT_EQ(textures->statistics().loads, std::size(cases));
}

// The binding stays valid without a texture: it keeps its key and the composed swizzle, and the
// failed attempt is counted as unsupported.
TEST_F(HostTextures, FormatsWithoutAHostFormGetNoTextureButTheirRowsSwizzle) {
    struct Case {
        std::uint32_t format;
        std::uint32_t row_swizzle;
    };
    const Case cases[] = {{35, 0x688}, {1, 0x000}};
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FetchSpec spec = Spec(c.format, TextureDimension::k2D, 32, 32, 1, 0x40 + index * 0x10);
        spec.swizzle = 0x0D1;  // y x z z: composed over the row's own
        Bind(index, spec);
        const auto& bound = textures->binding(index);
        EXPECT_TRUE(bound.key.valid());
        EXPECT_EQ(bound.texture, nullptr);
        EXPECT_EQ(bound.host_swizzle, rex::graphics::TextureCache::ComposeSwizzle(0x0D1, c.row_swizzle));
        // Advances the index as well: the count after the first case is 1, and the slot just bound
        // is index - 1 from here on.
        EXPECT_EQ(textures->statistics().unsupported, ++index);
        // A missing texture is not a mismatch, so the call has to turn this to false.
        bool mismatch = true;
        EXPECT_EQ(textures->BoundView(index - 1, TextureDimension::k2D, false, mismatch), nullptr);
        EXPECT_FALSE(mismatch);
    }
    EXPECT_EQ(textures->statistics().live_textures, 0u);
}

// A 2D texture also serves a 1D fetch and a 1D texture a 2D one, since both are 2D arrays on the
// host. Cube and 3D textures are refused to a 2D fetch, with the mismatch reported.
TEST_F(HostTextures, ViewsSuitTheShadersFetchOrAreRefused) {
    Bind(0, Spec(6, TextureDimension::k2D, 32, 32, 1, 0x10));
    Bind(1, Spec(6, TextureDimension::kCube, 16, 16, 1, 0x20));
    Bind(2, Spec(6, TextureDimension::k3D, 16, 16, 4, 0x30));
    Bind(3, Spec(6, TextureDimension::k1D, 32, 1, 1, 0x40));
    struct Case {
        std::uint32_t binding;
        TextureDimension fetch;
        bool view;
    };
    const Case cases[] = {
        {0, TextureDimension::k2D, true},  {0, TextureDimension::k1D, true},   {0, TextureDimension::k3D, false},
        {0, TextureDimension::kCube, false}, {1, TextureDimension::kCube, true}, {1, TextureDimension::k2D, false},
        {2, TextureDimension::k3D, true},  {2, TextureDimension::k2D, false},  {3, TextureDimension::k2D, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "binding " << c.binding << ", fetch " << int(c.fetch));
        // Set to the opposite of what is expected, so a call that left it alone would fail the
        // check.
        bool mismatch = !c.view;
        gfx::TextureView* view = textures->BoundView(c.binding, c.fetch, false, mismatch);
        EXPECT_EQ(view != nullptr, c.view);
        EXPECT_EQ(mismatch, !c.view);
    }
    // An unbound fetch constant: no view and no mismatch.
    bool mismatch = true;
    EXPECT_EQ(textures->BoundView(9, TextureDimension::k2D, false, mismatch), nullptr);
    EXPECT_FALSE(mismatch);

    // Handing out a view marks its texture used by the current submission.
    textures->StartFrame(5, 4);
    // 0xF covers the four slots bound above; their registers still hold the same constants.
    textures->UpdateTextures(0xF);  // a frame starts unbound
    ASSERT_TRUE(Bound(0) && Bound(1));
    // Binding alone does not count as use. Only the texture whose view is handed out moves to
    // submission 5, and slot 1 stays behind.
    EXPECT_LT(Bound(0)->last_used_submission(), 5u);
    ASSERT_NE(textures->BoundView(0, TextureDimension::k2D, false, mismatch), nullptr);
    EXPECT_EQ(Bound(0)->last_used_submission(), 5u);
    EXPECT_LT(Bound(1)->last_used_submission(), 5u);
}

// The generation tells users of the bindings when to look at them again. Here it goes up by one
// for the frame, for each new or changed constant, and not at all for an update that finds nothing
// new.
TEST_F(HostTextures, BindingGenerationMovesWithFramesAndChangedBindings) {
    // The fixture has already started a frame, so the steps are counted from the current value and
    // not from zero.
    const std::uint32_t start = textures->binding_generation();
    textures->StartFrame(2, 1);
    EXPECT_EQ(textures->binding_generation(), start + 1);
    Bind(0, Spec(6, TextureDimension::k2D, 32, 32, 1, 0x10));
    EXPECT_EQ(textures->binding_generation(), start + 2);
    textures->UpdateTextures(1);  // the same six words: nothing changes
    EXPECT_EQ(textures->binding_generation(), start + 2);
    Bind(0, Spec(6, TextureDimension::k2D, 16, 32, 1, 0x10));
    EXPECT_EQ(textures->binding_generation(), start + 3);

    // Several constants checked at once: a change in the last of them is still seen.
    Bind(2, Spec(6, TextureDimension::k2D, 32, 32, 1, 0x20));
    textures->UpdateTextures(0b101);
    EXPECT_EQ(textures->binding_generation(), start + 4);
    // Writes the registers without an update, so the change has to be found by the next call,
    // which checks slot 0, unchanged, before slot 2.
    stagefire::test::WriteFetch(registers, 2, stagefire::test::MakeFetch(Spec(6, TextureDimension::k2D, 8, 32, 1, 0x20)));
    textures->UpdateTextures(0b101);
    EXPECT_EQ(textures->binding_generation(), start + 5);
    EXPECT_EQ(textures->binding(2).key.width(), 8u);
    EXPECT_EQ(textures->binding(0).key.width(), 16u);
}

// The block-compressed formats in the table are the ones refused. For a format that can hold a
// resolve, finding none must still lead to an ordinary load.
TEST_F(HostTextures, ResolvedCopiesAreLookedUpOnlyForFormatsAResolveCanHold) {
    struct Case {
        std::uint32_t format;
        bool can_hold;
    };
    const Case cases[] = {{6, true}, {2, true}, {22, true}, {11, true}, {18, false}, {19, false}, {49, false},
                          {58, false}, {60, false}};
    for (const Case& c : cases) EXPECT_EQ(CanHoldResolve(c.format), c.can_hold) << c.format;
    // No resolve has produced anything: the guest bytes are loaded.
    Fill(0x10000, 0x4000, 3);
    Bind(0, Spec(6, TextureDimension::k2D, 32, 32, 1, 0x10));
    EXPECT_EQ(textures->statistics().loads, 1u);
    EXPECT_EQ(resolved.FindCurrent(0x10000), nullptr);
}

// Follows the load counter: 0 while the resolve stands in, 1 after the DXT1 texture at the same
// address, 2 once a guest write has ended the resolve.
TEST_F(HostTextures, ACurrentResolveAtTheBaseStandsInForTheGuestBytes) {
    resolved.device = d->device.get();
    // Connects the resolves to guest writes, which is how the store further down ends one. The
    // fixture detaches them again before it destroys the guest memory.
    resolved.AttachGuestMemory(guest.get());
    Fill(0x10000, 0x1000, 4);
    ResolvedTexture* resolve = resolved.GetOrCreate(0x10000, 6, 32, 32, 1, false, false, false);
    ASSERT_NE(resolve, nullptr);
    // 32 * 32 * 4 = 4096 bytes cover 0x10000 to 0x10FFF, so the later store at 0x10008 falls
    // inside.
    resolved.NoteWritten(*resolve, 32 * 32 * 4);
    Bind(0, Spec(6, TextureDimension::k2D, 32, 32, 1, 0x10));
    EXPECT_EQ(textures->statistics().loads, 0u);
    // A resolve of a format a resolve cannot produce is never looked for: the DXT1 bytes are loaded.
    Bind(1, Spec(18, TextureDimension::k2D, 32, 32, 1, 0x10));
    EXPECT_EQ(textures->statistics().loads, 1u);

    // The game writes there: the resolve ends, and the guest's own bytes are loaded.
    Store(0x10008, 0x5A);
    EXPECT_EQ(resolved.FindCurrent(0x10000), nullptr);
    // Only slot 0 is updated, so the second load is its own and the DXT1 texture adds none.
    textures->UpdateTextures(1);
    EXPECT_EQ(textures->statistics().loads, 2u);
    const std::vector<std::uint8_t> texels = Read(0);
    ASSERT_EQ(texels.size(), 32u * 32 * 4);
    // The texture is linear with endianness 0, so its texels equal the guest bytes in place, the
    // stored 0x5A among them.
    EXPECT_EQ(std::memcmp(texels.data(), Guest(0x10000), texels.size()), 0);
}

// The width is the length rounded up to 16 bytes: 100 becomes 112. An empty range, one past the
// end of the mirror or one wider than the device limit gives no view.
TEST_F(HostTextures, MirrorViewsCoverWholeElementsInsideWhatTheDeviceBinds) {
    struct Case {
        std::uint32_t address, length;
        std::uint64_t width;  // 0: no view
    };
    // The limit comes from the device, so the last two cases sit exactly at it and one byte over.
    const std::uint32_t range = static_cast<std::uint32_t>(d->device->GetAdapterInfo().MaxStorageBufferRange);
    const Case cases[] = {
        {0x1000, 100, 112},
        {0x2000, 4096, 4096},
        {0x3000, 0, 0},
        {0x1FFFF000, 0x1000, 0x1000},
        {0x1FFFF000, 0x1001, 0},  // past the mirror
        {0x100000, range, range},
        {0x100000, range + 1, 0},  // wider than the device binds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.length);
        const gfx::Ref<gfx::BufferView> view = textures->MirrorView(c.address, c.length);
        // A view must exist exactly when a width is expected; the refused cases then skip the
        // checks below, which would dereference null.
        ASSERT_EQ(view != nullptr, c.width != 0);
        if (!view) continue;
        EXPECT_EQ(view->GetDesc().ByteOffset, c.address);
        EXPECT_EQ(view->GetDesc().ByteWidth, c.width);
        EXPECT_EQ(view->GetBuffer(), guest->buffer());
    }
    // Refused before the graphics layer is asked: nothing of it is logged.
    EXPECT_EQ(gfx::test::MessageLog::Get().Count(gfx::DEBUG_MESSAGE_SEVERITY_ERROR), 0);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
