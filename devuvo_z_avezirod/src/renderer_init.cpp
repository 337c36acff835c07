// The renderer's start-up: whether it draws the game, and if so its device, scales, post-processing,
// queries, queue and the hooks into the GPU plugin. Any missing optional piece degrades with a line.
#include <string>

#include "executor.h"
#include "render_plan.h"
#include "renderer.h"
#include "renderer_hooks.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/cvar.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/logging.h"
#include "runtime/ui/window.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// Starts the renderer on the game's window and connects it to the graphics system. Initialize
// checks the settings and the profile, creates the device, then lets the planning functions choose
// scales, upscaling and frame generation from plain inputs, while the helpers here copy the
// answers into the shared state and the renderer's objects and log the planned lines. Scales come
// first, because the occlusion queries and the antialiasing choice read them. The queue starts
// near the end, and the callbacks that depend on it are installed after that.
void Log(const PlanLines& lines) {
    for (const PlanLine& line : lines) {
        if (line.level == PlanLine::kWarning) {
            REX_LOG_WARN("{}", line.text);
        } else {
            REX_LOG_INFO("{}", line.text);
        }
    }
}

// Tells by its value whether a setting exists: a key whose value is an empty string counts as
// missing too.
bool KeyExists(const char* name) { return !rex::cvar::GetFlagByName(name).empty(); }

// Offsets use a negative number for "not given", since 0 is a valid offset; for the bit widths 0
// means not given.
bool ObjectLayoutComplete(const ObjectLayout& layout) {
    return layout.texture_fetch >= 0 && layout.surface_info >= 0 && layout.surface_color_depth_info >= 0 &&
           layout.surface_size >= 0 && layout.width_bits != 0 && layout.height_bits != 0;
}

// Undoes what Initialize has done so far and returns false, so that callers can return its result
// directly. The blitter goes before the device it was initialised with, and the window gets back
// the graphics system's presenter, which Initialize had detached.
bool Fail(rex::system::IGraphicsSystem* graphics, rex::ui::Window* window, const char* reason) {
    blitter.Reset();
    device.reset();
    window->SetPresenter(graphics->presenter());
    REX_LOG_ERROR("[devuvo_z_avezirod] renderer: {}; the Xenos path draws", reason);
    return false;
}

// Needs a created device: the output size comes from its swap chain and the texture limit from its
// adapter. The render scale is planned first, because the shadow scale and the reduced copies are
// both planned from it.
void SetUpScales(RendererState& state, const Profile& profile, gfx::RenderDevice& render_device) {
    const gfx::SwapChainDesc& swap_chain = device->swap_chain->GetDesc();
    const std::uint32_t largest = render_device.GetAdapterInfo().MaxTexture2DDimension;
    RenderScaleInputs inputs;
    inputs.game_width = profile.output_width;
    inputs.game_height = profile.output_height;
    inputs.output_width = swap_chain.Width;
    inputs.output_height = swap_chain.Height;
    inputs.profile_widens = profile.widens_cameras;
    inputs.fill_screen = rex::cvar::Query<bool>("devuvo_z_avezirod_fill_screen");
    inputs.aspect = rex::cvar::Query<double>("devuvo_z_avezirod_aspect");
    inputs.resolution_scale = rex::cvar::Query<double>("devuvo_z_avezirod_resolution_scale");
    inputs.largest_texture = largest;
    const RenderScale scale = PlanRenderScale(inputs);
    Log(scale.lines);
    state.render_scale[0] = scale.horizontal;
    state.render_scale[1] = scale.vertical;
    state.camera_widening = scale.camera_widening;
    render_targets.Initialize(&render_device, state.render_scale);
    resolved_textures.device = &render_device;
    // Shadow maps start with the render scale on both axes. The block below replaces it with one
    // uniform factor when the shadow plan asks for scaling.
    for (float* pair : {resolved_textures.render_scale, resolved_textures.shadow_scale, state.shadow_scale}) {
        pair[0] = scale.horizontal;
        pair[1] = scale.vertical;
    }

    const ShadowScale shadow = PlanShadowScale(rex::cvar::Query<double>("devuvo_z_avezirod_shadow_scale"), largest,
                                               scale.horizontal, scale.vertical);
    Log(shadow.lines);
    state.shadow_maps_scaled = shadow.scaled;
    if (shadow.scaled) {
        for (float* pair : {render_targets.shadow_scale, resolved_textures.shadow_scale, state.shadow_scale}) {
            pair[0] = pair[1] = shadow.scale;
        }
    }

    // Decided from the final render scale and the profile; the scales set above are not changed by
    // it.
    const ReducedCopies reduced = PlanReducedCopies(
        profile, rex::cvar::Query<bool>("devuvo_z_avezirod_unscaled_screen_fractions"), scale.horizontal,
        scale.vertical);
    Log(reduced.lines);
    state.reduced_copies = reduced.on;
}

void SetUpOcclusionQueries(RendererState& state, rex::system::IGraphicsSystem& graphics,
                           gfx::RenderDevice& render_device) {
    state.occlusion_queries_measured = false;
    // Only a setting that exists and is false turns measuring off. If the SDK does not know the
    // key, measuring is attempted.
    if (KeyExists("occlusion_query_enable") && !rex::cvar::Query<bool>("occlusion_query_enable")) {
        REX_LOG_INFO(
            "[devuvo_z_avezirod] occlusion queries not measured (occlusion_query_enable = false): the command "
            "processor's fake sample count, as on the Xenos path");
    } else {
        // The callback is registered only after the queries have initialised, so the command
        // processor is not given an object that cannot answer. Either step failing leaves
        // measuring off with a warning.
        state.occlusion_queries_measured = occlusion_queries.Initialize(&render_device) &&
                                           graphics.SetOcclusionQueryCallback(&OcclusionQueries::Answer,
                                                                              &occlusion_queries);
        if (!state.occlusion_queries_measured) {
            REX_LOG_WARN(
                "[devuvo_z_avezirod] occlusion queries not measured (SDK patch 0003 missing, or no device support)");
        }
    }
    // A guest pixel covers horizontal times vertical host pixels, so counts grow by the product:
    // scales of 2.0 and 1.5 give 3.0. Both factors are widened to double before they are
    // multiplied.
    occlusion_queries.set_sample_scale(double{state.render_scale[0]} * double{state.render_scale[1]});
}

// PlanSelection makes the decisions and calls back into the two lambdas when it wants the upscaler
// started or frame generation loaded. What it returns thus reflects what could be started, not
// just what the settings asked for.
void SelectAntialiasing(RendererState& state, const Profile& profile, gfx::RenderDevice& render_device) {
    SelectionInputs inputs;
    inputs.antialiasing = rex::cvar::Query<std::string>("devuvo_z_avezirod_antialiasing");
    inputs.views = rex::cvar::Query<std::string>("devuvo_z_avezirod_views");
    inputs.object_motion = rex::cvar::Query<bool>("devuvo_z_avezirod_object_motion");
    inputs.camera_vote = rex::cvar::Query<bool>("devuvo_z_avezirod_camera_vote");
    inputs.frame_generation = rex::cvar::Query<bool>("devuvo_z_avezirod_frame_generation");
    inputs.profile = &profile;
    inputs.horizontal = state.render_scale[0];
    inputs.vertical = state.render_scale[1];
    inputs.start_upscaler = [&render_device](const UpscalerRequest& request) {
        // Set before Initialize, so that the upscaler knows of the request while it starts. The
        // render size in the answer is read after that call.
        upscaler.frame_generation_requested = request.frame_generation_requested;
        UpscalerAnswer answer;
        answer.on = upscaler.Initialize(&render_device, request.output_width, request.output_height, request.quality,
                                        request.provider);
        answer.render_width = upscaler.render_width;
        answer.render_height = upscaler.render_height;
        return answer;
    };
    inputs.load_frame_generation = [&render_device] { return frame_generation.Load(&render_device); };
    const Selection selection = PlanSelection(inputs);
    Log(selection.lines);
    state.upscaler_on = selection.upscaler_on;
    state.upscaling = selection.upscaling;
    state.reduced_scale[0] = selection.reduced_scale[0];
    state.reduced_scale[1] = selection.reduced_scale[1];
    // The render targets get a reduced scale only when upscaling is on; state.reduced_scale is
    // filled in either case.
    if (selection.upscaling) {
        render_targets.reduced_scale[0] = selection.reduced_scale[0];
        render_targets.reduced_scale[1] = selection.reduced_scale[1];
    }
    state.object_motion = selection.object_motion;
    state.camera_vote = selection.camera_vote;
    state.views_from_draws = selection.views_from_draws;
    state.frame_generation = selection.frame_generation;
    if (selection.frame_generation) {
        // Frame generation is chosen after the device was created, so vsync is forced here and the
        // present mode is marked as not yet applied.
        device->force_vsync = true;
        device->present_mode_applied = false;
    }

    AntialiasingMode mode = Antialiasing::ParseMode(selection.antialiasing);
    // Without a scene resolve in the profile there is no point in the frame to apply antialiasing
    // at, so the mode is forced off. Initialize still runs, with kOff.
    if (mode != AntialiasingMode::kOff && profile.scene_resolve_caller == 0) {
        REX_LOG_INFO("[devuvo_z_avezirod] antialiasing: off, the game's profile names no scene resolve");
        mode = AntialiasingMode::kOff;
    }
    antialiasing.Initialize(&render_device, mode);
}

// Creates the ring of duration queries that FinishPresent ends, reads and reopens. `exist` becomes
// true only when all of them were made; with the feature missing or one creation failing,
// ReadAndBeginFrameTimeQuery returns at once and no frame times are collected.
void MakeFrameTimeQueries(gfx::RenderDevice& render_device, gfx::DeviceContext& context) {
    FrameTimeQueries& queries = frame_time_queries;
    queries.exist = false;
    if (render_device.GetDeviceInfo().Features.DurationQueries != gfx::DEVICE_FEATURE_STATE_ENABLED) return;
    for (gfx::Ref<gfx::Query>& query : queries.queries) {
        query = render_device.CreateQuery({"DevuvoZAvezirod frame time", gfx::QUERY_TYPE_DURATION});
        if (!query) return;
    }
    queries.exist = true;
    queries.ring_index = 0;
    // The first query is opened here, so that the first present already has one to end.
    context.BeginQuery(queries.queries[0].get());
    queries.open = true;
}

// Threading and the guest's swaps; true when the renderer gets its own thread.
bool ChooseThreading(RendererState& state, rex::system::IGraphicsSystem& graphics) {
    const bool swaps_wanted = rex::cvar::Query<bool>("devuvo_z_avezirod_present_with_swaps");
    bool threaded = false;
    if (rex::cvar::Query<bool>("devuvo_z_avezirod_thread")) {
        // Installing an empty gate serves as a probe: a false result means there is no gate
        // support, and a thread of its own is then ruled out. The real gate is installed by
        // Initialize once the queue runs.
        if (!graphics.SetSignalGate(nullptr, nullptr)) {
            REX_LOG_WARN(
                "[devuvo_z_avezirod] the command processor has no signal gate (SDK patch 0006 missing): the renderer "
                "runs on the game's render thread");
        } else {
            threaded = true;
        }
    }
    if (threaded && swaps_wanted) {
        std::uint64_t issued = 0;
        std::uint64_t executed = 0;
        // The counters' present values become the starting point, because the guest may have
        // issued and executed swaps before the renderer starts; counting from zero would not match
        // the numbers that OnGuestSwap later reports.
        if (graphics.GetSwapCounters(&issued, &executed)) {
            state.present_with_swaps = true;
            state.last_swap = issued;
            state.guest_executed_swaps = executed;
        } else {
            REX_LOG_WARN(
                "[devuvo_z_avezirod] the command processor does not count the guest's swaps (SDK patch 0008 missing): "
                "frames are shown when the game calls Present");
        }
    }
    if (!threaded && swaps_wanted) {
        REX_LOG_WARN(
            "[devuvo_z_avezirod] devuvo_z_avezirod_present_with_swaps needs the renderer's own thread: frames are "
            "shown when the game calls Present");
    }
    return threaded;
}

}  // namespace

// Returns true when this renderer draws the game. The checks before the presenter is detached
// return false with the window untouched; failures after it go through Fail, which restores the
// presenter. The profile and the cache folder are stored before the first check, so they are set
// even when the renderer stays off.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics, rex::ui::Window* window,
                const std::filesystem::path& cache_folder) {
    RendererState& state = State();
    state.profile = &profile;
    storage_root = cache_folder;
    if (!rex::cvar::Query<bool>("devuvo_z_avezirod")) return false;
    if (!DeviceLayoutComplete(profile.device_layout, "renderer")) return false;
    if (!ObjectLayoutComplete(profile.object_layout)) {
        REX_LOG_WARN("[devuvo_z_avezirod] renderer: the profile's object layout lacks the texture or surface fields; off");
        return false;
    }
    if (!window || window->native_handle().display == nullptr || !graphics) {
        REX_LOG_ERROR("[devuvo_z_avezirod] renderer: needs the graphics system and the game's window; off");
        return false;
    }

    // The window's own presenter is detached before the device creates a swap chain for the same
    // window.
    window->SetPresenter(nullptr);
    const rex::ui::NativeWindowHandle handle = window->native_handle();
    // Read before the device exists, because it is an argument of its creation: it is true for
    // antialiasing values that begin with "fsr".
    const bool half_float = rex::cvar::Query<std::string>("devuvo_z_avezirod_antialiasing").starts_with("fsr");
    device = std::make_unique<Device>();
    const bool created = device->Create(&handle, half_float, 0);
    // Called before the result is tested, so it takes effect for a failed creation as well.
    TearDownAtExitBeforeTheDriver();
    if (!created) return Fail(graphics, window, "no host device");
    gfx::RenderDevice& render_device = *device->render_device;
    if (!blitter.Initialize(&render_device)) return Fail(graphics, window, "no host device");
    // From here on the graphics system no longer draws. If it refuses, two renderers would compete
    // for the picture, so start-up is abandoned.
    if (!graphics->SetHostRendering(false)) {
        return Fail(graphics, window, "the graphics system cannot turn host rendering off (SDK patch missing?)");
    }
    // SetFlagByName stands last in the condition, so the line is logged only if the setting
    // existed, was on and could be changed.
    if (KeyExists("store_shaders") && rex::cvar::Query<bool>("store_shaders") &&
        rex::cvar::SetFlagByName("store_shaders", "false")) {
        REX_LOG_INFO("[devuvo_z_avezirod] store_shaders set to false: the SDK's shader storage is for the Xenos path");
    }

    SetUpScales(state, profile, render_device);
    SetUpOcclusionQueries(state, *graphics, render_device);
    display_gamma.Initialize(&render_device, graphics);
    scaling.Initialize(&render_device,
                       Scaling::ParseFilter(rex::cvar::Query<std::string>("devuvo_z_avezirod_scaling")),
                       static_cast<float>(rex::cvar::Query<double>("devuvo_z_avezirod_sharpness")));
    state.window = window;
    if (!overlay->Initialize(&render_device, device->swap_chain->GetDesc().ColorBufferFormat)) {
        REX_LOG_WARN("[devuvo_z_avezirod] the SDK's dialogs cannot be drawn (no overlay pipeline)");
    }
    SelectAntialiasing(state, profile, render_device);
    MakeFrameTimeQueries(render_device, *device->context);

    state.has_device = true;
    state.graphics = graphics;
    const rex::system::KernelState* kernel = rex::system::kernel_state();
    // Without a kernel state the memory pointer stays null, and start-up goes on.
    state.memory = kernel ? kernel->memory() : nullptr;
    register_file = std::make_unique<rex::graphics::GpuRegisterFile>();
    state.threaded = ChooseThreading(state, *graphics);
    // The idle callback is passed only when frames wait for the guest's swaps. Otherwise nothing
    // is ever left to be shown while the queue is idle.
    if (!state.queue.Start(state.threaded, &Execute,
                           state.present_with_swaps ? RenderQueue::IdleCallback(&OnQueueIdle)
                                                    : RenderQueue::IdleCallback())) {
        // No thread of its own (the queue said why): frames are shown when the game calls Present, as
        // they are whenever the renderer runs on the game's render thread.
        state.threaded = false;
        state.present_with_swaps = false;
    }
    // Installed after Start and tested again, because a failed start has cleared `threaded`. The
    // gate waits for the queue to execute commands, so it needs a running consumer.
    if (state.threaded) {
        graphics->SetSignalGate(&OnSignalGate, nullptr);
    }
    if (state.present_with_swaps) graphics->SetSwapCallback(&OnGuestSwap, nullptr);
    REX_LOG_INFO(
        "[devuvo_z_avezirod] renderer on: the SDK runs the command buffer for synchronization only; the renderer runs "
        "{}; frames are shown {}",
        state.threaded ? "on a thread of its own (D71)" : "on the game's render thread",
        state.present_with_swaps ? "when the command processor executes their swaps (D86)"
                                 : "when the game calls Present");
    return true;
}

double CameraWidening() { return State().camera_widening; }

void OnSignalGate() {
    RendererState& state = State();
    if (!state.threaded) return;
    // The committed position is read once on entry, so commands queued during the wait do not
    // prolong it. The time goes to the signal waits, apart from the producer's waits.
    state.queue.WaitUntilExecuted(state.queue.committed(), state.queue.signal_waits());
}

// Runs on the command processor's side and presents nothing itself: it publishes the count and
// wakes the queue when the oldest waiting frame is due. With swap 12 waiting, a count of 11 leaves
// the queue asleep and 12 wakes it. The count is stored before the wake, so that the woken side
// can see it.
void OnGuestSwap(void*, std::uint64_t executed_swaps) {
    RendererState& state = State();
    state.guest_executed_swaps.store(executed_swaps);
    if (executed_swaps >= state.oldest_waiting_swap.load()) state.queue.Wake();
}

// Passes false because no new frame is arriving: two waiting frames are then no reason to show one
// early, and only a due or overdue one is shown.
void OnQueueIdle() { PresentDueFrames(false); }

}  // namespace devuvo_z_avezirod::renderer
