#pragma once
// The post-processing operations the frame executor calls (blits, display gamma, scaling,
// antialiasing, the upscaler, frame generation, the HUD's motion and the overlay), behind one
// interface. The program's forwards to the renderer's statics; a test derives from it to record or
// count calls and to stand in for the parts this machine cannot run.
#include <cstdint>

#include "aa.h"
#include "blit.h"
#include "framegen.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "profile.h"
#include "upscaler.h"

namespace rex::ui {
class Window;
}

namespace devuvo_z_avezirod::renderer {

class PostProcessing {
public:
    virtual ~PostProcessing() = default;

    virtual void Blit(gfx::DeviceContext* context, gfx::TextureView* source, BlitMode mode,
                      const BlitSourceRect& source_rect, gfx::TextureView* target, const BlitTargetRect& target_rect,
                      const BlitOptions& options);
    // The front buffer after the display gamma ramp, or none.
    virtual gfx::TextureView* ApplyGamma(gfx::DeviceContext* context, gfx::TextureView* front_buffer,
                                         std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                                         std::int32_t swizzle);
    // False when the caller draws the frame into the rectangle itself.
    virtual bool ApplyScaling(gfx::DeviceContext* context, gfx::TextureView* source, std::uint32_t width,
                              std::uint32_t height, gfx::TextureView* target, const BlitTargetRect& rect);

    virtual AntialiasingMode antialiasing_mode();
    virtual void ApplyAntialiasing(gfx::DeviceContext* context, gfx::Texture* scene, gfx::TextureView* target);

    // True when the scene was upscaled into `output`.
    virtual bool ApplyUpscaler(gfx::DeviceContext* context, gfx::Texture* scene_color, gfx::Texture* scene_depth,
                               gfx::TextureView* scene_depth_view, gfx::Texture* output,
                               const float view_projection[16], float near_depth, float far_depth,
                               const Upscaler::ObjectMotion& object_motion, const double* vote_reprojection);
    virtual void AdvanceJitter();
    // The last upscale's distance from the view hook's camera in pixels; negative when not compared.
    virtual double upscaler_view_difference();
    // The depth, motion vectors and camera of the last upscale, or none when it made no motion vectors.
    virtual const FrameGenerationInputs* upscaler_motion();

    virtual void PrepareFrameGeneration(gfx::DeviceContext* context, const FrameGenerationInputs& inputs,
                                        std::uint32_t display_width, std::uint32_t display_height);
    // The generated frame, or none when none is ready.
    virtual gfx::TextureView* GenerateFrame(gfx::DeviceContext* context, gfx::Texture* frame, gfx::Texture* hudless,
                                            const GenerationRect& rect);
    virtual void CountPresented();

    virtual void DrawOverlayMotion(gfx::RenderDevice* device, gfx::DeviceContext* context, gfx::Texture* motion,
                                   gfx::Texture* depth, std::uint32_t width, std::uint32_t height,
                                   OverlayMotionCallback callback);
    virtual void ResetOverlayMotion();

    virtual void PresentOverlay(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width,
                                std::uint32_t height, rex::ui::Window* window);
};

// The one installed in the renderer's state, else the program's, which forwards to the renderer's
// statics.
PostProcessing& Post();

}  // namespace devuvo_z_avezirod::renderer
