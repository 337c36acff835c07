#include "runtime/kernel/xthread.h"

#include <immintrin.h>

#include <cstring>

#include "runtime/guest_thread_context.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/memory.h"
#include "runtime/thread.h"

namespace rex::system {
namespace {

// The guest's frames begin below the stack pointer; a little room above it keeps a callee's save of
// the back chain inside the stack.
constexpr std::uint32_t kStackTopReserve = 0x80;
constexpr std::uint32_t kGuestMsr = 0x8000;

}  // namespace

object_ref<XThread> XThread::CreateSuspended(KernelState* kernel_state, const Params& params) {
    std::unique_ptr<PPCContext> context = runtime::NewGuestContext();
    if (!context) return {};
    context->r1.u64 = params.stack_base + params.stack_size - kStackTopReserve;
    context->r13.u64 = params.thread_block;
    context->msr = kGuestMsr;
    return object_ref<XThread>(new XThread(kernel_state, params, std::move(context)));
}

XThread::XThread(KernelState* kernel_state, const Params& params, std::unique_ptr<PPCContext> context)
    : XObject(kernel_state, Type::kThread), params_(params), context_(std::move(context)) {}

XThread::~XThread() = default;

X_STATUS XThread::Resume(std::uint32_t* previous) {
    std::lock_guard lock(suspend_mutex_);
    if (previous) *previous = suspend_count_;
    if (suspend_count_ == 0) return X_STATUS_SUCCESS;
    if (--suspend_count_ != 0 || started_) return X_STATUS_SUCCESS;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kHostStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Taken now: the host thread must not reach the kernel state, which may go before the entry returns.
    membase_ = kernel_state() && kernel_state()->memory() ? kernel_state()->memory()->virtual_membase() : nullptr;
    Retain();  // the running thread's own reference
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &XThread::Run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        REX_KERNEL_LOG(err, "[kernel] thread {} could not start: {}", params_.name, std::strerror(error));
        ++suspend_count_;
        Release();
        return X_STATUS_UNSUCCESSFUL;
    }
    started_ = true;
    seam::JournalFormat("kernel.resume", "{} {:08X} started", params_.name, params_.entry_address);
    return X_STATUS_SUCCESS;
}

void* XThread::Run(void* self) {
    auto* thread = static_cast<XThread*>(self);
    rex::thread::set_current_thread_name(thread->params_.name);
    // The lazy mode switch of generated code compares with this thread's own MXCSR.
    thread->context_->fpu_mode = _mm_getcsr();
    thread->params_.entry(*thread->context_, thread->membase_);
    thread->Signal();
    thread->Release();
    return nullptr;
}

}  // namespace rex::system
