#pragma once
// Calls guest functions from host threads that the runtime runs itself (the audio worker): the
// function table's entry for a guest address, or the runtime's resolver when the table has none.
#include <cstdint>

#include "runtime/ppc_context.h"

namespace rex::memory {
class Memory;
}

namespace rex::runtime {

class FunctionDispatcher {
public:
    // `memory` holds the image's function table (filled from `image`); both outlive the dispatcher.
    FunctionDispatcher(memory::Memory& memory, const PPCImageInfo& image) : memory_(memory), image_(image) {}

    memory::Memory& memory() const { return memory_; }

    // Runs the guest function at `guest` on the calling thread with `context`, as a call from
    // `return_address` (the link register it sees).
    void Call(PPCContext& context, std::uint32_t guest, std::uint32_t return_address = 0) const;

private:
    memory::Memory& memory_;
    const PPCImageInfo image_;
};

}  // namespace rex::runtime
