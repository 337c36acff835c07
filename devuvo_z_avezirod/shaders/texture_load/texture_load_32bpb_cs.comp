#version 450
#extension GL_GOOGLE_include_directive : require
// 32-bit blocks copied in host byte order.
#include "texture_load.glsli"
#define XE_BLOCKS 8u
#define XE_GUEST_LOG2 2u
#define XE_HOST_BYTES 4u
void XeConvert(uint offset, uint index) {
    XePut(index, XeInBlockWords(offset, 2u).x, 4u);
}
#include "texture_load_blocks.glsli"
