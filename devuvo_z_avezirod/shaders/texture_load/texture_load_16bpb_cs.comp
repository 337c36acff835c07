#version 450
#extension GL_GOOGLE_include_directive : require
// 16-bit blocks copied in their own byte order.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 2u
void XeConvert(uint address, uint index) {
    XePut(index, XeLoad16(address), 2u);
}
#include "texture_load_blocks.glsli"
