#pragma once
// Translated shaders drawn on lavapipe under the validation layer into four RGBA32F colour targets
// and a D32 depth target, one sample, the guest state bound as for the compute harness, the targets
// read back: a pixel shader over one full-screen triangle from a companion vertex shader (location
// k holds the constant (4k + 1, 4k + 2, 4k + 3, 4k + 4), for up to eight locations), or a vertex
// shader with a companion fragment shader; the translated shader's textures in its set.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/xenos/support/compute_harness.h"

namespace xenos_test {

struct PixelRun {
    std::uint32_t size = 0;
    // By colour target, pixel y * size + x.
    std::array<std::vector<std::array<float, 4>>, 4> colors;
    std::vector<float> depth;
    // Guest memory after the draw (what the shaders exported).
    ComputeRun memory;
    // The EDRAM image after an EDRAM draw.
    std::vector<std::uint32_t> edram;

    const std::array<float, 4>& Color(std::uint32_t target, std::uint32_t x, std::uint32_t y) const {
        return colors[target][std::size_t{y} * size + x];
    }
};

// A translated shader and what drawing it gave.
struct TranslatedDraw {
    bool ok = false;
    std::string error;  // translation, validation or drawing
    PixelRun run;
    std::vector<std::uint32_t> words;
};

struct DrawOptions {
    std::uint32_t size = 4;    // of the square targets
    bool back_facing = false;  // the triangle shows its back
    std::uint32_t first_vertex = 0;
    ShaderTextureBindings textures;  // of the translated shader, bound from the state's textures
    // Expanded points and rectangles: these indices as a triangle strip with primitive restart
    // (kStripRestart) instead of one triangle.
    std::vector<std::uint32_t> strip_indices;
    // The companion of a vertex shader: "pass_through.frag", or "point_coordinates.frag", which also
    // writes the two floats at location 1 into colour target 2 as (x, y, 0, 0).
    std::string companion = "pass_through.frag";
    // Above 1, the targets are multisampled and the colours read back resolved (the average of the
    // samples); the depth is then not read back. `sample_mask` limits the draw to those samples.
    std::uint32_t samples = 1;
    std::uint32_t sample_mask = ~0u;
    // RGBA8 colour targets instead of RGBA32F; read back as the stored byte over 255.
    bool rgba8 = false;
    // An EDRAM draw: "xe_edram" bound with these words (0x280000 times the target scales), the
    // host targets only there for the pass, with colour and depth writes off. The one triangle's
    // fragments never overlap, so the module runs without its interlock (StripInterlock).
    const std::vector<std::uint32_t>* edram = nullptr;
};
inline constexpr std::uint32_t kStripRestart = 0xFFFFFFFF;

// Draws vertices first_vertex to first_vertex + 2 with the translated `vertex_spirv` (its
// interpolator 0 at location 0) and a companion fragment shader that writes that interpolator,
// flat, into colour target 0 and gl_FragCoord into colour target 1.
bool DrawVertexShader(XenosVulkanDevice& device, const std::vector<std::uint32_t>& vertex_spirv,
                      const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                      const rex::graphics::UcodeAnalysis& analysis, const DrawOptions& options, PixelRun& run,
                      std::string& error);

bool DrawPixelShader(XenosVulkanDevice& device, const std::vector<std::uint32_t>& pixel_spirv,
                     const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                     const rex::graphics::UcodeAnalysis& analysis, const DrawOptions& options, PixelRun& run,
                     std::string& error);

// Translates `microcode` as a vertex or pixel shader with `modification` and, when the module
// validates, draws it with its companion; an EDRAM module validates, and is drawn, without its
// interlock.
TranslatedDraw TranslateAndDraw(XenosVulkanDevice& device, rex::graphics::ShaderType type,
                                const std::vector<std::uint32_t>& microcode, std::uint64_t modification,
                                const GuestState& state,
                                const rex::graphics::SpirvShaderTranslator::HostFeatures& features,
                                const rex::graphics::SpirvShaderTranslator::Parameters& parameters,
                                const DrawOptions& options);

}  // namespace xenos_test
