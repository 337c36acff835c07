#pragma once
// The renderer's process-wide state: set once by the renderer's initialisation before the queue
// starts, then read by the capture on the game's threads and by the executor on the renderer thread.
#include <atomic>
#include <cstdint>
#include <limits>

#include "profile.h"
#include "render_queue.h"

namespace rex::memory {
class Memory;
}
namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace devuvo_z_avezirod::renderer {

class PostProcessing;

struct RendererState {
    const Profile* profile = nullptr;
    rex::system::IGraphicsSystem* graphics = nullptr;
    rex::ui::Window* window = nullptr;
    // The runtime's guest memory, by which the capture checks the guest pointers it follows; none
    // outside a runtime.
    const rex::memory::Memory* memory = nullptr;
    bool has_device = false;                  // the renderer's Vulkan device exists
    bool threaded = false;                    // commands run on the renderer's own thread
    bool occlusion_queries_measured = false;  // queries are answered from host samples
    bool present_with_swaps = false;          // frames are shown at the guest's swaps
    // The swap number the last Present was given; written by the capture under its mutex.
    std::uint64_t last_swap = 0;
    // Written by the command processor's thread, read by the renderer's.
    std::atomic<std::uint64_t> guest_executed_swaps{0};
    // The swap of the oldest frame image waiting to be shown; none when no frame waits. Written by the
    // renderer's thread, read by the command processor's.
    std::atomic<std::uint64_t> oldest_waiting_swap{std::numeric_limits<std::uint64_t>::max()};

    // Host pixels per guest pixel, and their ratio, by which the game's cameras are widened.
    float render_scale[2] = {1.0f, 1.0f};
    double camera_widening = 1.0;
    bool shadow_maps_scaled = false;
    float shadow_scale[2] = {1.0f, 1.0f};
    bool reduced_copies = false;  // screen fractions drawn at the game's resolution (D127)
    bool upscaler_on = false;
    bool upscaling = false;  // the 3D view drawn at the reduced scale
    float reduced_scale[2] = {1.0f, 1.0f};
    bool object_motion = false;
    bool camera_vote = false;
    bool views_from_draws = false;  // D119
    bool frame_generation = false;
    // What the executor's post-processing calls go to; none: the program's.
    PostProcessing* post_processing = nullptr;

    RenderQueue queue;
};

// The one record of the process.
RendererState& State();

}  // namespace devuvo_z_avezirod::renderer
