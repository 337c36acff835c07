// Until the upscalers are built: none is available on this platform.
#include "upscaler.h"

namespace devuvo_z_avezirod {

Upscaler::Upscaler() = default;
Upscaler::~Upscaler() = default;

const char* Upscaler::QualityName(std::uint32_t provider, std::uint32_t quality) {
    static const char* const kFsrNames[] = {"FSR 3.1 Native AA", "FSR 3.1 Quality", "FSR 3.1 Balanced",
                                            "FSR 3.1 Performance", "FSR 3.1 Ultra Performance"};
    static const char* const kDlssNames[] = {"DLAA", "DLSS Quality", "DLSS Balanced", "DLSS Performance",
                                             "DLSS Ultra Performance"};
    // Both tables hold five names, so an index above 4 falls back to the bare family name: quality
    // 7 gives "FSR 3.1" for kFsr. Any provider other than kFsr gets the DLSS names.
    if (quality > 4) return provider == kFsr ? "FSR 3.1" : "DLSS";
    return provider == kFsr ? kFsrNames[quality] : kDlssNames[quality];
}

// Fails whatever the arguments are, without touching the device.
bool Upscaler::Initialize(gfx::RenderDevice*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return false;
}

}  // namespace devuvo_z_avezirod
