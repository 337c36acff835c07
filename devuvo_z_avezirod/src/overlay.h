#pragma once
// The overlay: the renderer's own drawings over the game's frame and their draw lists.
namespace devuvo_z_avezirod {

class Overlay {
public:
    Overlay();
    ~Overlay();
};

}  // namespace devuvo_z_avezirod
