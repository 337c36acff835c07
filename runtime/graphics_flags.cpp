// Keys of the runtime that the shader translator reads by name.

#include "runtime/cvar_define.h"

REX_DEFINE_string(dump_shaders, "", "GPU",
                  "Folder into which guest shader microcode, its disassembly and translations are written; "
                  "empty to write none");
