#version 450
#extension GL_GOOGLE_include_directive : require
// Packed unsigned normalised 10:11:11 fields (x 10 bits from the low end) expanded to RGBA16, alpha all ones.
#include "texture_load.glsli"
#define XE_BLOCKS 8u
#define XE_GUEST_LOG2 2u
#define XE_HOST_BYTES 8u
void XeConvert(uint offset, uint index) {
    uint w = XeInBlockWords(offset, 2u).x;
    uint r = XeExpand(w & 0x3FFu, 10u, 16u);
    uint g = XeExpand((w >> 10) & 0x7FFu, 11u, 16u);
    uint b = XeExpand(w >> 21, 11u, 16u);
    XePut(2u * index, r | (g << 16), 4u);
    XePut(2u * index + 1u, b | 0xFFFF0000u, 4u);
}
#include "texture_load_blocks.glsli"
