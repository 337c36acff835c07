#version 450
// A second pixel shader for the part caches: the colour with red and blue swapped.
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main() { target = colour.bgra; }
