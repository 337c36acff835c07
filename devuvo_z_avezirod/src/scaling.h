#pragma once
// Scaling of the finished image into the window when the internal resolution is lower, and its sharpening.
namespace devuvo_z_avezirod {

class Scaling {
public:
    Scaling();
    ~Scaling();
};

}  // namespace devuvo_z_avezirod
