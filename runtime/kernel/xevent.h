#pragma once
// A guest event: manual-reset (stays signalled until Reset) or auto-reset (the wait it releases takes
// the signal). Kernel waits see it through XObject::Wait; host code blocks on its wait handle, which is
// readable while the event is set and after a pulse until the next Set or Reset or until one host waiter
// returns on it. The host handle is a readiness hint: whoever returns on it tests the guest's state.
#include <memory>

#include "platform/host_wait.h"
#include "runtime/kernel/xobject.h"

namespace rex::system {

class XEvent final : public XObject, private XWaitHandle {
public:
    // An event with one reference for the caller, entered in `kernel_state`'s table; none when the host
    // gives no event.
    static object_ref<XEvent> Create(KernelState* kernel_state, bool manual_reset, bool initially_set);

    void Set();
    void Reset();
    // Releases the waits blocked now (a manual-reset event all of them, an auto-reset event one) and
    // leaves the event not set.
    void Pulse();
    bool manual_reset() const { return manual_reset_; }

    XWaitHandle* GetWaitHandle() override { return this; }

private:
    XEvent(KernelState* kernel_state, bool manual_reset, std::unique_ptr<platform::HostEvent> host);
    ~XEvent() override = default;
    platform::HostEvent* native_handle() override { return host_.get(); }
    bool ConsumesSignal() const override { return !manual_reset_; }
    void SignalChanged(bool signaled, bool pulsed) override;

    const bool manual_reset_;
    // Manual-reset whatever the guest's mode: host waiters only learn that the event was set. Changed
    // under the kernel state's wait lock, in the order of the guest's changes.
    const std::unique_ptr<platform::HostEvent> host_;
};

}  // namespace rex::system
