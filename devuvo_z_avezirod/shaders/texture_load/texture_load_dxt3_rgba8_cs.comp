#version 450
#extension GL_GOOGLE_include_directive : require
// DXT2_3 blocks decoded as BC2 (4-bit alpha, four colours) to RGBA8.
#include "texture_load.glsli"
#define XE_BLOCKS 2u
#define XE_GUEST_LOG2 4u
#define XE_HOST_BYTES 4u
#include "texture_load_bc.glsli"
void XeDecode(uvec4 words) {
    XeDecodeColor(words.z, words.w, false, 0x00FFFFFFu);
    for (uint i = 0u; i < 16u; ++i) xe_texels[i] |= (XeNibble(words.x, words.y, i) * 17u) << 24;
}
#include "texture_load_decompress.glsli"
