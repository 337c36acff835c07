#pragma once
// The binding to the FidelityFX API runtime for FSR 3.1 upscaling. The runtime is not linked: `Load`
// opens "amd_fidelityfx_vk.so" beside the executable and resolves its entry points; the upscale
// context is made on the first dispatch and made again when the sizes or flags change; each dispatch
// is recorded into the Vulkan command buffer behind the immediate context. `Load` runs while the
// renderer initialises, everything else on the render thread; the runtime's messages may come from
// any thread.
#include <cstdint>
#include <functional>

#include "fidelityfx_api.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "fidelityfx_support.h"

namespace devuvo_z_avezirod {

inline constexpr const char* kFidelityFxLibrary = fidelityfx::kLibrary;

// One upscale, as the upscaler fills it.
struct FsrDispatch {
    gfx::Texture* color = nullptr;           // the jittered scene at the render size
    gfx::Texture* depth = nullptr;           // 0 at the near plane, 1 at the far plane
    gfx::Texture* motion_vectors = nullptr;  // render pixels to the last frame, RG16F
    gfx::Texture* output = nullptr;          // the output size, unordered-access capable
    float jitter[2] = {0, 0};                // render pixels
    bool reset = false;
    bool inverted_depth = false;
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float vertical_fov = 1.0f;  // radians
};

class Fsr {
public:
    Fsr() = default;
    // Waits until the device is idle and destroys the context, so that no runtime object outlives
    // the device; the library stays loaded.
    ~Fsr();
    Fsr(const Fsr&) = delete;
    Fsr& operator=(const Fsr&) = delete;

    // Width and height of quality 0 (native) to 4 (ultra performance) for this output; above 4 is 4.
    static void RenderSize(std::uint32_t output_width, std::uint32_t output_height, std::uint32_t quality,
                           std::uint32_t& width, std::uint32_t& height);
    static std::uint32_t JitterPhaseCount(std::uint32_t render_width, std::uint32_t output_width);
    // The runtime's surface format of a graphics-layer format; 0 for one it does not take.
    static std::uint32_t SurfaceFormat(gfx::TEXTURE_FORMAT format);
    static FfxApiResource Resource(gfx::Texture* texture, std::uint32_t state, bool writable);

    // Idempotent; false, with a warning, when the runtime or one of its entry points is missing.
    bool Load(gfx::RenderDevice* device);
    bool CreateContext(std::uint32_t max_render_width, std::uint32_t max_render_height, std::uint32_t upscale_width,
                       std::uint32_t upscale_height, std::uint32_t flags);
    // True when the upscale was recorded; the caller then invalidates the context's state.
    bool Dispatch(gfx::DeviceContext* context, const FsrDispatch& record);

    bool loaded() const { return runtime_.library.IsOpen(); }
    bool has_context() const { return context_ != nullptr; }
    std::uint32_t creation_flags() const { return flags_; }

private:
    void DestroyContext();

    gfx::RenderDevice* device_ = nullptr;  // not owned
    fidelityfx::Runtime runtime_;
    ffxContext context_ = nullptr;
    std::uint32_t max_render_width_ = 0, max_render_height_ = 0;
    std::uint32_t upscale_width_ = 0, upscale_height_ = 0;
    std::uint32_t flags_ = 0;
    std::int64_t last_dispatch_ns_ = 0;  // 0: none since the context was made
    bool version_logged_ = false;
};

namespace fsr_testing {
// Replaces the steady clock (nanoseconds) that frame times come from; empty restores it.
void SetClock(std::function<std::int64_t()> clock);
// Forgets the runtime messages counted so far.
void ResetMessageCount();
// The device-function lookup handed to the runtime.
PFN_vkVoidFunction LookUpDeviceFunction(VkDevice device, const char* name);
}  // namespace fsr_testing

}  // namespace devuvo_z_avezirod
