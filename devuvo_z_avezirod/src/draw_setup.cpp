// The draw path's configuration keys.
#include "draw.h"

REX_DEFINE_bool(devuvo_z_avezirod_scale_in_constants, true, "DevuvoZAvezirod",
                "The translated shaders read the render scale they revert from each draw's constants (read at "
                "startup, D128): one translation, and so one driver pipeline cache, for every window size and "
                "internal resolution, and a draw at another scale (reduced, a shadow map, a native copy of the "
                "screen) reads its pixel position right; false: the scale is written into each translation");
