#pragma once
// Antialiasing of the finished scene before the HUD.
#include <cstdint>
#include <string_view>

#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

enum class AntialiasingMode : std::uint32_t {
    kOff = 0,
    kFxaa = 1,
    kSmaa = 2,
};

class Antialiasing {
public:
    Antialiasing();
    ~Antialiasing();

    // "off", "fxaa" or "smaa", exactly; anything else is SMAA with a warning.
    static AntialiasingMode ParseMode(std::string_view text);
    static const char* ModeName(AntialiasingMode mode);

    void Initialize(gfx::RenderDevice* device, AntialiasingMode mode);

    AntialiasingMode mode() const { return mode_; }

private:
    AntialiasingMode mode_ = AntialiasingMode::kOff;
};

}  // namespace devuvo_z_avezirod
