#pragma once
// What the draw path counts between two frame ends; the executor adds it to its period totals.
#include <cstdint>

#include "shaders.h"

namespace devuvo_z_avezirod {

// The game pipelines created, with their total and longest creation time.
struct PipelineCreationStats {
    std::uint64_t created = 0;
    double total_ms = 0;
    double longest_ms = 0;
};

struct DrawStats {
    std::uint32_t draw_calls = 0;
    std::uint32_t drawn = 0;
    std::uint32_t without_targets = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped_translating = 0;
    std::uint32_t skipped_compiling = 0;
    std::uint32_t waited = 0;
    double waited_ms = 0;
    double waited_ms_max = 0;
    std::uint32_t steady_skips = 0;
    // The texture bindings' choices.
    std::uint32_t textures_resolved = 0;
    std::uint32_t textures_guest = 0;
    std::uint32_t textures_placeholder = 0;
    std::uint32_t textures_placeholder_other = 0;
    std::uint32_t copies = 0;
    std::uint32_t bindings_set = 0;
    std::uint32_t commits = 0;
    std::uint32_t binding_sets_created = 0;
    std::uint32_t binding_sets_kept = 0;
    std::uint32_t inline_restored = 0;
    std::uint32_t motion_matched = 0;
    std::uint32_t motion_moved = 0;
    std::uint32_t motion_draws = 0;
    std::uint32_t camera_motion_draws = 0;
    std::uint64_t bytes_uploaded = 0;
    std::uint64_t bytes_unchanged = 0;
    std::uint64_t bytes_compared = 0;
    std::uint32_t unwatched_pages = 0;
    std::uint64_t unwatched_copy_bytes = 0;
    std::uint32_t upload_ahead_batches = 0;
    std::uint32_t upload_ahead_draws = 0;
    ShaderCache::Stats shader_stats;
    PipelineCreationStats pipeline_stats;
};

}  // namespace devuvo_z_avezirod
