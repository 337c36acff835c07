/*
 * Builds the Vulkan device in one long Create, then ends frames and keeps the CPU from running far
 * ahead of the GPU. Create gathers the settings, asks the pipeline-library probe what to request,
 * makes the device and then reads back what was granted, since drawing must rely on that and not
 * on the request. A frame ends through Present, or through SubmitWithoutPresent when nothing is
 * shown; both raise frames_submitted, signal frame_fence with the new number and finish in
 * ThrottleFrames. The hooks at file scope are shared by all Devices and are read only during
 * Create.
 */
#include "device.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "pipeline_library_probe.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"

// Last: Xlib's macros (None, Bool, Status) would reach the headers above.
#include <X11/Xlib.h>

// Compared again at every present, so a new text takes effect while the game runs.
// ApplyPresentMode warns about an unknown text and uses the default.
REX_DEFINE_string(devuvo_z_avezirod_present_mode, "", "DevuvoZAvezirod",
                  "How frames reach the screen (D106, D107): empty = MAILBOX (no tearing, no wait for the display), "
                  "else IMMEDIATE (tearing); \"vsync\" = FIFO, each frame shown once, never torn; \"mailbox\" = "
                  "MAILBOX, else FIFO; \"immediate\" = IMMEDIATE (tearing, or a variable refresh rate display "
                  "following the game), else MAILBOX. FIFO where the driver offers none of them");
// Turning this off also keeps pipelines from being linked from parts, because Create sets
// pipeline_libraries only with dynamic rendering.
REX_DEFINE_bool(devuvo_z_avezirod_dynamic_rendering, true, "DevuvoZAvezirod",
                "Draw with Vulkan's dynamic rendering (VK_KHR_dynamic_rendering, core in 1.3) where the device has "
                "it, without render pass objects (D130): a pipeline names its targets' formats only, the first "
                "step to pipelines linked from parts. False: the graphics layer's render passes, as before. Read "
                "at startup");
REX_DEFINE_string(devuvo_z_avezirod_pipeline_library, "auto", "DevuvoZAvezirod",
                  "Game pipelines linked from parts (Vulkan's graphics pipeline libraries, D132): a draw whose "
                  "pipeline is new gets one linked from parts in microseconds, and the whole pipeline, compiled "
                  "behind it, replaces it. auto = on an NVIDIA GPU (an AMD one lost its device with it in "
                  "Thornvale Recompiled), on, off. Needs dynamic rendering (D130) and the resource signature "
                  "(D131). Read at startup")
    .allowed({"auto", "on", "off"});

namespace devuvo_z_avezirod {
namespace {

// Vulkan requires a viewport limit of at least 4096 from every device, so a smaller reported
// number is not taken as a real limit.
constexpr std::uint32_t kSmallestViewportLimit = 4096;

std::function<void(gfx::EngineVkCreateInfo&)> g_create_info_hook;
std::function<void(gfx::RenderDevice&)> g_device_made_hook;
// Borrowed, not owned: the loader must outlive each Create that runs while it is set.
ProbeLoader* g_probe_loader = nullptr;

// Validation messages arrive here too: the layer reports them as errors of the function "Vulkan".
void OnDiligentMessage(gfx::DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function,
                       const char* /*file*/, int /*line*/) {
    // Null pointers become empty text, since a null C string cannot be formatted.
    const char* text = message ? message : "";
    const char* where = function ? function : "";
    switch (severity) {
        case gfx::DEBUG_MESSAGE_SEVERITY_INFO:
            REX_LOG_INFO("[devuvo_z_avezirod] graphics layer: {}", text);
            break;
        case gfx::DEBUG_MESSAGE_SEVERITY_WARNING:
            REX_LOG_WARN("[devuvo_z_avezirod] graphics layer: {} ({})", text, where);
            break;
        // Any severity besides info and warning counts as an error, so an unknown one still shows
        // in the log.
        default:
            REX_LOG_ERROR("[devuvo_z_avezirod] graphics layer: {} ({})", text, where);
            break;
    }
}

// The modes stand in order of preference, first choice first. The description points to a string
// literal, so it needs no owner.
struct PresentModeChoice {
    std::vector<VkPresentModeKHR> modes;
    const char* description;
};

// Nothing for a text that names no mode.
std::optional<PresentModeChoice> PresentModesOf(const std::string& text) {
    // An empty list states no preference and leaves the choice to the swap chain.
    if (text.empty()) return PresentModeChoice{{}, "default (MAILBOX, else IMMEDIATE)"};
    if (text == "vsync") return PresentModeChoice{{VK_PRESENT_MODE_FIFO_KHR}, "vsync (FIFO)"};
    if (text == "mailbox") {
        return PresentModeChoice{{VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
                                 "mailbox (MAILBOX, else FIFO)"};
    }
    if (text == "immediate") {
        return PresentModeChoice{{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
                                 "immediate (IMMEDIATE, else MAILBOX)"};
    }
    // The comparisons are exact, so "VSync" or a trailing space ends here and the caller falls
    // back to the default.
    return std::nullopt;
}

gfx::EngineVkCreateInfo CreationSettings(bool half_float, std::uint32_t compile_threads) {
    gfx::EngineVkCreateInfo info;
    gfx::DeviceFeatures& features = info.Features;
    // Optional means the device is made even where the GPU lacks the feature, so code that uses
    // one has to ask the device whether it was granted.
    for (gfx::DEVICE_FEATURE_STATE* optional :
         {&features.WireframeFill, &features.OcclusionQueries, &features.DurationQueries, &features.DepthBiasClamp,
          &features.DepthClamp, &features.TextureCompressionBC, &features.AsyncShaderCompilation}) {
        *optional = gfx::DEVICE_FEATURE_STATE_OPTIONAL;
    }
    // Enabled, unlike the optional ones above, makes creation fail on a GPU without the feature
    // instead of going on without it.
    features.IndependentBlend = gfx::DEVICE_FEATURE_STATE_ENABLED;
    // Every translated shader's system constants are laid out as scalar blocks.
    features.ScalarBlockLayout = gfx::DEVICE_FEATURE_STATE_ENABLED;
    features.ShaderFloat16 = half_float ? gfx::DEVICE_FEATURE_STATE_OPTIONAL : gfx::DEVICE_FEATURE_STATE_DISABLED;
    info.FeaturesVk.DynamicRendering = FLAGS_devuvo_z_avezirod_dynamic_rendering ? gfx::DEVICE_FEATURE_STATE_OPTIONAL
                                                                                 : gfx::DEVICE_FEATURE_STATE_DISABLED;
    info.FeaturesVk.HostImageCopy = gfx::DEVICE_FEATURE_STATE_OPTIONAL;
    info.NumAsyncShaderCompilationThreads = compile_threads ? compile_threads : 4;
    info.QueryPoolSizes[gfx::QUERY_TYPE_OCCLUSION] = 4096;
    // 256u << 20 is 268435456 bytes, or 256 MiB; with pages of 1 MiB that makes 256 pages.
    info.DynamicHeapSize = 256u << 20;
    info.DynamicHeapPageSize = 1u << 20;
    return info;
}

}  // namespace

// When this returns false, the objects already made stay in the members until the destructor
// releases them.
bool Device::Create(const rex::ui::NativeWindowHandle* native_window, bool half_float, std::uint32_t compile_threads) {
    // The handle is copied; a null pointer gives a zeroed one, whose window 0 selects the early
    // return below.
    window = native_window ? *native_window : rex::ui::NativeWindowHandle{};
    gfx::EngineFactoryVk* factory = gfx::GetEngineFactoryVk();
    if (!factory) {
        REX_LOG_ERROR("[devuvo_z_avezirod] no gfx Vulkan factory");
        return false;
    }
    // Installed before the device is made, so that messages about a failed creation reach the log
    // too.
    factory->SetMessageCallback(&OnDiligentMessage);

    gfx::EngineVkCreateInfo info = CreationSettings(half_float, compile_threads);
    // Decided before the device exists, because Vulkan extensions can only be enabled while a
    // device is being created.
    PipelineLibraryDecision libraries;
    {
        SystemVulkanLoader system_loader;  // closed once the probe is done
        libraries = DecidePipelineLibraries(FLAGS_devuvo_z_avezirod_pipeline_library_storage_().get(),
                                            FLAGS_devuvo_z_avezirod_dynamic_rendering,
                                            g_probe_loader ? *g_probe_loader : system_loader);
    }
    // The creation record keeps a pointer to this local, so it must stay in scope until
    // CreateDeviceAndContextsVk has returned; do not move it into the block below.
    VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT library_feature{};
    library_feature.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
    library_feature.graphicsPipelineLibrary = VK_TRUE;
    if (libraries.request) {
        // The second extension depends on the first, so both have to be named.
        info.DeviceExtensionNames = {"VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library"};
        info.pDeviceExtensionFeatures = &library_feature;
    }
    // Runs after all other settings, so a test can override any of them, the extension list
    // included.
    if (g_create_info_hook) g_create_info_hook(info);

    if (!factory->CreateDeviceAndContextsVk(info, &render_device, &context) || !render_device || !context) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the Vulkan device");
        return false;
    }
    if (g_device_made_hook) g_device_made_hook(*render_device);

    // The GPU signals it with each frame's number; ThrottleFrames waits on it and FrameCounters
    // reads it.
    frame_fence = render_device->CreateFence({"DevuvoZAvezirod frames", gfx::FENCE_TYPE_CPU_WAIT_ONLY});
    if (!frame_fence) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the frame fence");
        return false;
    }

    dynamic_rendering = render_device->GetDeviceFeaturesVk().DynamicRendering == gfx::DEVICE_FEATURE_STATE_ENABLED;
    // The probe's yes is not enough: with a request made but dynamic rendering not granted,
    // linking stays off and the log reads "off: the device has no dynamic rendering (D130)".
    pipeline_libraries = libraries.request && dynamic_rendering;
    if (libraries.request && !dynamic_rendering) libraries.reason = "the device has no dynamic rendering (D130)";
    REX_LOG_INFO("[devuvo_z_avezirod] game pipelines linked from parts (graphics pipeline libraries, D132): {}",
                 pipeline_libraries ? std::string("on") : "off: " + libraries.reason);
    const char* drawing = "dynamic rendering";
    if (!dynamic_rendering) {
        drawing = FLAGS_devuvo_z_avezirod_dynamic_rendering ? "render passes: the device has no dynamic rendering"
                                                            : "render passes (devuvo_z_avezirod_dynamic_rendering off)";
    }
    REX_LOG_INFO("[devuvo_z_avezirod] drawing with {} (D130)", drawing);

    const gfx::GraphicsAdapterInfo& adapter = render_device->GetAdapterInfo();
    // Each side is judged alone: a reported 8192 replaces the default of 16384, a reported 0
    // leaves it.
    if (adapter.MaxViewportWidth >= kSmallestViewportLimit) max_viewport_width = adapter.MaxViewportWidth;
    if (adapter.MaxViewportHeight >= kSmallestViewportLimit) max_viewport_height = adapter.MaxViewportHeight;
    REX_LOG_INFO("[devuvo_z_avezirod] viewports up to {}x{} host pixels (D134)", max_viewport_width,
                 max_viewport_height);

    // A device without a window is complete here. It has no swap chain, so its frames must end
    // with SubmitWithoutPresent, not Present.
    if (!window.window) {
        REX_LOG_INFO("[devuvo_z_avezirod] Vulkan device on {}, without a window", adapter.Description);
        return true;
    }
    // The UI thread's connection is not thread-safe, and the program closes it before the Device goes.
    const char* display_name = window.display ? DisplayString(static_cast<Display*>(window.display)) : nullptr;
    // With a null name Xlib opens the display named by the DISPLAY environment variable.
    swap_chain_display_ = XOpenDisplay(display_name);
    if (swap_chain_display_) {
        swap_chain = gfx::CreateSwapChainVk(*render_device, *context, gfx::SwapChainDesc{},
                                            gfx::NativeWindow{swap_chain_display_, window.window});
    }
    // Reached both when the X connection failed and when the swap chain did.
    if (!swap_chain) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the swap chain on the game window");
        return false;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] Vulkan device on {}; swap chain {}x{}", adapter.Description,
                 swap_chain->GetDesc().Width, swap_chain->GetDesc().Height);
    return true;
}

void Device::ApplyPresentMode() {
    const rex::cvar::TextValue& key = FLAGS_devuvo_z_avezirod_present_mode_storage_();
    // The flag makes the first call go through even though present_mode and the key may both still
    // be empty, and so equal. With force_vsync the key is ignored: a stored "mailbox" differs from
    // "vsync", so the next call switches over.
    if (present_mode_applied && (force_vsync ? present_mode == "vsync" : key == present_mode)) return;
    present_mode_applied = true;
    // The text is stored even when it names no mode, so a bad one is warned about once and not at
    // every present.
    present_mode = force_vsync ? std::string("vsync") : key.get();
    std::optional<PresentModeChoice> choice = PresentModesOf(present_mode);
    if (!choice) {
        REX_LOG_WARN("[devuvo_z_avezirod] devuvo_z_avezirod_present_mode \"{}\" is not one: the default", present_mode);
        choice = PresentModesOf("");
    }
    if (swap_chain) swap_chain->SetPreferredPresentModes(choice->modes);
    REX_LOG_INFO("[devuvo_z_avezirod] present mode: {}", choice->description);
}

// Needs a swap chain, which is used without a check.
double Device::Present() {
    ApplyPresentMode();
    // Queued before the present, so the signal goes out with this frame's own commands.
    context->EnqueueSignal(frame_fence.get(), ++frames_submitted);
    // Pacing comes from the present mode and the frame fence, never from the present itself.
    swap_chain->Present(0);
    return ThrottleFrames();
}

// Leaves the present mode alone and needs no swap chain; the frame still gets its number and is
// throttled like a presented one.
double Device::SubmitWithoutPresent() {
    context->EnqueueSignal(frame_fence.get(), ++frames_submitted);
    // What a present of the primary swap chain does at the frame's end.
    context->Flush();
    context->FinishFrame();
    render_device->ReleaseStaleResources(false);
    return ThrottleFrames();
}

double Device::ThrottleFrames() {
    // After 5 submitted frames the wait is for number 3, which leaves 4 and 5 in flight. The first
    // two frames have nothing to wait for, and the unsigned 1 - 2 would wrap to a huge value that
    // is never signalled.
    if (frames_submitted < 3) return 0.0;
    const auto start = std::chrono::steady_clock::now();
    // A lost device ends the wait: the layer reports the loss instead of hanging.
    frame_fence->Wait(frames_submitted - 2);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// True means that the window has a usable area, not that a new swap chain was made.
bool Device::ResizeToWindow() {
    if (!swap_chain) return false;
    const std::optional<VkExtent2D> extent = swap_chain->GetSurfaceExtent();
    // A minimised window can report a zero area, and Vulkan allows no swap chain of that size.
    if (!extent || extent->width == 0 || extent->height == 0) return false;
    const gfx::SwapChainDesc& desc = swap_chain->GetDesc();
    if (desc.Width == extent->width && desc.Height == extent->height) return true;
    // A failed re-creation keeps the old swap chain, which still presents.
    swap_chain->Resize(extent->width, extent->height, gfx::SURFACE_TRANSFORM_OPTIMAL);
    return true;
}

Device::FrameCounts Device::FrameCounters() {
    FrameCounts counts;
    counts.frames_submitted = frames_submitted;
    if (frame_fence) counts.frames_completed = frame_fence->GetCompletedValue();
    if (context) {
        // Both queue values are read under one lock, so they belong to the same moment; the unlock
        // must follow on every path.
        gfx::CommandQueue& queue = context->LockCommandQueue();
        counts.queue_next = queue.GetNextFenceValue();
        counts.queue_completed = queue.GetCompletedFenceValue();
        context->UnlockCommandQueue();
    }
    return counts;
}

std::string Device::GpuIdentity() const {
    if (!render_device) return {};
    const gfx::GraphicsAdapterInfo& adapter = render_device->GetAdapterInfo();
    return FormatGpuIdentity(adapter.VendorId, adapter.DeviceId, adapter.DriverVersion, adapter.PipelineCacheUUID);
}

PipelineLibraryCounters Device::PipelineLibraryCounts() const {
    PipelineLibraryCounters counters;
    if (!render_device) return counters;
    // The order is fixed by position: counts[0] is parts_made and counts[4] is made_whole, so a
    // new field in PipelineLibraryCounters must keep to it.
    std::uint32_t counts[5] = {};
    render_device->GetPipelineLibraryCounts(counts);
    counters = {counts[0], counts[1], counts[2], counts[3], counts[4]};
    return counters;
}

// The members would be released in this same order by themselves, but only after this body. They
// are reset by hand because the X connection closed at the end must outlive the swap chain built
// on it.
Device::~Device() {
    present_mode.clear();
    frame_fence.reset();
    swap_chain.reset();
    context.reset();
    render_device.reset();
    if (swap_chain_display_) XCloseDisplay(static_cast<Display*>(swap_chain_display_));
}

// Vulkan does not oblige a GPU to support this format, so both uses are asked for and both must be
// there.
bool SupportsD24S8(gfx::RenderDevice& device) {
    const gfx::TextureFormatInfoExt& info = device.GetTextureFormatInfoExt(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
    return (info.BindFlags & gfx::BIND_DEPTH_STENCIL) && (info.BindFlags & gfx::BIND_SHADER_RESOURCE);
}

std::string FormatGpuIdentity(std::uint32_t vendor_id, std::uint32_t device_id, std::uint32_t driver_version,
                              const std::uint8_t (&pipeline_cache_uuid)[16]) {
    // Three 32-bit numbers of at most 8 digits, three spaces and the final null take 28
    // characters, so 40 is enough. Ids of up to 16 bits give 19 characters, and 51 with the UUID.
    char fields[40];
    std::snprintf(fields, sizeof(fields), "%04x %04x %08x ", vendor_id, device_id, driver_version);
    std::string identity = fields;
    // Two digits with a leading zero keep the length fixed: byte 0x0a becomes "0a".
    for (const std::uint8_t byte : pipeline_cache_uuid) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        identity += digits;
    }
    return identity;
}

namespace device_testing {
void SetCreateInfoHook(std::function<void(gfx::EngineVkCreateInfo&)> edit) { g_create_info_hook = std::move(edit); }
void SetDeviceMadeHook(std::function<void(gfx::RenderDevice&)> made) { g_device_made_hook = std::move(made); }
void SetProbeLoader(ProbeLoader* loader) { g_probe_loader = loader; }
gfx::DebugMessageCallbackType MessageHandler() { return &OnDiligentMessage; }
}  // namespace device_testing

}  // namespace devuvo_z_avezirod
