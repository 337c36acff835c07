#pragma once
// What the texture-fetch emitter hands to the sampling emitter: one fetch prepared up to the sample
// (bindings loaded, host coordinates, level of detail or gradients, the fetch-constant words).

#include <memory>
#include <utility>
#include <vector>

#include <glslang/SPIRV/spvIR.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"

namespace rex::graphics {

struct SpirvShaderTranslator::TextureFetchState {
    std::uint32_t fetch_constant = 0;
    std::uint32_t non_zero = 0;  // result components that take a fetched value
    bool computed_lod = false;
    // float3 coordinates (1D and 2D: layer 0), with `lod` or the two gradients.
    TextureSampleParameters sample;
    spv::Id sampler = 0;
    spv::Id view_unsigned = 0, view_signed = 0;  // 2D array or cube
    // Dimension 2 only: the 3D views, whether the texture is truly 3D, and the stack depth (float).
    spv::Id view_3d_unsigned = 0, view_3d_signed = 0;
    spv::Id is_3d = 0;
    spv::Id stack_depth = 0;
    spv::Id dword_3 = 0, dword_4 = 0;  // of the fetch constant, loaded
};

// An OpPhi at the build point over (value, parent block) pairs, for merges of more than two ways.
inline spv::Id MakePhi(SpirvBuilder& b, spv::Id type, const std::vector<std::pair<spv::Id, spv::Id>>& incoming) {
    const spv::Id result = b.getUniqueId();
    auto phi = std::make_unique<spv::Instruction>(result, type, spv::OpPhi);
    for (const auto& [value, parent] : incoming) {
        phi->addIdOperand(value);
        phi->addIdOperand(parent);
    }
    b.getBuildPoint()->addInstruction(std::move(phi));
    return result;
}

}  // namespace rex::graphics
