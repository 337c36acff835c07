#version 450
#extension GL_GOOGLE_include_directive : require
// 6:5:5 texels (x 5 bits, y 5, z 6 from the low bits) into B5G6R5: x stays, y goes to the top, z to the middle; the swizzle of the format puts them back in order.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 2u
void XeConvert(uint offset, uint index) {
    uint v = XeIn16(offset);
    XePut(index, (v & 0x1Fu) | (((v >> 5) & 0x1Fu) << 11) | (((v >> 10) & 0x3Fu) << 5), 2u);
}
#include "texture_load_blocks.glsli"
