#include "runtime/guest_thread_context.h"

#include <xmmintrin.h>

namespace rex::runtime {

std::unique_ptr<PPCContext> NewGuestContext() {
    auto context = std::make_unique<PPCContext>();  // value-initialised: every byte zero
    context->fpu_mode = _mm_getcsr();
    return context;
}

}  // namespace rex::runtime
