#pragma once
// Scaling of the finished image into the window when the internal resolution is lower, and its sharpening.
#include <cstdint>
#include <string_view>

#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

enum class ScalingFilter : std::uint32_t {
    kBilinear = 0,
    kFsr = 1,
    kNis = 2,
};

class Scaling {
public:
    Scaling();
    ~Scaling();

    // "bilinear", "fsr" or "nis", exactly; anything else is bilinear with a warning.
    static ScalingFilter ParseFilter(std::string_view text);

    void Initialize(gfx::RenderDevice* device, ScalingFilter filter, float sharpness);

    ScalingFilter filter() const { return filter_; }

private:
    ScalingFilter filter_ = ScalingFilter::kBilinear;
};

}  // namespace devuvo_z_avezirod
