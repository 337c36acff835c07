#version 450
// One point per draw, at the pixel and with the colour of the draw's constants.
layout(set = 0, binding = 0) uniform PointConstants { vec4 colour; vec4 place; } constants;
layout(location = 0) out vec4 colour;
void main() {
    colour = constants.colour;
    gl_Position = vec4(constants.place.xy, constants.place.z, 1.0);
    gl_PointSize = 1.0;
}
