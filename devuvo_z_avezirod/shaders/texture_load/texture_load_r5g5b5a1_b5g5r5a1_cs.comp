#version 450
#extension GL_GOOGLE_include_directive : require
// 1:5:5:5 texels with x in the low bits into the layout with x in bits 10-14.
#include "texture_load.glsli"
#define XE_BLOCKS 16u
#define XE_GUEST_LOG2 1u
#define XE_HOST_BYTES 2u
void XeConvert(uint offset, uint index) {
    uint v = XeIn16(offset);
    XePut(index, (v & 0x83E0u) | ((v & 0x1Fu) << 10) | ((v >> 10) & 0x1Fu), 2u);
}
#include "texture_load_blocks.glsli"
