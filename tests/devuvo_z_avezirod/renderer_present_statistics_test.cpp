// The statistics lines as functions of their inputs: each condition's line, its text and order, the
// occlusion address list's forms, and the once-per-process queue-behind error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer_statistics.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

const std::string kHead = "[devuvo_z_avezirod] renderer: frame 600: ";

renderer::StatisticsInputs Plain() {
    renderer::StatisticsInputs in;
    in.frame = 600;
    in.period_frames = 599;
    in.clears = 3;
    in.resolves = 2;
    in.skipped_resolves = 1;
    in.render_targets = 7;
    in.resolved_textures = 4;
    in.invalidated = 5;
    in.kept = 6;
    in.stale_reads = 8;
    in.memory = {300ull << 20, 512ull << 20, 9, (20ull << 20) + 5, 64ull << 20};
    in.render_target_bytes = 100ull << 20;
    in.resolved_bytes = (30ull << 20) + 123;
    in.frame_counts = {600, 598, 1201, 1199};
    return in;
}

TEST(RendererPresentStatistics, PlainFrameGivesTheUnconditionalLines) {
    const std::vector<std::string> lines = renderer::StatisticsLines(Plain());
    const std::vector<std::string> expected = {
        kHead + "3 clears, 2 resolves (1 skipped); 7 render targets, 4 resolve targets (5 invalidated by guest memory "
                "changes, 6 kept with their memory unchanged; 8 fetches in 600 frames read guest memory a resolve had "
                "written)",
        kHead + "0 draw calls, 0 drawn, 0 without targets, 0 failed, 0 waiting for their pipeline; 0 KB uploaded in 0 "
                "copies; textures: 0 resolved, 0 guest, 0 placeholders (and 0 for the other dimension); 0 texture and "
                "sampler bindings set, shader resources committed in 0 draws (binding sets: 0 created, 0 kept, D111); "
                "0 shaders, 0 pipelines; GPU 0.00 ms average, 0.00 ms max over 0 frames (0 more than 32 frames late)",
        kHead + "per frame, 0.0 buffer copies average, 0 max; guest memory 0 KB copied, 0 KB requested again but "
                "unchanged (not copied); 0 pages rewritten every frame left unwatched (D97), 0 KB of them compared per "
                "frame (their copy on the CPU 0 MB, D110); uploads ahead (D98): 0.0 batches per frame, 0.0 draws each",
        kHead + "device memory 300 MB used in 512 MB of pages (9 pages), host-visible 20 MB in 64 MB; of it: guest "
                "textures 0 MB, render targets 100 MB (7), resolved textures 30 MB (4)",
        kHead + "created on the render thread: 0 shader analyses (0.0 ms, max 0.0), 0 pipelines (0.0 ms, max 0.0); on "
                "worker threads: 0 translations (0.0 ms, max 0.0); draws skipped: 0 while a shader was translated, 0 "
                "while their pipeline compiled; offscreen draws that waited for theirs (D101): 0 (0.0 ms, max 0.0), of "
                "steady passes that did not (D126): 0",
        kHead + "frames presented 600, completed 598; graphics layer queue fence next 1201, completed 1199",
    };
    EXPECT_EQ(lines, expected);
}

TEST(RendererPresentStatistics, EachConditionAddsItsLineInOrder) {
    renderer::StatisticsInputs in = Plain();
    in.antialiasing_on = true;
    in.antialiasing_name = "smaa";
    in.antialiasing_applied = 598;
    in.scaling_on = true;
    in.scaling_applied = 597;
    in.present.interval_count = 4;
    in.present.interval_sum_ms = 70;
    in.present.interval_max_ms = 20.5;
    in.present.gpu_wait_sum_ms = 2;
    in.present.gpu_wait_max_ms = 1.25;
    in.present.at_swap = 1;
    in.present.before_swap = 2;
    in.present.after_waiting = 3;
    in.present.skipped = 4;
    in.cpu_time_ms = 10;
    in.with_swaps = true;
    in.threaded = true;
    in.commands_in_frame = 250;
    in.producer_waits = {2, 1.0};
    in.signal_waits = {6, 3.0};
    in.pipeline_libraries = true;
    in.libraries = {10, 20, 30, 1, 2};
    in.occlusion_measured = true;
    in.occlusion = {12, 11, 9, 8, 1, 0, 6, {{0x40, 100}, {0x20, 7}, {0x30, 0}}};
    const std::vector<std::string> lines = renderer::StatisticsLines(in);
    const std::vector<std::string> expected = {
        lines.at(0),
        lines.at(1),
        kHead + "antialiasing (smaa) applied 598 times in 599 frames",
        kHead + "scaling into the window applied 597 times in 599 frames",
        lines.at(4),
        lines.at(5),
        kHead + "frame interval 17.50 ms average, 20.50 ms max; renderer CPU 2.50 ms per frame; waiting for the GPU "
                "0.50 ms per frame, 1.25 ms max",
        kHead + "shown with the guest's swaps (D86): 1 at their swap, 2 before it (two newer frames waiting), 3 after "
                "waiting 100 ms for it; 4 skipped (a newer one's swap had executed too)",
        kHead + "on its own thread (D71): 250 commands in the last frame; per frame, the game's thread waited 0.25 ms "
                "for room in the queue (0.5 times), the command processor 0.75 ms at its signals (1.5 times); 0 "
                "inline draws' data restored",
        lines.at(9),
        kHead + "pipelines linked from parts (D132), since the start: 10 parts made, 20 reused, 30 pipelines linked, 1 "
                "replaced by their whole pipeline, 2 made whole for want of parts",
        kHead + "occlusion queries: 12 begun (6 most in a frame, 0 over the frame's budget), 11 ended, 9 results "
                "arrived for 3 addresses (most samples per query: 0x20: 7 0x30: 0 0x40: 100); 8 answered to the "
                "command processor, 1 before any result",
        lines.back(),
    };
    EXPECT_EQ(lines, expected);
}

TEST(RendererPresentStatistics, OcclusionAddressListHasItsThreeForms) {
    struct Row {
        std::uint32_t addresses;
        std::string list;
    };
    const Row rows[] = {
        {0, " none"},
        {3, " 0x10: 1 0x20: 2 0x30: 3"},
        {9, " 0x10: 1 0x20: 2 0x30: 3 0x40: 4 0x50: 5 0x60: 6 0x70: 7 0x80: 8 ..."},
    };
    for (const Row& row : rows) {
        renderer::StatisticsInputs in = Plain();
        in.occlusion_measured = true;
        for (std::uint32_t i = 1; i <= row.addresses; ++i) in.occlusion.most_samples[0x10 * i] = i;
        const std::vector<std::string> lines = renderer::StatisticsLines(in);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_NE(lines[5].find("for " + std::to_string(row.addresses) + " addresses (most samples per query:" +
                                row.list + "); "),
                  std::string::npos)
            << lines[5];
    }
}

TEST(RendererPresentStatistics, QueueBehindErrorOnlyPast64AndOnce) {
    bool warned = false;
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 164, 100}, warned), "");
    EXPECT_FALSE(warned);
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 100, 120}, warned), "");  // completed ahead: not behind
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 165, 100}, warned),
              "[devuvo_z_avezirod] the graphics layer's command queue is 65 submissions behind while frames "
              "complete: the Vulkan device is probably lost");
    EXPECT_TRUE(warned);
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 1000, 100}, warned), "");
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
