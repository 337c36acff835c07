#version 450
// A translated vertex shader's resources at the translator's sets.
layout(set = 0, binding = 0) uniform XeSystemConstants { vec4 ndc_scale; } xe_uniform_system_constants;
layout(set = 0, binding = 1) uniform XeFloatConstants { vec4 c[4]; } xe_uniform_float_constants;
layout(set = 2, binding = 0) readonly buffer XeSharedMemory { uint words[]; } xe_shared_memory[4];
layout(location = 0) out vec4 colour;
void main() {
    colour = xe_uniform_float_constants.c[0] + vec4(float(xe_shared_memory[0].words[gl_VertexIndex]));
    gl_Position = vec4(0.0, 0.0, 0.5, 1.0) * xe_uniform_system_constants.ndc_scale;
    gl_PointSize = 1.0;
}
