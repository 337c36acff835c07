#pragma once
// The kernel initialiser of the runtime configuration, and the guest C run-time heap.
#include <cstdint>

namespace rex {
class Runtime;
}
namespace rex::memory {
class Memory;
}
namespace rex::system {
class KernelState;
}

namespace rex::kernel {

// Registers the kernel modules "xboxkrnl.exe" and "xam.xex" with the kernel state.
void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state);

namespace crt {

// Takes `size_mb` MiB of the guest's virtual heap for the guest C run-time's own heap. False when the
// size is 0 or the heap cannot hold it; the reason is logged.
bool InitHeap(std::uint32_t size_mb, memory::Memory* memory);

struct Heap {
    std::uint32_t base = 0;  // 0 while none is set up
    std::uint32_t size = 0;
};
// The heap the last successful InitHeap set up.
Heap CurrentHeap();

}  // namespace crt
}  // namespace rex::kernel
