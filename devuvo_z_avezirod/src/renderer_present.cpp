// Presents: the front buffer drawn into a frame image or the back buffer, shown now or at the guest's
// swap, and the per-present bookkeeping of frame times, GPU waits and frame intervals.
#include "renderer_present.h"

#include <algorithm>
#include <chrono>

#include "post_processing.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/test_seams.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// Turns a present command into a picture on the window. ExecutePresent resets the per-frame state,
// has RenderFrameImage draw the front buffer, letterboxed on black, and adds the overlay. The
// result then takes one of three ways: directly into the back buffer, through frame generation
// with a possible extra frame, or into one of three ring images that waits for the guest's swap.
// PresentDueFrames picks waiting frames to show, and each shown picture passes through
// FinishPresent, which keeps the timings and invalidates the draw path's state.
constexpr std::int64_t kLongestWaitNs = 100'000'000;  // a frame waits at most this long for its swap
// The largest value a swap number can take, so the comparison in OnGuestSwap does not wake the
// queue while no frame waits.
constexpr std::uint64_t kNoWaitingSwap = ~std::uint64_t{0};
constexpr float kOpaqueBlack[4] = {0, 0, 0, 1};

double MillisecondsBetween(std::int64_t from_ns, std::int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6;
}

std::uint32_t SwapChainWidth() { return device->swap_chain->GetDesc().Width; }
std::uint32_t SwapChainHeight() { return device->swap_chain->GetDesc().Height; }

// A guest texture fetch constant's base address, word 1.
std::uint32_t FetchAddress(std::uint32_t word1) {
    // Keeps bits 12 to 28: the low 12 bits hold other fields, among them the format
    // RenderFrameImage reads, and the top three select an address range. 0xA1234006 becomes
    // 0x01234000.
    std::uint32_t address = word1 & 0x1FFFF000;
    // Addresses from 0xE0000000 up lie one 4 KB page further on in physical memory: 0xE0001000 is
    // masked to 0x1000 and becomes 0x2000.
    if (word1 >= 0xE0000000) address += 4096;
    return address;
}

// Publishes the swap of the first list entry, the oldest, for OnGuestSwap to compare against. It
// must be called after each change of the waiting list, or the command processor would wake the
// queue for the wrong swap.
void NoteOldestWaitingSwap() {
    const ExecutorState& e = Executor();
    State().oldest_waiting_swap.store(e.waiting_count ? e.waiting_frames[0].swap : kNoWaitingSwap,
                                      std::memory_order_release);
}

// Reads the frame-time query at the ring index when one is pending, without waiting, and opens it.
void ReadAndBeginFrameTimeQuery() {
    FrameTimeQueries& q = frame_time_queries;
    if (!q.exist) return;
    const std::uint32_t i = q.ring_index;
    if (q.pending[i]) {
        gfx::QueryDataDuration data;
        // A result that is not ready is counted as unreadable and given up, as the slot is needed
        // again at once; waiting would stall the CPU on the GPU. A frequency of 0 is rejected
        // because it divides below: 16,000,000 ticks at 1,000,000,000 per second are 16 ms.
        if (q.queries[i]->GetData(&data, sizeof data, true) && data.Frequency != 0) {
            const double ms = static_cast<double>(data.Duration) * 1000.0 / static_cast<double>(data.Frequency);
            q.sum_ms += ms;
            q.largest_ms = std::max(q.largest_ms, ms);
            ++q.read;
        } else {
            ++q.unreadable;
        }
        q.pending[i] = false;
    }
    device->context->BeginQuery(q.queries[i].get());
    q.open = true;
}

// Closes the open query, marks its slot as pending and moves on, so a result is read when the ring
// comes round to that slot again. Does nothing when no query is open.
void EndFrameTimeQuery() {
    FrameTimeQueries& q = frame_time_queries;
    if (!q.open) return;
    device->context->EndQuery(q.queries[q.ring_index].get());
    q.pending[q.ring_index] = true;
    // The mask wraps the index only if kCount is a power of two: with 4 slots, 3 + 1 = 4 and 4 & 3
    // = 0.
    q.ring_index = (q.ring_index + 1) & (FrameTimeQueries::kCount - 1);
    q.open = false;
}

// The whole image into the whole back buffer, stretched when their sizes differ.
void BlitIntoBackBuffer(gfx::TextureView* image, std::uint32_t image_width, std::uint32_t image_height) {
    gfx::TextureView* back = device->swap_chain->GetCurrentBackBufferRTV();
    const std::uint32_t width = SwapChainWidth(), height = SwapChainHeight();
    const bool same = image_width == width && image_height == height;
    Post().Blit(device->context.get(), image, same ? BlitMode::kColor : BlitMode::kScaled,
                {0, 0, static_cast<std::int32_t>(image_width), static_cast<std::int32_t>(image_height)}, back,
                {0, 0, width, height}, BlitOptions{});
}

void PresentOverlayInto(gfx::TextureView* target) {
    Post().PresentOverlay(device->context.get(), target, SwapChainWidth(), SwapChainHeight(), State().window);
}

// Frame generation (D123): the frame drawn into its own image, a generated frame presented before it
// when the runtime made one, then the frame. False when the image cannot be made.
bool PresentWithFrameGeneration(const RenderCommand& command) {
    PresentImages& images = present_images;
    // Fails before any of the frame's inputs are used, so ExecutePresent can go on with the
    // ordinary path.
    if (!EnsureFrameImage(images.generation_frame)) return false;
    ExecutorState& e = Executor();
    const Profile& profile = *State().profile;
    PostProcessing& post = Post();
    gfx::DeviceContext* context = device->context.get();
    const std::uint32_t width = SwapChainWidth(), height = SwapChainHeight();
    // Depth and motion are used for one frame: they are released and the flag cleared after
    // preparation, so that a frame without an upscale cannot reuse old ones.
    if (e.generation_inputs_this_frame) {
        FrameGenerationInputs& inputs = images.generation_inputs;
        if (profile.overlay_motion) {
            post.DrawOverlayMotion(device->render_device.get(), context, inputs.motion_vectors.get(), inputs.depth.get(),
                                   profile.output_width, profile.output_height, profile.overlay_motion_callback);
        }
        post.PrepareFrameGeneration(context, inputs, width, height);
        inputs = FrameGenerationInputs{};
        e.generation_inputs_this_frame = false;
    } else {
        post.ResetOverlayMotion();
    }
    RenderFrameImage(command, images.generation_frame.target_view.get());

    const std::int64_t now = NowNs();
    // A moving average that takes in a tenth of each difference: from 16 ms, an interval of 26 ms
    // leads to 17 ms. Gaps of 100 ms or more, such as loading pauses, are left out so that they do
    // not distort it.
    if (e.has_last_generation && now - e.last_generation_ns < kLongestWaitNs) {
        e.game_frame_interval_ms += (MillisecondsBetween(e.last_generation_ns, now) - e.game_frame_interval_ms) / 10;
    }
    e.last_generation_ns = now;
    e.has_last_generation = true;

    // RenderFrameImage has just decided whether the image without the HUD is valid for this frame;
    // the flag is cleared so that the next frame must fill it anew.
    gfx::Texture* hudless = e.hudless_filled ? images.generation_hudless_frame.texture.get() : nullptr;
    e.hudless_filled = false;
    const LetterboxRect& box = e.letterbox;
    // The generated frame is shown first because it lies between the previous frame and this one.
    // It goes through FinishPresent as well, so one game frame then counts as two present
    // intervals.
    if (gfx::TextureView* generated = post.GenerateFrame(context, images.generation_frame.texture.get(), hudless,
                                                         {box.x, box.y, box.width, box.height})) {
        BlitIntoBackBuffer(generated, width, height);
        PresentOverlayInto(device->swap_chain->GetCurrentBackBufferRTV());
        FinishPresent();
    }
    BlitIntoBackBuffer(images.generation_frame.shader_view.get(), width, height);
    // The back buffer is asked for again, as the present of a generated frame may have moved the
    // swap chain to another one.
    PresentOverlayInto(device->swap_chain->GetCurrentBackBufferRTV());
    FinishPresent();
    post.CountPresented();
    return true;
}

void AddCpuTimeSince(std::int64_t start_ns) {
    Executor().cpu_time_ms += MillisecondsBetween(start_ns, NowNs());
}

// The frame reset every Present does before anything is drawn.
void ResetFrame() {
    ExecutorState& e = Executor();
    const RendererState& state = State();
    e.fit_unequal_scale = false;
    CopyReducedTargetsUp(nullptr);
    e.in_main_view = false;
    // Both last-frame flags are taken from upscaled_this_frame, so they must be set before it is
    // cleared below.
    e.upscaled_last_frame = e.upscaled_this_frame;
    e.reduced_last_frame = e.upscaled_this_frame && state.upscaling;
    e.after_upscale_point = false;
    e.upscaled_this_frame = false;
    e.scene_antialiased = false;
    if (state.upscaler_on) Post().AdvanceJitter();
}

}  // namespace

// Uses the executor's clock function if one is set, otherwise the steady clock, whose differences
// are not disturbed by changes to the system time.
std::int64_t NowNs() {
    if (const auto clock = Executor().clock_ns) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The largest rectangle with the source's aspect ratio that fits the target, centred. 1280x720 in
// 1920x1200 gives s = min(1.5, 1.67) = 1.5, hence 1920x1080 at x 0, y 60. With an odd remainder
// the extra pixel goes to the right or bottom. A source without width or height gives an empty
// rectangle.
LetterboxRect Letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                        std::uint32_t target_height) {
    if (width == 0 || height == 0) return {};
    const float s = std::min(static_cast<float>(target_width) / static_cast<float>(width),
                             static_cast<float>(target_height) / static_cast<float>(height));
    const auto w = static_cast<std::uint32_t>(static_cast<float>(width) * s);
    const auto h = static_cast<std::uint32_t>(static_cast<float>(height) * s);
    return {static_cast<std::int32_t>((target_width - w) >> 1), static_cast<std::int32_t>((target_height - h) >> 1),
            static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

// Makes the draw path set its targets, viewport and bindings again at its next draw. Needed after
// work that binds things outside of it, such as blits and presents. Does nothing before a draw
// path exists.
void InvalidateDrawPathState() {
    if (!draw_path) return;
    draw_path->targets_valid = false;
    draw_path->viewport_valid = false;
    draw_path->last_committed = nullptr;
}

// Keeps the image while size and format match, otherwise makes it anew; the contents are then
// lost. On failure the image is left empty, so a null texture or view reliably means that there is
// nothing to show.
bool EnsureImage(FrameImage& image, std::uint32_t width, std::uint32_t height, gfx::TEXTURE_FORMAT format,
                 const char* name) {
    if (image.texture) {
        const gfx::TextureDesc& made = image.texture->GetDesc();
        if (made.Width == width && made.Height == height && made.Format == format) return true;
    }
    image = FrameImage{};
    gfx::TextureDesc desc;
    desc.Name = name;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    image.texture = device->render_device->CreateTexture(desc);
    if (!image.texture) return false;
    image.target_view = gfx::Ref<gfx::TextureView>(image.texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET));
    image.shader_view = gfx::Ref<gfx::TextureView>(image.texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    return true;
}

bool EnsureFrameImage(FrameImage& image) {
    return EnsureImage(image, SwapChainWidth(), SwapChainHeight(), device->swap_chain->GetDesc().ColorBufferFormat,
                       "DevuvoZAvezirod frame image");
}

void ScaleIntoFrameImage(gfx::TextureView* view, std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                         std::int32_t swizzle, gfx::TextureView* target) {
    gfx::DeviceContext* context = device->context.get();
    gfx::TextureView* source = view;
    gfx::TextureView* gamma_view = nullptr;
    if (view) {
        // The gamma pass is given the guest's swizzle, so a corrected view already has its
        // channels in order. The identity swizzle then keeps the final blit from applying it
        // twice.
        gamma_view = Post().ApplyGamma(context, view, width, height, guest_format, swizzle);
        if (gamma_view) {
            source = gamma_view;
            swizzle = kIdentitySwizzle;
        }
    }
    context->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The letterboxed picture may cover only part of the target, so the clear provides the black
    // bars. With no source the whole image stays black.
    context->ClearRenderTarget(target, kOpaqueBlack, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (!source) return;
    const LetterboxRect box = Letterbox(width, height, SwapChainWidth(), SwapChainHeight());
    Executor().letterbox = box;
    const BlitTargetRect rect{box.x, box.y, static_cast<std::uint32_t>(box.width), static_cast<std::uint32_t>(box.height)};
    // The scaling filter is tried only on a gamma-corrected picture; when it declines, the plain
    // scaled blit below draws instead.
    if (gamma_view && Post().ApplyScaling(context, source, width, height, target, rect)) return;
    BlitOptions options;
    options.swizzle = swizzle;
    Post().Blit(context, source, BlitMode::kScaled,
                {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, target, rect, options);
}

void RenderFrameImage(const RenderCommand& command, gfx::TextureView* target) {
    InvalidateDrawPathState();
    ResolvedTexture* found = nullptr;
    if (command.has_texture) {
        found = resolved_textures.FindCurrent(FetchAddress(command.texture_fetch[1]));
        // Marks the front buffer as used in this frame, so that the frame end does not free it as
        // unused.
        if (found) found->last_use = resolved_textures.frame_counter();
    }
    ExecutorState& e = Executor();
    // The whole window is the default; ScaleIntoFrameImage replaces it only when there is a
    // picture to place.
    e.letterbox = {0, 0, static_cast<std::int32_t>(SwapChainWidth()), static_cast<std::int32_t>(SwapChainHeight())};
    const std::uint32_t format = command.texture_fetch[1] & 0x3F;
    // The swizzle is the 12 bits above bit 0 of word 3: 0xD10 gives 0x688.
    const auto swizzle = static_cast<std::int32_t>((command.texture_fetch[3] >> 1) & 0xFFF);
    ScaleIntoFrameImage(found ? found->sample_view : nullptr, found ? found->host_width : 0,
                        found ? found->host_height : 0, format, swizzle, target);
    FrameImage& scene = present_images.hudless_scene;
    FrameImage& frame = present_images.generation_hudless_frame;
    // The scene without its HUD gets the same gamma and scaling as the full picture, so that frame
    // generation can compare the two. If any part is missing the flag is cleared, and generation
    // gets a null image rather than an older frame's.
    if (found && State().frame_generation && e.hudless_filled && scene.shader_view && EnsureFrameImage(frame)) {
        const gfx::TextureDesc& desc = scene.texture->GetDesc();
        ScaleIntoFrameImage(scene.shader_view.get(), desc.Width, desc.Height, format, swizzle, frame.target_view.get());
    } else {
        e.hudless_filled = false;
    }
}

void FinishPresent() {
    // Ended before the present and reopened after it, so each duration covers the GPU work between
    // two presents.
    EndFrameTimeQuery();
    const double wait = device->Present();
    ReadAndBeginFrameTimeQuery();
    InvalidateDrawPathState();
    ExecutorState& e = Executor();
    PresentStats& stats = e.present_stats;
    e.cpu_time_ms -= wait;
    stats.gpu_wait_sum_ms += wait;
    stats.gpu_wait_max_ms = std::max(stats.gpu_wait_max_ms, wait);
    const std::int64_t now = NowNs();
    // The first present has no predecessor and adds no interval, so interval_count is one less
    // than the presents of the first period.
    if (e.has_last_present) {
        const double interval = MillisecondsBetween(e.last_present_ns, now);
        stats.interval_sum_ms += interval;
        stats.interval_max_ms = std::max(stats.interval_max_ms, interval);
        ++stats.interval_count;
    }
    e.last_present_ns = now;
    // A run that has shown its first picture has drawn with pipelines that the next run can keep.
    if (!e.has_last_present) rex::seams::Journal("renderer.present", "first");
    e.has_last_present = true;
}

// Shows the waiting frame at `index` and drops it together with all older ones. With two waiting,
// index 0 moves the other to the front and leaves one; index 1 leaves none. An image without a
// view is removed without being shown.
void PresentFrame(std::uint32_t index) {
    const std::int64_t start = NowNs();
    ExecutorState& e = Executor();
    FrameImage& image = present_images.ring[e.waiting_frames[index].image];
    if (image.shader_view) {
        // The image's own size is used, because the window may have been resized since it was
        // drawn; it is then stretched to the back buffer.
        const gfx::TextureDesc& desc = image.texture->GetDesc();
        BlitIntoBackBuffer(image.shader_view.get(), desc.Width, desc.Height);
        FinishPresent();
    }
    std::copy(e.waiting_frames + index + 1, e.waiting_frames + e.waiting_count, e.waiting_frames);
    e.waiting_count -= index + 1;
    NoteOldestWaitingSwap();
    AddCpuTimeSince(start);
}

void PresentDueFrames(bool new_present) {
    ExecutorState& e = Executor();
    if (e.waiting_count == 0) return;
    const std::uint64_t executed = State().guest_executed_swaps.load(std::memory_order_acquire);
    // Searches from newest to oldest, so that a late renderer catches up: with swaps 10 and 11
    // waiting and 11 executed, the second is shown and the first is counted as skipped.
    for (std::uint32_t i = e.waiting_count; i-- > 0;) {
        if (e.waiting_frames[i].swap > executed) continue;
        ++e.present_stats.at_swap;
        e.present_stats.skipped += i;
        PresentFrame(i);
        return;
    }
    // No swap is due, but an arriving frame needs room, so the oldest is shown early. Otherwise a
    // frame is held for at most 100 ms before it is shown, so that a guest that stops swapping
    // does not freeze the picture.
    if (e.waiting_count == 2 && new_present) {
        ++e.present_stats.before_swap;
        PresentFrame(0);
    } else if (NowNs() - e.waiting_frames[0].queued_ns > kLongestWaitNs) {
        ++e.present_stats.after_waiting;
        PresentFrame(0);
    }
}

void ExecutePresent(RenderCommand& command) {
    const std::int64_t start = NowNs();
    RendererState& state = State();
    ExecutorState& e = Executor();
    // A swap number of 0 means the command is not tied to a guest swap, and its frame is shown at
    // once.
    const bool with_swaps = command.swap != 0 && state.present_with_swaps;
    if (with_swaps) PresentDueFrames(true);
    ResetFrame();

    // When the swap chain cannot be used, the recorded work is still submitted and the time query
    // still closed and reopened, so that the next frame starts from the usual state. This frame is
    // not shown.
    if (!device->ResizeToWindow()) {
        EndFrameTimeQuery();
        device->SubmitWithoutPresent();
        ReadAndBeginFrameTimeQuery();
        InvalidateDrawPathState();
        return;
    }
    if (state.frame_generation && !with_swaps && PresentWithFrameGeneration(command)) {
        AddCpuTimeSince(start);
        return;
    }
    // The depth and motion belong to this frame; the next is upscaled anew.
    e.generation_inputs_this_frame = false;
    present_images.generation_inputs = FrameGenerationInputs{};

    gfx::TextureView* target = nullptr;
    std::uint32_t image_index = 0;
    bool queued = false;
    if (with_swaps) {
        PresentImages& images = present_images;
        image_index = images.ring_index;
        // Three images suffice for two waiting frames and the one being drawn, so the image taken
        // here is not one that still waits.
        images.ring_index = (images.ring_index + 1) % 3;
        // If no image can be made, the frame is drawn into the back buffer and shown at once
        // instead of being lost.
        if (EnsureFrameImage(images.ring[image_index])) {
            target = images.ring[image_index].target_view.get();
            queued = true;
        }
    }
    if (!target) target = device->swap_chain->GetCurrentBackBufferRTV();

    RenderFrameImage(command, target);
    PresentOverlayInto(target);

    if (!queued) {
        FinishPresent();
    } else {
        // Never more than two wait: the due check above showed one when two did.
        if (e.waiting_count == 2) PresentFrame(0);
        e.waiting_frames[e.waiting_count++] = {command.swap, image_index, NowNs()};
        NoteOldestWaitingSwap();
        // The swap may have executed before this frame was listed, when its callback found nothing
        // waiting and woke no one. Checking again shows such a frame now.
        PresentDueFrames(false);
    }
    AddCpuTimeSince(start);
}

}  // namespace devuvo_z_avezirod::renderer
