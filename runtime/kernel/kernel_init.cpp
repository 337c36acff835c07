/*
 * Registers the two kernel modules and sets aside the guest C run-time's heap. InitHeap publishes
 * the heap's base and size in one atomic, and CurrentHeap unpacks them, so readers need no lock.
 */
#include "runtime/kernel/kernel_init.h"

#include <atomic>

#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"
#include "runtime/kernel/seam_points.h"

namespace rex::kernel {

void InitializeKernel(Runtime*, system::KernelState* kernel_state) {
    if (!kernel_state) return;
    for (const char* name : {"xboxkrnl.exe", "xam.xex"}) {
        kernel_state->RegisterKernelModule(system::object_ref<system::KernelModule>(new system::KernelModule(kernel_state, name)));
    }
    system::seam::Journal("kernel.initialize");
}

namespace crt {
namespace {

// Written on the UI thread at start-up, read by guest threads after they start.
std::atomic<std::uint64_t> current_heap{0};

}  // namespace

bool InitHeap(std::uint32_t size_mb, memory::Memory* memory) {
    // Widened before the shift: 4096 MiB becomes 2^32 and is refused below, where 32 bits would
    // wrap it to 0.
    const std::uint64_t size = std::uint64_t(size_mb) << 20;
    std::uint32_t base = 0;
    if (system::seam::Fault(system::seam::kFaultCrtHeap)) {
        REX_KERNEL_LOG(err, "[kernel] the guest C run-time heap was refused (injected)");
    } else if (!memory || size == 0 || size >= memory::kVirtualHeapEnd - memory::kVirtualHeapBegin) {
        REX_KERNEL_LOG(err, "[kernel] a guest C run-time heap of {} MiB does not fit the guest's heap", size_mb);
    } else if ((base = memory->AllocateVirtual(std::uint32_t(size), 4096)) == 0) {
        REX_KERNEL_LOG(err, "[kernel] the guest's heap has no {} MiB left for the C run-time heap", size_mb);
    }
    system::seam::JournalFormat("kernel.crt_heap", "{} {}", size_mb, base != 0 ? "ok" : "failed");
    if (base == 0) return false;
    // One store carries both halves, so no reader pairs a new base with an old size: 16 MiB at
    // 0x40000000 packs to 0x4000000001000000. A failed call returns before this and leaves an
    // earlier heap in place.
    current_heap.store(std::uint64_t(base) << 32 | std::uint32_t(size), std::memory_order_release);
    return true;
}

Heap CurrentHeap() {
    const std::uint64_t packed = current_heap.load(std::memory_order_acquire);
    return {std::uint32_t(packed >> 32), std::uint32_t(packed)};
}

}  // namespace crt
}  // namespace rex::kernel
