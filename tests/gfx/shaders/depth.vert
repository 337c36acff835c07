#version 450
// A quad from (-1,-1) to (x1, 1) at depth z, with colour: all from inline constants.
layout(push_constant) uniform QuadConstants { vec4 colour; float z; float right; } quad;
layout(location = 0) out vec4 colour;
void main() {
    vec2 corners[4] = vec2[](vec2(-1.0, -1.0), vec2(quad.right, -1.0), vec2(-1.0, 1.0), vec2(quad.right, 1.0));
    colour = quad.colour;
    gl_Position = vec4(corners[gl_VertexIndex], quad.z, 1.0);
}
