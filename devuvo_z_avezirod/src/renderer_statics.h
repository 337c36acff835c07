#pragma once
// The renderer's long-lived objects. renderer.cpp makes them before main in the order below; the
// renderer's teardown destroys them once in the reverse order, so every object holding GPU objects goes
// before the Device. Touched only by the thread that initialises the renderer, then by the thread that
// executes render commands, then by the thread that tears the renderer down once that one has ended.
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

extern std::unique_ptr<Device>& device;
extern RenderTargets& render_targets;
extern ResolvedTextures& resolved_textures;
extern Blitter& blitter;
extern Overlay* const overlay;  // never destroyed: drawing may be asked of it while the process ends
extern DisplayGamma& display_gamma;
extern Scaling& scaling;
extern Antialiasing& antialiasing;
extern Upscaler& upscaler;
extern FrameGeneration& frame_generation;
extern OverlayMotion& overlay_motion;
extern std::vector<float>& overlay_motion_positions;  // a 2D draw's positions in host byte order
extern OcclusionQueries& occlusion_queries;
extern std::vector<RecordedTarget>& recorded_targets;
extern std::filesystem::path& storage_root;
extern std::unique_ptr<DrawPath>& draw_path;
extern RenderQueue& render_queue;  // the one in State()
extern std::vector<std::uint32_t>& upload_ahead_draws;
extern std::vector<std::pair<std::uint32_t, std::uint32_t>>& upload_ahead_ranges;  // {guest address, bytes}
extern PresentImages& present_images;
extern std::unique_ptr<rex::graphics::GpuRegisterFile>& register_file;
extern FrameTimeQueries& frame_time_queries;

// Destroys the objects above, but the overlay and the queue, in the reverse order, the Device last;
// false when they are gone already. Nothing may use them afterwards. The draw path unregisters its
// watches from guest memory as it goes, so the runtime's guest memory must still stand.
bool DestroyStatics();

// Called once the Device exists. The driver may register exit handlers while its device is made (Mesa
// stops its worker threads in one), and those run before the destructors of static objects. This
// registers, once, the exit handler that runs before the driver's and stands in for a teardown the
// exit did not go through: it stops the capture and the queue's thread (ending the process at once
// with the exit status when the thread cannot be stopped), then destroys the objects above unless the
// draw path holds guest memory, which may be gone by then; those are left to the process's end.
void TearDownAtExitBeforeTheDriver();

}  // namespace devuvo_z_avezirod::renderer
