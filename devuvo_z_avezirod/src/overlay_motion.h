#pragma once
// Motion of the overlay's 2D draws between frames, for frame generation.
#include <cstdint>

namespace devuvo_z_avezirod {

class OverlayMotion {
public:
    OverlayMotion();
    ~OverlayMotion();

    // One 2D draw of this frame: `positions` holds x, y of each of its `vertices`.
    void AddDraw(std::uint64_t key, std::uint64_t vertex_hash, std::uint32_t primitive_type, const float* positions,
                 std::uint32_t vertices);
};

}  // namespace devuvo_z_avezirod
