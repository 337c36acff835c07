#pragma once
// Display gamma: the front buffer of each presented frame drawn through the guest's display gamma
// ramp into a half-float texture. The ramp comes from the GPU plugin; a plugin that does not report
// it switches the part off for the renderer's life. `Initialize` runs on the thread that initialises
// the renderer, `Update` and `Apply` on the render thread.
#include <cstdint>

#include "blit.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "runtime/gpu/graphics_system.h"

namespace devuvo_z_avezirod {

using GammaRampRecord = rex::system::GammaRamp;

class DisplayGamma {
public:
    // Whether the ramp is available. The ramp texture starts with the ramp read here, so that no
    // frame is drawn through undefined contents when later reads fail.
    bool Initialize(gfx::RenderDevice* device, rex::system::IGraphicsSystem* graphics_system);
    // Reads the ramp and uploads it when its version and contents changed.
    void Update(gfx::DeviceContext* context);
    // The front buffer after the ramp, or none (no front buffer, the part off, no output texture).
    // `guest_format` is the front buffer's 6-bit guest texture format, `swizzle` its 12-bit swizzle.
    gfx::TextureView* Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* front_buffer,
                            std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                            std::int32_t swizzle);

    gfx::Texture* ramp_texture() const { return ramp_texture_.get(); }
    // Ramps uploaded by `Update` so far.
    std::uint64_t upload_count() const { return uploads_; }

private:
    void Upload(gfx::DeviceContext* context);

    gfx::RenderDevice* device_ = nullptr;                  // not owned
    rex::system::IGraphicsSystem* graphics_system_ = nullptr;  // not owned; none when the part is off
    GammaRampRecord ramp_{};
    std::uint64_t kept_version_ = 0;  // of the last ramp recorded, uploaded or not
    bool ramp_read_ = false;
    std::uint32_t logged_format_ = 0;
    bool format_logged_ = false;
    gfx::Ref<gfx::Texture> ramp_texture_;
    gfx::Ref<gfx::Texture> output_;
    std::uint64_t uploads_ = 0;
};

}  // namespace devuvo_z_avezirod
