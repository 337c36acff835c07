#version 450
#extension GL_GOOGLE_include_directive : require
// 8-bit blocks copied as they are: single bytes have no byte order.
#define XE_SOURCE_UVEC2
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 0u
#define XE_HOST_BYTES 1u
void XeConvert(uint offset, uint index) {
    XePut(index, XeIn8(offset), 1u);
}
#include "texture_load_blocks.glsli"
