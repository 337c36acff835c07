/*
 * Calls a guest function by address: the host pointer comes from the function table in guest
 * memory or, failing that, from the resolver, and runs on the calling thread.
 */
#include "runtime/function_dispatcher.h"

#include <atomic>

#include "runtime/function_table.h"
#include "runtime/indirect_calls.h"
#include "runtime/memory.h"

namespace rex::runtime {

void FunctionDispatcher::Call(PPCContext& context, std::uint32_t guest, std::uint32_t return_address) const {
    PPCFunc* function = nullptr;
    // Only these addresses have a slot; the lower bound comes first because the unsigned
    // subtraction would wrap below code_base.
    if (guest % 4 == 0 && guest >= image_.code_base && guest - image_.code_base < image_.code_size + kIndirectSpan) {
        auto* slot = reinterpret_cast<std::uint64_t*>(
            memory::GuestToHost(memory_.virtual_membase(), FunctionSlotAddress(image_, guest)));
        function = reinterpret_cast<PPCFunc*>(std::atomic_ref<std::uint64_t>(*slot).load(std::memory_order_relaxed));
    }
    if (!function) function = ResolveIndirectFunction(guest);
    context.lr.u64 = return_address;
    function(context, memory_.virtual_membase());
}

}  // namespace rex::runtime
