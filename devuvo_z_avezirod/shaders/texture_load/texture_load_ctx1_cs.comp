#version 450
#extension GL_GOOGLE_include_directive : require
// CTX1 blocks: two (R, G) endpoints in bytes 0-3, then sixteen 2-bit indices choosing an endpoint or one of the two colours a third of the way between them, to RG8.
#include "texture_load.glsli"
#define XE_BLOCKS 4u
#define XE_GUEST_LOG2 3u
#define XE_HOST_BYTES 2u
#include "texture_load_bc.glsli"
void XeDecode(uvec4 words) {
    uint e0r = words.x & 0xFFu, e0g = (words.x >> 8) & 0xFFu;
    uint e1r = (words.x >> 16) & 0xFFu, e1g = words.x >> 24;
    uint palette[4];
    palette[0] = e0r | (e0g << 8);
    palette[1] = e1r | (e1g << 8);
    palette[2] = ((2u * e0r + e1r + 1u) / 3u) | (((2u * e0g + e1g + 1u) / 3u) << 8);
    palette[3] = ((e0r + 2u * e1r + 1u) / 3u) | (((e0g + 2u * e1g + 1u) / 3u) << 8);
    for (uint i = 0u; i < 16u; ++i) xe_texels[i] = palette[(words.y >> (2u * i)) & 3u];
}
#include "texture_load_decompress.glsli"
