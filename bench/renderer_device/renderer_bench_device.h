#pragma once
// The renderer's Device that the benchmarks share: made once, on the first Vulkan device found.
#include "device.h"

namespace devuvo_z_avezirod::bench {

// Null when no Vulkan device can be made.
Device* BenchDevice();

}  // namespace devuvo_z_avezirod::bench
