#version 450
#extension GL_GOOGLE_include_directive : require
// 24-bit float depth (4-bit exponent, 20-bit mantissa) above 8 bits of stencil, as a 32-bit float, exactly.
#include "texture_load.glsli"
#define XE_BLOCKS 8u
#define XE_GUEST_LOG2 2u
#define XE_HOST_BYTES 4u
void XeConvert(uint offset, uint index) {
    uint value = XeInBlockWords(offset, 2u).x >> 8;
    uint result = 0u;
    if (value != 0u) {
        uint exponent = value >> 20;
        uint mantissa = value & 0xFFFFFu;
        if (exponent == 0u) {
            // A denormal, normalised; the exponent wraps below zero and the rebias brings it back.
            uint leading = 31u - uint(findMSB(mantissa));
            exponent = 12u - leading;
            mantissa = (mantissa << (leading - 11u)) & 0xFFFFFu;
        }
        result = (exponent << 23) + (mantissa << 3) + 0x38000000u;
    }
    XePut(index, result, 4u);
}
#include "texture_load_blocks.glsli"
