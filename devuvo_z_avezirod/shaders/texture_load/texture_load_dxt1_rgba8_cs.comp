#version 450
#extension GL_GOOGLE_include_directive : require
// DXT1 blocks decoded as BC1 (three colours and transparent black when c0 <= c1) to RGBA8.
#include "texture_load.glsli"
#define XE_BLOCKS 4u
#define XE_GUEST_LOG2 3u
#define XE_HOST_BYTES 4u
#include "texture_load_bc.glsli"
void XeDecode(uvec4 words) {
    XeDecodeColor(words.x, words.y, true, 0xFFFFFFFFu);
}
#include "texture_load_decompress.glsli"
