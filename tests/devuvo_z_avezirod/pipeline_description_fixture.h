#pragma once
// The game pipeline description the pipeline and draw path tests start from.
#include <cstring>

#include "pipeline_key.h"

namespace devuvo_z_avezirod::test {

// A description of one RGBA8 target, one sample, triangle lists, no culling, blending or depth test;
// no host shaders.
inline GamePipelineDescription OneTargetDescription() {
    GamePipelineDescription description;
    std::memset(&description, 0, sizeof description);
    description.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    description.target_count = 1;
    description.sample_count = 1;
    description.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    description.cull_mode = gfx::CULL_MODE_NONE;
    description.depth_clip = 1;
    description.depth_function = gfx::COMPARISON_FUNC_ALWAYS;
    return description;
}

}  // namespace devuvo_z_avezirod::test
