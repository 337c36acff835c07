// The frame end with the real draw path on lavapipe under the validation layer: the frame's counts
// taken from the draw path into the statistics line and the period's totals, and the path's own frame
// end run after them.
#include <gtest/gtest.h>

#include <string>

#include "executor_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

TEST_F(ExecutorTest, TheFrameEndTakesTheDrawPathsCountsIntoItsStatistics) {
    WithKernelState();
    RenderCommand end = Command(RenderCommandKind::kFrameEnd);
    for (std::uint32_t frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        RendererLog::Get().Clear();
        for (int draw = 0; draw < 2; ++draw) Run(Draw({Surface(0x1000, 64, 64)}));
        ASSERT_NE(renderer::draw_path, nullptr);
        ASSERT_EQ(renderer::draw_path->stats.draw_calls, 2u);
        end.frame = frame;
        Run(end);
        EXPECT_EQ(renderer::draw_path->stats.draw_calls, 0u) << "taken";
        EXPECT_EQ(renderer::Executor().frame_draws.draw_calls, 2u);
        int lines = 0;
        for (const LogLine& line : RendererLog::Get().Lines()) {
            lines += line.text.starts_with("[devuvo_z_avezirod] renderer: frame 1: 2 draw calls, ");
        }
        EXPECT_EQ(lines, frame == 1 ? 1 : 0) << "the lines come at frame 1, not 2";
    }
    // Frame 1's statistics started the period again: frame 2's draws alone are in it.
    EXPECT_EQ(renderer::Executor().period.sum.draw_calls, 2u);
    EXPECT_EQ(renderer::Executor().period_frames, 1u);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
