#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Reads every texel of layer 0, level 0 of a view into a buffer of floats, as a game's shader would see them.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2DArray source;
layout(set = 0, binding = 1) writeonly buffer FetchedTexels { vec4 texels[]; } fetched;
layout(push_constant) uniform FetchSize { uint width; uint height; } size;
void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= size.width || p.y >= size.height) return;
    fetched.texels[p.y * size.width + p.x] = texelFetch(source, ivec3(p, 0), 0);
}
