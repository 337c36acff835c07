#pragma once
#include <memory>

#include "runtime/ppc_context.h"

namespace rex::runtime {

// A new guest thread's registers: all zero, 16-byte aligned, and `fpu_mode` the calling thread's MXCSR,
// so the lazy mode switch of generated code starts from the truth. Call it on the thread that will run it.
std::unique_ptr<PPCContext> NewGuestContext();

}  // namespace rex::runtime
