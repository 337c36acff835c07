#version 450
// The companion of translated vertex shaders: the first interpolator, from the provoking vertex,
// into colour target 0, and the fragment's position into colour target 1.
layout(location = 0) flat in vec4 in_0;
layout(location = 0) out vec4 out_0;
layout(location = 1) out vec4 out_1;

void main() {
    out_0 = in_0;
    out_1 = gl_FragCoord;
}
