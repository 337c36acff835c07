#pragma once
// The renderer's periodic statistics: what the frame end gathers from its parts, and the lines made
// of it, so that their text is a function of their inputs alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "executor.h"
#include "gfx/device_memory.h"
#include "occlusion_queries.h"
#include "render_queue.h"

namespace devuvo_z_avezirod::renderer {

struct StatisticsInputs {
    std::uint32_t frame = 0;
    std::uint32_t period_frames = 0;
    std::uint32_t clears = 0, resolves = 0, skipped_resolves = 0;
    std::uint64_t render_targets = 0, resolved_textures = 0;
    std::uint32_t invalidated = 0, kept = 0, stale_reads = 0;

    bool draw_path = false;
    DrawStats frame_draws;  // the last frame's
    PeriodTotals period;
    std::uint64_t shaders = 0, pipelines = 0;
    double gpu_sum_ms = 0, gpu_max_ms = 0;
    std::uint32_t gpu_read = 0, gpu_unreadable = 0;
    std::uint64_t texture_loads = 0, texture_bytes_loaded = 0, textures_unchanged = 0, textures_unsupported = 0;
    std::uint64_t textures_live = 0;

    bool antialiasing_on = false;
    std::string_view antialiasing_name;
    std::uint32_t antialiasing_applied = 0;
    bool scaling_on = false;
    std::uint32_t scaling_applied = 0;

    bool upscaler_on = false;
    std::string_view upscaler_name;
    std::uint32_t upscaler_applied = 0;
    bool frame_generation_on = false;
    std::uint32_t frames_generated = 0, frames_without_generated = 0;
    double game_frame_interval_ms = 0;
    std::uint32_t overlay_draws = 0, overlay_matched = 0;
    bool camera_vote_on = false;
    CameraStats camera;

    gfx::MemoryReport memory;
    std::uint64_t guest_texture_bytes = 0;
    std::uint64_t render_target_bytes = 0;
    std::uint64_t resolved_bytes = 0;

    PresentStats present;
    double cpu_time_ms = 0;
    bool with_swaps = false;
    bool threaded = false;
    std::uint32_t commands_in_frame = 0;
    WaitTotals producer_waits, signal_waits;

    bool pipeline_libraries = false;
    PipelineLibraryCounters libraries;
    bool occlusion_measured = false;
    OcclusionQueries::Stats occlusion;
    Device::FrameCounts frame_counts;
};

// A frame's draw path counters added to the period's: sums, and the largest of a frame where one is kept.
void AddToPeriod(PeriodTotals& period, const DrawStats& frame);

// The lines in their order, each under its condition, without the log's level.
std::vector<std::string> StatisticsLines(const StatisticsInputs& in);
// The error once per process when the graphics layer's queue fell more than 64 submissions behind;
// empty otherwise.
std::string QueueBehindError(const Device::FrameCounts& counts, bool& warned);

}  // namespace devuvo_z_avezirod::renderer
