#version 450
// A quad over a rectangle in normalised coordinates (x0, y0, x1, y1), at depth z.
layout(push_constant) uniform QuadRect { vec4 rect; vec4 colour; float z; } quad;
layout(location = 0) out vec4 colour;
void main() {
    vec2 corners[4] = vec2[](quad.rect.xy, quad.rect.zy, quad.rect.xw, quad.rect.zw);
    colour = quad.colour;
    gl_Position = vec4(corners[gl_VertexIndex], quad.z, 1.0);
}
