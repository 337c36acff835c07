#version 450
// Copies words from a source view at an offset, scaled by an inline constant.
layout(local_size_x = 16) in;
layout(set = 1, binding = 0) readonly buffer Source { uint words[]; } source;
layout(set = 0, binding = 0) buffer Destination { uint words[]; } destination;
layout(push_constant) uniform GatherConstants { uint values[10]; } constants;
void main() {
    uint i = gl_GlobalInvocationID.x;
    destination.words[i] = source.words[i + constants.values[0]] * constants.values[1];
}
