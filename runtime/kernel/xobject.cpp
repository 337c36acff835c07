/*
 * Counts references to guest objects and lets threads signal and wait on them. Waits on all
 * objects of a kernel state share one mutex and one condition, so a woken wait tests its own
 * object again. An object may outlast its kernel state: signal changes and the last Release
 * therefore take the Lifetime mutex first and check alive, and take the wait or table mutex inside
 * it.
 */
#include "runtime/kernel/xobject.h"

#include <chrono>

#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/seam_points.h"

namespace rex::system {
namespace {

// FILETIME counts from 1601; the system clock from 1970.
constexpr std::int64_t kFiletimeOf1970 = 116444736000000000;

}  // namespace

namespace {

KernelState::Lifetime* LifetimeOf(const std::shared_ptr<void>& lifetime) {
    return static_cast<KernelState::Lifetime*>(lifetime.get());
}

}  // namespace

XObject::XObject(KernelState* kernel_state, Type type) : kernel_state_(kernel_state), type_(type) {
    if (kernel_state_) {
        lifetime_ = kernel_state_->lifetime();
        handle_ = kernel_state_->object_table()->Add(this);
    }
}

XObject::~XObject() = default;

void XObject::Retain() { references_.fetch_add(1, std::memory_order_relaxed); }

bool XObject::TryRetain() {
    std::uint32_t count = references_.load(std::memory_order_relaxed);
    while (count != 0) {
        // A failed exchange reloads count, so the loop also ends when another thread drops the
        // last reference meanwhile.
        if (references_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

void XObject::Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (kernel_state_) {
        // The entry goes before the delete, so a lookup cannot reach freed memory. The lock's
        // scope ends before it too, because destroying lifetime_ may destroy this mutex.
        std::lock_guard lock(LifetimeOf(lifetime_)->mutex);
        if (LifetimeOf(lifetime_)->alive) kernel_state_->object_table()->Remove(handle_);
    }
    delete this;
}

bool XObject::signaled() const {
    if (!kernel_state_) return signaled_;
    std::lock_guard lock(kernel_state_->wait_mutex());
    return signaled_;
}

template <typename Change>
void XObject::ChangeSignal(Change change) {
    if (!kernel_state_) {
        change();
        return;
    }
    std::lock_guard alive(LifetimeOf(lifetime_)->mutex);
    if (!LifetimeOf(lifetime_)->alive) {
        change();  // nobody can wait any more
        return;
    }
    {
        std::lock_guard lock(kernel_state_->wait_mutex());
        change();
    }
    // The condition serves waits on other objects too, so notify_one could wake a thread that has
    // no use for this change.
    kernel_state_->wait_condition().notify_all();
}

void XObject::SetSignalState(bool signaled) {
    ChangeSignal([&] {
        signaled_ = signaled;
        SignalChanged(signaled, false);
    });
}

void XObject::PulseSignal(bool release_one) {
    ChangeSignal([&] {
        signaled_ = false;
        // With three waits blocked, a manual-reset pulse owes three releases and an auto-reset
        // pulse one. With none blocked, the pulse leaves nothing for later waits.
        if (waiting_ > 0) {
            ++pulses_;
            pulse_releases_ = release_one ? 1 : waiting_;
        }
        SignalChanged(false, true);
    });
}

X_STATUS XObject::Wait(std::uint32_t, std::uint32_t, bool, const std::int64_t* timeout) {
    const X_STATUS status = WaitForSignal(timeout);
    seam::JournalFormat("kernel.wait", "{:08X} {:08X}", handle_, status);  // outside the wait lock
    return status;
}

X_STATUS XObject::WaitForSignal(const std::int64_t* timeout) {
    if (!kernel_state_) return signaled_ ? X_STATUS_SUCCESS : X_STATUS_UNSUCCESSFUL;
    std::unique_lock lock(kernel_state_->wait_mutex());
    ++kernel_state_->active_waits();
    ++waiting_;
    // Declared after lock, so it is destroyed first: both counters drop with the mutex still held,
    // on every return path.
    struct Leave {
        KernelState* state;
        int& waiting;
        ~Leave() {
            --waiting;
            if (--state->active_waits() == 0) state->wait_condition().notify_all();
        }
    } leave{kernel_state_, waiting_};
    // A wait entered after a pulse starts from the new count, so it cannot take a release owed to
    // earlier waits.
    const std::uint64_t pulses_at_start = pulses_;
    auto pulsed = [&] { return pulses_ != pulses_at_start && pulse_releases_ > 0; };
    auto done = [&] { return signaled_ || pulsed() || kernel_state_->IsTitleTerminated(); };
    bool ended;
    if (!timeout) {
        kernel_state_->wait_condition().wait(lock, done);
        ended = true;
    } else if (*timeout <= 0) {
        // A timeout of -10000 becomes 1000000 ns, or 1 ms from now; 0 gives a deadline that has
        // already come.
        const auto span = std::chrono::nanoseconds(-*timeout * 100);
        ended = kernel_state_->wait_condition().wait_until(lock, std::chrono::steady_clock::now() + span, done);
    } else {
        const auto since_1970 = std::chrono::nanoseconds((*timeout - kFiletimeOf1970) * 100);
        const std::chrono::system_clock::time_point deadline(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
        ended = kernel_state_->wait_condition().wait_until(lock, deadline, done);
    }
    // wait_until returns the last result of done, so a signal found at the deadline still counts
    // as success.
    if (!ended) return X_STATUS_TIMEOUT;
    if (signaled_) {
        // Clearing the signal before the mutex is released sends other waits woken by the same
        // notify_all back to sleep.
        if (ConsumesSignal()) {
            signaled_ = false;
            SignalChanged(false, false);
        }
        return X_STATUS_SUCCESS;
    }
    // Termination outranks a pulse, whereas a set signal, tested above, outranks termination.
    if (pulsed() && !kernel_state_->IsTitleTerminated()) {
        --pulse_releases_;
        return X_STATUS_SUCCESS;
    }
    return X_STATUS_UNSUCCESSFUL;
}

}  // namespace rex::system
