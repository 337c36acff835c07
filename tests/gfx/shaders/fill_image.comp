#version 450
// Writes texel (x, y) of a 4x4 rgba16f storage image as (x / 3, y / 3, 1, 1).
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D target;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, p, vec4(vec2(p) / 3.0, 1.0, 1.0));
}
