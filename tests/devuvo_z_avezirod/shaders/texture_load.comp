#version 450
// The resources of a texture-load shader under their own names: the destination in set 0, the source
// in set 1, both at binding 0, and the constants as push constants.
layout(local_size_x = 4, local_size_y = 32) in;
layout(set = 0, binding = 0) writeonly buffer Destination { uvec4 blocks[]; } destination;
layout(set = 1, binding = 0) readonly buffer Source { uvec4 blocks[]; } source;
layout(push_constant) uniform LoadConstants { uint pitch; uint count; } load;
void main() {
    const uint index = gl_GlobalInvocationID.y * load.pitch + gl_GlobalInvocationID.x;
    if (index < load.count) {
        destination.blocks[index] = source.blocks[index].wzyx;
    }
}
