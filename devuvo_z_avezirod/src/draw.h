#pragma once
// The draw path: a game draw turned into a host draw with its shaders, pipeline and bindings.
namespace devuvo_z_avezirod {

class DrawPath {
public:
    DrawPath();
    ~DrawPath();
};

}  // namespace devuvo_z_avezirod
