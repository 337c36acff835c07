#pragma once
// A growable array of barriers that the transition loop fills through a pointer: room is made
// once per call, so that each barrier is stores only, with no size or capacity kept in memory.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace gfx {

template <typename Barrier>
class BarrierList {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Barrier* data() const { return items_.get(); }
    void clear() { size_ = 0; }
    void push_back(const Barrier& barrier) {
        *Room(1) = barrier;
        ++size_;
    }
    // Room for `count` more barriers after the last; Commit says how many of them were written.
    Barrier* Room(std::size_t count) {
        if (size_ + count > capacity_) {
            const std::size_t capacity = std::max(size_ + count, capacity_ * 2);
            auto items = std::make_unique_for_overwrite<Barrier[]>(capacity);
            if (size_) std::memcpy(items.get(), items_.get(), size_ * sizeof(Barrier));
            items_ = std::move(items);
            capacity_ = capacity;
        }
        return items_.get() + size_;
    }
    void Commit(std::size_t count) { size_ += count; }

private:
    std::unique_ptr<Barrier[]> items_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace gfx
