#version 450
// The companion of translated pixel shaders: one triangle over the whole target at depth 0.5, and
// at location k the constant (4k + 1, 4k + 2, 4k + 3, 4k + 4).
layout(location = 0) out vec4 out_0;
layout(location = 1) out vec4 out_1;
layout(location = 2) out vec4 out_2;
layout(location = 3) out vec4 out_3;
layout(location = 4) out vec4 out_4;
layout(location = 5) out vec4 out_5;
layout(location = 6) out vec4 out_6;
layout(location = 7) out vec4 out_7;

vec4 Location(int k) { return vec4(4 * k + 1, 4 * k + 2, 4 * k + 3, 4 * k + 4); }

void main() {
    const vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.5, 1.0);
    out_0 = Location(0);
    out_1 = Location(1);
    out_2 = Location(2);
    out_3 = Location(3);
    out_4 = Location(4);
    out_5 = Location(5);
    out_6 = Location(6);
    out_7 = Location(7);
}
