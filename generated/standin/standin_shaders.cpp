#include "generated/standin/standin_shaders.h"

namespace standin {

namespace {

// exec: vfetch_full r0.xy01, r0.x, vf92 (fetch constant 3), FMT_32_32_FLOAT, Stride=4;
//       vfetch_mini r1.xy01, Offset=2
// alloc position; exec: max oPos, r0, r0; alloc interpolators; exece: max o0, r1, r1
constexpr std::uint32_t kVertexMicrocode[] = {
    0x00052003, 0x00001200, 0xC2000000, 0x00001005, 0x00001200, 0xC4000000, 0x00001006,
    0x00002200, 0x00000000, 0x00100000, 0x00250B08, 0x00000004, 0x00101000, 0x40250B08,
    0x00000204, 0xC80F803E, 0x00000000, 0xC2000000, 0xC80F8000, 0x00000000, 0xC2010100,
};

// exec: tfetch2D r0, r0.xy, tf0; alloc colors; exece: mul oC0, r0, c0
constexpr std::uint32_t kPixelMicrocode[] = {
    0x00011002, 0x00001200, 0xC4000000, 0x00001003, 0x00002200, 0x00000000,
    0x10080001, 0x1F1FF688, 0x00004000, 0xC80F8000, 0x00000000, 0x81000000,
};

// SQ_PROGRAM_CNTL: the vertex shader uses two registers (count - 1 in bits 0-5) and exports one
// interpolator (count - 1 in bits 20-23) with the position; the pixel shader one register (bits 8-13).
// Bits 16 and 17 mark each stage's resource use.
constexpr std::uint32_t kVertexProgramControl = 1 | 1u << 16;
constexpr std::uint32_t kPixelProgramControl = 0 << 8 | 1u << 17;

}  // namespace

const ShaderProgram& SceneVertexShader() {
    static const ShaderProgram program{kVertexMicrocode, kVertexProgramControl, 0};
    return program;
}

const ShaderProgram& ScenePixelShader() {
    static const ShaderProgram program{kPixelMicrocode, kPixelProgramControl, 0};
    return program;
}

}  // namespace standin
