#pragma once
// Whether frame generation can start, asked before the renderer exists (the launcher's options halve
// the game's rate only for frames that will really be generated).
#include <string_view>

namespace devuvo_z_avezirod {

// True when `antialiasing` starts an upscaler this platform has (FSR 3.1; DLSS has no runtime here)
// and the FidelityFX runtime beside the executable opens with every entry point frame generation
// calls. False, with the binding's warning when the runtime is missing.
bool FrameGenerationCanStart(std::string_view antialiasing);

}  // namespace devuvo_z_avezirod
