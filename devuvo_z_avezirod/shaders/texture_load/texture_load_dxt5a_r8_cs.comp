#version 450
#extension GL_GOOGLE_include_directive : require
// DXT5A blocks decoded as BC4 (one interpolated channel) to R8.
#include "texture_load.glsli"
#define XE_BLOCKS 4u
#define XE_GUEST_LOG2 3u
#define XE_HOST_BYTES 1u
#include "texture_load_bc.glsli"
void XeDecode(uvec4 words) {
    for (uint i = 0u; i < 16u; ++i) xe_texels[i] = XeAlphaBlockValue(words.x, words.y, i);
}
#include "texture_load_decompress.glsli"
