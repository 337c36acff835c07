#version 450
// A triangle counter-clockwise as seen on the target: top-left, bottom-left, top-right.
layout(location = 0) out vec4 colour;
void main() {
    vec2 corners[3] = vec2[](vec2(-1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0));
    colour = vec4(1.0, 1.0, 1.0, 1.0);
    gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
