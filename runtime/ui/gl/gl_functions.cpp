/*
 * Fills the table by looking up each listed name through SDL; a missing one is stored as null and
 * the rest are still loaded.
 */
#include "runtime/ui/gl/gl_functions.h"

#include <SDL2/SDL_video.h>

namespace rex::ui::gl {

bool LoadFunctions(Functions& functions) {
    bool complete = true;
#define REX_GL_LOAD(type, name)                                                                    \
    functions.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                    \
    complete = complete && functions.name != nullptr;
    REX_GL_FUNCTIONS(REX_GL_LOAD)
#undef REX_GL_LOAD
    return complete;
}

}  // namespace rex::ui::gl
