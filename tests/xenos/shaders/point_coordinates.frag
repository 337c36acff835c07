#version 450
// The companion of translated point expansion: as pass_through.frag, and the point coordinates at
// location 1 into colour target 2.
layout(location = 0) flat in vec4 in_0;
layout(location = 1) in vec2 in_1;
layout(location = 0) out vec4 out_0;
layout(location = 1) out vec4 out_1;
layout(location = 2) out vec4 out_2;

void main() {
    out_0 = in_0;
    out_1 = gl_FragCoord;
    out_2 = vec4(in_1, 0.0, 0.0);
}
