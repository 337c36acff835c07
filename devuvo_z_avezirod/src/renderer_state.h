#pragma once
// The renderer's process-wide state: set once by the renderer's initialisation before the queue
// starts, then read by the capture on the game's threads and by the executor on the renderer thread.
#include <cstdint>

#include "profile.h"
#include "render_queue.h"

namespace rex::system {
class IGraphicsSystem;
}

namespace devuvo_z_avezirod::renderer {

struct RendererState {
    const Profile* profile = nullptr;
    rex::system::IGraphicsSystem* graphics = nullptr;
    bool has_device = false;                  // the renderer's Vulkan device exists
    bool occlusion_queries_measured = false;  // queries are answered from host samples
    bool present_with_swaps = false;          // frames are shown at the guest's swaps
    // The swap number the last Present was given; written by the capture under its mutex.
    std::uint64_t last_swap = 0;
    RenderQueue queue;
};

// The one record of the process.
RendererState& State();

}  // namespace devuvo_z_avezirod::renderer
