// Until the antialiasing passes are built: the mode is parsed and kept, and nothing is drawn.
#include "aa.h"

#include "runtime/logging.h"

namespace devuvo_z_avezirod {

Antialiasing::Antialiasing() = default;
Antialiasing::~Antialiasing() = default;

AntialiasingMode Antialiasing::ParseMode(std::string_view text) {
    if (text == "off") return AntialiasingMode::kOff;
    if (text == "fxaa") return AntialiasingMode::kFxaa;
    if (text == "smaa") return AntialiasingMode::kSmaa;
    REX_LOG_WARN("[devuvo_z_avezirod] antialiasing \"{}\" unknown: SMAA", text);
    return AntialiasingMode::kSmaa;
}

const char* Antialiasing::ModeName(AntialiasingMode mode) {
    switch (mode) {
        case AntialiasingMode::kFxaa: return "FXAA";
        case AntialiasingMode::kSmaa: return "SMAA";
        default: return "off";
    }
}

void Antialiasing::Initialize(gfx::RenderDevice*, AntialiasingMode mode) { mode_ = mode; }

}  // namespace devuvo_z_avezirod
