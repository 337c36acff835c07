#pragma once
// A texture that a test binds for its translated shader: a 2D array, a 3D or a cube texture with
// mips, whose texels either name themselves (RGBA32F x, y, layer or slice, level, so that a point
// sample tells which texel it read), or are one RGBA32F value, or one RGBA8 value read as UNORM by
// the unsigned view and as SNORM by the signed one.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace xenos_test {

struct TestTexture {
    enum class Kind : std::uint8_t { k2DArray, k3D, kCube };

    std::uint32_t fetch_constant = 0;
    Kind kind = Kind::k2DArray;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t layers = 1;  // array layers, 3D depth; a cube has 6
    std::uint32_t levels = 1;
    std::optional<std::array<std::uint8_t, 4>> bytes;  // every texel, when set
    std::optional<std::array<float, 4>> floats;        // every texel of the RGBA32F image, when set

    // The self-naming texel (x, y, layer or slice, level).
    static std::array<float, 4> TexelAt(std::uint32_t x, std::uint32_t y, std::uint32_t layer, std::uint32_t level) {
        return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(layer), static_cast<float>(level)};
    }
};

// The binding words the translator recorded for a shader.
struct ShaderTextureBindings {
    std::vector<std::uint32_t> textures;  // bits 0-4 fetch constant, 5-6 dimension, 7 signed
    std::vector<std::uint32_t> samplers;  // bits 0-4 fetch constant, 5-6 mag, 7-8 min, 9-10 mip filter
    std::uint32_t set = 2;                // 3 for a pixel shader's
    bool empty() const { return textures.empty() && samplers.empty(); }
};

}  // namespace xenos_test
