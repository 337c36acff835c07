#pragma once
// Motion of the game's 2D layer (HUD and menus) between frames, for frame generation: each 2D draw of
// a frame is matched with the same draw of the last frame, and at the frame's end its triangles are
// drawn into the upscaler's motion vectors with the motion back to the last position, and depth 0
// under them, so that interpolation does not drag the HUD with the scene behind it. Render thread only.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "profile.h"

namespace devuvo_z_avezirod {

// One 2D draw of this frame as the profile's callback sees it; the callback may change the values
// behind both pointers (2 floats per vertex).
struct OverlayDraw {
    std::uint64_t tag = 0;
    std::uint32_t vertex_count = 0;
    float* positions = nullptr;
    float* last_positions = nullptr;  // where each vertex was in the last frame; its own place when unmatched
    bool matched = false;
};

class OverlayMotion {
public:
    using DrawView = OverlayDraw;
    static constexpr std::uint32_t kTriangleList = 4;
    static constexpr std::uint32_t kQuadList = 13;
    static constexpr float kMatchDistanceSquared = 4096.0f;  // 64 layer units

    struct DrawRecord {
        std::uint64_t key = 0;
        std::uint64_t tag = 0;
        std::uint32_t primitive_type = 0;
        std::uint32_t first = 0;  // index of its first coordinate in the set's position arrays
        std::uint32_t vertex_count = 0;
        float centroid[2] = {0, 0};
        bool matched = false;
    };
    struct FrameSet {
        std::vector<DrawRecord> records;
        std::vector<float> positions;       // x, y per vertex
        std::vector<float> last_positions;  // parallel to positions
        std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> key_map;  // record indices per key
        void Clear();
    };

    OverlayMotion();
    ~OverlayMotion();
    OverlayMotion(const OverlayMotion&) = delete;
    OverlayMotion& operator=(const OverlayMotion&) = delete;

    // One 2D draw of this frame: `positions` holds x, y of each of its `vertices`. Only triangle lists
    // and quad lists with a whole number of primitives are recorded.
    void AddDraw(std::uint64_t key, std::uint64_t tag, std::uint32_t primitive_type, const float* positions,
                 std::uint32_t vertices);
    // Shows the profile's callback this frame's draws, then draws their motion into `motion` (RG16F)
    // and depth 0 into `depth` (R32F), the layer being `width` x `height` units; true when drawn. Ends
    // the frame in every case: this frame's draws become the last frame's.
    bool Draw(gfx::RenderDevice* device, gfx::DeviceContext* context, gfx::Texture* motion, gfx::Texture* depth,
              std::uint32_t width, std::uint32_t height, OverlayMotionCallback callback);
    // Forgets both frames' draws.
    void Reset();

    // The pass's vertices of `set`: x, y, last x - x, last y - y per vertex, quads split in two triangles.
    static void Stage(const FrameSet& set, std::vector<float>& staging);
    // One staged vertex for a layer of `width` x `height` drawn into a `target_width` x `target_height`
    // target: clip x, y, then the motion in target pixels.
    static void ToTarget(const float staged[4], std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                         std::uint32_t target_height, float out[4]);

    const FrameSet& current() const { return sets_[current_]; }
    const FrameSet& last() const { return sets_[current_ ^ 1u]; }

    // Read and zeroed by the renderer's statistics.
    std::uint32_t draw_count = 0;
    std::uint32_t matched_count = 0;

private:
    // The last set's draws of one key, by centroid in cells of 64 units, so that a draw of a key with
    // many draws looks at the 3 x 3 cells around its centroid (all that can lie within 64 units)
    // instead of every draw of the key. Draws with a centroid that is not finite never match and are
    // left out.
    struct KeyGrid {
        double origin[2] = {0, 0};
        std::uint32_t width = 0;  // 0: the centroids lie too far apart for a grid; the list is scanned
        std::uint32_t height = 0;
        std::vector<std::uint32_t> starts;   // per cell, where its draws begin in `indices`; one more
        std::vector<std::uint32_t> indices;  // record indices cell after cell, in order within each
    };
    const KeyGrid& GridOf(std::uint64_t key, const std::vector<std::uint32_t>& listed);

    bool MakePipeline(gfx::RenderDevice& device);
    bool EnsureVertexBuffer(gfx::RenderDevice& device, std::uint64_t bytes);

    FrameSet sets_[2];
    std::uint32_t current_ = 0;
    std::vector<DrawView> callback_list_;
    std::vector<float> staging_;
    gfx::Ref<gfx::PipelineState> pipeline_;
    gfx::Ref<gfx::Buffer> vertices_;
    std::uint64_t vertex_bytes_ = 0;
    bool failed_ = false;  // the pipeline could not be made: never drawn again
    std::unordered_map<std::uint64_t, KeyGrid> last_grids_;  // made on first need; gone when the last set changes
};

namespace overlay_motion_testing {
// Makes the next pipeline creations fail (true) or behave (false).
void FailPipeline(bool fail);
}  // namespace overlay_motion_testing

}  // namespace devuvo_z_avezirod
