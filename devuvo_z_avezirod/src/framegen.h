#pragma once
// Frame generation: a frame between each two of the game's.
#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

class FrameGeneration {
public:
    FrameGeneration();
    ~FrameGeneration();

    // False when the frame-generation library or one of its entry points is missing.
    bool Load(gfx::RenderDevice* device);
};

}  // namespace devuvo_z_avezirod
