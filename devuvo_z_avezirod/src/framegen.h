#pragma once
// Frame generation: a frame between each two of the game's.
namespace devuvo_z_avezirod {

class FrameGeneration {
public:
    FrameGeneration();
    ~FrameGeneration();
};

}  // namespace devuvo_z_avezirod
