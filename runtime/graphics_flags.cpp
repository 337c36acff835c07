// Keys of the runtime that the shader translator, the texture cache and the draw utilities read by name.

#include "runtime/cvar_define.h"

REX_DEFINE_string(dump_shaders, "", "GPU",
                  "Folder into which guest shader microcode, its disassembly and translations are written; "
                  "empty to write none");

// Off by default: the texture cache's warning about such a fetch constant names this key.
REX_DEFINE_bool(gpu_allow_invalid_fetch_constants, false, "GPU",
                "Use texture fetch constants of the invalid type as textures instead of skipping them");
// On by default: guest content drawn with integer pixel centres lands on the host's half-pixel centres.
REX_DEFINE_bool(half_pixel_offset, true, "GPU",
                "Move the viewport by half a pixel where the guest draws with integer pixel centres");

// The texture cache's limits on host memory for textures. With the 512 MiB device copy of guest memory
// these defaults leave room for render targets in a 2 GiB heap.
REX_DEFINE_int32(texture_cache_memory_limit_render_to_texture, 32, "GPU",
                 "Extra MiB of texture memory allowed per unit of draw resolution scale above 1x1");
REX_DEFINE_int32(texture_cache_memory_limit_soft, 512, "GPU",
                 "MiB of texture memory above which textures unused for the soft lifetime are destroyed");
REX_DEFINE_int32(texture_cache_memory_limit_hard, 1024, "GPU",
                 "MiB of texture memory above which the least recently used textures are destroyed");
REX_DEFINE_int32(texture_cache_memory_limit_soft_lifetime, 30, "GPU",
                 "Seconds a texture must have gone unused before the soft limit destroys it");
REX_DEFINE_bool(pre_mask_resolve_l2_block, false, "GPU",
                "Clear only the resolution-scaled page words inside a written range, not its whole 8 MiB block");
// Off by default: the host draws fans, loops and quad lists itself where it can.
REX_DEFINE_bool(force_convert_triangle_fans_to_lists, false, "GPU",
                "Convert triangle fans to triangle lists on the CPU even where the host draws fans");
REX_DEFINE_bool(force_convert_line_loops_to_strips, false, "GPU",
                "Convert line loops to line strips on the CPU even where the host draws loops");
REX_DEFINE_bool(force_convert_quad_lists_to_triangle_lists, false, "GPU",
                "Convert quad lists to triangle lists on the CPU even where the host draws quads");
// 0 caches every conversion; negative caches none.
REX_DEFINE_int32(primitive_processor_cache_min_indices, 0, "GPU",
                 "Fewest guest indices whose conversion is kept for later draws of the frame; negative to keep none");
