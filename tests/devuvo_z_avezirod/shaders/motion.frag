#version 450
// Writes both motion positions and one ordinary varying, each to a target of its own.
layout(location = 0) in vec4 varying_value;
layout(location = 30) in vec4 previous_position;
layout(location = 31) in vec4 current_position;
layout(location = 0) out vec4 out_previous;
layout(location = 1) out vec4 out_current;
layout(location = 2) out vec4 out_varying;
void main() {
    out_previous = previous_position;
    out_current = current_position;
    out_varying = varying_value;
}
