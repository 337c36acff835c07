#pragma once
// Frame generation: the FidelityFX API runtime interpolates a frame between each two of the game's
// from the upscaler's depth and motion vectors and the finished frame image; the renderer presents it
// before the game's frame. The runtime draws into our texture and presents nothing itself. `Load`
// runs while the renderer initialises, everything else on the render thread; the runtime's messages
// may come from any thread.
#include <cstdint>

#include "fidelityfx_api.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "fidelityfx_support.h"
#include "upscaler.h"

namespace devuvo_z_avezirod {

// The part of the frame image that holds the picture.
struct GenerationRect {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
};

class FrameGeneration {
public:
    FrameGeneration();
    // Waits until the device is idle and destroys the context, so that no runtime object outlives
    // the device; the library stays loaded.
    ~FrameGeneration();
    FrameGeneration(const FrameGeneration&) = delete;
    FrameGeneration& operator=(const FrameGeneration&) = delete;

    // The runtime's surface format of one of the four formats it is given here; 0 for any other.
    static std::uint32_t SurfaceFormat(gfx::TEXTURE_FORMAT format);
    static FfxApiResource Resource(gfx::Texture* texture, std::uint32_t state, bool writable);

    // False, with a warning, when the runtime or one of its entry points is missing.
    bool Load(gfx::RenderDevice* device);
    bool CreateContext(std::uint32_t display_width, std::uint32_t display_height, std::uint32_t max_render_width,
                       std::uint32_t max_render_height);
    // Hands the runtime this frame's depth and motion vectors; makes the context on first need and
    // again when the display or render size changes.
    void Prepare(gfx::DeviceContext* context, const FrameGenerationInputs& inputs, std::uint32_t display_width,
                 std::uint32_t display_height);
    // True when a generated frame is ready in `generated_view()`, to be presented before the frame.
    bool Generate(gfx::DeviceContext* context, gfx::Texture* frame, gfx::Texture* hudless, const GenerationRect& rect);
    // The game's frame was presented.
    void CountPresented();

    bool loaded() const { return runtime_.library.IsOpen(); }
    bool has_context() const { return context_ != nullptr; }
    std::uint64_t frame_id() const { return frame_id_; }
    gfx::Texture* generated_texture() const { return generated_.get(); }
    gfx::TextureView* generated_view() const { return generated_view_; }

    // Read and zeroed by the renderer's statistics.
    std::uint32_t generated_count = 0;
    std::uint32_t frames_without = 0;

private:
    void DestroyContext();
    bool EnsureGenerated(const gfx::TextureDesc& frame);
    void CountWithout();

    gfx::RenderDevice* device_ = nullptr;  // not owned
    fidelityfx::Runtime runtime_;
    ffxContext context_ = nullptr;
    std::uint32_t display_width_ = 0, display_height_ = 0;
    std::uint32_t max_render_width_ = 0, max_render_height_ = 0;
    bool version_logged_ = false;
    std::uint64_t frame_id_ = 1;
    bool prepared_ = false;
    bool reset_pending_ = false;
    bool succeeded_ = false;  // the last generation
    gfx::Ref<gfx::Texture> generated_;
    gfx::TextureView* generated_view_ = nullptr;
};

namespace framegen_testing {
// Forgets the runtime messages and the once-per-run and repeating failure lines logged so far.
void ResetLogLimits();
// The device-function lookup handed to the runtime.
PFN_vkVoidFunction LookUpDeviceFunction(VkDevice device, const char* name);
}  // namespace framegen_testing

}  // namespace devuvo_z_avezirod
