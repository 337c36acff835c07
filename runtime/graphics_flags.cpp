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
