// The program's post-processing: each operation goes to the renderer's static part that owns it.
#include "post_processing.h"

#include "renderer_state.h"
#include "renderer_statics.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// What Post returns while nothing else is installed. The class has no data members, so this object
// carries no state between calls; whatever persists lives in the renderer's statics.
PostProcessing program_post_processing;

}  // namespace

void PostProcessing::Blit(gfx::DeviceContext* context, gfx::TextureView* source, BlitMode mode,
                          const BlitSourceRect& source_rect, gfx::TextureView* target,
                          const BlitTargetRect& target_rect, const BlitOptions& options) {
    blitter.Blit(context, source, mode, source_rect, target, target_rect, options);
}

gfx::TextureView* PostProcessing::ApplyGamma(gfx::DeviceContext* context, gfx::TextureView* front_buffer,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t guest_format,
                                             std::int32_t swizzle) {
    // The blitter that Blit uses is lent to the gamma stage, and to scaling below, so all three
    // share whatever state it keeps.
    return display_gamma.Apply(context, blitter, front_buffer, width, height, guest_format, swizzle);
}

bool PostProcessing::ApplyScaling(gfx::DeviceContext* context, gfx::TextureView* source, std::uint32_t width,
                                  std::uint32_t height, gfx::TextureView* target, const BlitTargetRect& rect) {
    return scaling.Apply(context, blitter, source, width, height, target, rect);
}

AntialiasingMode PostProcessing::antialiasing_mode() { return antialiasing.mode(); }

void PostProcessing::ApplyAntialiasing(gfx::DeviceContext* context, gfx::Texture* scene, gfx::TextureView* target) {
    antialiasing.Apply(context, scene, target);
}

bool PostProcessing::ApplyUpscaler(gfx::DeviceContext* context, gfx::Texture* scene_color, gfx::Texture* scene_depth,
                                   gfx::TextureView* scene_depth_view, gfx::Texture* output,
                                   const float view_projection[16], float near_depth, float far_depth,
                                   const Upscaler::ObjectMotion& object_motion, const double* vote_reprojection) {
    // The array parameter view_projection is really a pointer, so the compiler does not check its
    // length; the caller must supply 16 floats. vote_reprojection is passed on unchanged, null
    // included.
    return upscaler.Apply(context, scene_color, scene_depth, scene_depth_view, output, view_projection, near_depth,
                          far_depth, object_motion, vote_reprojection);
}

void PostProcessing::AdvanceJitter() { upscaler.AdvanceJitter(); }

double PostProcessing::upscaler_view_difference() { return upscaler.view_difference; }

const FrameGenerationInputs* PostProcessing::upscaler_motion() {
    // The pointer refers to the upscaler's own record, not to a copy, so a caller that needs these
    // values after the record changes must copy them first. Without motion vectors the whole
    // record is withheld, even if its other fields are filled.
    return upscaler.frame_generation_inputs.motion_vectors ? &upscaler.frame_generation_inputs : nullptr;
}

void PostProcessing::PrepareFrameGeneration(gfx::DeviceContext* context, const FrameGenerationInputs& inputs,
                                            std::uint32_t display_width, std::uint32_t display_height) {
    frame_generation.Prepare(context, inputs, display_width, display_height);
}

gfx::TextureView* PostProcessing::GenerateFrame(gfx::DeviceContext* context, gfx::Texture* frame,
                                                gfx::Texture* hudless, const GenerationRect& rect) {
    // Generate has to run first: the view is read only after it reports success. A failed call
    // gives null, so a view left from an earlier frame is not taken for this one's.
    return frame_generation.Generate(context, frame, hudless, rect) ? frame_generation.generated_view() : nullptr;
}

void PostProcessing::CountPresented() { frame_generation.CountPresented(); }

void PostProcessing::DrawOverlayMotion(gfx::RenderDevice* device, gfx::DeviceContext* context, gfx::Texture* motion,
                                       gfx::Texture* depth, std::uint32_t width, std::uint32_t height,
                                       OverlayMotionCallback callback) {
    overlay_motion.Draw(device, context, motion, depth, width, height, callback);
}

void PostProcessing::ResetOverlayMotion() { overlay_motion.Reset(); }

void PostProcessing::PresentOverlay(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width,
                                    std::uint32_t height, rex::ui::Window* window) {
    // The overlay is reached through a pointer, unlike the other statics here, so it must exist
    // before the first call.
    overlay->Present(context, target, width, height, window);
}

PostProcessing& Post() {
    // The state is looked up on every call, so a newly installed object takes effect at the next
    // Post(). A reference kept from before still names the earlier one.
    PostProcessing* installed = State().post_processing;
    return installed ? *installed : program_post_processing;
}

}  // namespace devuvo_z_avezirod::renderer
