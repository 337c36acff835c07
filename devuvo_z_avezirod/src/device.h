#pragma once
// The renderer's graphics device: a render device on Vulkan 1.3, its immediate context, the swap chain
// on the game window and the fence that counts submitted frames. It decides at creation whether the
// renderer draws with dynamic rendering and links pipelines from parts, applies the present mode of its
// key at every present and keeps the CPU at most two frames ahead of the GPU.
//
// Create runs on the thread that initialises the renderer; every other operation on the thread that
// executes render commands. The Device has no lock: one thread uses it at a time.
#include <cstdint>
#include <functional>
#include <string>

#include "gfx/device_context.h"
#include "gfx/engine_factory.h"
#include "gfx/fence.h"
#include "gfx/messages.h"
#include "gfx/render_device.h"
#include "gfx/swap_chain.h"
#include "runtime/ui/window.h"

namespace devuvo_z_avezirod {

class ProbeLoader;

// Each counted since the device was made.
struct PipelineLibraryCounters {
    std::uint32_t parts_made = 0;
    std::uint32_t parts_reused = 0;
    std::uint32_t linked = 0;
    std::uint32_t replaced_by_whole = 0;
    std::uint32_t made_whole = 0;
};

class Device {
public:
    struct FrameCounts {
        std::uint64_t frames_submitted = 0;
        std::uint64_t frames_completed = 0;  // the frame fence's completed value
        std::uint64_t queue_next = 0;        // the command queue's next fence value
        std::uint64_t queue_completed = 0;
    };

    Device() = default;
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // True when everything asked for exists; `window` null for a device that only compiles pipelines.
    // `compile_threads` 0 gives 4.
    bool Create(const rex::ui::NativeWindowHandle* window, bool half_float, std::uint32_t compile_threads);
    // Hands the swap chain the present mode of devuvo_z_avezirod_present_mode when its text changed.
    void ApplyPresentMode();
    // Each returns the milliseconds spent waiting for the GPU.
    double Present();
    double SubmitWithoutPresent();
    double ThrottleFrames();
    // False when the window's area is empty or cannot be read; the swap chain then stays as it is.
    bool ResizeToWindow();
    FrameCounts FrameCounters();
    // Vendor, device, driver version and pipeline-cache UUID in hexadecimal; empty without a device.
    std::string GpuIdentity() const;
    PipelineLibraryCounters PipelineLibraryCounts() const;

    // Read by the draw path and the pipeline tool mode.
    rex::ui::NativeWindowHandle window{};  // window 0 for a device without a window
    bool dynamic_rendering = false;
    bool pipeline_libraries = false;
    std::uint32_t max_viewport_width = 16384;
    std::uint32_t max_viewport_height = 16384;
    gfx::Ref<gfx::RenderDevice> render_device;
    gfx::Ref<gfx::DeviceContext> context;
    gfx::Ref<gfx::SwapChain> swap_chain;
    gfx::Ref<gfx::Fence> frame_fence;
    std::uint64_t frames_submitted = 0;
    std::string present_mode;
    bool present_mode_applied = false;
    // Set, with present_mode_applied cleared, once frame generation starts: every present is "vsync".
    bool force_vsync = false;

private:
    // The swap chain's own X connection: the UI thread's is not the render thread's to use, and it is
    // closed before the Device goes at exit.
    void* swap_chain_display_ = nullptr;
};

// Whether `device` can use TEX_FORMAT_D24_UNORM_S8_UINT as a depth-stencil target and as a shader resource.
bool SupportsD24S8(gfx::RenderDevice& device);

// "%04x %04x %08x " of the three numbers, then the 16 bytes of the UUID as "%02x" each.
std::string FormatGpuIdentity(std::uint32_t vendor_id, std::uint32_t device_id, std::uint32_t driver_version,
                              const std::uint8_t (&pipeline_cache_uuid)[16]);

namespace device_testing {
// Applied by every later Create: `edit` changes the creation record just before the device is made,
// `made` sees the render device before anything else is created on it; `loader` replaces the system's
// Vulkan loader in the pipeline-library probe. Empty or null to stop.
void SetCreateInfoHook(std::function<void(gfx::EngineVkCreateInfo&)> edit);
void SetDeviceMadeHook(std::function<void(gfx::RenderDevice&)> made);
void SetProbeLoader(ProbeLoader* loader);
// The message handler that Create installs in the graphics layer.
gfx::DebugMessageCallbackType MessageHandler();
}  // namespace device_testing

}  // namespace devuvo_z_avezirod
