#version 450
#extension GL_GOOGLE_include_directive : require
// 4:2:2 pairs with bytes G0 B G1 R from the lowest into two RGBA8 texels (R, G, B, 255); the game's shader converts the colour space.
#include "texture_load.glsli"
#define XE_BLOCKS 8u
#define XE_GUEST_LOG2 2u
#define XE_HOST_BYTES 8u
void XeConvert(uint offset, uint index) {
    uint w = XeInBlockWords(offset, 2u).x;
    uint g0 = w & 0xFFu, b = (w >> 8) & 0xFFu, g1 = (w >> 16) & 0xFFu, r = w >> 24;
    XePut(2u * index, r | (g0 << 8) | (b << 16) | 0xFF000000u, 4u);
    XePut(2u * index + 1u, r | (g1 << 8) | (b << 16) | 0xFF000000u, 4u);
}
#include "texture_load_blocks.glsli"
