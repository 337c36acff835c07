#pragma once
// The host render targets of the guest's surfaces, and the resolved textures that guest resolves fill.
namespace devuvo_z_avezirod {

struct HostTarget;

class RenderTargets {
public:
    RenderTargets();
    ~RenderTargets();
};

class ResolvedTextures {
public:
    ResolvedTextures();
    ~ResolvedTextures();
};

}  // namespace devuvo_z_avezirod
