#pragma once
// Upscaling of the main 3D view from the render resolution.
namespace devuvo_z_avezirod {

class Upscaler {
public:
    Upscaler();
    ~Upscaler();
};

}  // namespace devuvo_z_avezirod
