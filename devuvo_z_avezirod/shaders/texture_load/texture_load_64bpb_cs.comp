#version 450
#extension GL_GOOGLE_include_directive : require
// 64-bit blocks (DXT1 and DXT5A among them) copied in host byte order.
#include "texture_load.glsli"
#define XE_BLOCKS 4u
#define XE_GUEST_LOG2 3u
#define XE_HOST_BYTES 8u
void XeConvert(uint offset, uint index) {
    uvec4 words = XeInBlockWords(offset, 3u);
    XePut(2u * index, words.x, 4u);
    XePut(2u * index + 1u, words.y, 4u);
}
#include "texture_load_blocks.glsli"
