#version 450
// Two floats of position, two of uv, four normalised bytes of colour.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 tint;
layout(location = 0) out vec4 colour;
void main() {
    colour = tint + vec4(uv, 0.0, 0.0) * 0.0;
    gl_Position = vec4(position, 0.5, 1.0);
    gl_PointSize = 1.0;
}
