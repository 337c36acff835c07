#pragma once
// The render state a game draw selects its pipeline by, and the key that adds the two guest shaders.
// Both are plain little-endian records whose every byte is their identity: writers zero-fill them
// before setting fields, and the storage and the pipeline list hold them byte for byte, so the layout
// below is a file format. Enumerated fields hold the graphics layer's stored numbers.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "gfx/graphics_types.h"

namespace gfx {
class Shader;
struct GraphicsPipelineDesc;
}  // namespace gfx

namespace devuvo_z_avezirod {

struct StencilFaceDescription {
    gfx::STENCIL_OP fail;
    gfx::STENCIL_OP depth_fail;
    gfx::STENCIL_OP pass;
    gfx::COMPARISON_FUNCTION function;
};

// A target whose write mask is 0 is all zero; with blending off the six factor and operation bytes are 0.
struct TargetBlendDescription {
    std::uint8_t enable;
    gfx::BLEND_FACTOR source_color;
    gfx::BLEND_FACTOR destination_color;
    gfx::BLEND_OPERATION color_operation;
    gfx::BLEND_FACTOR source_alpha;
    gfx::BLEND_FACTOR destination_alpha;
    gfx::BLEND_OPERATION alpha_operation;
    std::uint8_t write_mask;  // bit 0 red, 1 green, 2 blue, 3 alpha
};

struct GamePipelineDescription {
    // This run's host shaders; meaningless in any file, where they are always zero.
    gfx::Shader* vertex_shader;
    gfx::Shader* pixel_shader;  // null when the draw has no pixel shader
    gfx::TEXTURE_FORMAT color_formats[4];  // TEX_FORMAT_UNKNOWN for an absent target
    gfx::TEXTURE_FORMAT depth_format;      // 0 when the draw uses neither depth nor stencil
    std::uint8_t target_count;             // highest present colour target + 1
    std::uint8_t sample_count;
    gfx::PRIMITIVE_TOPOLOGY topology;
    gfx::CULL_MODE cull_mode;
    std::uint8_t front_counter_clockwise;
    std::uint8_t wireframe;
    std::uint8_t depth_clip;
    std::uint8_t depth_test;
    std::uint8_t depth_write;                 // 0 unless the depth test is on
    gfx::COMPARISON_FUNCTION depth_function;  // ALWAYS when the depth test is off
    std::uint8_t stencil_test;
    std::uint8_t stencil_read_mask;   // 0 when the stencil test is off
    std::uint8_t stencil_write_mask;  // 0 when the stencil test is off
    StencilFaceDescription front_stencil;  // all 0 when the stencil test is off
    StencilFaceDescription back_stencil;
    std::uint8_t reserved0[5];
    std::int32_t depth_bias;          // 0 without a depth target
    float slope_scaled_depth_bias;    // 0 without a depth target
    TargetBlendDescription blend[4];
    std::uint8_t reserved1[4];
};

struct PipelineKey {
    std::uint64_t vertex_shader_hash;
    std::uint64_t vertex_shader_modification;
    std::uint64_t pixel_shader_hash;  // 0 when the draw has no pixel shader
    std::uint64_t pixel_shader_modification;
    GamePipelineDescription description;
};

// Key bytes 32 to 47: the description's two host shader slots, zero in every stored key.
inline constexpr std::size_t kPipelineKeyShaderSlots = 32;
inline constexpr std::size_t kPipelineKeyShaderSlotsSize = 16;

static_assert(std::endian::native == std::endian::little, "the records are stored as they lie in memory");
static_assert(sizeof(void*) == 8, "the shader slots are 8 bytes");
static_assert(sizeof(StencilFaceDescription) == 4 && sizeof(TargetBlendDescription) == 8);
static_assert(sizeof(GamePipelineDescription) == 96);
static_assert(offsetof(GamePipelineDescription, vertex_shader) == 0);
static_assert(offsetof(GamePipelineDescription, pixel_shader) == 8);
static_assert(offsetof(GamePipelineDescription, color_formats) == 16);
static_assert(offsetof(GamePipelineDescription, depth_format) == 24);
static_assert(offsetof(GamePipelineDescription, target_count) == 26);
static_assert(offsetof(GamePipelineDescription, sample_count) == 27);
static_assert(offsetof(GamePipelineDescription, topology) == 28);
static_assert(offsetof(GamePipelineDescription, cull_mode) == 29);
static_assert(offsetof(GamePipelineDescription, front_counter_clockwise) == 30);
static_assert(offsetof(GamePipelineDescription, wireframe) == 31);
static_assert(offsetof(GamePipelineDescription, depth_clip) == 32);
static_assert(offsetof(GamePipelineDescription, depth_test) == 33);
static_assert(offsetof(GamePipelineDescription, depth_write) == 34);
static_assert(offsetof(GamePipelineDescription, depth_function) == 35);
static_assert(offsetof(GamePipelineDescription, stencil_test) == 36);
static_assert(offsetof(GamePipelineDescription, stencil_read_mask) == 37);
static_assert(offsetof(GamePipelineDescription, stencil_write_mask) == 38);
static_assert(offsetof(GamePipelineDescription, front_stencil) == 39);
static_assert(offsetof(GamePipelineDescription, back_stencil) == 43);
static_assert(offsetof(GamePipelineDescription, reserved0) == 47);
static_assert(offsetof(GamePipelineDescription, depth_bias) == 52);
static_assert(offsetof(GamePipelineDescription, slope_scaled_depth_bias) == 56);
static_assert(offsetof(GamePipelineDescription, blend) == 60);
static_assert(offsetof(GamePipelineDescription, reserved1) == 92);
static_assert(sizeof(PipelineKey) == 128);
static_assert(offsetof(PipelineKey, vertex_shader_hash) == 0);
static_assert(offsetof(PipelineKey, vertex_shader_modification) == 8);
static_assert(offsetof(PipelineKey, pixel_shader_hash) == 16);
static_assert(offsetof(PipelineKey, pixel_shader_modification) == 24);
static_assert(offsetof(PipelineKey, description) == kPipelineKeyShaderSlots);

// The host format of a guest colour render-target format (its four-bit field); TEX_FORMAT_UNKNOWN
// when it has no host target. 2_10_10_10 is drawn as RGBA8, not RGB10A2.
gfx::TEXTURE_FORMAT HostColorFormat(std::uint32_t guest_format);

// The host format of a guest depth format: D24S8 (0) on a device that can draw to and sample D24S8,
// else D32_FLOAT_S8X24 (also for D24FS8, 1).
gfx::TEXTURE_FORMAT HostDepthFormat(std::uint32_t guest_format, bool d24s8_supported);

struct PipelineShaders {
    gfx::Shader* vertex = nullptr;
    gfx::Shader* pixel = nullptr;  // null: no pixel stage
};

// The graphics part of a pipeline's creation request and its two shaders, from a description. The
// rest of the request (name, flags, layout, cache) is the pipeline cache's.
PipelineShaders TranslateDescription(const GamePipelineDescription& description, gfx::GraphicsPipelineDesc& pipeline);

}  // namespace devuvo_z_avezirod
