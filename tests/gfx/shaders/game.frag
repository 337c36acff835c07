#version 450
// A translated pixel shader's resources: shared blocks and texture and sampler places.
layout(set = 0, binding = 0) uniform XeSystemConstants { vec4 alpha_test; } xe_uniform_system_constants;
layout(set = 0, binding = 2) uniform XeFloatConstants { vec4 c[8]; } xe_uniform_float_constants;
layout(set = 1, binding = 0) uniform XeFetchConstants { uvec4 fetch[8]; } xe_uniform_fetch_constants;
layout(set = 3, binding = 0) uniform texture2DArray xe_ps_t0;
layout(set = 3, binding = 1) uniform texture2DArray xe_ps_t1;
layout(set = 3, binding = 2) uniform sampler xe_ps_s0;
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main() {
    vec4 a = texture(sampler2DArray(xe_ps_t0, xe_ps_s0), vec3(0.5));
    vec4 b = texture(sampler2DArray(xe_ps_t1, xe_ps_s0), vec3(0.5));
    target = colour + a + b + xe_uniform_float_constants.c[1] + xe_uniform_system_constants.alpha_test +
             vec4(xe_uniform_fetch_constants.fetch[0]);
}
