#pragma once
// Antialiasing of the finished scene before the HUD.
namespace devuvo_z_avezirod {

class Antialiasing {
public:
    Antialiasing();
    ~Antialiasing();
};

}  // namespace devuvo_z_avezirod
