// The frame end: settings read again, render targets and resolved textures unused for about a minute
// freed, the occlusion queries' frame closed and the frame's counters started again.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "executor.h"
#include "renderer_present.h"
#include "renderer_statistics.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "rex/graphics/cvar_cache.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// Closes a frame on the executor's side. ExecuteFrameEnd frees what has gone unused, collects the
// frame's draw counters into the period's totals, and on the first frame and every 600th hands
// over to LogStatistics, which gathers the counters, writes the lines and starts a new period. The
// order matters: the age limit is worked out from present statistics that LogStatistics clears,
// and the clear and resolve counters are zeroed after the lines have read them.
constexpr std::uint64_t kMinimumAgeFrames = 3600;  // a minute at 60 frames per second
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint32_t kStatisticsPeriod = 600;

// Gathers the period's counters, reading and zeroing those the lines consume.
StatisticsInputs GatherStatistics(const RenderCommand& command) {
    const RendererState& state = State();
    const ExecutorState& e = Executor();
    StatisticsInputs in;
    in.frame = command.frame;
    in.period_frames = e.period_frames;
    // Clears, resolves and skipped resolves describe the frame just ending, not the period,
    // because ExecuteFrameEnd zeroes them at the end of each frame. The counters taken with
    // std::exchange run from one gathering to the next.
    in.clears = e.clears;
    in.resolves = e.resolves;
    in.skipped_resolves = e.skipped_resolves;
    in.render_targets = render_targets.target_count();
    in.resolved_textures = resolved_textures.texture_count();
    in.invalidated = std::exchange(resolved_textures.invalidated_count, 0);
    in.kept = std::exchange(resolved_textures.kept_count, 0);
    in.stale_reads = std::exchange(resolved_textures.stale_reads, 0);
    in.draw_path = draw_path != nullptr;
    in.frame_draws = e.frame_draws;
    in.period = e.period;
    // Without a draw path the shader, pipeline and texture fields keep the defaults of
    // StatisticsInputs; draw_path above tells the two cases apart.
    if (const DrawPath* path = draw_path.get()) {
        in.shaders = path->shader_count();
        in.pipelines = path->pipeline_count();
        in.texture_loads = path->guest_texture_loads();
        in.texture_bytes_loaded = path->guest_texture_bytes_loaded();
        in.textures_unchanged = path->guest_textures_unchanged();
        in.textures_unsupported = path->guest_textures_unsupported();
        in.textures_live = path->guest_textures_live();
        in.guest_texture_bytes = path->guest_texture_live_bytes();
    }
    // FinishPresent's query readings add up here. The sum, the maximum and both counts are taken
    // together, so an average over gpu_read covers the same frames as the sum.
    FrameTimeQueries& times = frame_time_queries;
    in.gpu_sum_ms = std::exchange(times.sum_ms, 0.0);
    in.gpu_max_ms = std::exchange(times.largest_ms, 0.0);
    in.gpu_read = std::exchange(times.read, 0);
    in.gpu_unreadable = std::exchange(times.unreadable, 0);
    in.upscaler_on = state.upscaler_on;
    in.upscaler_name = upscaler.Name();
    in.upscaler_applied = std::exchange(upscaler.applied_count, 0);
    in.frame_generation_on = state.frame_generation;
    in.frames_generated = std::exchange(frame_generation.generated_count, 0);
    in.frames_without_generated = std::exchange(frame_generation.frames_without, 0);
    in.game_frame_interval_ms = e.game_frame_interval_ms;
    in.overlay_draws = std::exchange(overlay_motion.draw_count, 0);
    in.overlay_matched = std::exchange(overlay_motion.matched_count, 0);
    in.camera_vote_on = state.camera_vote;
    in.camera = e.camera_stats;
    in.antialiasing_on = antialiasing.mode() != AntialiasingMode::kOff;
    in.antialiasing_name = Antialiasing::ModeName(antialiasing.mode());
    in.antialiasing_applied = std::exchange(antialiasing.applied_count, 0);
    in.scaling_on = scaling.enabled();
    in.scaling_applied = std::exchange(scaling.applied_count(), 0);
    in.memory = device->render_device->GetMemoryReport();
    in.render_target_bytes = render_targets.MemoryBytes();
    in.resolved_bytes = resolved_textures.MemoryBytes();
    in.present = e.present_stats;
    in.cpu_time_ms = e.cpu_time_ms;
    in.with_swaps = state.present_with_swaps;
    in.threaded = state.threaded;
    in.commands_in_frame = command.commands_in_frame;
    // The wait counters are taken only when the queue has its own thread, which is when
    // OnSignalGate waits on the queue.
    if (state.threaded) {
        in.producer_waits = RenderQueue::TakeWaitCounters(State().queue.producer_waits());
        in.signal_waits = RenderQueue::TakeWaitCounters(State().queue.signal_waits());
    }
    in.pipeline_libraries = device->pipeline_libraries;
    in.libraries = device->PipelineLibraryCounts();
    in.occlusion_measured = state.occlusion_queries_measured;
    if (in.occlusion_measured) in.occlusion = occlusion_queries.TakeStats();
    in.frame_counts = device->FrameCounters();
    return in;
}

void LogStatistics(const RenderCommand& command) {
    ExecutorState& e = Executor();
    const StatisticsInputs in = GatherStatistics(command);
    for (const std::string& line : StatisticsLines(in)) REX_LOG_INFO("{}", line);
    const std::string behind = QueueBehindError(in.frame_counts, e.queue_behind_warned);
    if (!behind.empty()) REX_LOG_ERROR("{}", behind);
    // The next period starts; the last present's time stays, so that its first interval counts.
    e.present_stats = PresentStats{};
    e.cpu_time_ms = 0;
    e.period_frames = 0;
    e.period = PeriodTotals{};
    e.camera_stats = CameraStats{};
}

}  // namespace

// Turns the period's present intervals into frames per minute, so that the age stays near a minute
// at high frame rates. 600 intervals in 5000 ms give 600 * 60000 / 5000 = 7200 frames; 600 in
// 20000 ms give 1800, which is raised to 3600, so slow games keep resources for longer than a
// minute. With no interval yet, or a sum that is not above zero, the division is avoided and the
// minimum applies.
std::uint64_t UnusedAgeFrames(const PresentStats& stats) {
    if (stats.interval_count == 0 || !(stats.interval_sum_ms > 0)) return kMinimumAgeFrames;
    const double per_minute = static_cast<double>(stats.interval_count) * 60000.0 / stats.interval_sum_ms;
    return std::max(kMinimumAgeFrames, static_cast<std::uint64_t>(per_minute));
}

// A negative setting counts as 0. The value is widened before the multiplication, as 4096 MB is
// already 2^32 bytes and would not fit in 32 bits.
std::uint64_t ResolvedMemoryBudget(std::int32_t megabytes) {
    return static_cast<std::uint64_t>(std::max(megabytes, 0)) * kMiB;
}

void ExecuteFrameEnd(RenderCommand& command) {
    ExecutorState& e = Executor();
    ++e.frames_executed;
    e.upload_look_ahead = rex::cvar::Query<std::int32_t>("devuvo_z_avezirod_upload_ahead");
    // Drops the cached setting values once per frame, so code that reads through the cache picks
    // up changes from here on.
    rex::cvar::InvalidateCachedValues();

    // Must come before LogStatistics, which resets present_stats; in the frames after a reset the
    // rate rests on the few intervals measured since.
    const std::uint64_t age = UnusedAgeFrames(e.present_stats);
    const Released targets = render_targets.ReleaseUnused(age);
    const Released textures = resolved_textures.ReleaseUnused(
        age, ResolvedMemoryBudget(rex::cvar::Query<std::int32_t>("devuvo_z_avezirod_resolved_memory_mb")));
    // The draw path may still remember a freed target or its last committed bindings, so its state
    // is invalidated whenever anything was released.
    if (targets.count != 0 || textures.count != 0) {
        InvalidateDrawPathState();
        REX_LOG_INFO(
            "[devuvo_z_avezirod] renderer: frame {}: freed after a minute unused: {} render targets ({} MB), {} "
            "resolved textures ({} MB); {} and {} left",
            command.frame, targets.count, targets.bytes / kMiB, textures.count, textures.bytes / kMiB,
            render_targets.target_count(), resolved_textures.texture_count());
    }
    // Closed before the statistics are gathered, so that TakeStats runs after this frame's queries
    // have ended.
    if (State().occlusion_queries_measured) occlusion_queries.EndFrame();
    if (draw_path) {
        // Taken before LogStatistics, which reports both these frame counters and the period
        // totals they are added to.
        e.frame_draws = draw_path->TakeStats();
        AddToPeriod(e.period, e.frame_draws);
    }
    ++e.period_frames;
    // The first frame gets its own lines and ends a period of one frame. The lines at frame 600
    // therefore cover 599 frames, and those at 1200 and later cover 600.
    if (e.frames_executed == 1 || e.frames_executed % kStatisticsPeriod == 0) LogStatistics(command);

    if (draw_path) draw_path->EndFrame();
    e.clears = 0;
    e.resolves = 0;
    e.skipped_resolves = 0;
}

}  // namespace devuvo_z_avezirod::renderer
