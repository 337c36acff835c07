#version 450
// The companion of translated vertex shaders: the first interpolator, from the provoking vertex,
// into colour target 0.
layout(location = 0) flat in vec4 in_0;
layout(location = 0) out vec4 out_0;

void main() { out_0 = in_0; }
