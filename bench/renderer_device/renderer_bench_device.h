#pragma once
// The renderer's Device that the benchmarks share: made once, on the first Vulkan device found.
#include "device.h"

namespace rex::memory {
class Memory;
}

namespace devuvo_z_avezirod::bench {

// Null when no Vulkan device can be made.
Device* BenchDevice();

// The renderer's own statics, as the executor finds them in a game: its device, a 1280x720 profile at
// scale 1, the render targets, the register file, and a kernel state whose memory the draw path
// reads. Made once and shared by every benchmark that executes render commands; false without a
// Vulkan device.
bool RendererReady();
// The kernel state's memory; null before RendererReady succeeded.
rex::memory::Memory* RendererMemory();

}  // namespace devuvo_z_avezirod::bench
