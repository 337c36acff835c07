#version 450
#extension GL_GOOGLE_include_directive : require
// 24-bit unsigned normalised depth above 8 bits of stencil, as a 32-bit float.
#include "texture_load.glsli"
#define XE_BLOCKS 8u
#define XE_GUEST_LOG2 2u
#define XE_HOST_BYTES 4u
void XeConvert(uint offset, uint index) {
    uint d = XeInBlockWords(offset, 2u).x >> 8;
    XePut(index, floatBitsToUint(float(d) / 16777215.0), 4u);
}
#include "texture_load_blocks.glsli"
