#version 450
#extension GL_GOOGLE_include_directive : require
// 128-bit blocks (DXT2_3, DXT4_5 and DXN among them) copied in host byte order.
#include "texture_load.glsli"
#define XE_BLOCKS 2u
#define XE_GUEST_LOG2 4u
#define XE_HOST_BYTES 16u
void XeConvert(uint offset, uint index) {
    uvec4 words = XeInBlockWords(offset, 4u);
    for (uint i = 0u; i < 4u; ++i) XePut(4u * index + i, words[i], 4u);
}
#include "texture_load_blocks.glsli"
