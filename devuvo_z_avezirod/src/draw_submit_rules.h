#pragma once
// The rules of a draw's submission that need no device: the host viewport and scissor of the guest's,
// the packing of the float constants a shader uses, the draw's system constants, and the guest ranges
// a queued draw will read.
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "draw_prepared.h"
#include "profile.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"
#include "rex/graphics/primitive_processor.h"
#include "rex/graphics/shader.h"
#include "rex/graphics/xe_system_constants.h"

namespace devuvo_z_avezirod {

// Guest ranges {address, bytes} a queued draw will read.
using GuestRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Context calls the draw path makes only when what they set changed.
struct ContextCalls {
    std::uint64_t render_targets = 0;
    std::uint64_t viewports = 0;
    std::uint64_t scissors = 0;
    std::uint64_t bool_loop_uploads = 0;
};

// The largest viewport in guest pixels on one axis: the device's limit over the target's scale.
std::uint32_t LargestGuestViewport(std::uint32_t device_limit, float target_scale);

// Host pixels per guest pixel and the offset of the guest's picture in the reference target.
struct HostPlacement {
    double scale_x = 1, scale_y = 1;
    double offset_x = 0, offset_y = 0;
};
// With `fit_unequal_scale`, a target scaled unequally takes the smaller scale on both axes, centred.
HostPlacement PlaceOnHost(const float target_scale[2], const std::uint32_t guest_size[2], bool fit_unequal_scale);
DrawViewport HostViewportOf(const rex::graphics::draw_util::HostViewportParams& viewport, const HostPlacement& place);
// Edges rounded to the nearest host pixel, in double precision.
DrawScissor HostScissorOf(const rex::graphics::draw_util::ScissorBox& scissor, const HostPlacement& place);

// One float constant replaced in the upload only.
struct ConstantReplacement {
    std::uint32_t constant = 0xFFFFFFFF;  // none
    float value[4] = {};
};
// Copies the constants set in `bitmap` (bit n: constant n) from `constants` (4 dwords each) into `out`
// in ascending order without gaps, run by run; with `recorded` and `numbers`, appends the same bytes
// and each constant's number. Answers the bytes written.
std::uint32_t PackFloatConstants(const std::uint32_t* constants, const std::array<std::uint64_t, 4>& bitmap,
                                 const ConstantReplacement& replacement, std::uint8_t* out,
                                 std::vector<std::uint8_t>* recorded, std::vector<std::uint8_t>* numbers);
// Whether a constant holds (width, height, 1 / width, 1 / height), each within a relative 0.00001.
bool HoldsTextureSize(const float value[4], std::uint32_t width, std::uint32_t height);

// A resolved texture's size on the host and as the game made it.
struct TextureSizes {
    std::uint32_t host_width = 0, host_height = 0;
    std::uint32_t guest_width = 0, guest_height = 0;
};
// The sizes of the resolved texture at a fetch constant; false when there is none.
using ResolvedSizesAt = bool (*)(void* context, std::uint32_t fetch_constant, TextureSizes& sizes);
struct TextureSizeMatch {
    ConstantReplacement replacement;
    const TextureSizeConstant* entry = nullptr;  // none matched
    TextureSizes sizes;
};
// The first listed constant of this stage (0 vertex, 1 pixel) that the shader reads, whose fetch
// constant it samples, and that holds the game's size of a resolved texture made larger on the host:
// it is replaced by the host size. `constants` are the stage's 256 float constants.
TextureSizeMatch FindTextureSizeConstant(std::span<const TextureSizeConstant> entries, std::uint32_t stage,
                                         const rex::graphics::UcodeConstantUsage& usage,
                                         std::uint32_t used_texture_mask, const std::uint32_t* constants,
                                         ResolvedSizesAt sizes_at, void* context);

struct SystemConstantInputs {
    const rex::graphics::GpuRegisterFile* registers = nullptr;
    const rex::graphics::ProcessedPrimitives* primitives = nullptr;
    const rex::graphics::draw_util::HostViewportParams* viewport = nullptr;
    bool polygonal = true;
    bool alpha_to_coverage_by_blend = false;
    bool depth_tested_and_written = false;
    float reference_scale[2] = {1, 1};
    float render_scale[2] = {1, 1};
};
// Every member of the system constants that the registers and the draw give, apart from the texture
// members; the others keep their values.
void FillSystemConstants(const SystemConstantInputs& in, rex::graphics::XeSystemConstants& constants);
// 2 raised to the signed 6-bit exponent bias at bits 20-25 of a colour-info register.
float ColorExponentBias(std::uint32_t color_info);
// Where fetch constant `index`'s swizzle and signs go in the system constants.
void PlaceTextureSwizzle(rex::graphics::XeSystemConstants& constants, std::uint32_t index, std::uint32_t swizzle,
                         std::uint8_t signs);

// Each vertex buffer a shader with this constant usage fetches from, in the order of the fetch
// constants: `use(address, size)` with both as the fetch constant gives them.
template <typename Use>
void ForEachVertexBuffer(const rex::graphics::UcodeConstantUsage& usage, const rex::graphics::GpuRegisterFile& registers,
                         Use&& use) {
    for (std::uint32_t word = 0; word < 3; ++word) {
        for (std::uint32_t bits = usage.vertex_fetch_bitmap[word]; bits; bits &= bits - 1) {
            const std::uint32_t constant = 32 * word + static_cast<std::uint32_t>(std::countr_zero(bits));
            const std::uint32_t number = rex::graphics::registers::SHADER_CONSTANT_FETCH_00_0 + 2 * constant;
            const std::uint32_t dword0 = registers[number];
            if ((dword0 & 3) != 3) continue;  // no vertex buffer
            use(dword0 & ~3u, (registers[number + 1] >> 2) & 0xFFFFFF);
        }
    }
}

// The vertex data and DMA indices a draw with these registers and this vertex shader's constant usage
// reads, appended to `ranges`; what leaves guest memory is skipped.
void CollectGuestRanges(const rex::graphics::UcodeConstantUsage& usage, const rex::graphics::GpuRegisterFile& registers,
                        GuestRanges& ranges);

}  // namespace devuvo_z_avezirod
