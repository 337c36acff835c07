/*
 * Builds one fixed resource list by running the same steps for the vertex and then the pixel
 * stage. The order of the entries is the order of the `add` calls, and callers pass the result to
 * the device to create the signature.
 */
#pragma once
// The signature of the game pipelines, shared by the tests and the benchmarks: per stage the shared
// blocks, then the texture and sampler places of a translated shader (74 resources).
#include <string>

#include "gfx/resource_signature.h"

namespace gfx::test {

inline PipelineResourceSignatureDesc GamePipelineSignature() {
    PipelineResourceSignatureDesc desc;
    desc.Name = "game pipelines";
    for (const SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        const std::string prefix = stage == SHADER_TYPE_VERTEX ? "xe_vs_" : "xe_ps_";
        const auto add = [&](const std::string& name, SHADER_RESOURCE_TYPE type, SHADER_RESOURCE_VARIABLE_TYPE var,
                             std::uint32_t size = 1) {
            desc.Resources.push_back({stage, name, size, type, var, PIPELINE_RESOURCE_FLAG_NONE});
        };
        // These five names carry no stage prefix, so each occurs once per stage and only the stage
        // tells the two entries apart. The 4 makes this one an array of four buffers; the other
        // entries have size 1.
        add("XeSharedMemory", SHADER_RESOURCE_TYPE_BUFFER_SRV, SHADER_RESOURCE_VARIABLE_TYPE_STATIC, 4);
        add("XeSystemConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        add("XeFloatConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
        add("XeBoolLoopConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        add("XeFetchConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        // With the five blocks above, the vertex stage has 5 + 8 + 8 = 21 entries and the pixel
        // stage 5 + 32 + 16 = 53, which gives the 74. Changing a count here changes that total.
        const int textures = stage == SHADER_TYPE_VERTEX ? 8 : 32, samplers = stage == SHADER_TYPE_VERTEX ? 8 : 16;
        for (int t = 0; t < textures; ++t) {
            add(prefix + "t" + std::to_string(t), SHADER_RESOURCE_TYPE_TEXTURE_SRV, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
        }
        for (int t = 0; t < samplers; ++t) {
            add(prefix + "s" + std::to_string(t), SHADER_RESOURCE_TYPE_SAMPLER, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
        }
    }
    return desc;
}

}  // namespace gfx::test
