#version 450
#extension GL_GOOGLE_include_directive : require
// 5:6:5 texels (x in the low bits) expanded to RGBA8, alpha all ones.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 4u
void XeConvert(uint offset, uint index) {
    uint v = XeIn16(offset);
    uint r = XeExpand(v & 31u, 5u, 8u);
    uint g = XeExpand((v >> 5) & 63u, 6u, 8u);
    uint b = XeExpand(v >> 11, 5u, 8u);
    XePut(index, r | (g << 8) | (b << 16) | 0xFF000000u, 4u);
}
#include "texture_load_blocks.glsli"
