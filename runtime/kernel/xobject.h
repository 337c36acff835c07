#pragma once
// A kernel object of the guest: reference counted, named by a handle in the kernel state's object table,
// and waitable. The last Release destroys it. Waits end when the object is signalled or the title is
// terminated.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/x_status.h"

namespace platform {
class HostEvent;
}

namespace rex::system {

class KernelState;

// What host code blocks on to follow a guest object: readable while the object is signalled.
class XWaitHandle {
public:
    virtual ~XWaitHandle() = default;
    virtual platform::HostEvent* native_handle() = 0;
};

class XObject {
public:
    enum class Type : std::uint32_t { kThread = 1, kEvent = 2, kModule = 3 };

    XObject(const XObject&) = delete;
    XObject& operator=(const XObject&) = delete;

    void Retain();
    // Destroys the object when this was the last reference.
    void Release();
    Type type() const { return type_; }
    std::uint32_t handle() const { return handle_; }
    KernelState* kernel_state() const { return kernel_state_; }

    // Blocks until the object is signalled: X_STATUS_SUCCESS; X_STATUS_TIMEOUT when `timeout` (in 100 ns
    // units: negative relative, 0 a poll, positive an absolute system time) passes first; a failed status
    // when the title is terminated meanwhile. No timeout waits for ever. The reason, mode and alertable
    // flag are the guest's and change nothing here.
    X_STATUS Wait(std::uint32_t wait_reason, std::uint32_t processor_mode, bool alertable,
                  const std::int64_t* timeout);
    bool signaled() const;
    // The host handle that follows this object's signal, or none for objects without one.
    virtual XWaitHandle* GetWaitHandle() { return nullptr; }
    // Takes a reference unless the count already reached 0 (the object is between its last release and
    // its removal from the table): how a lookup avoids handing out a dying object.
    bool TryRetain();

protected:
    // Enters the object in `kernel_state`'s table with one reference, held by the creator.
    XObject(KernelState* kernel_state, Type type);
    virtual ~XObject();
    // Wakes every waiter, now and later (a manual-reset signal).
    void Signal() { SetSignalState(true); }
    // Sets or clears the signal under the kernel state's wait lock, waking the waits when set.
    void SetSignalState(bool signaled);
    // Releases the waits blocked at this moment, all of them or (`release_one`) one, and leaves the
    // object not signalled.
    void PulseSignal(bool release_one);
    // An auto-reset object answers true: the wait it releases takes the signal.
    virtual bool ConsumesSignal() const { return false; }
    // Called under the wait lock after every change of the signal, so a host handle follows it in order.
    virtual void SignalChanged(bool signaled, bool pulsed) { (void)signaled, (void)pulsed; }

private:
    X_STATUS WaitForSignal(const std::int64_t* timeout);
    template <typename Change>
    void ChangeSignal(Change change);

    KernelState* const kernel_state_;
    std::shared_ptr<void> lifetime_;  // the kernel state's Lifetime: whether kernel_state_ still stands
    const Type type_;
    std::uint32_t handle_ = 0;                 // set once by the constructor
    std::atomic<std::uint32_t> references_{1};  // any thread; acquire-release at the last release
    bool signaled_ = false;                     // guarded by the kernel state's wait mutex
    // Pulses so far, the releases the last pulse still owes, and the waits blocked on this object: all
    // guarded by the kernel state's wait mutex. A wait that began before the last pulse may take a release.
    std::uint64_t pulses_ = 0;
    int pulse_releases_ = 0;
    int waiting_ = 0;
};

// A retained reference: releases on destruction or reset.
template <typename T>
class object_ref {
public:
    object_ref() = default;
    // Takes over one reference that the caller already holds.
    explicit object_ref(T* object) : object_(object) {}
    object_ref(const object_ref& other) : object_(other.object_) {
        if (object_) object_->Retain();
    }
    object_ref(object_ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    object_ref& operator=(object_ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~object_ref() { reset(); }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Release();
    }
    // Hands the reference to the caller, who releases it.
    T* release() { return std::exchange(object_, nullptr); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Takes a new reference to `object` (may be null).
template <typename T>
object_ref<T> retain_object(T* object) {
    if (object) object->Retain();
    return object_ref<T>(object);
}

}  // namespace rex::system
