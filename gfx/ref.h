#pragma once
// Shared ownership of graphics objects: an intrusive strong count (Ref) and a weak handle (WeakRef)
// that tells a destroyed object from a live one without keeping it alive.
#include <atomic>
#include <cstdint>
#include <utility>

namespace gfx {

class RefCounted {
public:
    RefCounted() : counts_(new Counts) {}
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void AddRef() const {
        if (owner_) return owner_->AddRef();
        counts_->strong.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() const {
        if (owner_) return owner_->Release();
        if (counts_->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            Counts* counts = counts_;
            delete this;
            counts->DropWeak();
        }
    }
    std::uint32_t RefCount() const { return counts_->strong.load(std::memory_order_relaxed); }

protected:
    // A part of `owner` (a texture's default view): it shares the owner's counts, so a reference to
    // the part keeps the whole owner alive, and the owner deletes the part itself.
    explicit RefCounted(const RefCounted& owner, std::nullptr_t) : counts_(owner.counts_), owner_(&owner) {}
    virtual ~RefCounted() = default;

private:
    template <typename T> friend class WeakRef;
    // Strong starts at 0: the first Ref takes it to 1. The object itself holds one weak count,
    // dropped after it is deleted, so the block outlives every WeakRef.
    struct Counts {
        std::atomic<std::uint32_t> strong{0};
        std::atomic<std::uint32_t> weak{1};
        void DropWeak() {
            if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
        }
        bool TryAddStrong() {
            std::uint32_t n = strong.load(std::memory_order_relaxed);
            while (n != 0) {
                if (strong.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) return true;
            }
            return false;
        }
    };
    Counts* counts_;
    const RefCounted* owner_ = nullptr;
};

template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* object) : object_(object) { if (object_) object_->AddRef(); }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <typename U>
    Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
    ~Ref() { if (object_) object_->Release(); }

    Ref& operator=(Ref other) noexcept { std::swap(object_, other.object_); return *this; }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(object_, other.object_); }
    friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }
    friend bool operator==(const Ref& a, std::nullptr_t) { return a.object_ == nullptr; }

    // Takes over a count the caller already holds (a WeakRef's successful lock).
    static Ref Adopt(T* object) { Ref ref; ref.object_ = object; return ref; }

private:
    T* object_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeRef(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

template <typename T>
class WeakRef {
public:
    WeakRef() = default;
    explicit WeakRef(const Ref<T>& ref) { Assign(ref.get()); }
    explicit WeakRef(T* object) { Assign(object); }
    WeakRef(const WeakRef& other) : object_(other.object_), counts_(other.counts_) {
        if (counts_) counts_->weak.fetch_add(1, std::memory_order_relaxed);
    }
    WeakRef& operator=(WeakRef other) noexcept {
        std::swap(object_, other.object_);
        std::swap(counts_, other.counts_);
        return *this;
    }
    ~WeakRef() { if (counts_) counts_->DropWeak(); }

    // A strong reference while the object lives, else null.
    Ref<T> Lock() const {
        if (counts_ && counts_->TryAddStrong()) return Ref<T>::Adopt(object_);
        return nullptr;
    }
    bool IsValid() const { return counts_ && counts_->strong.load(std::memory_order_acquire) != 0; }

private:
    void Assign(T* object) {
        if (!object) return;
        object_ = object;
        counts_ = object->counts_;
        counts_->weak.fetch_add(1, std::memory_order_relaxed);
    }
    T* object_ = nullptr;
    RefCounted::Counts* counts_ = nullptr;
};

}  // namespace gfx
