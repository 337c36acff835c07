// The statistics lines as functions of their inputs: each condition's line, its text and order, the
// occlusion address list's forms, and the once-per-process queue-behind error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer_statistics.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

// Every expected line below starts with this text, so its 600 has to agree with the frame number
// Plain() sets. Change one and the other must follow.
const std::string kHead = "[devuvo_z_avezirod] renderer: frame 600: ";

// The base inputs for all tests here that compare lines. It sets no condition flag, so
// StatisticsLines gives six lines for it and a test adds only what it wants to see. Each count has
// its own small value, so two fields swapped in the text show up as a mismatch.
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
    // Filled by position: bytes in use, bytes in pages, page count, then the host-visible use and
    // its pages. The odd 5 bytes, like the 123 in resolved_bytes, must vanish when the sizes are
    // printed in whole MB: 20 and 30.
    in.memory = {300ull << 20, 512ull << 20, 9, (20ull << 20) + 5, 64ull << 20};
    in.render_target_bytes = 100ull << 20;
    in.resolved_bytes = (30ull << 20) + 123;
    // Also by position: frames presented, frames completed, the next fence value and the completed
    // fence value, as the last line prints them.
    in.frame_counts = {600, 598, 1201, 1199};
    return in;
}

// Nothing was measured in these inputs, so this also pins down that averages over no frames, no
// batches and no GPU results print as 0.0 or 0.00 and not as the result of a division by zero.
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

// All conditions are on at once, which gives 13 lines. The unconditional ones are taken from the
// result itself, since the test above has checked their text; here they only hold the places
// between which the conditional lines must fall. Comparing whole vectors also catches a line too
// many.
TEST(RendererPresentStatistics, EachConditionAddsItsLineInOrder) {
    renderer::StatisticsInputs in = Plain();
    in.antialiasing_on = true;
    in.antialiasing_name = "smaa";
    in.antialiasing_applied = 598;
    in.scaling_on = true;
    in.scaling_applied = 597;
    // The millisecond averages divide by these 4 intervals and not by the 599 frames of the
    // period: 70 / 4 = 17.50 between frames, 10 / 4 = 2.50 of CPU time, 2 / 4 = 0.50 waiting for
    // the GPU.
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
    // A count and then its total milliseconds, both shared out over the 4 intervals: 2 waits of
    // 1.0 ms in all print as 0.5 times and 0.25 ms per frame, and the 6 signal waits as 1.5 times
    // and 0.75 ms.
    in.producer_waits = {2, 1.0};
    in.signal_waits = {6, 3.0};
    in.pipeline_libraries = true;
    in.libraries = {10, 20, 30, 1, 2};
    in.occlusion_measured = true;
    // The order here is not the order of the text: begun, ended, arrived, answered, answered
    // before any result, over the budget, most in a frame. The addresses are given out of order on
    // purpose to the eye, while the line lists them ascending: 0x20, 0x30, 0x40.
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

// The list is the word none, all addresses, or the first eight followed by dots. The row with 9
// shows that the count before the list stays the true 9 although the ninth address, 0x90, is left
// out.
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
        // Six unconditional lines and the occlusion line, which stands just before the last one,
        // at index 5. The assertion must come first because the next check indexes the vector.
        ASSERT_EQ(lines.size(), 7u);
        // The closing bracket and semicolon belong to the searched text, so an address too many at
        // the end of the list fails as well.
        EXPECT_NE(lines[5].find("for " + std::to_string(row.addresses) + " addresses (most samples per query:" +
                                row.list + "); "),
                  std::string::npos)
            << lines[5];
    }
}

// The last two numbers are the next and the completed fence. 164 - 100 = 64 is still accepted, 165
// - 100 = 65 is the first distance that gives the error. The caller owns the flag, so the error
// comes once for as long as the caller keeps it.
TEST(RendererPresentStatistics, QueueBehindErrorOnlyPast64AndOnce) {
    bool warned = false;
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 164, 100}, warned), "");
    EXPECT_FALSE(warned);
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 100, 120}, warned), "");  // completed ahead: not behind
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 165, 100}, warned),
              "[devuvo_z_avezirod] the graphics layer's command queue is 65 submissions behind while frames "
              "complete: the Vulkan device is probably lost");
    EXPECT_TRUE(warned);
    // 900 behind, but the flag set by the call before keeps it silent.
    EXPECT_EQ(renderer::QueueBehindError({1, 1, 1000, 100}, warned), "");
}

// Counter sources as a frame end finds them at frame 1 (nothing presented or measured yet) or at the end
// of a 599-frame period.
renderer::StatisticsInputs Canned(std::uint32_t frame) {
    // Starting from Plain() leaves its frame_counts and memory figures in place, so the texts for
    // frame 1 carry them too, including 600 frames presented.
    renderer::StatisticsInputs in = Plain();
    const bool first = frame == 1;
    in.frame = frame;
    // The period reaches back to the previous statistics frame: just frame 1 itself, or 600 - 1 =
    // 599 frames.
    in.period_frames = first ? 1 : 599;
    in.draw_path = true;
    DrawStats& d = in.frame_draws;
    // The assignment replaces the whole struct, and members not named get their defaults.
    // Designated initializers have to stay in the order in which the struct declares its members.
    d = {.draw_calls = 410, .drawn = 400, .without_targets = 3, .failed = 1, .skipped_translating = 2,
         .skipped_compiling = 4, .textures_resolved = 12, .textures_guest = 300, .textures_placeholder = 5,
         .textures_placeholder_other = 1, .copies = 37, .bindings_set = 900, .commits = 380,
         .binding_sets_created = 6, .binding_sets_kept = 374, .inline_restored = 9, .bytes_uploaded = 1536 * 1024,
         .unwatched_pages = 11, .unwatched_copy_bytes = 3ull << 20, .shader_stats = {}, .pipeline_stats = {}};
    renderer::PeriodTotals& p = in.period;
    // At frame 1 the period is that single frame, so its sum is the frame's own counts. At frame
    // 600 the block below overwrites some of them, and the rest keep one frame's values.
    p.sum = d;
    if (!first) {
        // The sums are multiples of 599 so that the per-frame figures come out even: 30 copies,
        // 1024 KB uploaded, 256 KB unchanged and 64 KB compared.
        p.sum.copies = 599 * 30;
        p.sum.bytes_uploaded = 599ull * 1024 * 1024;
        p.sum.bytes_unchanged = 599ull * 256 * 1024;
        p.sum.bytes_compared = 599ull * 64 * 1024;
        // 1198 / 599 gives 2.0 batches per frame, and 4792 / 1198 gives 4.0 draws in each.
        p.sum.upload_ahead_batches = 1198;
        p.sum.upload_ahead_draws = 4792;
        p.sum.motion_matched = 5000;
        p.sum.motion_moved = 700;
        p.sum.motion_draws = 650;
        p.sum.camera_motion_draws = 50;
        p.sum.shader_stats = {40, 123.45, 9.5, 38, 456.78, 30.25};
        p.sum.pipeline_stats = {55, 210.5, 12.75};
        p.sum.waited = 3;
        p.sum.waited_ms = 20.5;
        p.sum.waited_ms_max = 11.25;
        p.sum.steady_skips = 2;
        p.copies_max = 80;
        p.motion_draws_max = 9;
        // Divided by the 568 results read, not by the 599 frames, this averages 4.50 ms.
        in.gpu_sum_ms = 568 * 4.5;
        in.gpu_max_ms = 9.75;
        in.gpu_read = 568;
        in.gpu_unreadable = 2;
        in.present.interval_count = 599;
        in.present.interval_sum_ms = 599 * 16.5;
        in.present.interval_max_ms = 33.25;
        in.present.gpu_wait_sum_ms = 599 * 0.5;
        in.present.gpu_wait_max_ms = 4;
        in.present.at_swap = 590;
        in.present.before_swap = 5;
        in.present.after_waiting = 3;
        in.present.skipped = 1;
        in.cpu_time_ms = 599 * 2.25;
    }
    in.shaders = 40;
    in.pipelines = 55;
    in.texture_loads = 320;
    in.texture_bytes_loaded = 96ull << 20;
    in.textures_unchanged = 80;
    in.textures_unsupported = 2;
    in.textures_live = 240;
    in.guest_texture_bytes = 72ull << 20;
    return in;
}

// Uses the same three address counts as the list test, but with large addresses 0x40 apart and
// samples of 1000 for the first, 2000 for the second and so on. It changes the inputs in place so
// that the table's functions can call it.
void WithOcclusion(renderer::StatisticsInputs& in, std::uint32_t addresses) {
    in.occlusion_measured = true;
    in.occlusion = {300, 290, 280, 270, 4, 0, 12, {}};
    for (std::uint32_t i = 1; i <= addresses; ++i) in.occlusion.most_samples[0x82000000u + 0x40 * i] = 1000 * i;
}

std::filesystem::path GoldenFile(const std::string& name) {
    return std::filesystem::path(STAGEFIRE_TEST_DATA_DIR) / "renderer_statistics" / (name + ".txt");
}

// Binary mode keeps line ends as they are stored, so the comparison is byte for byte. A file that
// can't be opened reads as an empty string, and the test then fails on the comparison.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each condition of the table as the frame end meets it, at frames 1 and 600, against its stored text.
// STAGEFIRE_WRITE_GOLDEN=1 writes the texts anew (review the difference before keeping it).
TEST(RendererPresentStatistics, LinesMatchTheirGoldenFilesAtFrames1And600) {
    using Change = void (*)(renderer::StatisticsInputs&);
    struct Fixture {
        const char* name;
        Change change;
    };
    const Fixture fixtures[] = {
        {"antialiasing_off", [](renderer::StatisticsInputs&) {}},
        {"antialiasing_on",
         [](renderer::StatisticsInputs& in) {
             in.antialiasing_on = true;
             in.antialiasing_name = "fxaa";
             // Follows the period, so the stored text says 1 of 1 at frame 1 and 599 of 599 at
             // frame 600.
             in.antialiasing_applied = in.period_frames;
         }},
        {"scaling_on",
         [](renderer::StatisticsInputs& in) {
             in.scaling_on = true;
             in.scaling_applied = in.period_frames;
         }},
        {"upscaler_frame_generation_vote",
         [](renderer::StatisticsInputs& in) {
             in.upscaler_on = in.frame_generation_on = in.camera_vote_on = true;
             in.upscaler_name = "FSR 3 quality";
             // At frame 1 this is 0, and so are the halves below by integer division; at frame 600
             // they are 598 and 299. The pair of frames therefore covers the case with nothing
             // applied as well.
             in.upscaler_applied = in.period_frames - 1;
             in.frames_generated = in.period_frames / 2;
             in.frames_without_generated = 2;
             in.game_frame_interval_ms = 33.3333;
             in.overlay_draws = 42;
             in.overlay_matched = 40;
             in.camera = {in.period_frames, in.period_frames / 2, 12.0 * (in.period_frames / 2),
                          9.0 * (in.period_frames / 2), 10, 2.5, 0.75};
         }},
        {"threaded_with_swaps",
         [](renderer::StatisticsInputs& in) {
             in.threaded = in.with_swaps = true;
             in.commands_in_frame = 1234;
             // 1198 waits over 599 intervals are 2 per frame at 0.1 ms, and the 599 signal waits
             // are 1 per frame at 0.05 ms.
             in.producer_waits = {1198, 59.9};
             in.signal_waits = {599, 29.95};
         }},
        {"occlusion_0", [](renderer::StatisticsInputs& in) { WithOcclusion(in, 0); }},
        {"occlusion_3", [](renderer::StatisticsInputs& in) { WithOcclusion(in, 3); }},
        {"occlusion_9", [](renderer::StatisticsInputs& in) { WithOcclusion(in, 9); }},
        {"pipeline_libraries",
         [](renderer::StatisticsInputs& in) {
             in.pipeline_libraries = true;
             in.libraries = {120, 480, 300, 7, 3};
         }},
    };
    // Only the variable's presence counts: setting it to 0 also writes the files.
    const bool write = std::getenv("STAGEFIRE_WRITE_GOLDEN") != nullptr;
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        std::string text;
        for (const std::uint32_t frame : {1u, 600u}) {
            // Fresh inputs for each frame, and the change comes after Canned() because it reads
            // the period set there. Both frames' lines go into one text, frame 1 first.
            renderer::StatisticsInputs in = Canned(frame);
            fixture.change(in);
            for (const std::string& line : renderer::StatisticsLines(in)) text += line + "\n";
        }
        const std::filesystem::path file = GoldenFile(fixture.name);
        if (write) {
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream is closed at the end of this statement, so the comparison below
            // reads the complete file. A writing run thus compares the text with itself, and
            // proves only that the file could be written.
            std::ofstream(file, std::ios::binary) << text;
        }
        EXPECT_EQ(text, ReadText(file));
    }
}

// No frame time is read before the 33rd present: the average is 0, not a division by no results.
TEST(RendererPresentStatistics, GpuAverageWithoutResultsIsZero) {
    renderer::StatisticsInputs in = Canned(1);
    in.gpu_unreadable = 3;
    // Index 1 is the draw call line, which ends with the GPU times.
    const std::string line = renderer::StatisticsLines(in).at(1);
    EXPECT_NE(line.find("GPU 0.00 ms average, 0.00 ms max over 0 frames (3 more than 32 frames late)"), std::string::npos)
        << line;
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
