/*
 * Holds the fixed tables that turn a guest texture format number into a host format, a conversion
 * and the compute shader that does the conversion, and answers lookups in them. A lookup starts
 * from the low six bits of the guest format, which pick a row; where the host cannot keep that
 * row's block compression, a second lookup gives a row that unpacks to plain texels. The load kind
 * in the chosen row is then the key that finds the shader, and the host format is the key for the
 * typeless form. Nothing here changes after start-up, and the lookups hand out pointers,
 * references and spans into static data.
 */
#include "texture_load_tables.h"

#include <array>
#include <cstdint>

namespace devuvo_z_avezirod {
namespace spirv {
// Word arrays written when the program is built, two per shader, named after it.
#include "texture_load_8bpb_cs.h"
#include "texture_load_8bpb_cs_int64.h"
#include "texture_load_16bpb_cs.h"
#include "texture_load_16bpb_cs_int64.h"
#include "texture_load_32bpb_cs.h"
#include "texture_load_32bpb_cs_int64.h"
#include "texture_load_64bpb_cs.h"
#include "texture_load_64bpb_cs_int64.h"
#include "texture_load_128bpb_cs.h"
#include "texture_load_128bpb_cs_int64.h"
#include "texture_load_r5g5b5a1_b5g5r5a1_cs.h"
#include "texture_load_r5g5b5a1_b5g5r5a1_cs_int64.h"
#include "texture_load_r5g6b5_rgba8_cs.h"
#include "texture_load_r5g6b5_rgba8_cs_int64.h"
#include "texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs.h"
#include "texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs_int64.h"
#include "texture_load_r4g4b4a4_rgba8_cs.h"
#include "texture_load_r4g4b4a4_rgba8_cs_int64.h"
#include "texture_load_gbgr8_rgb8_cs.h"
#include "texture_load_gbgr8_rgb8_cs_int64.h"
#include "texture_load_bgrg8_rgb8_cs.h"
#include "texture_load_bgrg8_rgb8_cs_int64.h"
#include "texture_load_r10g11b11_rgba16_cs.h"
#include "texture_load_r10g11b11_rgba16_cs_int64.h"
#include "texture_load_r11g11b10_rgba16_cs.h"
#include "texture_load_r11g11b10_rgba16_cs_int64.h"
#include "texture_load_dxt1_rgba8_cs.h"
#include "texture_load_dxt1_rgba8_cs_int64.h"
#include "texture_load_dxt3_rgba8_cs.h"
#include "texture_load_dxt3_rgba8_cs_int64.h"
#include "texture_load_dxt5_rgba8_cs.h"
#include "texture_load_dxt5_rgba8_cs_int64.h"
#include "texture_load_dxn_rg8_cs.h"
#include "texture_load_dxn_rg8_cs_int64.h"
#include "texture_load_dxt3a_cs.h"
#include "texture_load_dxt3a_cs_int64.h"
#include "texture_load_dxt5a_r8_cs.h"
#include "texture_load_dxt5a_r8_cs_int64.h"
#include "texture_load_ctx1_cs.h"
#include "texture_load_ctx1_cs_int64.h"
#include "texture_load_depth_unorm_cs.h"
#include "texture_load_depth_unorm_cs_int64.h"
#include "texture_load_depth_float_cs.h"
#include "texture_load_depth_float_cs_int64.h"
}  // namespace spirv

namespace {

using K = TextureLoadKind;

// clang-format off
constexpr HostFormatEntry kHostFormats[64] = {
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 0
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 1
    {gfx::TEX_FORMAT_R8_UNORM, K::k8bpb, 0, 0x000, gfx::TEX_FORMAT_R8_SNORM},  // 2
    {gfx::TEX_FORMAT_B5G5R5A1_UNORM, K::kR5G5B5A1ToB5G5R5A1, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 3
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::kR5G6B5ToRGBA8, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 4
    {gfx::TEX_FORMAT_B5G6R5_UNORM, K::kR5G5B6ToB5G6R5, 0, 0x242, gfx::TEX_FORMAT_UNKNOWN},  // 5
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::k32bpb, 0, 0x688, gfx::TEX_FORMAT_RGBA8_SNORM},  // 6
    {gfx::TEX_FORMAT_RGB10A2_UNORM, K::k32bpb, 0, 0x60A, gfx::TEX_FORMAT_UNKNOWN},  // 7
    {gfx::TEX_FORMAT_R8_UNORM, K::k8bpb, 0, 0x000, gfx::TEX_FORMAT_R8_SNORM},  // 8
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 9
    {gfx::TEX_FORMAT_RG8_UNORM, K::k16bpb, 0, 0x248, gfx::TEX_FORMAT_RG8_SNORM},  // 10
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::kGBGR8ToRGB8, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 11
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::kBGRG8ToRGB8, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 12
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 13
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 14
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::kR4G4B4A4ToRGBA8, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 15
    {gfx::TEX_FORMAT_RGBA16_UNORM, K::kR11G11B10ToRGBA16, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 16
    {gfx::TEX_FORMAT_RGBA16_UNORM, K::kR10G11B11ToRGBA16, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 17
    {gfx::TEX_FORMAT_BC1_UNORM, K::k64bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 18
    {gfx::TEX_FORMAT_BC2_UNORM, K::k128bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 19
    {gfx::TEX_FORMAT_BC3_UNORM, K::k128bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 20
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 21
    {gfx::TEX_FORMAT_R32_FLOAT, K::kDepthUnorm, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 22
    {gfx::TEX_FORMAT_R32_FLOAT, K::kDepthFloat, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 23
    {gfx::TEX_FORMAT_R16_UNORM, K::k16bpb, 0, 0x000, gfx::TEX_FORMAT_R16_SNORM},  // 24
    {gfx::TEX_FORMAT_RG16_UNORM, K::k32bpb, 0, 0x248, gfx::TEX_FORMAT_RG16_SNORM},  // 25
    {gfx::TEX_FORMAT_RGBA16_UNORM, K::k64bpb, 0, 0x688, gfx::TEX_FORMAT_RGBA16_SNORM},  // 26
    {gfx::TEX_FORMAT_R16_FLOAT, K::k16bpb, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 27
    {gfx::TEX_FORMAT_RG16_FLOAT, K::k32bpb, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 28
    {gfx::TEX_FORMAT_RGBA16_FLOAT, K::k64bpb, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 29
    {gfx::TEX_FORMAT_R16_FLOAT, K::k16bpb, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 30
    {gfx::TEX_FORMAT_RG16_FLOAT, K::k32bpb, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 31
    {gfx::TEX_FORMAT_RGBA16_FLOAT, K::k64bpb, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 32
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 33
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 34
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 35
    {gfx::TEX_FORMAT_R32_FLOAT, K::k32bpb, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 36
    {gfx::TEX_FORMAT_RG32_FLOAT, K::k64bpb, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 37
    {gfx::TEX_FORMAT_RGBA32_FLOAT, K::k128bpb, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 38
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 39
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 40
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 41
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 42
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 43
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 44
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 45
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 46
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 47
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 48
    {gfx::TEX_FORMAT_BC5_UNORM, K::k128bpb, 1, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 49
    {gfx::TEX_FORMAT_RGBA8_UNORM, K::k32bpb, 0, 0x688, gfx::TEX_FORMAT_RGBA8_SNORM},  // 50
    {gfx::TEX_FORMAT_BC1_UNORM, K::k64bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 51
    {gfx::TEX_FORMAT_BC2_UNORM, K::k128bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 52
    {gfx::TEX_FORMAT_BC3_UNORM, K::k128bpb, 1, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 53
    {gfx::TEX_FORMAT_RGB10A2_UNORM, K::k32bpb, 0, 0x60A, gfx::TEX_FORMAT_UNKNOWN},  // 54
    {gfx::TEX_FORMAT_RGBA16_UNORM, K::kR11G11B10ToRGBA16, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 55
    {gfx::TEX_FORMAT_RGBA16_UNORM, K::kR10G11B11ToRGBA16, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 56
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x488, gfx::TEX_FORMAT_UNKNOWN},  // 57
    {gfx::TEX_FORMAT_R8_UNORM, K::kDXT3AToR8, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 58
    {gfx::TEX_FORMAT_BC4_UNORM, K::k64bpb, 1, 0x000, gfx::TEX_FORMAT_UNKNOWN},  // 59
    {gfx::TEX_FORMAT_RG8_UNORM, K::kCTX1ToRG8, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN},  // 60
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 61
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 62
    {gfx::TEX_FORMAT_UNKNOWN, K::kNone, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN},  // 63
};
// clang-format on

// In place of the rows of the block-compressed formats (and of their 16_16_16_16 forms).
constexpr HostFormatEntry kDxt1Fallback{gfx::TEX_FORMAT_RGBA8_UNORM, K::kDXT1ToRGBA8, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN};
// Serves formats 19 and 52. Their own rows copy a 16-byte block as it is, while this one writes
// 4x4 texels of 4 bytes, so the same block takes 64 bytes on the host. The swizzle stays 0x688, as
// in the rows it stands in for.
constexpr HostFormatEntry kDxt3Fallback{gfx::TEX_FORMAT_RGBA8_UNORM, K::kDXT3ToRGBA8, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN};
// Differs from the DXT3 row in the load kind alone, because the two block layouts need different
// shaders but give the same kind of texel.
constexpr HostFormatEntry kDxt5Fallback{gfx::TEX_FORMAT_RGBA8_UNORM, K::kDXT5ToRGBA8, 0, 0x688, gfx::TEX_FORMAT_UNKNOWN};
// The shader of this kind writes 2 bytes per texel, so a 16-byte block becomes 32 bytes. Swizzle
// 0x248, read three bits at a time from the low end, is 0, 1, 1, 1: the first component takes x
// and the other three take y, just as in row 49.
constexpr HostFormatEntry kDxnFallback{gfx::TEX_FORMAT_RG8_UNORM, K::kDXNToRG8, 0, 0x248, gfx::TEX_FORMAT_UNKNOWN};
// An 8-byte block becomes 16 texels of one byte. Swizzle 0 makes all four components read x, the
// one channel there is, as row 59 does.
constexpr HostFormatEntry kDxt5aFallback{gfx::TEX_FORMAT_R8_UNORM, K::kDXT5AToR8, 0, 0x000, gfx::TEX_FORMAT_UNKNOWN};

// clang-format off
const TextureLoadShader kShaders[] = {
    {static_cast<K>(0), "texture_load_8bpb_cs", 8, 1, 16, spirv::texture_load_8bpb_cs, spirv::texture_load_8bpb_cs_int64},
    {static_cast<K>(1), "texture_load_16bpb_cs", 16, 2, 16, spirv::texture_load_16bpb_cs, spirv::texture_load_16bpb_cs_int64},
    {static_cast<K>(2), "texture_load_32bpb_cs", 16, 4, 8, spirv::texture_load_32bpb_cs, spirv::texture_load_32bpb_cs_int64},
    {static_cast<K>(3), "texture_load_64bpb_cs", 16, 8, 4, spirv::texture_load_64bpb_cs, spirv::texture_load_64bpb_cs_int64},
    {static_cast<K>(4), "texture_load_128bpb_cs", 16, 16, 2, spirv::texture_load_128bpb_cs, spirv::texture_load_128bpb_cs_int64},
    {static_cast<K>(5), "texture_load_r5g5b5a1_b5g5r5a1_cs", 16, 2, 16, spirv::texture_load_r5g5b5a1_b5g5r5a1_cs, spirv::texture_load_r5g5b5a1_b5g5r5a1_cs_int64},
    {static_cast<K>(7), "texture_load_r5g6b5_rgba8_cs", 16, 4, 16, spirv::texture_load_r5g6b5_rgba8_cs, spirv::texture_load_r5g6b5_rgba8_cs_int64},
    {static_cast<K>(8), "texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs", 16, 2, 16, spirv::texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs, spirv::texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs_int64},
    {static_cast<K>(11), "texture_load_r4g4b4a4_rgba8_cs", 16, 4, 16, spirv::texture_load_r4g4b4a4_rgba8_cs, spirv::texture_load_r4g4b4a4_rgba8_cs_int64},
    {static_cast<K>(13), "texture_load_gbgr8_rgb8_cs", 16, 8, 8, spirv::texture_load_gbgr8_rgb8_cs, spirv::texture_load_gbgr8_rgb8_cs_int64},
    {static_cast<K>(15), "texture_load_bgrg8_rgb8_cs", 16, 8, 8, spirv::texture_load_bgrg8_rgb8_cs, spirv::texture_load_bgrg8_rgb8_cs_int64},
    {static_cast<K>(16), "texture_load_r10g11b11_rgba16_cs", 16, 8, 8, spirv::texture_load_r10g11b11_rgba16_cs, spirv::texture_load_r10g11b11_rgba16_cs_int64},
    {static_cast<K>(18), "texture_load_r11g11b10_rgba16_cs", 16, 8, 8, spirv::texture_load_r11g11b10_rgba16_cs, spirv::texture_load_r11g11b10_rgba16_cs_int64},
    {static_cast<K>(26), "texture_load_dxt1_rgba8_cs", 16, 4, 4, spirv::texture_load_dxt1_rgba8_cs, spirv::texture_load_dxt1_rgba8_cs_int64},
    {static_cast<K>(27), "texture_load_dxt3_rgba8_cs", 16, 4, 2, spirv::texture_load_dxt3_rgba8_cs, spirv::texture_load_dxt3_rgba8_cs_int64},
    {static_cast<K>(28), "texture_load_dxt5_rgba8_cs", 16, 4, 2, spirv::texture_load_dxt5_rgba8_cs, spirv::texture_load_dxt5_rgba8_cs_int64},
    {static_cast<K>(29), "texture_load_dxn_rg8_cs", 16, 2, 2, spirv::texture_load_dxn_rg8_cs, spirv::texture_load_dxn_rg8_cs_int64},
    {static_cast<K>(30), "texture_load_dxt3a_cs", 16, 1, 4, spirv::texture_load_dxt3a_cs, spirv::texture_load_dxt3a_cs_int64},
    {static_cast<K>(33), "texture_load_dxt5a_r8_cs", 16, 1, 4, spirv::texture_load_dxt5a_r8_cs, spirv::texture_load_dxt5a_r8_cs_int64},
    {static_cast<K>(34), "texture_load_ctx1_cs", 16, 2, 4, spirv::texture_load_ctx1_cs, spirv::texture_load_ctx1_cs_int64},
    {static_cast<K>(35), "texture_load_depth_unorm_cs", 16, 4, 8, spirv::texture_load_depth_unorm_cs, spirv::texture_load_depth_unorm_cs_int64},
    {static_cast<K>(36), "texture_load_depth_float_cs", 16, 4, 8, spirv::texture_load_depth_float_cs, spirv::texture_load_depth_float_cs_int64},
};
// clang-format on

// Made when the program starts, gone at its exit.
const std::vector<SpirvResourceName> kResourceNames = {
    {0, 0, 0, "XeTextureLoadDest"},
    {1, 0, 0, "XeTextureLoadSource"},
    {0, 0, kSpirvResourcePushConstants, "XeTextureLoadConstants"},
};

}  // namespace

// The mask keeps the index within the 64 rows whatever the caller passes: 82 is 64 + 18 and gives
// row 18. A guest format with no host form still gets a row, so test it by host_format being
// TEX_FORMAT_UNKNOWN or load_kind being kNone. The swizzle is no such test, as row 13 has no host
// format but holds 0x248. The reference is to static data and stays valid.
const HostFormatEntry& HostFormatRow(std::uint32_t format) { return kHostFormats[format & 63]; }

// The cases are exactly the rows of kHostFormats whose bc is 1: 18, 19, 20, 49, 51, 52, 53 and 59.
// Keep the two in step, because a row newly given bc 1 without a case here would have nothing to
// fall back to. The same mask as in HostFormatRow makes both functions agree on which format a
// number means.
const HostFormatEntry* DecompressedFallback(std::uint32_t format) {
    switch (format & 63) {
        // Two format numbers share one fallback here and in the next two lines because their rows
        // in kHostFormats are identical, as rows 18 and 51 are.
        case 18: case 51: return &kDxt1Fallback;
        case 19: case 52: return &kDxt3Fallback;
        case 20: case 53: return &kDxt5Fallback;
        case 49: return &kDxnFallback;
        case 59: return &kDxt5aFallback;
        // Null means there is no replacement and the row from HostFormatRow stands. Formats 58 and
        // 60 end here too: the guest data is in blocks, but their own rows already name a
        // decompressing kind and a plain host format.
        default: return nullptr;
    }
}

// The six cases are the host formats that have a signed_format somewhere in kHostFormats, so a new
// signed sibling there needs a case here. The argument is a host format, not a guest number, and
// must be the unsigned one, since a signed format falls to the default. The answer looks at the
// format alone: RGBA8_UNORM gives its typeless form even when it came from row 4, which has no
// signed format.
gfx::TEXTURE_FORMAT TypelessFormat(gfx::TEXTURE_FORMAT format) {
    switch (format) {
        case gfx::TEX_FORMAT_RGBA16_UNORM: return gfx::TEX_FORMAT_RGBA16_TYPELESS;
        case gfx::TEX_FORMAT_RGBA8_UNORM: return gfx::TEX_FORMAT_RGBA8_TYPELESS;
        case gfx::TEX_FORMAT_RG16_UNORM: return gfx::TEX_FORMAT_RG16_TYPELESS;
        case gfx::TEX_FORMAT_RG8_UNORM: return gfx::TEX_FORMAT_RG8_TYPELESS;
        case gfx::TEX_FORMAT_R16_UNORM: return gfx::TEX_FORMAT_R16_TYPELESS;
        case gfx::TEX_FORMAT_R8_UNORM: return gfx::TEX_FORMAT_R8_TYPELESS;
        // Float, packed and block-compressed host formats end here, as none of their rows has a
        // signed sibling. The value tells the caller that there is no typeless form to use; it
        // does not report an error.
        default: return gfx::TEX_FORMAT_UNKNOWN;
    }
}

// The span owns nothing and views the static array, so it may be kept. A position in it is not the
// kind's number: the numbers have gaps, so kind 7 sits at index 6 and kind 26 at index 13. Use
// TextureLoadShaderFor to go from a kind to its shader, and size an array indexed by kind with
// kTextureLoadKindCount, not with the size of this span.
std::span<const TextureLoadShader> TextureLoadShaders() { return kShaders; }

// Searches from the start because the gaps in the kind numbers rule out indexing. With 22 entries
// the search is short; kDXT1ToRGBA8, for example, is found at the fourteenth.
const TextureLoadShader* TextureLoadShaderFor(TextureLoadKind kind) {
    // The loop variable has to stay a reference. With a copy, the address returned below would
    // point at a local that is gone once the function returns.
    for (const TextureLoadShader& shader : kShaders) {
        if (shader.kind == kind) return &shader;
    }
    // Reached for kNone and for numbers no enumerator has, such as 6. Each other kind named in the
    // format rows and the fallbacks has an entry, so for those this is reached only if an entry is
    // removed from kShaders.
    return nullptr;
}

// The vector is built during static initialisation, so a static object of another source file must
// not call this from its constructor, where the vector may not exist yet. The constants entry has
// the same first two numbers as the destination entry; only kSpirvResourcePushConstants in the
// third field tells them apart, so it must not be dropped.
const std::vector<SpirvResourceName>& TextureLoadResourceNames() { return kResourceNames; }

}  // namespace devuvo_z_avezirod
