#version 450
#extension GL_GOOGLE_include_directive : require
// 4:4:4:4 texels (x in the low bits) expanded to RGBA8.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 4u
void XeConvert(uint offset, uint index) {
    uint v = XeIn16(offset);
    uint rgba = 0u;
    for (uint c = 0u; c < 4u; ++c) rgba |= (((v >> (4u * c)) & 15u) * 17u) << (8u * c);
    XePut(index, rgba, 4u);
}
#include "texture_load_blocks.glsli"
