#pragma once
// A guest thread on a host thread of its own. Made suspended; the first Resume that brings the suspend
// count to 0 starts it. When its entry returns, the thread is signalled, so its waits end.
#include <pthread.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/kernel/xobject.h"
#include "runtime/ppc_context.h"

namespace rex::system {

class XThread : public XObject {
public:
    struct Params {
        std::string name;               // the host thread's name (15 bytes kept)
        PPCFunc* entry = nullptr;
        std::uint32_t entry_address = 0;  // guest address of the entry, for the log
        std::uint32_t stack_base = 0;     // lowest guest address of the stack
        std::uint32_t stack_size = 0;
        std::uint32_t thread_block = 0;   // the guest's thread block, zeroed (r13)
    };

    // A suspended thread with one reference for the caller, or none when the host cannot give it a
    // context. `r1` points into the top of the stack, `r13` at the thread block, `msr` is 0x8000.
    static object_ref<XThread> CreateSuspended(KernelState* kernel_state, const Params& params);

    // Lowers the suspend count, starting the host thread when it reaches 0. `previous` gets the count
    // before the call.
    X_STATUS Resume(std::uint32_t* previous = nullptr);

    PPCContext* context() const { return context_.get(); }
    std::uint32_t stack_base() const { return params_.stack_base; }
    std::uint32_t stack_size() const { return params_.stack_size; }

    // Host stack of each guest thread: generated code keeps deep frames of locals.
    static constexpr std::size_t kHostStackSize = 8u << 20;

private:
    XThread(KernelState* kernel_state, const Params& params, std::unique_ptr<PPCContext> context);
    ~XThread() override;
    static void* Run(void* self);

    const Params params_;
    const std::unique_ptr<PPCContext> context_;  // the guest thread's own; prepared here, then its thread's
    std::mutex suspend_mutex_;
    std::uint32_t suspend_count_ = 1;  // guarded by suspend_mutex_
    std::uint8_t* membase_ = nullptr;  // written by Resume before the host thread starts, read by it
    bool started_ = false;             // guarded by suspend_mutex_
};

}  // namespace rex::system
