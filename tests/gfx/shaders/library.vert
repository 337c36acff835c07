#version 450
// A quad over the rectangle c[0] (x0, y0, x1, y1 in normalised coordinates) at depth c[2].x, in colour
// c[1], under the game signature's float constants. With c[2].y above 0.5 its x corners swap, which
// turns its triangles' winding around.
layout(set = 0, binding = 1) uniform XeFloatConstants { vec4 c[4]; } xe_uniform_float_constants;
layout(location = 0) out vec4 colour;
void main() {
    vec4 rect = xe_uniform_float_constants.c[0];
    if (xe_uniform_float_constants.c[2].y > 0.5) rect = rect.zyxw;
    // A strip of two triangles, or the same two as a list of six vertices.
    const int kList[6] = int[](0, 1, 2, 2, 1, 3);
    int corner = xe_uniform_float_constants.c[2].z > 0.5 ? kList[gl_VertexIndex % 6] : gl_VertexIndex;
    vec2 corners[4] = vec2[](rect.xy, rect.zy, rect.xw, rect.zw);
    colour = xe_uniform_float_constants.c[1];
    gl_Position = vec4(corners[corner], xe_uniform_float_constants.c[2].x, 1.0);
}
