// The frame executor's commands on lavapipe: the dispatch, the first draw, the targets a draw gets and
// what the draw path is told, the target kinds, steady passes, clears read back, queries and views.
#include <xxhash.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "executor_fixture.h"
#include "gpu_image.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/cvar.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;
using postprocess_test::ReadImage;
using postprocess_test::ReadStencil;

constexpr std::uint32_t kColor = 0x1000;  // surface object addresses
constexpr std::uint32_t kDepth = 0x2000;

// One command of each number from 0 to 12 runs on the same renderer, in order, so the checks after
// the loop add up what the kinds left behind: 1 draws, 2 clears and 8 ends the frame.
TEST_F(ExecutorTest, EveryKindAppliesItsRegisterWritesAndOnlyKnownKindsDoMore) {
    WithKernelState();
    for (std::uint32_t kind = 0; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        RenderCommand command = Command(static_cast<RenderCommandKind>(kind));
        // Each kind writes its own register with its own value, 0x2103 and 0xC0DE0003 for kind 3,
        // so a write left by an earlier kind cannot pass for this one.
        command.register_writes = OneWrite(0x2100 + kind, 0xC0DE0000 + kind);
        command.surfaces[0] = Surface(kColor, 64, 64);
        command.arguments[1] = 1;
        command.has_clear_color = 1;
        const std::size_t targets = renderer::render_targets.target_count();
        const std::uint32_t clears = renderer::Executor().clears;
        Run(command);
        EXPECT_EQ((*renderer::register_file)[0x2100 + kind], 0xC0DE0000 + kind);
        if (kind == 0 || kind == 12) {
            EXPECT_EQ(renderer::render_targets.target_count(), targets);
            EXPECT_EQ(renderer::Executor().clears, clears);
        }
        if (kind == 2) {
            EXPECT_EQ(renderer::Executor().clears, clears + 1);
        }
    }
    ASSERT_NE(renderer::draw_path, nullptr) << "the draw of kind 1 made it";
    EXPECT_EQ(renderer::Executor().frame_draws.draw_calls, 1u) << "the frame end of kind 8 took the draw's count";
    EXPECT_EQ(renderer::draw_path->stats.draw_calls, 0u);
    EXPECT_EQ(renderer::Executor().clears, 0u) << "the frame end of kind 8 starts the count again";
    EXPECT_EQ(renderer::render_targets.target_count(), 1u) << "the draw's and the clear's";
}

// Setup is tried at the first draw and its failure is remembered: without the kernel state three
// draws log one error, and supplying it afterwards changes nothing. The reset renderer tries
// again.
TEST_F(ExecutorTest, TheFirstDrawMakesTheDrawPathOnceOrNever) {
    const std::string error = "[devuvo_z_avezirod] could not set up the draw path; draws are skipped";
    RenderCommand draw = Draw({Surface(kColor, 64, 64)});
    for (int i = 0; i < 3; ++i) Run(draw);
    EXPECT_EQ(RendererLog::Get().Count(kError, error), 1) << RendererLog::Get().All();
    EXPECT_EQ(renderer::draw_path, nullptr);
    WithKernelState();
    Run(draw);
    EXPECT_EQ(renderer::draw_path, nullptr) << "no second attempt";
    RendererLog::Get().Clear();

    ResetRenderer(1, 1);
    profile_.texture_size_constant_count = 3;
    Run(draw);
    Run(draw);
    ASSERT_NE(renderer::draw_path, nullptr);
    EXPECT_EQ(renderer::draw_path->stats.draw_calls, 2u);
    EXPECT_EQ(renderer::draw_path->upload_ahead, &renderer::UploadAhead);
    EXPECT_EQ(renderer::draw_path->texture_size_constant_count, 3u);
    EXPECT_EQ(RendererLog::Get().Count(kError, error), 0);

    renderer::storage_root = "/cache root";
    // The folder is the number as eight upper-case hexadecimal digits, padded with zeros, so 0xAB
    // becomes 000000AB.
    EXPECT_EQ(renderer::DrawPathStorageBase(0x51A70C3E), std::filesystem::path("/cache root/devuvo_z_avezirod/51A70C3E"));
    EXPECT_EQ(renderer::DrawPathStorageBase(0xAB), std::filesystem::path("/cache root/devuvo_z_avezirod/000000AB"));
    {
        ScopedKey off("devuvo_z_avezirod_pipeline_storage", "false");
        EXPECT_TRUE(renderer::DrawPathStorageBase(0x51A70C3E).empty());
    }
    renderer::storage_root.clear();
    EXPECT_TRUE(renderer::DrawPathStorageBase(0x51A70C3E).empty());
}

// Stamps come from one counter over all targets, and a draw takes one for each target, colours in
// slot order and then depth: 1 to 5 for the first draw and 6 to 10 for the second.
TEST_F(ExecutorTest, ADrawStampsItsTargetsInOrderAndTellsTheDrawPathItsInputs) {
    WithKernelState();
    RenderCommand draw = Draw({Surface(kColor, 1280, 720, 0), Surface(kColor + 0x10, 1280, 720, 100),
                               Surface(kColor + 0x20, 1280, 720, 200), Surface(kColor + 0x30, 1280, 720, 300)},
                              Surface(kDepth, 1280, 720, 400, true));
    Run(draw);
    HostTarget* targets[5];
    for (int i = 0; i < 5; ++i) {
        targets[i] = renderer::render_targets.Get(draw.surfaces[i], TargetKind::kRender);
        ASSERT_NE(targets[i], nullptr) << i;
        EXPECT_EQ(targets[i]->write_stamp, std::uint64_t(i + 1)) << i;
    }
    Run(draw);
    EXPECT_EQ(targets[0]->write_stamp, 6u);
    EXPECT_EQ(targets[4]->write_stamp, 10u);

    // A tiled pass raises the surfaces to the tiles' extent.
    renderer::Executor().in_tiled_pass = true;
    renderer::Executor().tile_extent[0] = 1280;
    renderer::Executor().tile_extent[1] = 736;
    RenderCommand tiled = Draw({Surface(kColor + 0x40, 1280, 720, 500)});
    Run(tiled);
    // The target is looked up under the raised size: a 1280x720 surface under an extent of
    // 1280x736 becomes 736 high. Its stamp, 11, follows the ten of the two draws before.
    GuestSurface raised = tiled.surfaces[0];
    raised.height = 736;
    HostTarget* tall = renderer::render_targets.Get(raised, TargetKind::kRender);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->write_stamp, 11u);
    EXPECT_EQ(tall->guest_height, 736u);
}

// The rows fit three conditions. Screen draws are jittered with the upscaler on inside the main
// view, if views do not come from draws or the last frame was upscaled. The view search is pending
// with the upscaler on and views from draws, while no view is open and this frame is not upscaled.
// Pipelines are waited for on offscreen targets.
TEST_F(ExecutorTest, TheDrawPathsInputsFollowTheFlags) {
    WithKernelState();
    struct Case {
        bool upscaler_on, in_main_view, views_from_draws, upscaled_last, upscaled_this, offscreen;
        bool jitter_screen_draws, view_search_pending, wait_for_pipelines;
    };
    const Case cases[] = {
        {false, false, false, false, false, false, false, false, false},
        {false, false, false, false, false, true, false, false, true},
        {true, true, false, false, false, false, true, false, false},
        {true, true, true, false, false, false, false, false, false},
        {true, true, true, true, false, false, true, false, false},
        {true, false, true, false, false, false, false, true, false},
        {true, false, true, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.upscaler_on << c.in_main_view << c.views_from_draws << c.upscaled_last
                                        << c.upscaled_this << c.offscreen);
        renderer::State().upscaler_on = c.upscaler_on;
        renderer::State().views_from_draws = c.views_from_draws;
        // These two have no column of their own: they borrow upscaled_last and upscaled_this, and
        // fit_unequal_scale borrows offscreen, so each is seen both set and unset on its way to
        // the draw path.
        renderer::State().object_motion = c.upscaled_last;
        renderer::State().camera_vote = c.upscaled_this;
        renderer::ExecutorState& e = renderer::Executor();
        e.in_main_view = c.in_main_view;
        e.upscaled_last_frame = c.upscaled_last;
        e.upscaled_this_frame = c.upscaled_this;
        e.fit_unequal_scale = c.offscreen;
        Run(Draw({c.offscreen ? Surface(kColor, 512, 512) : Surface(kColor, 1280, 720)}));
        const DrawPath& path = *renderer::draw_path;
        EXPECT_EQ(path.jitter_screen_draws, c.jitter_screen_draws);
        EXPECT_EQ(path.view_search_pending, c.view_search_pending);
        EXPECT_EQ(path.wait_for_pipelines, c.wait_for_pipelines);
        EXPECT_EQ(path.jitter_after_view, c.upscaled_last);
        EXPECT_EQ(path.object_motion, c.upscaled_last);
        EXPECT_EQ(path.camera_vote, c.upscaled_this);
        EXPECT_EQ(path.fit_unequal_scale, c.offscreen);
        EXPECT_FALSE(path.steady_pass);
        EXPECT_EQ(path.screen_size[0], 1280u);
        EXPECT_EQ(path.screen_size[1], 720u);
    }
    ScopedKey wait("devuvo_z_avezirod_wait_offscreen_pipelines", "false");
    Run(Draw({Surface(kColor, 512, 512)}));
    EXPECT_FALSE(renderer::draw_path->wait_for_pipelines);
}

// The parts build on each other: later ones keep the flags and scales set earlier, and each new
// surface has a fresh EDRAM base so that it does not meet an earlier target.
TEST_F(ExecutorTest, TargetKindsByTheSurfacesSizeAndUse) {
    renderer::State().reduced_copies = true;
    // With reduced copies on, the native sizes are whole fractions of 1280x720 on both axes: a
    // half, a third (426 is 1280 / 3 without the remainder) and a quarter. The full size stays a
    // render target, 500x360 fits on one axis only, and 1280x360 is halved in height but not in
    // width.
    const struct {
        std::uint32_t width, height;
        TargetKind kind;
    } fractions[] = {{640, 360, TargetKind::kNative}, {1280, 720, TargetKind::kRender},
                     {426, 240, TargetKind::kNative}, {320, 180, TargetKind::kNative},
                     {500, 360, TargetKind::kRender}, {1280, 360, TargetKind::kRender}};
    std::uint32_t base = 0;
    for (const auto& f : fractions) {
        SCOPED_TRACE(testing::Message() << f.width << "x" << f.height);
        const GuestSurface surface = Surface(kColor, f.width, f.height, base += 16);
        HostTarget* target = renderer::TargetFor(surface, renderer::kUsageWithColor);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->native, f.kind == TargetKind::kNative);
        EXPECT_EQ(target, renderer::render_targets.Get(surface, f.kind));
    }

    renderer::State().shadow_maps_scaled = true;
    // The state and the target cache each hold the scale, so both are set alike: the log line
    // gives 4.0000 and the target is 1024 * 4 = 4096 pixels wide.
    renderer::State().shadow_scale[0] = renderer::State().shadow_scale[1] = 4.0f;
    renderer::render_targets.shadow_scale[0] = renderer::render_targets.shadow_scale[1] = 4.0f;
    const GuestSurface shadow = Surface(kDepth, 1024, 1024, 1000, true);
    const std::string line = "[devuvo_z_avezirod] shadow map: the 1024x1024 depth surface at EDRAM base 1000 (pitch "
                             "1024), drawn with no color target, at the shadow scale 4.0000 (D92)";
    WithKernelState();
    // Drawn twice for one log line: the first draw with no colour target registers the depth
    // surface. That is why the lookup below knows it as a shadow map even with its use unknown.
    for (int i = 0; i < 2; ++i) Run(Draw({}, shadow));
    EXPECT_EQ(RendererLog::Get().Count(kInfo, line), 1) << RendererLog::Get().All();
    HostTarget* drawn = renderer::TargetFor(shadow, renderer::kUsageUnknown);
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(drawn->shadow);
    EXPECT_EQ(drawn->host_width, 4096u);
    // The same depth drawn with a colour target, and a screen-sized depth surface, are no shadow maps.
    EXPECT_FALSE(renderer::TargetFor(Surface(kDepth, 1024, 1024, 1100, true), renderer::kUsageWithColor)->shadow);
    EXPECT_FALSE(renderer::TargetFor(Surface(kDepth, 1280, 720, 1200, true), renderer::kUsageNoColor)->shadow);
    EXPECT_FALSE(renderer::TargetFor(Surface(kDepth, 256, 256, 1300, true), renderer::kUsageUnknown)->shadow)
        << "a clear alone tells nothing";
    // A depth-only clear of a surface never drawn registers it.
    RenderCommand clear = Command(RenderCommandKind::kClear);
    // 0x10 asks for depth without stencil (0x20). The clear stores the surface's key in
    // shadow_maps, so a later lookup of unknown use finds a shadow map too.
    clear.arguments[1] = 0x10;
    clear.surfaces[kDepthSurface] = Surface(kDepth, 512, 512, 1400, true);
    Run(clear);
    EXPECT_TRUE(renderer::render_targets.shadow_maps.contains(RenderTargets::KeyFor(clear.surfaces[kDepthSurface])));
    EXPECT_TRUE(renderer::TargetFor(clear.surfaces[kDepthSurface], renderer::kUsageUnknown)->shadow);

    renderer::State().upscaling = true;
    renderer::State().reduced_scale[0] = renderer::State().reduced_scale[1] = 0.5f;
    renderer::render_targets.reduced_scale[0] = renderer::render_targets.reduced_scale[1] = 0.5f;
    const GuestSurface screen = Surface(kColor, 1280, 720, 0);
    EXPECT_FALSE(renderer::TargetFor(screen, renderer::kUsageWithColor)->reduced) << "outside the main view";
    // Entering the main view is all that changes: the same surface now gets a target 1280 * 0.5 =
    // 640 pixels wide. Two lookups list it in reduced_targets once.
    renderer::Executor().in_main_view = true;
    for (int i = 0; i < 2; ++i) {
        HostTarget* reduced = renderer::TargetFor(screen, renderer::kUsageWithColor);
        ASSERT_NE(reduced, nullptr);
        EXPECT_TRUE(reduced->reduced);
        EXPECT_EQ(reduced->host_width, 640u);
    }
    ASSERT_EQ(renderer::Executor().reduced_targets.size(), 1u);
    EXPECT_EQ(renderer::Executor().reduced_targets[0].surface, screen);
}

// A pass is steady from its 17th counted frame. Drawing in odd frames only, 1, 3, 5 and on, shows
// that a step of two frames keeps the row going, so the 17th is frame 33, and the 18th, frame 35,
// leaves the count at 18.
TEST_F(ExecutorTest, APassDrawnFrameAfterFrameBecomesSteady) {
    WithKernelState();
    const GuestSurface pass = Surface(kColor, 512, 256);
    const auto draw_in = [&](std::uint32_t frame) {
        renderer::Executor().frames_executed = frame;
        Run(Draw({pass}));
        return renderer::draw_path->steady_pass;
    };
    for (std::uint32_t n = 1; n <= 18; ++n) {
        EXPECT_EQ(draw_in(2 * n - 1), n >= 17) << "frame " << 2 * n - 1;
        EXPECT_EQ(draw_in(2 * n - 1), n >= 17) << "a second draw in the same frame counts nothing";
    }
    EXPECT_FALSE(renderer::draw_path->wait_for_pipelines) << "a steady pass does not wait";
    HostTarget* target = renderer::render_targets.Get(pass, TargetKind::kRender);
    EXPECT_EQ(target->frames_in_a_row, 18u);
    EXPECT_FALSE(draw_in(35 + 5));
    EXPECT_EQ(target->frames_in_a_row, 1u) << "a gap of five frames starts again";

    {
        ScopedKey off("devuvo_z_avezirod_skip_steady_passes", "false");
        for (std::uint32_t frame = 41; frame < 70; ++frame) EXPECT_FALSE(draw_in(frame));
    }
    // A surface of the screen's size is not counted at all: after 30 frames in succession its
    // count is still 0, so it cannot reach the threshold.
    const GuestSurface screen = Surface(kColor + 0x10, 1280, 720, 100);
    for (std::uint32_t frame = 70; frame < 100; ++frame) {
        renderer::Executor().frames_executed = frame;
        Run(Draw({screen}));
        EXPECT_FALSE(renderer::draw_path->steady_pass);
    }
    EXPECT_EQ(renderer::render_targets.Get(screen, TargetKind::kRender)->frames_in_a_row, 0u);
}

// A Clear command of colour target 0 or of depth and stencil, the rectangle (x1, y1)-(x2, y2) or none.
RenderCommand ClearOf(const GuestSurface& surface, std::uint32_t flags, const int* rect = nullptr) {
    RenderCommand clear;
    clear.kind = RenderCommandKind::kClear;
    // The flags are bits: 1 is colour, 0x10 depth and 0x20 stencil, so 0x30 clears the last two
    // together.
    clear.arguments[1] = flags;
    if (surface.is_depth) {
        clear.surfaces[kDepthSurface] = surface;
    } else {
        clear.surfaces[0] = surface;
    }
    if (rect) {
        clear.has_rectangle = 1;
        // Signed coordinates travel as their bits: -10 becomes 0xFFFFFFF6 and has to be read as
        // signed again, or a rectangle that starts left of the surface would begin far to its
        // right.
        for (int i = 0; i < 4; ++i) clear.rectangle[i] = static_cast<std::uint32_t>(rect[i]);
    }
    return clear;
}

// The command carries the floats as raw bits, so 0.25f is stored as 0x3E800000. Without
// has_clear_color a colour clear is counted but leaves its target alone.
void SetColor(RenderCommand& clear, float r, float g, float b, float a) {
    clear.has_clear_color = 1;
    const float color[4] = {r, g, b, a};
    for (int i = 0; i < 4; ++i) clear.clear_color[i] = std::bit_cast<std::uint32_t>(color[i]);
}

// Pixels of `image` inside [x0, x1) x [y0, y1) that differ from `inside`, and outside it from `outside`.
int Wrong(const postprocess_test::Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
          std::uint32_t y1, float inside, float outside) {
    int wrong = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            // Only red is compared, which for a depth surface's image holds the depth. The
            // tolerance of 0.01 takes in the rounding of an 8-bit channel, at most half of 1/255,
            // about 0.002.
            wrong += std::fabs(image.at(x, y).r - (in ? inside : outside)) > 0.01f;
        }
    }
    return wrong;
}

// At a scale of 2 on both axes the 100x100 surface has a 200x200 target, so guest rectangles and
// host pixels differ and a missing scaling would show. The clears run one after another on that
// target, and the second image is checked against what the first clear left.
TEST_F(ExecutorTest, ColorClearsOfTheWholeTargetOrOfAPartReadBack) {
    ResetRenderer(2, 2);
    WithKernelState();
    Run(Draw({Surface(kColor, 64, 64, 900)}));  // the draw path exists
    const GuestSurface surface = Surface(kColor, 100, 100);
    RenderCommand whole = ClearOf(surface, 1);
    SetColor(whole, 0.25f, 0.5f, 0.75f, 1.0f);
    // Set by hand to look like the state after a draw. A clear must take these marks back, or the
    // next draw could rely on targets, a viewport and a command that no longer hold.
    renderer::draw_path->targets_valid = renderer::draw_path->viewport_valid = true;
    renderer::draw_path->last_committed = &whole;
    Run(whole);
    HostTarget* target = renderer::render_targets.Get(surface, TargetKind::kRender);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->host_width, 200u);
    EXPECT_FALSE(renderer::draw_path->targets_valid || renderer::draw_path->viewport_valid);
    EXPECT_EQ(renderer::draw_path->last_committed, nullptr);
    postprocess_test::Image image = ReadImage(test_device(), *target->texture);
    EXPECT_EQ(Wrong(image, 0, 0, 200, 200, 0.25f, 0), 0);
    EXPECT_NEAR(image.at(10, 10).b, 0.75f, 0.01f);

    // The rectangle reaches beyond the surface's corner: it is cut to (0, 0)-(50, 50) and scaled
    // to the host's (0, 0)-(100, 100).
    const int part[4] = {-10, -10, 50, 50};
    RenderCommand partial = ClearOf(surface, 1, part);
    SetColor(partial, 1.0f, 0, 0, 1.0f);
    Run(partial);
    const int outside[4] = {200, 200, 300, 300};
    RenderCommand nothing = ClearOf(surface, 1, outside);
    SetColor(nothing, 0, 0, 0, 0);
    Run(nothing);
    image = ReadImage(test_device(), *target->texture);
    EXPECT_EQ(Wrong(image, 0, 0, 100, 100, 1.0f, 0.25f), 0) << "host (0, 0, 100, 100) of the 200x200 texture";
    EXPECT_EQ(renderer::Executor().clears, 3u);
    // Stamp 1 went to the draw on the other surface, and 2, 3 and 4 to the whole, the partial and
    // the empty clear.
    EXPECT_EQ(target->write_stamp, 4u) << "after the draw's: each clear stamps, the empty one too";

    RenderCommand no_color = ClearOf(surface, 1);
    Run(no_color);
    EXPECT_EQ(renderer::Executor().clears, 4u);
    EXPECT_EQ(target->write_stamp, 4u) << "no colour, no clear of the target";
}

// Depth and stencil share one texture. The first clear fills both; the next two each clear one of
// them and carry a wrong value for the other, which must not arrive.
TEST_F(ExecutorTest, DepthAndStencilClearsReadBack) {
    ASSERT_TRUE(renderer::render_targets.d24s8_supported()) << "lavapipe draws to D24S8";
    const GuestSurface surface = Surface(kDepth, 64, 32, 0, true);
    RenderCommand both = ClearOf(surface, 0x30);
    both.float_argument = 0.5;
    both.arguments[4] = 0x1A7;  // the stencil's low byte
    Run(both);
    HostTarget* target = renderer::render_targets.Get(surface, TargetKind::kRender);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->host_format, gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(Wrong(ReadImage(test_device(), *target->texture), 0, 0, 64, 32, 0.5f, 0), 0);
    std::vector<std::uint8_t> stencil = ReadStencil(test_device(), *target->texture);
    EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0xA7), 64 * 32);

    const int left[4] = {0, 0, 16, 32};
    RenderCommand depth_only = ClearOf(surface, 0x10, left);
    depth_only.float_argument = 1.0;
    // 0x11 must not reach the stencil, as the flags ask for depth alone: the last loop expects
    // 0xA7 still in the left strip. Likewise the 0.0 of the stencil clear must leave the right
    // strip's depth at 0.5.
    depth_only.arguments[4] = 0x11;
    Run(depth_only);
    const int right[4] = {48, 0, 64, 32};
    RenderCommand stencil_only = ClearOf(surface, 0x20, right);
    stencil_only.float_argument = 0.0;
    stencil_only.arguments[4] = 0x22;
    Run(stencil_only);
    EXPECT_EQ(Wrong(ReadImage(test_device(), *target->texture), 0, 0, 16, 32, 1.0f, 0.5f), 0);
    stencil = ReadStencil(test_device(), *target->texture);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(stencil[y * 64 + x], x >= 48 ? 0x22 : 0xA7) << x << ", " << y;
        }
    }
    EXPECT_EQ(renderer::Executor().clears, 3u);
}

// Only the size and the sample count are filled in, and the answer turns on the samples: 4 is
// refused and 1 accepted. Asking twice shows that the warning is given once.
TEST_F(ExecutorTest, PartialClearsOfMultisampledRecordsAreSkippedWithOneWarning) {
    HostTarget record;
    record.guest_width = 640;
    record.guest_height = 360;
    record.sample_count = 4;
    EXPECT_FALSE(renderer::FillableTarget(record));
    EXPECT_FALSE(renderer::FillableTarget(record));
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] a clear of part of a 640x360 target with 4 "
                                                 "samples was skipped: not supported"),
              1)
        << RendererLog::Get().All();
    record.sample_count = 1;
    EXPECT_TRUE(renderer::FillableTarget(record));
}

// A query's sample count grows with the area of a target, so the scale is the product of the axes:
// 2.0 * 1.5 = 3 at full size and 0.5 * 0.75 = 0.375 reduced. The reduced one applies with
// upscaling on, if the main view is open or reduced_last_frame is set.
TEST_F(ExecutorTest, QueriesReachTheOcclusionQueriesAtTheScaleOfTheirTargets) {
    ResetRenderer(2.0f, 1.5f);
    renderer::State().reduced_scale[0] = 0.5f;
    renderer::State().reduced_scale[1] = 0.75f;
    const struct {
        bool upscaling, in_main_view, reduced_last_frame;
        double scale;
    } cases[] = {{false, true, false, 3.0}, {true, false, false, 3.0}, {true, true, false, 0.375},
                 {true, false, true, 0.375}};
    renderer::occlusion_queries.TakeStats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        renderer::State().upscaling = c.upscaling;
        renderer::Executor().in_main_view = c.in_main_view;
        renderer::Executor().reduced_last_frame = c.reduced_last_frame;
        // No real scale is negative, so a case cannot pass on the value left by the case before,
        // which may be the same number.
        renderer::occlusion_queries.set_sample_scale(-1);
        RenderCommand begin = Command(RenderCommandKind::kQuery);
        begin.arguments[1] = 2;
        Run(begin);
        EXPECT_TRUE(renderer::occlusion_queries.query_current());
        EXPECT_DOUBLE_EQ(renderer::occlusion_queries.sample_scale(), c.scale);
        RenderCommand end = Command(RenderCommandKind::kQuery);
        end.arguments[1] = 1;
        end.query_address = 0x1F000000;
        Run(end);
        EXPECT_FALSE(renderer::occlusion_queries.query_current());
        const OcclusionQueries::Stats stats = renderer::occlusion_queries.TakeStats();
        EXPECT_EQ(stats.begun, 1u);
        EXPECT_EQ(stats.ended, 1u);
    }
}

// With views from the hooks, a view command with a matrix opens the main view and one without
// closes it. With views from the draws the command stores its matrix but does not open the view,
// which opens at a draw once view_found is set.
TEST_F(ExecutorTest, ViewsFromTheHooksOrFromTheDraws) {
    renderer::ExecutorState& e = renderer::Executor();
    RenderCommand view = Command(RenderCommandKind::kBeginView);
    view.has_view_matrix = 1;
    for (int i = 0; i < 16; ++i) view.view_matrix[i] = static_cast<float>(i);
    HostTarget kept;
    e.main_view_color = &kept;
    Run(view);
    EXPECT_TRUE(e.in_main_view);
    EXPECT_EQ(e.view_hook_matrix[15], 15.0f);
    EXPECT_EQ(e.main_view_color, nullptr);
    RenderCommand no_matrix = Command(RenderCommandKind::kBeginView);
    Run(no_matrix);
    EXPECT_FALSE(e.in_main_view);
    EXPECT_EQ(e.view_hook_matrix[15], 15.0f) << "kept";

    renderer::State().views_from_draws = true;
    renderer::State().upscaler_on = true;
    view.view_matrix[15] = 99.0f;
    e.main_view_color = &kept;
    Run(view);
    EXPECT_FALSE(e.in_main_view) << "the draws open it";
    EXPECT_EQ(e.main_view_color, &kept);
    EXPECT_EQ(e.view_hook_matrix[15], 99.0f);

    WithKernelState();
    const RenderCommand screen = Draw({Surface(kColor, 1280, 720)}, Surface(kDepth, 1280, 720, 300, true));
    // This draw makes the draw path, which has to be there before view_found can be set, and shows
    // that a screen draw alone does not open the view.
    Run(screen);
    EXPECT_FALSE(e.in_main_view);
    renderer::draw_path->view_found = true;
    Run(screen);
    EXPECT_TRUE(e.in_main_view);
    EXPECT_FALSE(renderer::draw_path->view_found) << "read and cleared";
    EXPECT_EQ(e.main_view_color, renderer::render_targets.Get(screen.surfaces[0], TargetKind::kRender));
    EXPECT_EQ(e.main_view_depth, renderer::render_targets.Get(screen.surfaces[kDepthSurface], TargetKind::kRender));
    EXPECT_EQ(e.main_view_surface, screen.surfaces[0]);
    // An offscreen draw in the main view keeps its targets.
    Run(Draw({Surface(kColor, 512, 512, 600)}));
    EXPECT_EQ(e.main_view_surface, screen.surfaces[0]);
}

// Unequal scales are fitted if the flag is set and the widening is not exactly 1. The NaN row pins
// the form of the test: NaN differs from 1, so it fits, where a test for greater than 1 would say
// no.
TEST_F(ExecutorTest, CameraWidenedFitsUnequalScalesOnlyWhenTheCamerasAreWidened) {
    const struct {
        double widening;
        std::uint8_t flag;
        bool fit;
    } cases[] = {{1.0, 1, false}, {1.3438, 1, true}, {1.3438, 0, false}, {std::nan(""), 1, true}};
    for (const auto& c : cases) {
        renderer::State().camera_widening = c.widening;
        RenderCommand command = Command(RenderCommandKind::kCameraWidened);
        command.flag = c.flag;
        Run(command);
        EXPECT_EQ(renderer::Executor().fit_unequal_scale, c.fit) << c.widening << " " << int{c.flag};
    }
}

// The key is the hash of a 32-byte record: the vertex value in bytes 0 to 7, the pixel value in 8
// to 15, then four 32-bit words, 4, 16, 5 and a zero that fills the last four bytes. Changing that
// layout changes the keys.
TEST(HudMotionKey, HashesTheDrawsRecord) {
    std::uint8_t record[32] = {};
    const std::uint64_t vertex = 0x1122334455667788, pixel = 0x99AABBCCDDEEFF00;
    const std::uint32_t words[4] = {4, 16, 5, 0};
    std::memcpy(record, &vertex, 8);
    std::memcpy(record + 8, &pixel, 8);
    std::memcpy(record + 16, words, 16);
    EXPECT_EQ(renderer::HudMotionKey(vertex, pixel, 4, 16, 5), XXH3_64bits(record, 32));
    EXPECT_NE(renderer::HudMotionKey(vertex, 0, 4, 16, 5), renderer::HudMotionKey(vertex, pixel, 4, 16, 5));
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
