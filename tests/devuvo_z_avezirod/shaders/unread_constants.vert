#version 450
// Declares the float constants in the translated layout but never reads them.
layout(set = 1, binding = 1) uniform XeFloatConstants { vec4 float_constants[2]; } xe_uniform_float_constants;
layout(set = 1, binding = 0) uniform XeSystemConstants { vec4 flags; } xe_uniform_system_constants;
void main() {
    gl_Position = vec4(0.0, 0.0, xe_uniform_system_constants.flags.x > 0.5 ? 0.25 : 0.75, 1.0);
}
