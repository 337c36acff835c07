// The frame end: settings read again, render targets and resolved textures unused for about a minute
// freed, the occlusion queries' frame closed and the frame's counters started again.
#include <algorithm>
#include <cstdint>

#include "executor.h"
#include "renderer_present.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "rex/graphics/cvar_cache.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

constexpr std::uint64_t kMinimumAgeFrames = 3600;  // a minute at 60 frames per second
constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

std::uint64_t UnusedAgeFrames(const PresentStats& stats) {
    if (stats.interval_count == 0 || !(stats.interval_sum_ms > 0)) return kMinimumAgeFrames;
    const double per_minute = static_cast<double>(stats.interval_count) * 60000.0 / stats.interval_sum_ms;
    return std::max(kMinimumAgeFrames, static_cast<std::uint64_t>(per_minute));
}

std::uint64_t ResolvedMemoryBudget(std::int32_t megabytes) {
    return static_cast<std::uint64_t>(std::max(megabytes, 0)) * kMiB;
}

void ExecuteFrameEnd(RenderCommand& command) {
    ExecutorState& e = Executor();
    ++e.frames_executed;
    e.upload_look_ahead = rex::cvar::Query<std::int32_t>("devuvo_z_avezirod_upload_ahead");
    rex::cvar::InvalidateCachedValues();

    const std::uint64_t age = UnusedAgeFrames(e.present_stats);
    const Released targets = render_targets.ReleaseUnused(age);
    const Released textures = resolved_textures.ReleaseUnused(
        age, ResolvedMemoryBudget(rex::cvar::Query<std::int32_t>("devuvo_z_avezirod_resolved_memory_mb")));
    if (targets.count != 0 || textures.count != 0) {
        InvalidateDrawPathState();
        REX_LOG_INFO(
            "[devuvo_z_avezirod] renderer: frame {}: freed after a minute unused: {} render targets ({} MB), {} "
            "resolved textures ({} MB); {} and {} left",
            command.frame, targets.count, targets.bytes / kMiB, textures.count, textures.bytes / kMiB,
            render_targets.target_count(), resolved_textures.texture_count());
    }
    if (State().occlusion_queries_measured) occlusion_queries.EndFrame();
    ++e.period_frames;

    e.clears = 0;
    e.resolves = 0;
    e.skipped_resolves = 0;
}

}  // namespace devuvo_z_avezirod::renderer
