// Until the render targets and resolved textures are built: objects that hold nothing.
#include "targets.h"

namespace devuvo_z_avezirod {

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;
ResolvedTextures::ResolvedTextures() = default;
ResolvedTextures::~ResolvedTextures() = default;

}  // namespace devuvo_z_avezirod
