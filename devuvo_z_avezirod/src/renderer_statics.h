#pragma once
// The renderer's long-lived objects. renderer.cpp makes them before main in the order below and
// destroys them at exit in the reverse order, so every object holding GPU objects goes before the
// Device, and the Device before the configuration keys. Touched only by the thread that initialises
// the renderer and then by the thread that executes render commands.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "aa.h"
#include "blit.h"
#include "device.h"
#include "draw.h"
#include "framegen.h"
#include "gamma.h"
#include "gfx/query.h"
#include "gfx/ref.h"
#include "gfx/texture.h"
#include "occlusion_queries.h"
#include "overlay.h"
#include "overlay_motion.h"
#include "render_queue.h"
#include "rex/graphics/gpu_register_file.h"
#include "scaling.h"
#include "targets.h"
#include "upscaler.h"

namespace devuvo_z_avezirod::renderer {

// A host target the executor's target lookup handed out, with the key of the surface it was for.
struct RecordedTarget {
    std::uint64_t surface_key = 0;
    HostTarget* target = nullptr;  // owned by the render targets
};

struct FrameImage {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::TextureView> target_view;
    gfx::Ref<gfx::TextureView> shader_view;
};

// Three frame images in the ring shown with the guest's swaps, one for frame generation's frame and one
// for its HUD-less frame, and what frame generation takes from the frame's scene.
struct PresentImages {
    FrameImage ring[3];
    std::uint32_t ring_index = 0;
    FrameImage generation_frame;
    FrameImage generation_hudless_frame;
    // Kept here, with the images, so that they go before the device at exit: the scene resolve's copy
    // before the HUD (D124), and the last upscale's depth, motion vectors and camera.
    FrameImage hudless_scene;
    FrameGenerationInputs generation_inputs;
};

struct FrameTimeQueries {
    static constexpr std::uint32_t kCount = 32;
    gfx::Ref<gfx::Query> queries[kCount];
    bool pending[kCount] = {};
    std::uint32_t ring_index = 0;
    bool open = false;
    bool exist = false;
    double sum_ms = 0.0;
    double largest_ms = 0.0;
    std::uint32_t read = 0;
    std::uint32_t unreadable = 0;
};

extern std::unique_ptr<Device> device;
extern RenderTargets render_targets;
extern ResolvedTextures resolved_textures;
extern Blitter blitter;
extern Overlay* const overlay;  // never destroyed: drawing may be asked of it while the process ends
extern DisplayGamma display_gamma;
extern Scaling scaling;
extern Antialiasing antialiasing;
extern Upscaler upscaler;
extern FrameGeneration frame_generation;
extern OverlayMotion overlay_motion;
extern std::vector<float> overlay_motion_positions;  // a 2D draw's positions in host byte order
extern OcclusionQueries occlusion_queries;
extern std::vector<RecordedTarget> recorded_targets;
extern std::filesystem::path storage_root;
extern std::unique_ptr<DrawPath> draw_path;
extern RenderQueue& render_queue;  // the one in State()
extern std::vector<std::uint32_t> upload_ahead_draws;
extern std::vector<std::pair<std::uint32_t, std::uint32_t>> upload_ahead_ranges;  // {guest address, bytes}
extern PresentImages present_images;
extern std::unique_ptr<rex::graphics::GpuRegisterFile> register_file;
extern FrameTimeQueries frame_time_queries;

// Called once the Device exists. The driver may register exit handlers while its device is made (Mesa
// stops its worker threads in one), and those run before this file's destructors, whose last waits on
// the GPU would then find no driver threads. This registers a handler that runs before the driver's and
// destroys the objects above in the order static destruction would, the Device last; the destructors
// then find them empty.
void DestroyAtExitBeforeTheDriver();

}  // namespace devuvo_z_avezirod::renderer
