// The dispatch of render commands, and the draws, clears, queries, views and upload look-ahead.
#include "executor.h"

#include <x86intrin.h>
#include <xxhash.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "renderer_state.h"
#include "renderer_statics.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/logging.h"
#include "state.h"

namespace devuvo_z_avezirod::renderer {
namespace {

namespace registers = rex::graphics::registers;

constexpr std::uint32_t kFetchConstantsFirst = 0x4800;  // SHADER_CONSTANT_FETCH_00_0
constexpr std::uint32_t kFetchConstantRegisters = 192;
constexpr std::uint32_t kStartFlag = 2;  // Query: begin
constexpr std::uint32_t kEndFlag = 1;
constexpr std::uint32_t kSteadyFrames = 17;
// Compared with the difference of frame numbers: a target drawn in frame 10 keeps its count if
// drawn again by frame 14 and starts over at frame 15.
constexpr std::uint32_t kSteadyGap = 5;

// The renderer's CPU time in time-stamp counter ticks, which cost a few nanoseconds to read where the
// system clock costs tens, per command; their length is measured once against the steady clock.
double MillisecondsPerTick() {
    // The first call spins for at least a millisecond to measure; later calls only read the stored
    // result. The divisor is held at 1 or more so that equal readings cannot divide by zero.
    static const double per_tick = [] {
        const auto clock0 = std::chrono::steady_clock::now();
        const std::uint64_t ticks0 = __rdtsc();
        auto clock1 = clock0;
        while (clock1 - clock0 < std::chrono::milliseconds(1)) clock1 = std::chrono::steady_clock::now();
        const std::uint64_t ticks1 = __rdtsc();
        return std::chrono::duration<double, std::milli>(clock1 - clock0).count() /
               static_cast<double>(std::max<std::uint64_t>(ticks1 - ticks0, 1));
    }();
    return per_tick;
}

const ShaderProgram& EmptyProgram() {
    static const ShaderProgram empty;
    return empty;
}

// An address of 0 marks an unused slot. Slots 0 to 3 are the colour surfaces; depth is looked up
// separately through kDepthSurface.
bool AnyColorSurface(const RenderCommand& command) {
    for (int i = 0; i < 4; ++i) {
        if (command.surfaces[i].address != 0) return true;
    }
    return false;
}

bool IsBackBufferSized(const Profile& profile, const HostTarget& target) {
    return target.guest_width == profile.output_width && target.guest_height == profile.output_height;
}

// The draw path, made at the first draw; none after it could not be made.
DrawPath* TheDrawPath() {
    ExecutorState& e = Executor();
    // After a failure this returns null at once for every later draw, so the set-up is tried, and
    // its error logged, a single time.
    if (draw_path || e.draw_path_failed) return draw_path.get();
    rex::system::KernelState* kernel = rex::system::kernel_state();
    rex::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
    auto made = std::make_unique<DrawPath>();
    RendererState& state = State();
    // The test of `memory` must stay first: without a kernel it is null, and the short circuit
    // keeps kernel->title_id() from being reached.
    if (!memory || !made->Initialize(device.get(), register_file.get(), memory, &resolved_textures,
                                     state.render_scale, DrawPathStorageBase(kernel->title_id()))) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not set up the draw path; draws are skipped");
        e.draw_path_failed = true;
        return nullptr;
    }
    // The draw path calls back into this executor for its look-ahead. UploadAhead itself returns
    // while `draw_path` is unset, so the order against the move below does no harm.
    made->upload_ahead = &UploadAhead;
    made->texture_size_constants = state.profile->texture_size_constants;
    made->texture_size_constant_count = state.profile->texture_size_constant_count;
    draw_path = std::move(made);
    return draw_path.get();
}

// Counts the frames an offscreen target is drawn in a row (gaps under five frames allowed); true once
// it has been drawn in enough of them to be a steady pass.
bool SteadyPass(HostTarget& target) {
    const ExecutorState& e = Executor();
    // Only the first draw into the target in a frame moves the count; further draws in that frame
    // just read it. With no gap too long, the seventeenth counted frame is the first to reach the
    // threshold.
    if (target.last_offscreen_frame != e.frames_executed) {
        target.frames_in_a_row =
            e.frames_executed - target.last_offscreen_frame < kSteadyGap ? target.frames_in_a_row + 1 : 1;
        target.last_offscreen_frame = e.frames_executed;
    }
    return target.frames_in_a_row >= kSteadyFrames && rex::cvar::Query<bool>("devuvo_z_avezirod_skip_steady_passes");
}

// The positions of a 2D draw's vertices recorded for the HUD's motion (D124).
void RecordHudMotion(const RendererState& state, const RenderCommand& command) {
    const ExecutorState& e = Executor();
    if (!state.frame_generation || state.present_with_swaps || !state.profile->overlay_motion ||
        !e.after_upscale_point || command.inline_buffer_count != 1 || !command.vertex_program) {
        return;
    }
    const std::uint32_t initiator = (*register_file)[registers::VGT_DRAW_INITIATOR];
    const std::uint32_t vertices = initiator >> 16;
    const InlineBuffer& buffer = command.inline_buffers[0];
    // The zero test guards the division. Each vertex must have at least 8 bytes, since two 4-byte
    // coordinates are read from its start; 96 bytes for 4 vertices give a stride of 24.
    if (vertices == 0 || buffer.length / vertices < 8) return;
    const std::uint32_t stride = buffer.length / vertices;
    overlay_motion_positions.resize(2 * std::size_t{vertices});
    const std::uint8_t* bytes = command.inline_bytes.data() + buffer.offset;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::uint32_t word;
            std::memcpy(&word, bytes + std::size_t{i} * stride + 4 * c, 4);
            // Guest floats are big-endian: the bytes 3F 80 00 00 load as 0x0000803F on the host
            // and swap to 0x3F800000, which is 1.0.
            overlay_motion_positions[2 * i + c] = std::bit_cast<float>(__builtin_bswap32(word));
        }
    }
    const std::uint64_t pixel_hash = command.pixel_program ? command.pixel_program->hash : 0;
    const std::uint32_t primitive = initiator & 0x3F;
    overlay_motion.AddDraw(HudMotionKey(command.vertex_program->hash, pixel_hash, vertices, stride, primitive),
                           command.vertex_program->hash, primitive, overlay_motion_positions.data(), vertices);
}

// Finds the host targets, loads the draw path's per-draw settings from the executor's state,
// draws, and then reads back what the draw path reported: the resolved texture it sampled and
// whether it found a view. Settings must be written before Draw and reports taken after it,
// because the draw path is shared by all draws.
void ExecuteDraw(RendererState& state, RenderCommand& command) {
    DrawPath* path = TheDrawPath();
    if (!path) return;
    ExecutorState& e = Executor();
    const Profile& profile = *state.profile;

    // The command's own surfaces unless a tiled pass raises them: copying them costs more per draw than
    // everything else the executor does.
    GuestSurface raised[kSurfaceCount];
    const GuestSurface* surfaces[kSurfaceCount];
    HostTarget* targets[kSurfaceCount] = {};
    const std::uint8_t usage = AnyColorSurface(command) ? kUsageWithColor : kUsageNoColor;
    for (int i = 0; i < kSurfaceCount; ++i) {
        surfaces[i] = &command.surfaces[i];
        // The raised copy lives in `raised` for the whole function, because `surfaces` keeps a
        // pointer to it that is used again after the draw.
        if (e.in_tiled_pass) surfaces[i] = &(raised[i] = WithTileExtent(command.surfaces[i]));
        targets[i] = TargetFor(state, *surfaces[i], usage);
    }
    if (targets[kDepthSurface]) CarryColorIntoDepth(*surfaces[kDepthSurface], *targets[kDepthSurface]);
    for (HostTarget* target : targets) {
        // Each target gets a new, larger stamp, so stamps order writes across draws. The colour
        // has been carried into depth before this draw's stamps are given.
        if (target) target->write_stamp = ++e.write_counter;
    }

    HostTarget* main_target = nullptr;
    // The first colour target present decides whether the pass is offscreen; a draw with depth
    // alone is judged by its depth target.
    for (int i = 0; i < 4 && !main_target; ++i) main_target = targets[i];
    if (!main_target) main_target = targets[kDepthSurface];
    const bool offscreen = main_target && !IsBackBufferSized(profile, *main_target);
    const bool steady = offscreen && SteadyPass(*main_target);

    const bool main_jitter = state.upscaler_on && e.in_main_view;
    path->fit_unequal_scale = e.fit_unequal_scale;
    // `steady` is false whenever the skipping of steady passes is switched off, so in that case
    // every offscreen draw waits if waiting is enabled.
    path->wait_for_pipelines =
        offscreen && !steady && rex::cvar::Query<bool>("devuvo_z_avezirod_wait_offscreen_pipelines");
    path->steady_pass = steady;
    // When views are recognised from draws, jitter also needs an upscale in the previous frame;
    // when the view commands mark the view, being inside it is enough.
    path->jitter_screen_draws = main_jitter && (state.views_from_draws ? e.upscaled_last_frame : true);
    path->jitter[0] = upscaler.jitter[0];
    path->jitter[1] = upscaler.jitter[1];
    path->screen_size[0] = profile.output_width;
    path->screen_size[1] = profile.output_height;
    // The search goes on only until a view is found or the frame has been upscaled, so draws after
    // the upscale do not open a second view.
    path->view_search_pending = state.views_from_draws && !e.in_main_view && !e.upscaled_this_frame;
    path->jitter_after_view = e.upscaled_last_frame;
    path->object_motion = state.object_motion;
    path->camera_vote = state.camera_vote;

    CapturedData captured[2];
    const std::uint32_t captured_count = std::min<std::uint32_t>(command.inline_buffer_count, 2);
    for (std::uint32_t i = 0; i < captured_count; ++i) {
        const InlineBuffer& buffer = command.inline_buffers[i];
        // These entries point into the command's own bytes, so the command must stay alive and its
        // byte vector unchanged until Draw returns. Buffers beyond the second are not passed on.
        captured[i] = {buffer.address, command.inline_bytes.data() + buffer.offset, buffer.length};
    }
    // The result is dropped on purpose: this empties the record, so that the read taken after Draw
    // belongs to this draw and not to an earlier one.
    path->TakeLastResolvedRead();
    path->Draw(command.vertex_program ? *command.vertex_program : EmptyProgram(),
               command.pixel_program ? *command.pixel_program : EmptyProgram(),
               std::span<const CapturedData>(captured, captured_count), targets, e.in_tiled_pass);

    const std::uint32_t read = path->TakeLastResolvedRead();
    const ResolvedTexture* resolved = read != 0 ? resolved_textures.FindCurrent(read) : nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!targets[i]) continue;
        // Both fields are written on every draw, with zeros when no current resolve was sampled,
        // so a target never keeps the source of an earlier draw.
        targets[i]->source_resolve_address = resolved ? read : 0;
        targets[i]->source_resolve_generation = resolved ? resolved->write_stamp : 0;
    }

    RecordHudMotion(state, command);

    const bool view_found = path->view_found;
    // Cleared once read, or the next draw would seem to have found a view too.
    path->view_found = false;
    if (state.views_from_draws && view_found) {
        e.in_main_view = true;
        // A newly found view forgets the targets of the previous one; the block below then records
        // this draw's own if they fit.
        e.main_view_color = e.main_view_depth = nullptr;
    } else if (!main_jitter) {
        return;
    }
    // Only a first colour target of the output's size is remembered. A draw without depth leaves
    // the remembered depth target in place.
    if (targets[0] && IsBackBufferSized(profile, *targets[0])) {
        e.main_view_color = targets[0];
        e.main_view_surface = *surfaces[0];
        if (targets[kDepthSurface]) e.main_view_depth = targets[kDepthSurface];
    }
}

// The command's rectangle, or the target's whole guest size.
ClearRect RectangleFor(const RenderCommand& command, const HostTarget& target) {
    if (!command.has_rectangle) {
        return {0, 0, static_cast<std::int32_t>(target.guest_width), static_cast<std::int32_t>(target.guest_height)};
    }
    const auto x1 = static_cast<std::int32_t>(command.rectangle[0]);
    const auto y1 = static_cast<std::int32_t>(command.rectangle[1]);
    const auto x2 = static_cast<std::int32_t>(command.rectangle[2]);
    const auto y2 = static_cast<std::int32_t>(command.rectangle[3]);
    // The command gives two corners, not a size: (100, 50) and (300, 200) become 200 by 150 at
    // (100, 50). Corners in reverse order give an empty rectangle instead of a negative size.
    return {x1, y1, std::max(x2 - x1, 0), std::max(y2 - y1, 0)};
}

void ExecuteClear(RenderCommand& command) {
    // Bits 0 to 3 choose colour surfaces, 0x10 depth and 0x20 stencil; 0x31 clears the first
    // colour surface, depth and stencil.
    const std::uint32_t flags = command.arguments[1];
    for (int i = 0; i < 4; ++i) {
        if ((flags & (1u << i)) == 0) continue;
        HostTarget* target = TargetFor(WithTileExtent(command.surfaces[i]), kUsageUnknown);
        if (!target || !command.has_clear_color) continue;
        float color[4];
        for (int c = 0; c < 4; ++c) color[c] = std::bit_cast<float>(command.clear_color[c]);
        // Built afresh for each target, since the size may differ and ClearColor takes the
        // rectangle by a reference it can change.
        ClearRect rect = RectangleFor(command, *target);
        ClearColor(*target, rect, color);
    }
    if ((flags & 0x30) != 0) {
        const std::uint8_t usage = AnyColorSurface(command) ? kUsageUnknown : kUsageNoColor;
        if (HostTarget* target = TargetFor(WithTileExtent(command.surfaces[kDepthSurface]), usage)) {
            ClearRect rect = RectangleFor(command, *target);
            ClearDepth(*target, rect, (flags & 0x10) != 0, static_cast<float>(command.float_argument),
                       (flags & 0x20) != 0, static_cast<std::uint8_t>(command.arguments[4] & 0xFF));
        }
    }
    ++Executor().clears;
}

void ExecuteQuery(const RenderCommand& command) {
    const RendererState& state = State();
    const ExecutorState& e = Executor();
    const std::uint32_t flags = command.arguments[1];
    // The start bit is tested first, so a command with both bits set begins a query and does not
    // end one.
    if ((flags & kStartFlag) != 0) {
        const bool reduced = state.upscaling && (e.in_main_view || e.reduced_last_frame);
        const float* scale = reduced ? state.reduced_scale : state.render_scale;
        // The scale is the ratio of host to guest samples by area: 1.5 by 1.5 gives 2.25. It is
        // set before Begin so that the new query runs with it.
        occlusion_queries.set_sample_scale(double{scale[0]} * double{scale[1]});
        occlusion_queries.Begin(*device->context);
    } else if ((flags & kEndFlag) != 0) {
        occlusion_queries.End(*device->context, command.query_address);
    }
}

void ExecuteBeginView(const RenderCommand& command) {
    ExecutorState& e = Executor();
    // The matrix is kept even when views come from draws; in that mode the main view is opened by
    // ExecuteDraw and the rest of this command is ignored.
    if (command.has_view_matrix) std::memcpy(e.view_hook_matrix, command.view_matrix, sizeof e.view_hook_matrix);
    if (State().views_from_draws) return;
    // A view command without a matrix therefore closes the main view.
    e.in_main_view = command.has_view_matrix != 0;
    e.main_view_color = e.main_view_depth = nullptr;
}

}  // namespace

constinit ExecutorState executor_state;

std::filesystem::path DrawPathStorageBase(std::uint32_t title_id) {
    if (storage_root.empty() || !rex::cvar::Query<bool>("devuvo_z_avezirod_pipeline_storage")) return {};
    // The title id is padded to eight hexadecimal digits, so 0x1A names the directory 0000001A.
    return storage_root / "devuvo_z_avezirod" / fmt::format("{:08X}", title_id);
}

std::uint64_t HudMotionKey(std::uint64_t vertex_hash, std::uint64_t pixel_hash, std::uint32_t vertices,
                           std::uint32_t stride, std::uint32_t primitive_type) {
    // The fields fill 28 bytes and the last 4 stay zero. They are hashed too, so the array must be
    // cleared first, and any change of layout changes every key.
    std::uint8_t bytes[32] = {};
    std::memcpy(bytes, &vertex_hash, 8);
    std::memcpy(bytes + 8, &pixel_hash, 8);
    std::memcpy(bytes + 16, &vertices, 4);
    std::memcpy(bytes + 20, &stride, 4);
    std::memcpy(bytes + 24, &primitive_type, 4);
    return XXH3_64bits(bytes, sizeof bytes);
}

void Execute(RenderCommand& command) {
    const std::uint64_t start = __rdtsc();
    RendererState& state = State();
    ExecutorState& e = Executor();
    if (state.present_with_swaps) PresentDueFrames(false);
    // Ends the look-ahead batch once execution reaches the first command it did not cover, before
    // that command can touch registers or targets.
    if (e.upload_batch_open && draw_path && state.queue.executing() >= e.uploaded_ahead_end) {
        draw_path->EndUploadAhead();
        e.upload_batch_open = false;
    }
    // Register writes are applied for every kind of command, since later draws rely on state
    // carried by commands that draw nothing.
    ApplyRegisterWrites(command.register_writes.data(), command.register_writes.size(), register_file->values);
    switch (command.kind) {
        case RenderCommandKind::kDraw: ExecuteDraw(state, command); break;
        case RenderCommandKind::kClear: ExecuteClear(command); break;
        case RenderCommandKind::kResolve: ExecuteResolve(command); break;
        case RenderCommandKind::kBeginTiling: ExecuteBeginTiling(command); break;
        case RenderCommandKind::kEndTiling: ExecuteEndTiling(command); break;
        case RenderCommandKind::kQuery: ExecuteQuery(command); break;
        // The cases that return, here and below, skip the CPU time added after the switch; those
        // that break are counted in it.
        case RenderCommandKind::kPresent: ExecutePresent(command); return;
        case RenderCommandKind::kFrameEnd: ExecuteFrameEnd(command); return;
        case RenderCommandKind::kBeginView: ExecuteBeginView(command); return;
        case RenderCommandKind::kEndViewGeometry:
            if (!state.views_from_draws) UpscaleScene();
            return;
        case RenderCommandKind::kCameraWidened:
            // Any widening other than exactly 1.0 counts, NaN included. The setting then holds for
            // all draws until the next command of this kind.
            e.fit_unequal_scale = (state.camera_widening != 1.0 || std::isnan(state.camera_widening)) && command.flag;
            return;
        default: return;
    }
    e.cpu_time_ms += static_cast<double>(__rdtsc() - start) * MillisecondsPerTick();
}

void UploadAhead() {
    ExecutorState& e = Executor();
    if (e.upload_look_ahead <= 0 || !draw_path) return;
    RendererState& state = State();
    if (!state.threaded) return;
    const std::uint64_t executing = state.queue.executing();
    // Nothing is done while the next command is still covered. With command 100 executing and `b`
    // ending at 9, the end is 109: commands 101 to 108 are covered, and a call during 108 starts
    // the next batch.
    if (executing + 1 < e.uploaded_ahead_end) return;
    std::uint32_t b = 1;
    const RenderCommand* next = state.queue.Peek(b);
    if (!next) return;
    if (!e.scratch_registers) e.scratch_registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    rex::graphics::GpuRegisterFile& scratch = *e.scratch_registers;
    // Only the fetch constants and the two index registers are refreshed; the rest of the scratch
    // file keeps what earlier look-aheads left. A range collector that reads another register
    // needs it copied here as well.
    std::copy_n(register_file->values + kFetchConstantsFirst, kFetchConstantRegisters,
                scratch.values + kFetchConstantsFirst);
    for (std::uint32_t reg : {registers::VGT_DRAW_INITIATOR, registers::VGT_DMA_BASE}) scratch[reg] = (*register_file)[reg];
    upload_ahead_ranges.clear();
    std::uint32_t draws = 0;
    while (next && draws < static_cast<std::uint32_t>(e.upload_look_ahead)) {
        // The look-ahead stays within the frame: the present or frame end is not counted as
        // covered.
        if (next->kind == RenderCommandKind::kPresent || next->kind == RenderCommandKind::kFrameEnd) break;
        // Writes go to the scratch file, in queue order and for all kinds of command, so each draw
        // is seen with the registers it will have when it runs, while the live registers stay
        // untouched.
        ApplyRegisterWrites(next->register_writes.data(), next->register_writes.size(), scratch.values);
        if (next->kind == RenderCommandKind::kDraw && next->vertex_program) {
            draw_path->CollectDrawRanges(*next->vertex_program, scratch, upload_ahead_ranges);
            ++draws;
        }
        next = state.queue.Peek(++b);
    }
    // `b` is now the offset of the first command not looked at. If the very next one ends the
    // frame, it is still 1 and an empty batch is opened, which Execute closes at that command.
    e.uploaded_ahead_end = executing + b;
    draw_path->UploadRangesAhead(upload_ahead_ranges, draws);
    e.upload_batch_open = true;
}

}  // namespace devuvo_z_avezirod::renderer
