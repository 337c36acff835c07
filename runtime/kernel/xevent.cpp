/*
 * Turns guest event calls into XObject signal changes and mirrors them in a host event, which
 * SignalChanged updates from inside the base's change.
 */
#include "runtime/kernel/xevent.h"

#include <utility>

namespace rex::system {

object_ref<XEvent> XEvent::Create(KernelState* kernel_state, bool manual_reset, bool initially_set) {
    auto host = platform::HostEvent::Create(platform::HostEvent::ResetMode::kManual, false);
    if (!host) return {};
    object_ref<XEvent> event(new XEvent(kernel_state, manual_reset, std::move(host)));
    // Going through Set signals the host event as well as the guest state.
    if (initially_set) event->Set();
    return event;
}

XEvent::XEvent(KernelState* kernel_state, bool manual_reset, std::unique_ptr<platform::HostEvent> host)
    : XObject(kernel_state, Type::kEvent), manual_reset_(manual_reset), host_(std::move(host)) {}

void XEvent::Set() { SetSignalState(true); }

void XEvent::Reset() { SetSignalState(false); }

void XEvent::Pulse() { PulseSignal(!manual_reset_); }

void XEvent::SignalChanged(bool signaled, bool pulsed) {
    // A pulse arrives with signaled false; without this branch it would end as a plain Reset.
    if (pulsed) {
        host_->Pulse();
    } else if (signaled) {
        host_->Set();
    } else {
        host_->Reset();
    }
}

}  // namespace rex::system
