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

    bool antialiasing_on = false;
    std::string_view antialiasing_name;
    std::uint32_t antialiasing_applied = 0;
    bool scaling_on = false;
    std::uint32_t scaling_applied = 0;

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
    std::uint32_t inline_restored = 0;

    bool pipeline_libraries = false;
    PipelineLibraryCounters libraries;
    bool occlusion_measured = false;
    OcclusionQueries::Stats occlusion;
    Device::FrameCounts frame_counts;
};

// The lines in their order, each under its condition, without the log's level.
std::vector<std::string> StatisticsLines(const StatisticsInputs& in);
// The error once per process when the graphics layer's queue fell more than 64 submissions behind;
// empty otherwise.
std::string QueueBehindError(const Device::FrameCounts& counts, bool& warned);

}  // namespace devuvo_z_avezirod::renderer
