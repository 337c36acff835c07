#version 450
// A vertex shader in the translated layout: the float constants are the one member of a block in
// set 1, beside another block of that set at binding 0; a block of another set has a higher binding.
// One triangle covers the target; its place comes from float constant 0, the varying from constant 1.
layout(set = 1, binding = 0) uniform XeSystemConstants { vec4 flags; } xe_uniform_system_constants;
layout(set = 1, binding = 1) uniform XeFloatConstants { vec4 float_constants[2]; } xe_uniform_float_constants;
layout(set = 0, binding = 7) uniform Elsewhere { vec4 value; } elsewhere;
layout(location = 0) out vec4 xe_out_varying;

const vec2 kCorners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));

void main() {
    const vec4 scale_offset = xe_uniform_float_constants.float_constants[0];
    const vec2 corner = kCorners[gl_VertexIndex];
    const float depth = xe_uniform_system_constants.flags.x > 0.5 ? 0.25 : 0.75;
    gl_Position = vec4(corner * scale_offset.xy + scale_offset.zw, depth, 1.0);
    xe_out_varying = xe_uniform_float_constants.float_constants[1] + elsewhere.value;
}
