#version 450
#extension GL_GOOGLE_include_directive : require
// 16-bit blocks copied in their own byte order.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 2u
void XeConvert(uint offset, uint index) {
    XePut(index, XeIn16(offset), 2u);
}
#include "texture_load_blocks.glsli"
