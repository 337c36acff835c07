/*
 * Builds the identity gamma ramp with integer arithmetic alone.
 */
#include "runtime/gpu/gamma_ramp.h"

namespace rex::system {

GammaRamp DefaultGammaRamp() {
    GammaRamp ramp{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Adding 127 rounds to nearest: i = 128 gives 131071 / 255 = 514, where plain division
        // would give 513.
        const std::uint32_t value = (i * 1023 + 127) / 255;
        ramp.table[i] = value << 20 | value << 10 | value;
    }
    for (std::uint32_t s = 0; s < 128; ++s) {
        for (std::uint32_t channel = 0; channel < 3; ++channel) ramp.segments[s][channel] = 512u << 16 | 512u * s;
    }
    ramp.version = 0;
    return ramp;
}

}  // namespace rex::system
