#pragma once
// The stand-in scene's two programs in Xenos microcode (host-order dwords, stored big-endian in guest
// memory), with the control words their draws put into SQ_PROGRAM_CNTL and its neighbours.
//
// Vertex shader: position (x, y) and texture coordinate (u, v) fetched from vertex fetch constant
// kSceneVertexFetchConstant, four floats a vertex; exports the position (z 0, w 1) and the coordinate
// as interpolator 0. Pixel shader: samples texture fetch constant 0 at interpolator 0 and exports
// the sample times float constant 0 as colour 0.
#include <cstdint>
#include <span>

namespace standin {

inline constexpr std::uint32_t kSceneVertexFetchConstant = 3;  // fetch slot 1; slot 0 holds the texture
inline constexpr std::uint32_t kSceneVertexStrideWords = 4;

struct ShaderProgram {
    std::span<const std::uint32_t> microcode;
    std::uint32_t program_control;  // its part of SQ_PROGRAM_CNTL
    std::uint32_t extra_control;    // SQ_INTERPOLATOR_CNTL (vertex) or SQ_CONTEXT_MISC (pixel)
};

const ShaderProgram& SceneVertexShader();
const ShaderProgram& ScenePixelShader();

}  // namespace standin
