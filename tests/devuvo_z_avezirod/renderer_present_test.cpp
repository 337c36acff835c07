// Presents on lavapipe under the test's Xvfb: the front buffer letterboxed into the frame image, frames
// waiting for the guest's swaps, windows without a client area, frame-time queries and the frame end's
// age rule; and the letterbox and budget arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executor.h"
#include "gfx_test_device.h"
#include "post_processing_fake.h"
#include "renderer_device_fixture.h"
#include "renderer_hooks.h"
#include "renderer_present.h"
#include "renderer_state.h"
#include "test_window.h"
#include "renderer_statics.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

// The window is 8:5 and the profile's output, 64x36, is 16:9, so frames get bars above and below.
// The scale is 96 / 64 = 1.5, which makes 96x54 and leaves 3 rows on each side.
constexpr std::uint32_t kWindowWidth = 96;
constexpr std::uint32_t kWindowHeight = 60;
// The low bits must stay zero, because Present() puts the format number into them.
constexpr std::uint32_t kFrontAddress = 0x00A00000;
constexpr std::uint32_t k8888 = 6;
// The value of oldest_waiting_swap while no frame waits. No real swap number may equal it.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The smaller of the two scales wins and the rest is split evenly. For 720x1280 in 1920x1080 that
// is 1080 / 1280 = 0.84375, so the width is 607.5, cut to 607, and the left edge (1920 - 607) / 2
// = 656.5, cut to 656. A source without a width gives the empty rectangle.
TEST(RendererPresentLetterbox, KeepsTheAspectCentred) {
    struct Row {
        std::uint32_t width, height, target_width, target_height;
        renderer::LetterboxRect expected;
    };
    const Row rows[] = {
        {1280, 720, 1920, 1200, {0, 60, 1920, 1080}},
        {640, 360, 960, 600, {0, 30, 960, 540}},
        {720, 1280, 1920, 1080, {656, 0, 607, 1080}},  // pillarbox, width truncated
        {1280, 720, 1280, 720, {0, 0, 1280, 720}},
        {0, 720, 1280, 720, {}},  // no front buffer
    };
    for (const Row& row : rows) {
        EXPECT_EQ(renderer::Letterbox(row.width, row.height, row.target_width, row.target_height), row.expected)
            << row.width << "x" << row.height << " in " << row.target_width << "x" << row.target_height;
    }
}

// The age is a minute's worth of frames at the measured rate, with 60 per second as the lower
// bound. An average of 5000 / 600 = 8.33 ms means 120 per second and 7200 frames; 33.3 ms would
// give 1800 and is raised to 3600. A sum of zero must not be divided by.
TEST(RendererPresentFrameEnd, AgeFollowsTheFrameRateAndTheBudgetIs64Bits) {
    renderer::PresentStats stats;
    EXPECT_EQ(renderer::UnusedAgeFrames(stats), 3600u);  // no intervals yet
    stats.interval_count = 600;
    stats.interval_sum_ms = 600 * 1000.0 / 120;
    EXPECT_EQ(renderer::UnusedAgeFrames(stats), 7200u);
    stats.interval_sum_ms = 600 * 1000.0 / 30;
    EXPECT_EQ(renderer::UnusedAgeFrames(stats), 3600u);  // slower than 60: still a minute of 60
    stats.interval_sum_ms = 0;
    EXPECT_EQ(renderer::UnusedAgeFrames(stats), 3600u);

    // A negative setting has to become 0 before it is widened to unsigned, or it would turn into
    // an enormous budget.
    EXPECT_EQ(renderer::ResolvedMemoryBudget(-5), 0u);
    EXPECT_EQ(renderer::ResolvedMemoryBudget(384), 384ull << 20);
    EXPECT_EQ(renderer::ResolvedMemoryBudget(8192), 8192ull << 20);  // past 32 bits
}

// Time for the executor in nanoseconds. It moves only when a test adds to it, which makes
// intervals and the 100 ms limit exact. It sits outside the fixture because the clock hook is a
// plain function that takes no object.
std::int64_t fake_now_ns = 0;
std::int64_t FakeClock() { return fake_now_ns; }

// One window and one Device serve all tests of this fixture, made by the first SetUp that finds
// none. What the tests change in the renderer's globals is put back by the next SetUp, except
// where a test cleans up after itself; state added to the renderer needs one or the other.
class RendererPresent : public RendererDeviceTest {
protected:
    void SetUp() override {
        RendererDeviceTest::SetUp();
        if (!renderer::device) {
            window_ = new TestWindow(kWindowWidth, kWindowHeight);  // lives as long as the Device
            ASSERT_NE(window_->display, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
            const rex::ui::NativeWindowHandle handle = window_->handle();
            renderer::device = Make(&handle);
            ASSERT_TRUE(created) << RendererLog::Get().All();
            renderer::TearDownAtExitBeforeTheDriver();
            // Runs once with the Device: the blitter and the resolved textures use its render
            // device, so this can't come before Make().
            ASSERT_TRUE(renderer::blitter.Initialize(renderer::device->render_device.get()));
            renderer::resolved_textures.device = renderer::device->render_device.get();
        }
        renderer::RendererState& state = renderer::State();
        profile_.output_width = 64;
        profile_.output_height = 36;
        // Points into this fixture object, and gtest makes a new one for each test, so the pointer
        // has to be set again every time.
        state.profile = &profile_;
        state.has_device = true;
        state.present_with_swaps = false;
        state.guest_executed_swaps = 0;
        state.oldest_waiting_swap = kNone;
        // Clears the waiting frames, the last present and the statistics of the test before. The
        // clock is part of this state, so it must be set after the reset.
        renderer::Executor() = renderer::ExecutorState{};
        renderer::Executor().clock_ns = &FakeClock;
        fake_now_ns = 1'000'000'000;
        // The first present of a test then draws into ring image 0 and the second into image 1,
        // which the image checks count on.
        renderer::present_images.ring_index = 0;
        renderer::register_file = std::make_unique<rex::graphics::GpuRegisterFile>();
        // Rebuilds the global in place, so its address stays the same while the targets of earlier
        // tests are gone. Initialize has to follow before anything asks for a target.
        std::destroy_at(&renderer::render_targets);
        std::construct_at(&renderer::render_targets);
        renderer::render_targets.Initialize(renderer::device->render_device.get(), state.render_scale);
        MakeFrameTimeQueries();
        // Comes last, so that messages from the setup don't count against a test's own log.
        RendererLog::Get().Clear();
    }
    // Work still recorded is submitted and finished before the base fixture clears up what it may
    // use.
    void TearDown() override {
        renderer::device->context->Flush();
        renderer::device->context->WaitForIdle();
        RendererDeviceTest::TearDown();
    }

    static void MakeFrameTimeQueries() {
        renderer::FrameTimeQueries& queries = renderer::frame_time_queries;
        // A test leaves its last query begun on the shared context. It has to be ended before the
        // assignment below drops the query object.
        if (queries.open) renderer::device->context->EndQuery(queries.queries[queries.ring_index].get());
        queries = renderer::FrameTimeQueries{};
        for (gfx::Ref<gfx::Query>& query : queries.queries) {
            query = renderer::device->render_device->CreateQuery({"frame time", gfx::QUERY_TYPE_DURATION});
            ASSERT_TRUE(query);
        }
        queries.exist = true;
        // A present ends the open query and begins the next slot's, so the ring must start with
        // slot 0 already begun.
        renderer::device->context->BeginQuery(queries.queries[0].get());
        queries.open = true;
    }

    // A resolved 64x36 k_8_8_8_8 front buffer filled with `color`.
    static void MakeFrontBuffer(const float color[4]) {
        ResolvedTexture* texture =
            renderer::resolved_textures.GetOrCreate(kFrontAddress, k8888, 64, 36, 1, false, false, false);
        ASSERT_NE(texture, nullptr);
        renderer::device->context->ClearRenderTarget(texture->SliceView(0), color,
                                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        renderer::resolved_textures.NoteWritten(*texture, 64 * 36 * 4);
    }

    // Builds the command for one frame. Tests that don't wait for the guest's swaps pass 0 as the
    // swap; without a front buffer the frame is black.
    static RenderCommand Present(std::uint64_t swap, bool front_buffer = true) {
        RenderCommand command;
        command.kind = RenderCommandKind::kPresent;
        command.swap = swap;
        command.has_texture = front_buffer ? 1 : 0;
        // Address and format share this word: 0x00A00000 and 6 make 0x00A00006.
        command.texture_fetch[1] = kFrontAddress | k8888;
        command.texture_fetch[3] = kIdentitySwizzle << 1;
        return command;
    }
    // Taken by value so that the temporary from Present() reaches Execute as a named object.
    static void Run(RenderCommand command) { renderer::Execute(command); }

    // The ring image's pixels: `inside` in the letterbox rectangle, opaque black outside.
    void ExpectLetterboxed(std::uint32_t image, const std::uint8_t inside[4]) {
        gfx::test::TestDevice& d = test_device();
        const std::vector<std::uint8_t> bytes = gfx::test::ReadTexture(d, *renderer::present_images.ring[image].texture);
        ASSERT_EQ(bytes.size(), std::size_t{kWindowWidth} * kWindowHeight * 4);
        // 64x36 in 96x60: scale 1.5, 96x54 at (0, 3).
        int wrong = 0;
        for (std::uint32_t y = 0; y < kWindowHeight; ++y) {
            for (std::uint32_t x = 0; x < kWindowWidth; ++x) {
                // Rows 3 to 56 are the 54 rows of the picture. The columns need no test, since the
                // picture fills the width.
                const bool in = y >= 3 && y < 57;
                const std::uint8_t black[4] = {0, 0, 0, 255};
                const std::uint8_t* want = in ? inside : black;
                const std::uint8_t* got = &bytes[(std::size_t{y} * kWindowWidth + x) * 4];
                for (int c = 0; c < 4; ++c) wrong += got[c] != want[c];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Takes the device and context again at each call, because the member is new with each test
    // while the Device is shared.
    gfx::test::TestDevice& test_device() {
        test_device_.device = renderer::device->render_device;
        test_device_.context = renderer::device->context;
        return test_device_;
    }

    static inline TestWindow* window_ = nullptr;
    Profile profile_;
    gfx::test::TestDevice test_device_;
};

TEST_F(RendererPresent, FrontBufferLetterboxedIntoTheFrameImageAndShownAtItsSwap) {
    renderer::State().present_with_swaps = true;
    const float red[4] = {1, 0, 0, 1};
    MakeFrontBuffer(red);
    Run(Present(1));
    const renderer::ExecutorState& e = renderer::Executor();
    // The guest has executed no swap yet, so frame 1 is drawn but held back. Its image can be
    // checked before it is shown.
    ASSERT_EQ(e.waiting_count, 1u);
    EXPECT_EQ(renderer::State().oldest_waiting_swap.load(), 1u);
    EXPECT_EQ(e.letterbox, (renderer::LetterboxRect{0, 3, 96, 54}));
    const std::uint8_t bgra_red[4] = {0, 0, 255, 255};  // the swap chain is BGRA8 under Xvfb
    ExpectLetterboxed(0, bgra_red);

    // The count reaching the frame's number makes it due, and with nothing left waiting the oldest
    // swap goes back to kNone.
    renderer::State().guest_executed_swaps = 1;
    renderer::PresentDueFrames(false);
    EXPECT_EQ(e.waiting_count, 0u);
    EXPECT_EQ(e.present_stats.at_swap, 1u);
    EXPECT_EQ(renderer::State().oldest_waiting_swap.load(), kNone);

    // A front buffer that is no current resolved texture: a black frame.
    Run(Present(2, false));
    const std::uint8_t black[4] = {0, 0, 0, 255};
    ExpectLetterboxed(1, black);
    ExpectCleanLog();
}

// Goes through the ways a waiting frame can leave the queue: pushed out by a third frame, shown at
// its swap, skipped for a newer one, and shown after too long a wait.
TEST_F(RendererPresent, WaitingFramesFollowTheGuestsSwaps) {
    renderer::State().present_with_swaps = true;
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    MakeFrontBuffer(grey);
    const renderer::ExecutorState& e = renderer::Executor();
    const renderer::PresentStats& stats = e.present_stats;

    Run(Present(1));
    Run(Present(2));
    EXPECT_EQ(e.waiting_count, 2u);
    Run(Present(3));  // the oldest shown before its swap: never more than two wait
    EXPECT_EQ(stats.before_swap, 1u);
    ASSERT_EQ(e.waiting_count, 2u);
    EXPECT_EQ(e.waiting_frames[0].swap, 2u);
    EXPECT_EQ(renderer::State().oldest_waiting_swap.load(), 2u);

    // The count jumping past both: the newer shown, the older skipped.
    renderer::State().guest_executed_swaps = 5;
    renderer::PresentDueFrames(false);
    EXPECT_EQ(stats.at_swap, 1u);
    EXPECT_EQ(stats.skipped, 1u);
    EXPECT_EQ(e.waiting_count, 0u);

    // 100 ms is not yet too long to wait; 101 ms is.
    Run(Present(6));
    // Frame 6 is not due, as the guest stands at 5, so only the time can release it. The limit
    // itself still waits; the further millisecond passes it.
    fake_now_ns += 100'000'000;
    renderer::OnQueueIdle();
    EXPECT_EQ(e.waiting_count, 1u);
    fake_now_ns += 1'000'000;
    renderer::OnQueueIdle();
    EXPECT_EQ(e.waiting_count, 0u);
    EXPECT_EQ(stats.after_waiting, 1u);

    // Three frames shown (one skipped); the first without a previous present gives no interval.
    EXPECT_EQ(stats.interval_count, 2u);
    EXPECT_DOUBLE_EQ(stats.interval_max_ms, 101.0);
    ExpectCleanLog();
}

// The second thread plays the guest. How many frames are shown at or before their swap depends on
// timing, so the test checks only what holds for any interleaving: at most two wait, and the four
// counts add up to 24.
TEST_F(RendererPresent, SwapsExecutedOnThePluginsThreadAccountForEveryFrame) {
    renderer::RendererState& state = renderer::State();
    state.present_with_swaps = true;
    const float grey[4] = {0.25f, 0.25f, 0.25f, 1};
    MakeFrontBuffer(grey);
    // The command processor executes each swap once the renderer reports its frame waiting.
    std::atomic<bool> done{false};
    std::thread plugin([&state, &done] {
        while (!done.load(std::memory_order_acquire)) {
            const std::uint64_t oldest = state.oldest_waiting_swap.load(std::memory_order_acquire);
            // The count only ever goes up, and nothing is stored while no frame waits; otherwise
            // kNone would be stored as an executed swap.
            if (oldest != kNone && oldest > state.guest_executed_swaps.load(std::memory_order_relaxed)) {
                state.guest_executed_swaps.store(oldest, std::memory_order_release);
            }
            std::this_thread::yield();
        }
    });
    const renderer::ExecutorState& e = renderer::Executor();
    constexpr std::uint64_t kFrames = 24;
    std::uint32_t most_waiting = 0;
    for (std::uint64_t swap = 1; swap <= kFrames; ++swap) {
        Run(Present(swap));
        renderer::OnQueueIdle();
        most_waiting = std::max(most_waiting, e.waiting_count);
    }
    done.store(true, std::memory_order_release);
    // The thread has to be gone before the count is set by hand, or it could still write an older
    // number over it. With the count at 24, whatever still waits is due.
    plugin.join();
    state.guest_executed_swaps = kFrames;
    renderer::PresentDueFrames(false);

    const renderer::PresentStats& stats = e.present_stats;
    EXPECT_LE(most_waiting, 2u);
    EXPECT_EQ(e.waiting_count, 0u);
    EXPECT_EQ(state.oldest_waiting_swap.load(), kNone);
    EXPECT_EQ(stats.at_swap + stats.before_swap + stats.after_waiting + stats.skipped, kFrames)
        << "each frame shown once or skipped once";
    EXPECT_EQ(stats.after_waiting, 0u) << "the fake clock never moved";
    ExpectCleanLog();
}

// A minimised window must not stop the frame's bookkeeping: the commands are submitted and the
// time query moves on to slot 1, but no present is recorded and no interval is counted.
TEST_F(RendererPresent, ANoClientAreaFrameIsSubmittedWithoutAPresent) {
    const std::uint64_t submitted = renderer::device->FrameCounters().frames_submitted;
    renderer::device->swap_chain->InjectSurfaceExtent({0, 0});
    Run(Present(0));
    EXPECT_FALSE(renderer::Executor().has_last_present);  // nothing shown
    EXPECT_EQ(renderer::device->FrameCounters().frames_submitted, submitted + 1);
    EXPECT_EQ(renderer::frame_time_queries.ring_index, 1u);
    EXPECT_TRUE(renderer::frame_time_queries.open);
    EXPECT_EQ(renderer::Executor().present_stats.interval_count, 0u);
    // The swap chain is shared with the other tests, so its extent is put back; the present after
    // it shows that frames appear again.
    renderer::device->swap_chain->InjectSurfaceExtent({kWindowWidth, kWindowHeight});
    Run(Present(0));
    EXPECT_TRUE(renderer::Executor().has_last_present);
    ExpectCleanLog();
}

TEST_F(RendererPresent, FrameTimesAreRead32FramesLate) {
    const float blue[4] = {0, 0, 1, 1};
    MakeFrontBuffer(blue);
    // Eight more presents than the ring has slots, so that slots come round again. Results are
    // read at presents 32 to 40, which makes the 9 below, and the ring stands at 40 - 32 = 8.
    for (int i = 0; i < 40; ++i) Run(Present(0));
    const renderer::FrameTimeQueries& q = renderer::frame_time_queries;
    // Frame k's query is read when its slot of 32 comes round again, at present k + 31.
    EXPECT_EQ(q.read + q.unreadable, 9u);
    EXPECT_EQ(q.ring_index, 40u % 32);

    EXPECT_EQ(q.unreadable, 0u);  // each due query's frame was 32 presents back
    ExpectCleanLog();
}

TEST_F(RendererPresent, AFrameTimeThatCannotBeReadIsCountedNotWaitedFor) {
    // The next slot pending without having run: its result never comes.
    renderer::FrameTimeQueries& q = renderer::frame_time_queries;
    // The present ends query 0 and moves to slot 1, where it finds a result due from a query that
    // was never begun. It has to count it and go on, since waiting would never end.
    q.pending[1] = true;
    Run(Present(0));
    EXPECT_EQ(q.unreadable, 1u);
    EXPECT_EQ(q.read, 0u);
    EXPECT_EQ(q.ring_index, 1u);
    EXPECT_TRUE(q.open) << "its slot is begun again";
    EXPECT_TRUE(renderer::Executor().has_last_present);
    ExpectCleanLog();
}

// One present command shows two frames here, the generated one first. The fake records the calls,
// so their order, their inputs and the number of presents can be checked, while its real blits let
// the game's image be read back.
TEST_F(RendererPresent, FrameGenerationPresentsTheGeneratedFrameBeforeTheGames) {
    renderer::RendererState& state = renderer::State();
    state.frame_generation = true;
    const float green[4] = {0, 1, 0, 1};
    MakeFrontBuffer(green);
    FakePostProcessing post;
    post.blit_for_real = true;
    // The generated frame: any image of the swap chain's size will do.
    ASSERT_TRUE(renderer::EnsureFrameImage(renderer::present_images.ring[2]));
    post.generated = renderer::present_images.ring[2].shader_view.get();
    renderer::ExecutorState& e = renderer::Executor();
    e.generation_inputs_this_frame = true;
    // The same texture serves as the motion vectors; the test compares only its pointer.
    renderer::present_images.generation_inputs.motion_vectors = renderer::present_images.ring[2].texture;

    Run(Present(0));
    EXPECT_EQ(post.prepared_motion, std::vector<gfx::Texture*>{renderer::present_images.ring[2].texture.get()});
    EXPECT_EQ(post.overlay_motion_resets, 0);
    EXPECT_EQ(post.overlay_motion_draws, 0) << "the profile takes no HUD motion from its 2D draws";
    EXPECT_FALSE(renderer::present_images.generation_inputs.motion_vectors) << "the inputs are used up";
    EXPECT_EQ(post.generate_hudless, std::vector<gfx::Texture*>{nullptr});
    // Frame generation gets the same rectangle as the letterbox: 3 rows down, 54 high.
    EXPECT_EQ(post.generate_rect.top, 3);
    EXPECT_EQ(post.generate_rect.height, 54);
    EXPECT_EQ(post.presented, 1);
    EXPECT_EQ(post.overlay_presents, 2);
    // Two presents from one command give one interval already, although the clock didn't move.
    EXPECT_EQ(e.present_stats.interval_count, 1u) << "the generated frame and the game's, both presented";
    const std::vector<RecordedBlit> into_back = post.BlitsOf(BlitMode::kColor);
    ASSERT_EQ(into_back.size(), 2u);
    EXPECT_EQ(into_back[0].source, post.generated);
    EXPECT_EQ(into_back[1].source, renderer::present_images.generation_frame.shader_view.get());
    const std::vector<std::uint8_t> bytes =
        gfx::test::ReadTexture(test_device(), *renderer::present_images.generation_frame.texture);
    // Column 40 of row 30 lies well inside the picture. Byte 1 of a pixel is green in both RGBA
    // and BGRA order.
    EXPECT_EQ(bytes[(std::size_t{30} * kWindowWidth + 40) * 4 + 1], 255) << "the front buffer's green";

    // No inputs and no generated frame: the HUD's motion starts again and only the game's frame shows.
    post.generated = nullptr;
    fake_now_ns += 20'000'000;
    Run(Present(0));
    EXPECT_EQ(post.prepared_motion.size(), 1u);
    EXPECT_EQ(post.overlay_motion_resets, 1);
    EXPECT_EQ(post.presented, 2);
    EXPECT_EQ(e.present_stats.interval_count, 2u);
    // The interval is a running average that starts at 16.7 ms and moves a tenth of the way to
    // each new value: 16.7 + 3.3 / 10 = 17.03 ms. The first frame had no predecessor and left it
    // alone.
    EXPECT_NEAR(e.game_frame_interval_ms, 16.7 + (20 - 16.7) / 10, 1e-9);
    // SetUp resets neither this flag nor the ring images, so the test undoes both itself.
    state.frame_generation = false;
    renderer::present_images.ring[2] = {};
    ExpectCleanLog();
}

TEST_F(RendererPresent, FrameEndFreesUnusedTargetsAndLogsEvery600thFrame) {
    // Asked for once and never again, so its age grows with each frame end below.
    ASSERT_NE(renderer::render_targets.Get(GuestSurface{0x2000, 64, 0, 64, 32, 0}, TargetKind::kRender), nullptr);
    RenderCommand end;
    end.kind = RenderCommandKind::kFrameEnd;
    std::vector<std::uint32_t> logged;
    std::vector<std::uint32_t> freed;
    // The log is read and cleared after each frame end, which ties each line to the frame that
    // wrote it. Nothing is presented, so there are no intervals and the age limit stays at 3600
    // frames.
    for (std::uint32_t frame = 1; frame <= 4200; ++frame) {
        end.frame = frame;
        end.commands_in_frame = 1;
        renderer::Execute(end);
        for (const LogLine& line : RendererLog::Get().Lines()) {
            if (line.text.find("frames presented") != std::string::npos) logged.push_back(frame);
            if (line.text.find("freed after a minute unused") != std::string::npos) {
                freed.push_back(frame);
                EXPECT_EQ(line.text,
                          "[devuvo_z_avezirod] renderer: frame 4200: freed after a minute unused: 1 render targets "
                          "(0 MB), 0 resolved textures (0 MB); 0 and " +
                              std::to_string(renderer::resolved_textures.texture_count()) + " left");
            }
        }
        RendererLog::Get().Clear();
    }
    // Unused since frame 0, it outlives 3600 frames first at the 600th call after them.
    EXPECT_EQ(freed, std::vector<std::uint32_t>{4200});
    // Statistics come at frame 1 and then at each multiple of 600. At 3600 the target's age only
    // equals the limit, so it goes at the next check, 4200.
    EXPECT_EQ(logged, (std::vector<std::uint32_t>{1, 600, 1200, 1800, 2400, 3000, 3600, 4200}));
    EXPECT_EQ(renderer::Executor().frames_executed, 4200u);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
