#pragma once
// What a draw has found by the time its pipeline is ready: the shaders, their translations' keys, the
// processed primitives and the pipeline with its description. The submission continues from it with
// the viewport, the guest memory, the constants, the bindings and the host draw call.
#include <cstdint>
#include <span>

#include "pipeline_description.h"
#include "rex/graphics/primitive_processor.h"

namespace rex::graphics {
class SpirvShader;
}

namespace devuvo_z_avezirod {

// A viewport in host pixels with its depth range, and a scissor, as the context last had them.
struct DrawViewport {
    float x = 0, y = 0, width = 0, height = 0;
    float min_depth = 0, max_depth = 1;
    bool operator==(const DrawViewport&) const = default;
};
struct DrawScissor {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DrawScissor&) const = default;
};

struct CapturedData;
struct GamePipeline;
struct HostTarget;

struct PreparedDraw {
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    rex::graphics::SpirvShader* pixel_shader = nullptr;  // null: drawn without a pixel shader
    std::uint64_t vertex_modification = 0;
    std::uint64_t pixel_modification = 0;
    rex::graphics::ProcessedPrimitives primitives{};
    bool polygonal = true;
    std::uint32_t depth_control = 0;  // the effective RB_DEPTHCONTROL
    BuiltDescription built;           // the description, the targets to bind, alpha to coverage by blending
    GamePipeline* pipeline = nullptr;  // ready
    HostTarget* const* targets = nullptr;  // colour targets 0-3, then the depth target, each possibly null
    std::span<const CapturedData> captured;
    // The GuestMemory's running count of buffer copies when the draw began: a draw that had to upload
    // what no earlier batch covered asks for the next draws' ranges ahead.
    std::uint64_t memory_copies_at_start = 0;
};

}  // namespace devuvo_z_avezirod
