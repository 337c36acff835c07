// The upload look-ahead on the renderer's own thread: the draws queued behind an executing draw go to
// the draw path in batches of at most the look-ahead count, up to the next Present, and none without
// a count. The thread is held inside a clear while each round is queued behind it.
#include <memory>

#include "draw.h"
#include "draw_fixtures.h"
#include "executor_fixture.h"
#include "guest_memory.h"
#include "log_latch.h"
#include "runtime/logging.h"
#include "shaders.h"
#include "state_programs.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

class UploadAheadTest : public ExecutorTest {
protected:
    void SetUp() override {
        ExecutorTest::SetUp();
        if (HasFatalFailure()) return;
        WithKernelState();
        // A first draw on this thread makes the draw path; the queued draws' vertex shader is then
        // known to it, and their vertex data lies in guest memory.
        program_.microcode = TransformingVertexShader();
        program_.hash = MicrocodeHash(program_.microcode.data(), static_cast<std::uint32_t>(program_.microcode.size()));
        RenderCommand first = Draw({Surface(0x2000, 1280, 720)});
        first.vertex_program = &program_;
        Run(first);
        ASSERT_NE(renderer::draw_path, nullptr);
        ASSERT_NE(renderer::draw_path->shader_cache()->Get(0, program_.microcode.data(),
                                                           static_cast<std::uint32_t>(program_.microcode.size()),
                                                           program_.hash),
                  nullptr);
        SetVertexFetch(*renderer::register_file, 0, 0x10000, 36);
        renderer::State().threaded = true;
        renderer::State().queue.Start(true, &renderer::Execute, {});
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
        for (int i = 0; i < draws; ++i) {
            RenderCommand& draw = queue.Acquire();
            draw.kind = RenderCommandKind::kDraw;
            draw.surfaces[0] = Surface(0x2000, 1280, 720);
            draw.vertex_program = &program_;
            queue.Commit();
        }
        queue.Acquire().kind = RenderCommandKind::kPresent;
        queue.Commit();
        latch->Release();
        queue.WaitUntilExecuted(queue.committed(), queue.signal_waits());
        const DrawStats& after = renderer::draw_path->stats;
        handed = renderer::draw_path->guest_memory()->batch_stamp - stamp;
        DrawStats counted;
        counted.draw_calls = after.draw_calls - before.draw_calls;
        counted.upload_ahead_batches = after.upload_ahead_batches - before.upload_ahead_batches;
        counted.upload_ahead_draws = after.upload_ahead_draws - before.upload_ahead_draws;
        return counted;
    }

    ShaderProgram program_;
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
    EXPECT_EQ(handed, 0u);
    EXPECT_EQ(round.upload_ahead_batches, 0u);
    EXPECT_EQ(round.upload_ahead_draws, 0u);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
