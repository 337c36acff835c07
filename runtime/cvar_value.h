#pragma once
// Where a configuration key's value lives. Values are written by a parse on the thread that applies a
// setting and read on any thread (guest threads, the renderer's thread), so none of them is a plain
// variable: numbers are atomics, texts are replaced whole under their own lock.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace rex::cvar {

// A bool, integer or double key. Constant-initialised, so a read before registration yields the default.
// Relaxed order: a key is a setting, not a signal; nothing else is published through it.
template <typename T>
class AtomicValue {
public:
    constexpr explicit AtomicValue(T value) noexcept : value_(value) {}
    AtomicValue(const AtomicValue&) = delete;
    AtomicValue& operator=(const AtomicValue&) = delete;

    T get() const noexcept { return value_.load(std::memory_order_relaxed); }
    operator T() const noexcept { return get(); }
    AtomicValue& operator=(T value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> value_;
};

// A text key. Reads return a copy taken under the lock, so a reader never sees a text being replaced.
class TextValue {
public:
    constexpr explicit TextValue(std::string_view value) : value_(value) {}
    TextValue(const TextValue&) = delete;
    TextValue& operator=(const TextValue&) = delete;

    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    operator std::string() const { return get(); }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return value_.empty();
    }
    // Compares without copying: for texts read on every frame.
    bool operator==(std::string_view other) const {
        std::lock_guard lock(mutex_);
        return value_ == other;
    }
    TextValue& operator=(std::string_view value) {
        std::string replacement(value);
        std::lock_guard lock(mutex_);
        value_.swap(replacement);
        return *this;  // the old text is freed outside the lock, with `replacement`
    }

private:
    mutable std::mutex mutex_;
    std::string value_;  // guarded by mutex_
};

}  // namespace rex::cvar
