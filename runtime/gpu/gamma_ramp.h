#pragma once
// The display gamma ramp the console starts with: the identity in both of its forms.
#include "runtime/gpu/graphics_system.h"

namespace rex::system {

// Table entry i holds round(i * 1023 / 255) in each channel; segment s of each channel has base 512 * s
// and slope 512, so that a 10-bit input v leaves as v / 1023; version 0.
GammaRamp DefaultGammaRamp();

}  // namespace rex::system
