#pragma once
// Shaders and guest data of the draw tests: vertex shaders that fetch float3 positions through vertex
// fetch constant 0 and transform them by c0-c3 (one also passes texture coordinates), and pixel shaders
// that write c0, a texel, or a constant beside a texture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "rex/graphics/gpu_register_file.h"
#include "shader_cache_fixtures.h"

namespace devuvo_z_avezirod::test {

inline constexpr std::uint32_t kPositionFormat = 57;  // k_32_32_32_FLOAT

// r1 = the vertex's (x, y, z, 1); the position is (c0.r1, c1.r1, c2.r1, c3.r1).
inline std::vector<ClauseInstruction> TransformClause() {
    VertexFetch fetch;
    fetch.dest = 1;
    fetch.dest_swizzle = "xyz1";
    fetch.data_format = kPositionFormat;
    fetch.stride = 3;
    std::vector<ClauseInstruction> clause = {InClause(fetch)};
    for (std::uint32_t row = 0; row < 4; ++row) {
        clause.push_back(InClause(
            Alu().Vector("dp4").VectorDest(2).VectorMask(1u << row).Source(1, Reg(1)).Source(2, Const(row)),
            row == 0));
    }
    clause.push_back(InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Reg(2)).Source(2, Reg(2))));
    return clause;
}

inline std::vector<std::uint32_t> TransformingVertexShader() {
    UcodeAssembler a;
    a.ExecEnd(TransformClause());
    return GuestWords(a);
}

// The same, with interpolator 0 = r1 x c4 + c5: the texture coordinates.
inline std::vector<std::uint32_t> TexturingVertexShader() {
    std::vector<ClauseInstruction> clause = TransformClause();
    clause.push_back(InClause(
        Alu().Vector("mad").Export(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Const(4)).Source(3, Const(5))));
    UcodeAssembler a;
    a.ExecEnd(clause);
    return GuestWords(a);
}

// r1 = the texel at fetch constant `fetch_constant` and r0.xy, point-sampled when `point`.
inline ClauseInstruction FetchTexel(std::uint32_t fetch_constant, bool point) {
    TextureFetch texture;
    texture.coord_register = 0;
    texture.coord_swizzle = "xy";
    texture.dest = 1;
    texture.constant = fetch_constant;
    if (point) {
        texture.mag_filter = texture.min_filter = texture.mip_filter = 0;
        texture.aniso_filter = 0;
    }
    return InClause(texture);
}

// Colour 0 = the texel at interpolator 0.
inline std::vector<std::uint32_t> TexturePixelShader(std::uint32_t fetch_constant) {
    UcodeAssembler a;
    a.ExecEnd({FetchTexel(fetch_constant, true),
               InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1)), true)});
    return GuestWords(a);
}

// Colour 0 = c1 x c2 + the texel at fetch constant `fetch_constant` x c3: what c1 holds, scaled by c2,
// in a shader that samples the texture.
inline std::vector<std::uint32_t> ScaledConstantPixelShader(std::uint32_t fetch_constant) {
    UcodeAssembler a;
    a.ExecEnd({FetchTexel(fetch_constant, false),
               InClause(Alu().Vector("mul").VectorDest(2).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(2)), true),
               InClause(Alu().Vector("mad").Export(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Const(3)).Source(3,
                                                                                                               Reg(2)))});
    return GuestWords(a);
}

inline std::vector<std::uint32_t> ConstantColorPixelShader() {
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0)))});
    return GuestWords(a);
}

// Vertex fetch constant `n` over `bytes` at `address`, words in host order (endian 0).
inline void SetVertexFetch(rex::graphics::GpuRegisterFile& registers, std::uint32_t n, std::uint32_t address,
                           std::uint32_t bytes) {
    registers[0x4800 + 2 * n] = address | 3;
    registers[0x4800 + 2 * n + 1] = bytes << 2;
}

}  // namespace devuvo_z_avezirod::test
