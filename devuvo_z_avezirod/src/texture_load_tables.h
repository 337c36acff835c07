#pragma once
// What loading a guest texture on the device needs to know per guest format and per conversion: the
// host format each guest format becomes, the decompressed form of the block-compressed formats for a
// device without them, the typeless forms that let one texture have both an unsigned and a signed view,
// and the compute shader of each conversion with the SPIR-V the program holds for it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/graphics_types.h"
#include "spirv_passes.h"

namespace devuvo_z_avezirod {

enum class TextureLoadKind : std::uint32_t {
    k8bpb = 0,
    k16bpb = 1,
    k32bpb = 2,
    k64bpb = 3,
    k128bpb = 4,
    kR5G5B5A1ToB5G5R5A1 = 5,
    kR5G6B5ToRGBA8 = 7,
    kR5G5B6ToB5G6R5 = 8,
    kR4G4B4A4ToRGBA8 = 11,
    kGBGR8ToRGB8 = 13,
    kBGRG8ToRGB8 = 15,
    kR10G11B11ToRGBA16 = 16,
    kR11G11B10ToRGBA16 = 18,
    kDXT1ToRGBA8 = 26,
    kDXT3ToRGBA8 = 27,
    kDXT5ToRGBA8 = 28,
    kDXNToRG8 = 29,
    kDXT3AToR8 = 30,
    kDXT5AToR8 = 33,
    kCTX1ToRG8 = 34,
    kDepthUnorm = 35,
    kDepthFloat = 36,
    kNone = 37,
};
inline constexpr std::uint32_t kTextureLoadKindCount = 37;

// The kinds that turn 4x4 blocks into texels: their host blocks are texels.
constexpr bool IsDecompressingLoad(TextureLoadKind kind) {
    return kind >= TextureLoadKind::kDXT1ToRGBA8 && kind <= TextureLoadKind::kCTX1ToRG8;
}

struct HostFormatEntry {
    gfx::TEXTURE_FORMAT host_format = gfx::TEX_FORMAT_UNKNOWN;
    TextureLoadKind load_kind = TextureLoadKind::kNone;
    std::uint32_t bc = 0;  // 1: the host format is block-compressed like the guest's
    std::uint32_t host_swizzle = 0;  // 3 bits per component, 0-3 select x, y, z, w
    gfx::TEXTURE_FORMAT signed_format = gfx::TEX_FORMAT_UNKNOWN;
};

// The row of `format` (its low 6 bits).
const HostFormatEntry& HostFormatRow(std::uint32_t format);
// The row used instead of a block-compressed format's own where the host cannot keep it compressed;
// null for the other formats.
const HostFormatEntry* DecompressedFallback(std::uint32_t format);
// The typeless form of a format that has a signed sibling; TEX_FORMAT_UNKNOWN for the others.
gfx::TEXTURE_FORMAT TypelessFormat(gfx::TEXTURE_FORMAT format);

struct TextureLoadShader {
    TextureLoadKind kind;
    std::string_view name;
    std::uint32_t source_element_bytes;  // the alignment of the source views
    std::uint32_t host_bytes_per_block;  // a texel for the decompressing kinds, a guest block otherwise
    std::uint32_t blocks_per_invocation;  // guest blocks along x
    std::span<const std::uint32_t> words;  // SPIR-V 1.0
    // The same shader accessing its elements as 64-bit words, for devices with 64-bit integers.
    std::span<const std::uint32_t> int64_words;
};

// The 22 shaders in kind order.
std::span<const TextureLoadShader> TextureLoadShaders();
// The shader of `kind`, or null for a kind without one.
const TextureLoadShader* TextureLoadShaderFor(TextureLoadKind kind);

// The names the shaders' destination, source and constants are bound by.
const std::vector<SpirvResourceName>& TextureLoadResourceNames();

}  // namespace devuvo_z_avezirod
