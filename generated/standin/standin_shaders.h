#pragma once
// The stand-in scene's two programs in Xenos microcode (host-order dwords, stored big-endian in guest
// memory), with the control words their draws put into SQ_PROGRAM_CNTL and its neighbours.
//
// Vertex shader: a float3 position fetched through vertex fetch constant kSceneVertexFetchConstant,
// three floats a vertex, transformed by float constants c0-c3 (one dot product a row) and exported as
// the position; it exports nothing else. Pixel shader: exports float constant c0 as colour 0.
//
// The texturing pair: the same vertex shader also exporting interpolator 0 = position x c4 + c5 (the
// texture coordinates), and a pixel shader exporting the texel at kSceneTextureFetchConstant there,
// point-sampled.
#include <cstdint>
#include <span>

namespace standin {

inline constexpr std::uint32_t kSceneVertexFetchConstant = 0;
inline constexpr std::uint32_t kSceneVertexStrideWords = 3;
// Fetch constant 0 holds the vertex data's; the texture is the next.
inline constexpr std::uint32_t kSceneTextureFetchConstant = 1;

struct ShaderProgram {
    std::span<const std::uint32_t> microcode;
    std::uint32_t program_control;  // its part of SQ_PROGRAM_CNTL
    std::uint32_t extra_control;    // SQ_INTERPOLATOR_CNTL (vertex) or SQ_CONTEXT_MISC (pixel)
};

const ShaderProgram& SceneVertexShader();
const ShaderProgram& ScenePixelShader();
const ShaderProgram& SceneTexturingVertexShader();
const ShaderProgram& SceneTexturePixelShader();

}  // namespace standin
