#include "generated/standin/standin_shaders.h"

namespace standin {

namespace {

// exec: vfetch_full r0.xyz1, r0.x, vf0, FMT_32_32_32_FLOAT, Stride=3
// exec: dp4 r1.x, r0, c0; dp4 r1.y, r0, c1; dp4 r1.z, r0, c2; dp4 r1.w, r0, c3
// alloc position; exece: max oPos, r1, r1
constexpr std::uint32_t kVertexMicrocode[] = {
    0x00011002, 0x40031200, 0x12000000, 0x00000000, 0x1007C200, 0x22000000, 0x00000000, 0x00390A88,
    0x00000003, 0xC8010001, 0x00000000, 0x8F000000, 0xC8020001, 0x00000000, 0x8F000100, 0xC8040001,
    0x00000000, 0x8F000200, 0xC8080001, 0x00000000, 0x8F000300, 0xC80F803E, 0x00000000, 0xC2010100,
};

// alloc colors; exece: max oC0, c0, c0
constexpr std::uint32_t kPixelMicrocode[] = {
    0x00000000, 0x1001C400, 0x22000000, 0xC80F8000, 0x00000000, 0x02000000,
};

// exece: vfetch_full r1.xyz1, r0.x, vf0, FMT_32_32_32_FLOAT, Stride=3;
//        dp4 r2.x, r1, c0; dp4 r2.y, r1, c1; dp4 r2.z, r1, c2; dp4 r2.w, r1, c3;
//        max oPos, r2, r2; mad o0, r1, c4, c5
constexpr std::uint32_t kTexturingVertexMicrocode[] = {
    0x00097001, 0x00002200, 0x00000000, 0x00001000, 0x00390A88, 0x00000003, 0xC8010002, 0x00000000,
    0x8F010000, 0xC8020002, 0x00000000, 0x8F010100, 0xC8040002, 0x00000000, 0x8F010200, 0xC8080002,
    0x00000000, 0x8F010300, 0xC80F803E, 0x00000000, 0xC2020200, 0xC80F8000, 0x00000000, 0x8B010405,
};

// exece: tfetch2D r0, r0.xy, tf1, point filtered; max oC0, r0, r0
constexpr std::uint32_t kTexturePixelMicrocode[] = {
    0x00092001, 0x00002200, 0x00000000, 0x10180001, 0x1F000688, 0x00004000, 0xC80F8000, 0x00000000,
    0xC2000000,
};

// SQ_PROGRAM_CNTL: the vertex shader uses two registers (count - 1 in bits 0-5) and fetches (bit 16);
// its export count (bits 20-23) is 0, as it exports no interpolator. The pixel shader uses no
// register beyond the one every program has (bits 8-13 count - 1) and fetches nothing (bit 17).
constexpr std::uint32_t kVertexProgramControl = 1 | 1u << 16;
constexpr std::uint32_t kPixelProgramControl = 0;
// The texturing pair: three vertex shader registers and one interpolator (its export count holds the
// count - 1); the pixel shader reads r0 and fetches.
constexpr std::uint32_t kTexturingVertexProgramControl = 2 | 1u << 16;
constexpr std::uint32_t kTexturePixelProgramControl = 1u << 17;

}  // namespace

const ShaderProgram& SceneVertexShader() {
    static const ShaderProgram program{kVertexMicrocode, kVertexProgramControl, 0};
    return program;
}

const ShaderProgram& ScenePixelShader() {
    static const ShaderProgram program{kPixelMicrocode, kPixelProgramControl, 0};
    return program;
}

const ShaderProgram& SceneTexturingVertexShader() {
    static const ShaderProgram program{kTexturingVertexMicrocode, kTexturingVertexProgramControl, 0};
    return program;
}

const ShaderProgram& SceneTexturePixelShader() {
    static const ShaderProgram program{kTexturePixelMicrocode, kTexturePixelProgramControl, 0};
    return program;
}

}  // namespace standin
