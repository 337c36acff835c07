// Until the scaling filters are built: every filter is bilinear, and Initialize makes nothing.
#include "scaling.h"

#include "runtime/logging.h"

namespace devuvo_z_avezirod {

Scaling::Scaling() = default;
Scaling::~Scaling() = default;

ScalingFilter Scaling::ParseFilter(std::string_view text) {
    if (text == "bilinear") return ScalingFilter::kBilinear;
    if (text == "fsr") return ScalingFilter::kFsr;
    if (text == "nis") return ScalingFilter::kNis;
    REX_LOG_WARN("[devuvo_z_avezirod] scaling \"{}\" unknown: bilinear", text);
    return ScalingFilter::kBilinear;
}

void Scaling::Initialize(gfx::RenderDevice*, ScalingFilter, float) { filter_ = ScalingFilter::kBilinear; }

}  // namespace devuvo_z_avezirod
