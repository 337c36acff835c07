#pragma once
// The callbacks the renderer's initialisation hands to the GPU plugin and to the render queue, and the
// process-exit handler that stops the queue's thread.
#include <cstdint>

namespace devuvo_z_avezirod::renderer {

// The command processor's signal gate: returns once every command committed so far has executed.
void OnSignalGate();
// The command processor has executed `executed_swaps` guest swaps.
void OnGuestSwap(void* user, std::uint64_t executed_swaps);
// The queue's idle callback when frames are shown with the guest's swaps.
void OnQueueIdle();
// Registers, once, the exit handler: it stops the queue's thread, and when the thread cannot be
// stopped ends the process at once with the exit status, before anything it uses is destroyed.
void StopTheQueueAtExit();

}  // namespace devuvo_z_avezirod::renderer
