#pragma once
// Motion of the overlay's 2D draws between frames, for frame generation.
namespace devuvo_z_avezirod {

class OverlayMotion {
public:
    OverlayMotion();
    ~OverlayMotion();
};

}  // namespace devuvo_z_avezirod
