#pragma once
// The stand-in title's scene: a synthetic Direct3D device with its objects in guest memory, and one
// frame of the game's kind of calls on it. Every call goes through the function table, so each one
// passes its hook wrapper as the game's translated calls do.
#include <cstdint>
#include <memory>

#include "runtime/ppc_context.h"

namespace rex::memory {
class Memory;
}

namespace standin {

// The game's device pointer: the scene's device address is stored here.
inline constexpr std::uint32_t kDevicePointer = 0x82D9D7F0;
// The command buffer: a ring of segments, one segment a frame, each reused 16 frames later.
inline constexpr std::uint32_t kSceneSegmentBytes = 0x10000;
inline constexpr std::uint32_t kSceneRingSegments = 16;
// The GPU's primary ring the segments are submitted through, in dwords.
inline constexpr std::uint32_t kSceneSubmissionDwords = 0x1000;
// The guest function a frame stands for, and the return address of the entry's call to it.
inline constexpr std::uint32_t kSceneFrameFunction = 0x82160100;
inline constexpr std::uint32_t kSceneFrameReturn = 0x82160058;

// Guest addresses of what the frame's calls take.
struct SceneObjects {
    std::uint32_t device = 0;
    std::uint32_t ring = 0;  // the first segment, in the 0xE0000000 view
    std::uint32_t color_surface = 0;
    std::uint32_t depth_surface = 0;
    std::uint32_t vertex_shader = 0;
    std::uint32_t pixel_shader = 0;
    std::uint32_t texture = 0;
    std::uint32_t vertex_buffer = 0;
    std::uint32_t index_buffer = 0;
    std::uint32_t clear_rect = 0;
    std::uint32_t clear_color = 0;
    std::uint32_t vertex_constants = 0;
    std::uint32_t pixel_constants = 0;
};

class Scene {
public:
    // Lays the device, its command buffer and the objects out in `memory` and stores the device at
    // kDevicePointer (the image must be committed). Null when memory is short.
    static std::unique_ptr<Scene> Create(rex::memory::Memory& memory);

    // One frame on the calling guest thread, `frame` counting from 1: the calls of a translated
    // function at kSceneFrameFunction, which keeps its frame on the guest stack when r1 has one.
    // Leaves r3 and the other volatile registers as the last call left them.
    void RunFrame(PPCContext& ctx, std::uint32_t frame);

    const SceneObjects& objects() const { return objects_; }

private:
    Scene(std::uint8_t* base, const SceneObjects& objects) : base_(base), objects_(objects) {}

    std::uint8_t* const base_;
    const SceneObjects objects_;
};

}  // namespace standin
