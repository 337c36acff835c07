#pragma once
// The 64-bit key of a guest shader: its type folded into its microcode hash, so that a vertex and a
// pixel shader with the same words stay apart. The storage, the pipeline list and the shader cache
// all key shaders by it, so its value is part of what they store and compare.
#include <cstdint>

namespace devuvo_z_avezirod {

inline constexpr std::uint64_t kShaderKeyMultiplier = 0x9E3779B97F4A7C15ull;

// `type` is 0 for a vertex, 1 for a pixel shader; `hash` the microcode hash (MicrocodeHash).
constexpr std::uint64_t ShaderHashKey(std::uint8_t type, std::uint64_t hash) {
    return (std::uint64_t{type} + 1) * kShaderKeyMultiplier ^ hash;
}

static_assert(ShaderHashKey(0, 0) == 0x9E3779B97F4A7C15ull);
static_assert(ShaderHashKey(1, 0) == 0x3C6EF372FE94F82Aull);

}  // namespace devuvo_z_avezirod
