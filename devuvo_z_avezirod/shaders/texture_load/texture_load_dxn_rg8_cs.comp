#version 450
#extension GL_GOOGLE_include_directive : require
// DXN blocks decoded as BC5 (two interpolated channels) to RG8.
#include "texture_load.glsli"
#define XE_BLOCKS 2u
#define XE_GUEST_LOG2 4u
#define XE_HOST_BYTES 2u
#include "texture_load_bc.glsli"
void XeDecode(uvec4 words) {
    for (uint i = 0u; i < 16u; ++i) {
        xe_texels[i] = XeAlphaBlockValue(words.x, words.y, i) | (XeAlphaBlockValue(words.z, words.w, i) << 8);
    }
}
#include "texture_load_decompress.glsli"
