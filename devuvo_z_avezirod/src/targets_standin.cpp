// Until the render targets and resolved textures are built: objects that hold nothing.
#include "targets.h"

namespace devuvo_z_avezirod {

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;
ResolvedTextures::ResolvedTextures() = default;
ResolvedTextures::~ResolvedTextures() = default;
// No resolve has made a texture yet.
ResolvedTexture* ResolvedTextures::FindCurrent(std::uint32_t) { return nullptr; }

}  // namespace devuvo_z_avezirod
