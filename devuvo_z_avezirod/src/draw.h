#pragma once
// The draw path: a game draw turned into a host draw with its shaders, pipeline and bindings.
#include "runtime/cvar_define.h"

// Whether translations read the render scale from each draw's constants (D128); the shader cache and
// the pipeline tool modes read it.
REX_DECLARE_bool(devuvo_z_avezirod_scale_in_constants);

namespace devuvo_z_avezirod {

class DrawPath {
public:
    DrawPath();
    ~DrawPath();
};

}  // namespace devuvo_z_avezirod
