#pragma once
// Upscaling of the main 3D view from the render resolution.
#include <cstdint>

#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

class Upscaler {
public:
    static constexpr std::uint32_t kDlss = 0;
    static constexpr std::uint32_t kFsr = 1;

    Upscaler();
    ~Upscaler();

    // "DLAA", "DLSS Quality" ... for DLSS, "FSR 3.1 Native AA" ... for FSR 3.1 (provider 1); a quality
    // above 4 names the provider alone.
    static const char* QualityName(std::uint32_t provider, std::uint32_t quality);

    // True when the upscaler runs, drawing the 3D view at its render size for this output size.
    bool Initialize(gfx::RenderDevice* device, std::uint32_t output_width, std::uint32_t output_height,
                    std::uint32_t quality, std::uint32_t provider);

    // Written by the renderer before Initialize.
    bool frame_generation_requested = false;
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    float jitter[2] = {0, 0};
};

}  // namespace devuvo_z_avezirod
