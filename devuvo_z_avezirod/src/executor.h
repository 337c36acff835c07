#pragma once
// The frame executor: runs each render command on the thread that executes them (the renderer's own,
// or the game's under the capture mutex), choosing the host targets of the guest's surfaces, clearing
// them and handing draws to the draw path. Its state is that thread's alone and takes no lock.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "draw.h"
#include "render_command.h"
#include "rex/graphics/gpu_register_file.h"
#include "targets.h"

namespace devuvo_z_avezirod::renderer {

// Usage of a surface's target, as TargetFor is told it.
enum TargetUsage : std::uint8_t {
    kUsageUnknown = 0,      // clears and resolves
    kUsageNoColor = 1,      // drawn with no colour target
    kUsageWithColor = 2,    // drawn with at least one colour target
};

struct ReducedTarget {
    GuestSurface surface;
    HostTarget* target = nullptr;
};

struct ClearRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ClearRect&) const = default;
};

// A frame image waiting for the guest's swap at which it is shown.
struct WaitingFrame {
    std::uint64_t swap = 0;
    std::uint32_t image = 0;  // index into the ring of frame images
    std::int64_t queued_ns = 0;
};

// What the presents of one statistics period did.
struct PresentStats {
    std::uint32_t at_swap = 0;
    std::uint32_t before_swap = 0;
    std::uint32_t after_waiting = 0;
    std::uint32_t skipped = 0;
    double interval_sum_ms = 0;
    double interval_max_ms = 0;
    std::uint32_t interval_count = 0;
    double gpu_wait_sum_ms = 0;
    double gpu_wait_max_ms = 0;
};

// Where the last frame image was placed in the swap chain's pixels.
struct LetterboxRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const LetterboxRect&) const = default;
};

// The camera vote's views and the upscaler's comparisons with the view hook's camera, per period.
struct CameraStats {
    std::uint32_t views = 0;
    std::uint32_t voted = 0;
    double offers_sum = 0;
    double votes_sum = 0;
    std::uint32_t compared = 0;
    double difference_sum = 0;
    double difference_max = 0;
};

// The draw path's counters added up frame by frame over a statistics period, with the largest of a frame
// where a line shows it.
struct PeriodTotals {
    DrawStats sum;
    std::uint32_t copies_max = 0;
    std::uint32_t motion_draws_max = 0;
};

struct ExecutorState {
    bool draw_path_failed = false;  // the draw path itself is the renderer's static

    bool in_tiled_pass = false;
    std::uint32_t tile_extent[2] = {0, 0};
    std::uint32_t logged_tile_extent[2] = {0, 0};
    bool resolve_destination_warned = false;

    bool in_main_view = false;
    bool upscaled_this_frame = false;
    bool upscaled_last_frame = false;
    bool reduced_last_frame = false;
    bool after_upscale_point = false;
    bool fit_unequal_scale = false;
    HostTarget* main_view_color = nullptr;
    HostTarget* main_view_depth = nullptr;
    GuestSurface main_view_surface;
    float view_hook_matrix[16] = {};

    std::vector<ReducedTarget> reduced_targets;
    std::uint64_t write_counter = 0;
    std::uint32_t frames_executed = 0;

    std::int32_t upload_look_ahead = 0;  // draws to look ahead this frame
    std::uint64_t uploaded_ahead_end = 0;
    bool upload_batch_open = false;  // handed to the draw path and not yet ended
    std::unique_ptr<rex::graphics::GpuRegisterFile> scratch_registers;

    double cpu_time_ms = 0;
    std::uint32_t clears = 0;
    std::uint32_t resolves = 0;
    std::uint32_t skipped_resolves = 0;
    bool multisampled_clear_warned = false;
    bool draw_path_error_logged = false;

    // The steady clock in nanoseconds that presents and frame intervals read; a test replaces it.
    std::int64_t (*clock_ns)() = nullptr;
    WaitingFrame waiting_frames[2];
    std::uint32_t waiting_count = 0;
    PresentStats present_stats;
    std::int64_t last_present_ns = 0;
    bool has_last_present = false;
    LetterboxRect letterbox;
    bool hudless_filled = false;  // the HUD-less scene was filled this frame
    bool scene_antialiased = false;
    std::uint32_t period_frames = 0;
    bool queue_behind_warned = false;
    bool dimension_warned = false;
    bool twin_line_given[2] = {false, false};  // colour, depth
    bool one_sample_warned = false;
    bool carry_line_given[2] = {false, false};  // from the resolve the words came from, from the words

    // Frame generation's inputs: the last upscale's depth and motion are this frame's.
    bool generation_inputs_this_frame = false;
    bool camera_line_given = false;
    double game_frame_interval_ms = 16.7;
    std::int64_t last_generation_ns = 0;
    bool has_last_generation = false;
    CameraStats camera_stats;
    DrawStats frame_draws;  // the last frame's, for the lines that show one frame
    PeriodTotals period;
};

// Constant-initialised, so reaching it costs nothing per command.
extern ExecutorState executor_state;
inline ExecutorState& Executor() { return executor_state; }

// The surface raised to at least the tile extent while a tiled pass runs.
inline GuestSurface WithTileExtent(const GuestSurface& surface) {
    GuestSurface copy = surface;
    const ExecutorState& e = Executor();
    if (copy.address != 0 && e.in_tiled_pass) {
        copy.width = std::max(copy.width, e.tile_extent[0]);
        copy.height = std::max(copy.height, e.tile_extent[1]);
    }
    return copy;
}

// Where the draw path keeps its pipelines for this title: under the storage root, or empty when there
// is none or the pipeline storage is off.
std::filesystem::path DrawPathStorageBase(std::uint32_t title_id);

// The queue's execute callback.
void Execute(RenderCommand& command);

struct RendererState;

HostTarget* TargetFor(const GuestSurface& surface, std::uint8_t usage);
// The same with the renderer's state at hand, as the executor calls it per surface.
HostTarget* TargetFor(const RendererState& state, const GuestSurface& surface, std::uint8_t usage);
void ClearColor(HostTarget& target, ClearRect& rect, const float color[4]);
void ClearDepth(HostTarget& target, ClearRect& rect, bool clear_depth, float depth, bool clear_stencil,
                std::uint8_t stencil);
bool FillableTarget(const HostTarget& target);
// The draw path's look-ahead callback: uploads the guest data of the queued draws in one batch.
void UploadAhead();

// The HUD-motion key of a 2D draw (D124): XXH3-64 of its two program hashes, vertex count, stride and
// primitive type.
std::uint64_t HudMotionKey(std::uint64_t vertex_hash, std::uint64_t pixel_hash, std::uint32_t vertices,
                           std::uint32_t stride, std::uint32_t primitive_type);

// Resolves, tiled passes, presentation and frame end, and their helpers.
void ExecuteResolve(RenderCommand& command);
void ExecuteBeginTiling(RenderCommand& command);
void ExecuteEndTiling(RenderCommand& command);
void ExecutePresent(RenderCommand& command);
void ExecuteFrameEnd(RenderCommand& command);
// Shows the frame images waiting for the guest's swaps whose swaps the guest has reached.
void PresentDueFrames(bool new_present);
// Presents the waiting frame `index` and every older one.
void PresentFrame(std::uint32_t index);
// Presents the back buffer and does the per-present bookkeeping.
void FinishPresent();
// The clears a Resolve asks for, after its copy or its skip.
void ClearAfterResolve(const RenderCommand& command, HostTarget* source, const ClearRect& rect);
void CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth_target);
void UpscaleScene();
// Copies the reduced targets drawn this frame up into their render-scale twins (all of them when
// `target` is none) and forgets them.
void CopyReducedTargetsUp(HostTarget* target);

}  // namespace devuvo_z_avezirod::renderer
