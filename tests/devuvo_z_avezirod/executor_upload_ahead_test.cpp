// The upload look-ahead on the renderer's own thread: the draws queued behind an executing draw go to
// the draw path in batches of at most the look-ahead count, up to the next Present, and none without
// a count. The thread is held inside a clear while each round is queued behind it. The draw path
// calls the executor's callback while it prepares a draw; here its draws' first clock reading, which
// every draw with a translation to find takes, stands for that moment.
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "draw_fixtures.h"
#include "drawpath_draw_fixture.h"
#include "guest_memory.h"
#include "executor_fixture.h"
#include "log_latch.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

class UploadAheadTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        if (HasFatalFailure()) return;
        WithKernelState();
        renderer::State().threaded = true;
        renderer::State().queue.Start(true, &renderer::Execute, {});
        // A triangle list into a 1280x720 surface, which makes the draw path; then every draw calls
        // the callback.
        namespace regs = rex::graphics::registers;
        const std::pair<std::uint32_t, std::uint32_t> kWrites[] = {
            {regs::RB_MODECONTROL, 4},
            {regs::RB_SURFACE_INFO, 1280},
            {regs::VGT_DRAW_INITIATOR, 4 | 2u << 6 | 3u << 16}};
        for (const auto& [number, value] : kWrites) {
            const std::vector<std::uint32_t> run = OneWrite(number, value);
            writes_.insert(writes_.end(), run.begin(), run.end());
        }
        // Its vertex shader fetches through vertex fetch constant 0, whose data lies in guest memory.
        program_ = ProgramOf(TransformingVertexShader());
        SetVertexFetch(*renderer::register_file, 0, 0x10000, 36);
        RenderQueue& queue = renderer::State().queue;
        QueueDraw();
        queue.Acquire().kind = RenderCommandKind::kPresent;
        queue.Commit();
        queue.WaitUntilExecuted(queue.committed(), queue.signal_waits());
        ASSERT_NE(renderer::draw_path, nullptr);
        renderer::draw_path->wait_clock.now = [] {
            renderer::draw_path->upload_ahead();
            return std::chrono::steady_clock::now();
        };
    }
    void TearDown() override {
        renderer::State().queue.Stop();
        ExecutorTest::TearDown();
    }

    // The thread held inside a clear of a new `size` x `size` target, `draws` draws with a vertex
    // program queued behind it, then a Present; answers the draw path's counts of the round and, in
    // `handed`, the batches handed to it (an empty one among them).
    DrawStats Round(std::uint32_t& handed, std::int32_t look_ahead, std::uint32_t size, int draws) {
        RenderQueue& queue = renderer::State().queue;
        auto latch = std::make_shared<LineLatch>("DevuvoZAvezirod color " + std::to_string(size) + "x");
        rex::AddSink(latch);
        renderer::Executor().upload_look_ahead = look_ahead;  // the thread waits in the clear below
        {
            RenderCommand& clear = queue.Acquire();
            clear.kind = RenderCommandKind::kClear;
            clear.arguments[1] = 1;
            clear.surfaces[0] = Surface(0x1000, size, size, size);
            queue.Commit();
        }
        EXPECT_TRUE(latch->AwaitHeld());
        const DrawStats before = renderer::draw_path->stats;
        const std::uint32_t stamp = renderer::draw_path->guest_memory()->batch_stamp;
        for (int i = 0; i < draws; ++i) QueueDraw();
        queue.Acquire().kind = RenderCommandKind::kPresent;
        queue.Commit();
        latch->Release();
        queue.WaitUntilExecuted(queue.committed(), queue.signal_waits());
        handed = renderer::draw_path->guest_memory()->batch_stamp - stamp;
        const DrawStats& after = renderer::draw_path->stats;
        DrawStats counted;
        counted.draw_calls = after.draw_calls - before.draw_calls;
        counted.upload_ahead_batches = after.upload_ahead_batches - before.upload_ahead_batches;
        counted.upload_ahead_draws = after.upload_ahead_draws - before.upload_ahead_draws;
        return counted;
    }

    void QueueDraw() {
        RenderQueue& queue = renderer::State().queue;
        RenderCommand& draw = queue.Acquire();
        draw.kind = RenderCommandKind::kDraw;
        draw.surfaces[0] = Surface(0x2000, 1280, 720);
        draw.vertex_program = &program_;
        draw.register_writes = writes_;
        queue.Commit();
    }

    ShaderProgram program_;
    std::vector<std::uint32_t> writes_;
};

TEST_F(UploadAheadTest, QueuedDrawsAreUploadedInBatchesUpToThePresent) {
    // The first draw hands the five behind it over; the fifth, the last of that batch, finds only the
    // Present behind it, and an empty batch counts for nothing.
    std::uint32_t handed = 0;
    DrawStats round = Round(handed, 256, 100, 6);
    EXPECT_EQ(round.draw_calls, 6u);
    EXPECT_EQ(round.upload_ahead_draws, 5u);
    EXPECT_EQ(handed, 2u);
    EXPECT_EQ(round.upload_ahead_batches, 1u);
    // Three at a time: batches of 3, then the 2 left, then none.
    round = Round(handed, 3, 101, 6);
    EXPECT_EQ(round.upload_ahead_draws, 5u);
    EXPECT_EQ(handed, 3u);
    EXPECT_EQ(round.upload_ahead_batches, 2u);
    round = Round(handed, 0, 102, 6);
    EXPECT_EQ(round.draw_calls, 6u);
    EXPECT_EQ(round.upload_ahead_batches, 0u);
    EXPECT_EQ(round.upload_ahead_draws, 0u);
    EXPECT_EQ(handed, 0u);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
