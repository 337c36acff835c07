#version 450
// Every kind of resource the layer reflects, at the translator's sets.
layout(set = 0, binding = 0) uniform XeSystemConstants { vec4 flags; } xe_uniform_system_constants;
layout(set = 1, binding = 0) readonly buffer XeSharedMemory { uint words[]; } xe_shared_memory[4];
layout(set = 1, binding = 1) buffer XeExport { uint data[]; } xe_export;
layout(set = 3, binding = 0) uniform texture2DArray xe_ps_t0;
layout(set = 3, binding = 1) uniform sampler xe_ps_s0;
layout(set = 2, binding = 0) uniform sampler2D source;
layout(set = 2, binding = 1, rgba16f) uniform image2D target;
layout(push_constant) uniform XePush { uint values[10]; } push;
layout(location = 0) out vec4 color;
void main() {
    vec4 t = texture(sampler2DArray(xe_ps_t0, xe_ps_s0), vec3(0.5)) + texture(source, vec2(0.5));
    uint w = xe_shared_memory[1].words[push.values[3]];
    xe_export.data[0] = w;
    imageStore(target, ivec2(0), t);
    color = t + xe_uniform_system_constants.flags;
}
