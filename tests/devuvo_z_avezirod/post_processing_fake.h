/*
 * Stands in for the renderer's post-processing by putting itself into the global renderer state
 * when constructed and emptying that slot when destroyed. Code that goes through the slot in
 * between reaches these overrides, which append their arguments to vectors or raise counters and
 * take their answers from public fields that a test sets beforehand. Textures and views are kept
 * as raw pointers without a reference, so they serve for comparison unless the test keeps the
 * objects alive. There is one slot, so two of these must not overlap: the second replaces the
 * first, and the end of either empties it for both.
 */
#pragma once
// A post-processing that records what the executor asks of it: every blit with its mode, rectangles and
// options (drawn for real when asked), the antialiasing, upscaler, frame generation, HUD-motion and
// overlay calls counted, and canned answers from the parts this machine cannot run. Installed for the
// object's lifetime.
#include <algorithm>
#include <vector>

#include "post_processing.h"
#include "renderer_state.h"

namespace devuvo_z_avezirod::test {

// Blit fills this by position from a braced list, so a field added or moved here has to be matched
// there.
struct RecordedBlit {
    gfx::TextureView* source = nullptr;
    BlitMode mode = BlitMode::kColor;
    BlitSourceRect from;
    gfx::TextureView* target = nullptr;
    BlitTargetRect to;
    BlitOptions options;
};

struct UpscalerCall {
    gfx::Texture* color = nullptr;
    gfx::Texture* depth = nullptr;
    gfx::TextureView* depth_view = nullptr;
    gfx::Texture* output = nullptr;
    // The matrix is copied out of the caller's array and outlives the call; vote below keeps just
    // the caller's pointer.
    float view_projection[16] = {};
    float near_depth = 0, far_depth = 0;
    const double* vote = nullptr;
};

class FakePostProcessing : public renderer::PostProcessing {
public:
    FakePostProcessing() { renderer::State().post_processing = this; }
    ~FakePostProcessing() override { renderer::State().post_processing = nullptr; }
    // A copy would not register itself, yet its destructor would empty the slot that the original
    // still needs.
    FakePostProcessing(const FakePostProcessing&) = delete;
    FakePostProcessing& operator=(const FakePostProcessing&) = delete;

    void Blit(gfx::DeviceContext* context, gfx::TextureView* source, BlitMode mode, const BlitSourceRect& from,
              gfx::TextureView* target, const BlitTargetRect& to, const BlitOptions& options) override {
        blits.push_back({source, mode, from, target, to, options});
        // The qualified name runs the base class's drawing; an unqualified call would come back
        // here without end.
        if (blit_for_real) PostProcessing::Blit(context, source, mode, from, target, to, options);
    }
    // Gives copies in call order, so blits recorded later do not change a result already taken.
    std::vector<RecordedBlit> BlitsOf(BlitMode mode) const {
        std::vector<RecordedBlit> found;
        std::copy_if(blits.begin(), blits.end(), std::back_inserter(found),
                     [mode](const RecordedBlit& blit) { return blit.mode == mode; });
        return found;
    }

    AntialiasingMode antialiasing_mode() override { return antialiasing; }
    void ApplyAntialiasing(gfx::DeviceContext*, gfx::Texture*, gfx::TextureView*) override { ++antialiased; }

    bool ApplyUpscaler(gfx::DeviceContext*, gfx::Texture* color, gfx::Texture* depth, gfx::TextureView* depth_view,
                       gfx::Texture* output, const float view_projection[16], float near_depth, float far_depth,
                       const Upscaler::ObjectMotion& object_motion, const double* vote) override {
        // The parameter is really a pointer and cannot initialise the array, so the empty braces
        // zero it and copy_n fills in the 16 floats.
        UpscalerCall call{color, depth, depth_view, output, {}, near_depth, far_depth, vote};
        std::copy_n(view_projection, 16, call.view_projection);
        upscaler_calls.push_back(call);
        // An empty callback is skipped, so motion_callbacks can be lower than the number of
        // upscaler calls. The call is recorded whatever upscales answers.
        if (object_motion) {
            object_motion(motion_target);
            ++motion_callbacks;
        }
        return upscales;
    }
    void AdvanceJitter() override { ++jitter_advances; }
    double upscaler_view_difference() override { return view_difference; }
    // Hands out the address of the member, so a caller that holds it sees later changes to motion.
    const FrameGenerationInputs* upscaler_motion() override { return motion.motion_vectors ? &motion : nullptr; }

    void PrepareFrameGeneration(gfx::DeviceContext*, const FrameGenerationInputs& inputs, std::uint32_t,
                                std::uint32_t) override {
        prepared_motion.push_back(inputs.motion_vectors.get());
    }
    gfx::TextureView* GenerateFrame(gfx::DeviceContext*, gfx::Texture*, gfx::Texture* hudless,
                                    const GenerationRect& rect) override {
        generate_hudless.push_back(hudless);
        // Only the last rectangle is kept, while the HUD-less textures add up, one per call.
        generate_rect = rect;
        return generated;
    }
    void CountPresented() override { ++presented; }
    void DrawOverlayMotion(gfx::RenderDevice*, gfx::DeviceContext*, gfx::Texture*, gfx::Texture*, std::uint32_t,
                           std::uint32_t, OverlayMotionCallback) override {
        ++overlay_motion_draws;
    }
    void ResetOverlayMotion() override { ++overlay_motion_resets; }
    void PresentOverlay(gfx::DeviceContext*, gfx::TextureView*, std::uint32_t, std::uint32_t,
                        rex::ui::Window*) override {
        ++overlay_presents;
    }

    bool blit_for_real = false;
    std::vector<RecordedBlit> blits;

    AntialiasingMode antialiasing = AntialiasingMode::kOff;
    int antialiased = 0;

    bool upscales = true;
    double view_difference = -1.0;
    FrameGenerationInputs motion;  // made available when it has motion vectors
    gfx::TextureView* motion_target = nullptr;
    std::vector<UpscalerCall> upscaler_calls;
    int motion_callbacks = 0;
    int jitter_advances = 0;

    gfx::TextureView* generated = nullptr;
    std::vector<gfx::Texture*> prepared_motion;
    std::vector<gfx::Texture*> generate_hudless;
    GenerationRect generate_rect;
    int presented = 0;
    int overlay_motion_draws = 0;
    int overlay_motion_resets = 0;
    int overlay_presents = 0;
};

}  // namespace devuvo_z_avezirod::test
