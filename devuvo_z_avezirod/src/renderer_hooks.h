#pragma once
// The callbacks the renderer's initialisation hands to the GPU plugin and to the render queue, and the
// capture's stop for the teardown.
#include <cstdint>

namespace devuvo_z_avezirod::renderer {

// The command processor's signal gate: returns once every command committed so far has executed.
void OnSignalGate();
// The command processor has executed `executed_swaps` guest swaps.
void OnGuestSwap(void* user, std::uint64_t executed_swaps);
// The queue's idle callback when frames are shown with the guest's swaps.
void OnQueueIdle();
// Waits for the capture step in progress (and, unthreaded, the command it executes) and lets no step
// queue a command afterwards. True the first time only.
bool StopCapture();

}  // namespace devuvo_z_avezirod::renderer
