#include "frame_generation_start.h"

#include "fidelityfx_support.h"
#include "upscaler.h"

namespace devuvo_z_avezirod {

bool FrameGenerationCanStart(std::string_view antialiasing) {
    // The table itself, not the upscaler's look-up: the options reader must not pull the renderer in.
    bool fsr = false;
    for (const UpscalerMode& mode : kUpscalerModes) fsr = fsr || (mode.text == antialiasing && mode.provider == Upscaler::kFsr);
    if (!fsr) return false;
    // A probe of its own: the renderer's binding opens the runtime again when it starts, and this one
    // closes it as it goes.
    fidelityfx::Runtime probe;
    PFN_vkGetDeviceProcAddr loader = nullptr;
    return probe.Open("frame generation", true, loader);
}

}  // namespace devuvo_z_avezirod
