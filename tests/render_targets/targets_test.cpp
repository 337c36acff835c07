// The host targets of guest surfaces: their keys, sizes, formats, lookups and releases.
#include <iterator>
#include <string>

#include "targets_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// One factor for each axis. At 1.5 a 1280x720 surface becomes 1920x1080 on the host.
constexpr float kScale15[2] = {1.5f, 1.5f};
constexpr float kScale1[2] = {1.0f, 1.0f};

// The targets are not initialized in SetUp but by Start, so that a test can first replace the
// device or choose a scale.
struct RenderTargetsTest : DeviceTest {
    RenderTargets targets;
    void Start(const float scale[2] = kScale1) { targets.Initialize(d->device.get(), scale); }
};

TEST_F(RenderTargetsTest, HostSizesFollowTheKindsScaleAndNeverReachZero) {
    Start(kScale15);
    const GuestSurface screen = Surface(false, 0, 1280, 0, 0, 1280, 720);
    HostTarget* render = targets.Get(screen, TargetKind::kRender);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->host_width, 1920u);
    EXPECT_EQ(render->host_height, 1080u);
    EXPECT_EQ(render->texture->GetDesc().Width, 1920u);
    EXPECT_EQ(render->texture->GetDesc().Name, "DevuvoZAvezirod color 1280x720 base 0");
    // The same guest surface under another kind is another entry: the kind belongs to the key, and
    // the native kind ignores the 1.5 scale.
    HostTarget* native = targets.Get(screen, TargetKind::kNative);
    ASSERT_NE(native, nullptr);
    EXPECT_NE(native, render);
    EXPECT_EQ(native->host_width, 1280u);
    EXPECT_EQ(native->host_height, 720u);
    EXPECT_TRUE(native->native);
    EXPECT_EQ(native->texture->GetDesc().Name, "DevuvoZAvezirod color 1280x720 base 0 native");
    EXPECT_EQ(RendererLog::Get().Count(kInfo,
                                       "[devuvo_z_avezirod] new render target: DevuvoZAvezirod color 1280x720 base 0 "
                                       "native (pitch 1280, 1x MSAA in the guest, guest format 0; 1280x720 on the host)"),
              1);

    // Written after Initialize and before the first reduced target, whose size is worked out when
    // it is made. 1280 * 0.0001 is 0.128 and 720 * 0.0001 is 0.072, both of which would come to 0
    // texels, so each side is raised to 1.
    targets.reduced_scale[0] = targets.reduced_scale[1] = 0.0001f;
    HostTarget* tiny = targets.Get(screen, TargetKind::kReduced);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->host_width, 1u);
    EXPECT_EQ(tiny->host_height, 1u);
    EXPECT_TRUE(tiny->reduced);
    EXPECT_EQ(tiny->texture->GetDesc().Name, "DevuvoZAvezirod color 1280x720 base 0 reduced");
    // A surface address of 0 means that nothing is bound. The answer is null and no entry is
    // added, which is why the count below stays at the three kinds made above.
    GuestSurface unbound = screen;
    unbound.address = 0;
    EXPECT_EQ(targets.Get(unbound, TargetKind::kRender), nullptr);
    EXPECT_EQ(targets.target_count(), 3u);
}

TEST_F(RenderTargetsTest, KeysFoldTheColourAliasesAndKeepDepthAndKindsApart) {
    Start();
    // Colour formats 2 and 10 fold to one key, so the second request returns the first target
    // instead of making another at the same base.
    HostTarget* as_2 = targets.Get(Surface(false, 40, 320, 0, 2, 320, 240), TargetKind::kRender);
    HostTarget* as_10 = targets.Get(Surface(false, 40, 320, 0, 10, 320, 240), TargetKind::kRender);
    ASSERT_NE(as_2, nullptr);
    EXPECT_EQ(as_2, as_10);
    // KeyFor works from the surface alone, so a key can be checked without making a target. Here
    // colour format 12 folds to 3.
    EXPECT_EQ(RenderTargets::KeyFor(Surface(false, 40, 320, 0, 12, 320, 240)).format, 3);
    // Depth formats are not folded: 10 stays what it is on a depth surface.
    EXPECT_EQ(RenderTargets::KeyFor(Surface(true, 40, 320, 0, 10, 320, 240)).format, 10);
    HostTarget* depth = targets.Get(Surface(true, 40, 320, 0, 0, 320, 240), TargetKind::kRender);
    ASSERT_NE(depth, nullptr);
    EXPECT_NE(depth, as_2);
    EXPECT_TRUE(depth->depth);
    EXPECT_EQ(depth->texture->GetDesc().Name, "DevuvoZAvezirod depth 320x240 base 40");
    HostTarget* shadow = targets.Get(Surface(true, 40, 320, 0, 0, 320, 240), TargetKind::kShadow);
    ASSERT_NE(shadow, nullptr);
    EXPECT_NE(shadow, depth);
    EXPECT_TRUE(shadow->shadow);
    // The two colour aliases count once, then the depth target and its shadow twin of the same key
    // but for the kind. The KeyFor calls added nothing.
    EXPECT_EQ(targets.target_count(), 3u);
}

TEST_F(RenderTargetsTest, UnsupportedColourFormatsAreReportedOnceAndAnsweredWithNone) {
    Start();
    const GuestSurface surface = Surface(false, 0, 64, 0, 8, 64, 64);
    EXPECT_EQ(targets.Get(surface, TargetKind::kRender), nullptr);
    EXPECT_EQ(targets.Get(surface, TargetKind::kRender), nullptr);
    // The first request leaves an entry without a texture, and the second finds it and returns
    // null without a new warning. That entry is counted as a target but takes no memory.
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] render target format 8 not supported"), 1);
    EXPECT_EQ(targets.target_count(), 1u);
    EXPECT_EQ(targets.MemoryBytes(), 0u);
}

TEST_F(RenderTargetsTest, DepthTargetsHaveAStencilViewOfTheirStencil) {
    Start();
    // Guest depth format 0 takes the D24S8 host format only where the device has it, so the format
    // checks below depend on this.
    ASSERT_TRUE(targets.d24s8_supported());
    HostTarget* depth = targets.Get(Surface(true, 0, 16, 0, 0, 16, 8), TargetKind::kRender);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->host_format, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_FALSE(depth->float_depth);
    ASSERT_TRUE(depth->stencil_view);
    EXPECT_EQ(depth->stencil_view->aspect(), VK_IMAGE_ASPECT_STENCIL_BIT);
    EXPECT_EQ(depth->stencil_view->GetDesc().Format, gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT);
    EXPECT_EQ(depth->shader_view->aspect(), VK_IMAGE_ASPECT_DEPTH_BIT);
    // Depth and stencil are cleared to unlike values, so that the read below can tell which of the
    // two it got.
    d->context->ClearDepthStencil(depth->target_view, static_cast<gfx::CLEAR_DEPTH_STENCIL_FLAGS>(gfx::CLEAR_DEPTH_FLAG | gfx::CLEAR_STENCIL_FLAG), 1.0f, 0x5A,
                                  gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const std::vector<std::uint8_t> stencil =
        gfx::test::ReadTexture(*d, *depth->texture, 0, 0, VK_IMAGE_ASPECT_STENCIL_BIT);
    // One byte for each texel of the 16x8 target, 128 in all: the stencil aspect is copied out by
    // itself, with no depth bits between.
    ASSERT_EQ(stencil.size(), 16u * 8u);
    for (std::uint8_t value : stencil) ASSERT_EQ(value, 0x5A);

    // Guest depth format 1 is a float format, so it takes the 32-bit float host format even on a
    // device that has D24S8. The stencil view's format has to change along with it.
    HostTarget* float_depth = targets.Get(Surface(true, 0, 16, 0, 1, 16, 8), TargetKind::kRender);
    ASSERT_NE(float_depth, nullptr);
    EXPECT_TRUE(float_depth->float_depth);
    EXPECT_EQ(float_depth->host_format, gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(float_depth->stencil_view->GetDesc().Format, gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT);
    EXPECT_EQ(float_depth->stencil_view->aspect(), VK_IMAGE_ASPECT_STENCIL_BIT);
}

TEST_F(RenderTargetsTest, WithoutD24S8TheGuestsD24S8DepthIsFloatDepth) {
    // The device from SetUp is checked and released first. The new one is then made with the
    // format hidden, and since MakeDevice clears the logs, the messages counted below come from
    // this device alone.
    Drop();
    gfx::EngineVkCreateInfo info = gfx::test::DefaultCreateInfo();
    info.Mask.HiddenFormats = {gfx::TEX_FORMAT_D24_UNORM_S8_UINT};
    MakeDevice(info);
    Start();
    targets.Initialize(d->device.get(), kScale1);  // a second check is reported again
    EXPECT_FALSE(targets.d24s8_supported());
    EXPECT_EQ(RendererLog::Get().Count(kInfo,
                                       "[devuvo_z_avezirod] the device has no D24_UNORM_S8_UINT depth targets: the "
                                       "guest's D24S8 depth is D32_FLOAT_S8X24_UINT (D103)"),
              2);
    HostTarget* depth = targets.Get(Surface(true, 0, 16, 0, 0, 16, 8), TargetKind::kRender);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->host_format, 20);
    // The flag follows the guest's format, not the host's: the surface is still D24S8 to the guest
    // although its host texture now stores float depth.
    EXPECT_FALSE(depth->float_depth);
}

// Each ReleaseUnused call counts one frame, and at every 600th it frees the targets whose last use
// plus the allowed frames lies below the counter.
TEST_F(RenderTargetsTest, ReleasesComeEvery600FramesForTargetsUnusedThatLong) {
    Start();
    const GuestSurface early = Surface(false, 0, 64, 0, 0, 64, 32);
    const GuestSurface late = Surface(false, 100, 64, 0, 0, 64, 32);
    const GuestSurface unsupported = Surface(false, 200, 64, 0, 8, 64, 32);
    ASSERT_NE(targets.Get(early, TargetKind::kRender), nullptr);
    EXPECT_EQ(targets.Get(unsupported, TargetKind::kRender), nullptr);
    EXPECT_EQ(targets.MemoryBytes(), 64u * 32 * 4);
    constexpr std::uint64_t kFrames = 3600;
    // The first sweep falls on call 600. The early target has then been unused for 600 frames,
    // well short of 3600, so even that call must free nothing.
    for (int call = 1; call <= 600; ++call) {
        const Released released = targets.ReleaseUnused(kFrames);
        ASSERT_EQ(released.count, 0u) << call;
    }
    while (targets.frame_counter() < 1000) targets.ReleaseUnused(kFrames);
    // Made at frame 1000, between two sweeps, so that its release falls on a different sweep from
    // the early one's.
    ASSERT_NE(targets.Get(late, TargetKind::kRender), nullptr);
    EXPECT_EQ(targets.MemoryBytes(), 2u * 64 * 32 * 4);

    // 0 stands for not freed yet: the first release fills the early frame and a later one the late
    // frame. A third release would overwrite the late value and so be noticed.
    std::uint64_t freed_early_at = 0, freed_late_at = 0;
    while (targets.frame_counter() < 6000) {
        const Released released = targets.ReleaseUnused(kFrames);
        if (released.count == 0) continue;
        EXPECT_EQ(released.count, 1u);
        EXPECT_EQ(released.bytes, 64u * 32 * 4);
        (freed_early_at == 0 ? freed_early_at : freed_late_at) = targets.frame_counter();
    }
    EXPECT_EQ(freed_early_at, 4200u);  // 0 + 3600 is below 4200, not below 3600
    // The late target was last used at frame 1000, and 1000 + 3600 = 4600. The sweep at 4200 is
    // too soon and the one at 4800 is the first past it.
    EXPECT_EQ(freed_late_at, 4800u);
    EXPECT_EQ(targets.MemoryBytes(), 0u);
    // The entry without a texture stays, and stays silent.
    EXPECT_EQ(targets.target_count(), 1u);
    EXPECT_EQ(targets.Get(unsupported, TargetKind::kRender), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "render target format 8"), 1);
}

// A multisampled surface can be read from a single-sampled target that covers the same samples. At
// 2x the samples double the height, at 4x both sides, so a 4x surface of pitch 640 looks for pitch
// 1280 and gets the factors 2 and 2.
TEST_F(RenderTargetsTest, TwinsAreTheLatestWrittenSingleSampledTargetOfTheSampledPitch) {
    Start();
    // Candidates for a 4x surface of pitch 640 at base 8: pitch 1280, one sample.
    HostTarget* older = targets.Get(Surface(false, 8, 1280, 0, 0, 1280, 720), TargetKind::kRender);
    // The candidates differ in height just to have keys of their own. Height takes no part in the
    // match: this one is 360 high and is still the twin of a 4x surface that has 720 rows of
    // samples.
    HostTarget* newer = targets.Get(Surface(false, 8, 1280, 0, 0, 1280, 360), TargetKind::kRender);
    HostTarget* tied = targets.Get(Surface(false, 8, 1280, 0, 0, 1280, 1000), TargetKind::kRender);
    HostTarget* shadow = targets.Get(Surface(false, 8, 1280, 0, 0, 1280, 100), TargetKind::kShadow);
    HostTarget* two_x = targets.Get(Surface(false, 8, 640, 0, 0, 640, 720), TargetKind::kRender);
    HostTarget* other_format = targets.Get(Surface(false, 8, 1280, 0, 6, 1280, 720), TargetKind::kRender);
    ASSERT_TRUE(older && newer && tied && shadow && two_x && other_format);
    older->write_stamp = 3;
    newer->write_stamp = 7;
    // On equal stamps the first in key order wins, so the target of height 360 is expected and not
    // this one.
    tied->write_stamp = 7;  // later in key order (height 1000 after 360)
    // The shadow target and the one of another format carry the highest stamps, so either would
    // win if the search overlooked the kind or the format.
    shadow->write_stamp = 99;
    other_format->write_stamp = 99;
    // The lowest stamp of all, so the 2x case can find this target by its pitch and not by how
    // late it was written.
    two_x->write_stamp = 1;

    struct Case {
        std::uint32_t msaa;
        HostTarget* twin;
        std::uint32_t x, y;
    };
    const Case cases[] = {{2, newer, 2, 2}, {1, two_x, 1, 2}};
    for (const Case& c : cases) {
        std::uint32_t x = 0, y = 0;
        // Moves the counter away from the frame the targets were made in, so that the last use
        // checked below can only come from the lookup. Twenty frames in total stay short of the
        // first sweep at 600.
        for (int i = 0; i < 10; ++i) targets.ReleaseUnused(3600);
        EXPECT_EQ(targets.FindSingleSampleTwin(Surface(false, 8, 640, c.msaa, 0, 640, 360), x, y), c.twin) << c.msaa;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(c.twin->last_use, targets.frame_counter());
    }
    // Values that no lookup would produce, to show that the factors are left untouched when the
    // surface has one sample.
    std::uint32_t x = 77, y = 77;
    EXPECT_EQ(targets.FindSingleSampleTwin(Surface(false, 8, 640, 0, 0, 640, 360), x, y), nullptr);
    EXPECT_EQ(x, 77u);  // a single-sampled surface writes no factors
    EXPECT_EQ(targets.FindSingleSampleTwin(Surface(false, 9, 640, 2, 0, 640, 360), x, y), nullptr);
}

TEST_F(RenderTargetsTest, NewerColourAtADepthBaseIsOnlyK8888WrittenAfterTheStamp) {
    Start();
    HostTarget* rgba = targets.Get(Surface(false, 16, 512, 0, 0, 512, 256), TargetKind::kRender);
    HostTarget* rgba_taller = targets.Get(Surface(false, 16, 512, 0, 0, 512, 512), TargetKind::kRender);
    HostTarget* float_color = targets.Get(Surface(false, 16, 512, 0, 6, 512, 256), TargetKind::kRender);
    HostTarget* reduced = targets.Get(Surface(false, 16, 512, 0, 0, 512, 256), TargetKind::kReduced);
    ASSERT_TRUE(rgba && rgba_taller && float_color && reduced);
    // The float colour and the reduced target are written later than both plain ones. A render
    // lookup that took either would miss the expected answers, and the reduced one may answer for
    // its own kind alone.
    rgba->write_stamp = 10;
    rgba_taller->write_stamp = 5;
    float_color->write_stamp = 50;
    reduced->write_stamp = 60;
    // Neighbours in key order that are not the depth's colour: other bases, pitches, samples, the
    // depth target itself. Written last of all, they would be taken if the search strayed onto them.
    for (const GuestSurface& neighbour :
         {Surface(false, 15, 512, 0, 0, 512, 256), Surface(false, 17, 512, 0, 0, 512, 256),
          Surface(false, 16, 256, 0, 0, 512, 256), Surface(false, 16, 1024, 0, 0, 512, 256),
          Surface(false, 16, 512, 1, 0, 512, 256), Surface(false, 16, 512, 0, 1, 512, 256),
          Surface(true, 16, 512, 0, 0, 512, 128)}) {
        HostTarget* target = targets.Get(neighbour, TargetKind::kRender);
        ASSERT_NE(target, nullptr);
        // Above every other stamp in the test, so a neighbour that was let in would win each
        // lookup of the render kind.
        target->write_stamp = 99;
    }
    // Written as late as rgba, later in key order (wider).
    HostTarget* rgba_wide = targets.Get(Surface(false, 16, 512, 0, 0, 1024, 128), TargetKind::kRender);
    ASSERT_NE(rgba_wide, nullptr);
    // Ties with rgba at 10. The narrower 512 comes first in key order, so the cases below expect
    // rgba and not this target.
    rgba_wide->write_stamp = 10;
    const GuestSurface depth = Surface(true, 16, 512, 0, 0, 512, 128);
    struct Case {
        std::uint64_t stamp;
        TargetKind kind;
        HostTarget* found;
    };
    // The stamp is an exclusive bound: 9 still finds the colour written at 10, while 10 finds
    // nothing, and so do 59 and 60 for the reduced target. No native target was made, so that kind
    // has no answer even from 0.
    const Case cases[] = {{4, TargetKind::kRender, rgba},  {9, TargetKind::kRender, rgba},
                          {10, TargetKind::kRender, nullptr}, {59, TargetKind::kReduced, reduced},
                          {60, TargetKind::kReduced, nullptr}, {0, TargetKind::kNative, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(targets.FindNewerAtBase(depth, c.kind, c.stamp), c.found) << c.stamp;
    // On equal stamps the first in key order: smaller width, then smaller height.
    rgba->write_stamp = 3;
    // Now 512x512 and 1024x128 tie at 10 and the taller one wins, which shows that width is
    // compared before height.
    rgba_taller->write_stamp = 10;
    EXPECT_EQ(targets.FindNewerAtBase(depth, TargetKind::kRender, 4), rgba_taller);
    // At 5 it is still newer than the bound of 4, but 1024x128 was written at 10. Key order
    // decides between equal stamps and never outranks a later one.
    rgba_taller->write_stamp = 5;
    EXPECT_EQ(targets.FindNewerAtBase(depth, TargetKind::kRender, 4), rgba_wide);
    // Only a single-sampled depth surface takes over colour words.
    EXPECT_EQ(targets.FindNewerAtBase(Surface(true, 16, 512, 1, 0, 512, 128), TargetKind::kRender, 0), nullptr);
    // With a bound of 0 every stamp here is new enough, so the null comes from the surface asked
    // about: a colour surface takes nothing over, just as the multisampled depth above.
    EXPECT_EQ(targets.FindNewerAtBase(Surface(false, 16, 512, 0, 0, 512, 128), TargetKind::kRender, 0), nullptr);
}

TEST_F(RenderTargetsTest, EverySurfaceGetsItsOwnTargetAgainInAnyOrderUntilItIsFreed) {
    Start();
    // Each differs from the first in one field of its key, or (the last three) only in what the key
    // leaves out: the surface object's address, the colour format alias, the bits above the format.
    struct Case {
        GuestSurface surface;
        TargetKind kind;
        // Has to name an earlier case, since the results are filled in order and the target is
        // looked up there as soon as this case has run.
        int same_as;  // the case whose target this is; -1: its own
    };
    auto at = [](GuestSurface surface, std::uint32_t address) {
        surface.address = address;
        return surface;
    };
    // The format sits from bit 16 upwards. Bit 24 lies above it and must not make a new key.
    auto with_high_bits = [](GuestSurface surface) {
        surface.color_depth_info |= 1u << 24;
        return surface;
    };
    const Case cases[] = {
        {Surface(false, 16, 512, 0, 2, 512, 256), TargetKind::kRender, -1},
        {Surface(true, 16, 512, 0, 2, 512, 256), TargetKind::kRender, -1},
        {Surface(false, 17, 512, 0, 2, 512, 256), TargetKind::kRender, -1},
        {Surface(false, 16, 256, 0, 2, 512, 256), TargetKind::kRender, -1},
        {Surface(false, 16, 512, 1, 2, 512, 256), TargetKind::kRender, -1},
        {Surface(false, 16, 512, 0, 0, 512, 256), TargetKind::kRender, -1},
        {Surface(false, 16, 512, 0, 2, 256, 256), TargetKind::kRender, -1},
        {Surface(false, 16, 512, 0, 2, 512, 128), TargetKind::kRender, -1},
        {Surface(false, 16, 512, 0, 2, 512, 256), TargetKind::kReduced, -1},
        {Surface(false, 16, 512, 0, 2, 512, 256), TargetKind::kShadow, -1},
        {Surface(false, 16, 512, 0, 2, 512, 256), TargetKind::kNative, -1},
        {at(Surface(false, 16, 512, 0, 2, 512, 256), 0x2000), TargetKind::kRender, 0},
        {Surface(false, 16, 512, 0, 10, 512, 256), TargetKind::kRender, 0},
        {with_high_bits(Surface(false, 16, 512, 0, 2, 512, 256)), TargetKind::kRender, 0},
    };
    constexpr std::size_t kCount = std::size(cases);
    HostTarget* first[kCount] = {};
    for (std::size_t i = 0; i < kCount; ++i) {
        first[i] = targets.Get(cases[i].surface, cases[i].kind);
        ASSERT_NE(first[i], nullptr) << i;
        if (cases[i].same_as >= 0) {
            EXPECT_EQ(first[i], first[cases[i].same_as]) << i;
            continue;
        }
        // A case with its own target is compared with every earlier result, so two keys that fall
        // together are reported by their indices.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]) << i << " " << j;
    }
    // Fourteen cases, of which the last three reuse the target of case 0.
    EXPECT_EQ(targets.target_count(), 11u);
    // Forwards, backwards and by threes, so that every surface follows every other one.
    for (const std::size_t step : {std::size_t{1}, kCount - 1, std::size_t{3}}) {
        // Two rounds through the cases, so the step from the last back to the first is taken too.
        // A step of 13 modulo 14 walks backwards, and 3 shares no factor with 14, so 0, 3, 6, 9,
        // 12, 1 and so on still reaches every case.
        for (std::size_t n = 0, i = 0; n < 2 * kCount; ++n, i = (i + step) % kCount) {
            EXPECT_EQ(targets.Get(cases[i].surface, cases[i].kind), first[i]) << i << " by " << step;
        }
    }
    EXPECT_EQ(targets.target_count(), 11u);

    // Unused since frame 0, all are freed at the 600th frame; the surface then gets a new target, made
    // and reported again, and kept in use by the frames that get it.
    while (targets.frame_counter() < 600) targets.ReleaseUnused(0);
    ASSERT_EQ(targets.target_count(), 0u);
    HostTarget* again = targets.Get(cases[0].surface, cases[0].kind);
    ASSERT_NE(again, nullptr);
    // The new pointer is not compared with the old one, because a freed target's memory may be
    // handed out again at the same address. The count and the second log line show that it was
    // made anew.
    EXPECT_EQ(targets.target_count(), 1u);
    // The bracket right after the base keeps out the native and reduced targets, whose names go on
    // with their kind, and format 2 keeps out the other formats. What is left is case 0, made
    // twice.
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "new render target: DevuvoZAvezirod color 512x256 base 16 (pitch 512, 1x "
                                                      "MSAA in the guest, guest format 2;"),
              2);
    // Frame 601 is not a sweep, so the target survives although no unused frames are allowed. The
    // next Get returns it and moves its last use up to this frame.
    targets.ReleaseUnused(0);
    EXPECT_EQ(targets.Get(cases[0].surface, cases[0].kind), again);
    EXPECT_EQ(again->last_use, targets.frame_counter());
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
