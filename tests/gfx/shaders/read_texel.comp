#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Reads texel (0, 0) of a float view and of an unsigned view into a buffer.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2D float_view;
layout(set = 0, binding = 1) uniform utexture2D uint_view;
layout(set = 0, binding = 2) buffer Texels { vec4 value; uvec4 bits; } texels;
void main() {
    texels.value = texelFetch(float_view, ivec2(0), 0);
    texels.bits = texelFetch(uint_view, ivec2(0), 0);
}
