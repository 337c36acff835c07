#pragma once
// An index from a 64-bit hash to objects owned elsewhere, for the lookups every draw makes: a table of
// a power-of-two size probed linearly, so that finding an object is a mask, a load of its slot and the
// caller's comparison, without the division and the node walk of a node-based map. Several objects may
// share a hash; each is found by the caller's comparison. Not thread-safe; the owner's thread only.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace devuvo_z_avezirod {

template <typename T>
class HashSlots {
public:
    // The first object under `hash` for which `matches(object)` is true, or null.
    template <typename Match>
    T* Find(std::uint64_t hash, Match&& matches) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.object) return nullptr;
            if (slot.hash == hash && matches(*slot.object)) return slot.object;
        }
    }

    // Adds `object` under `hash`; the table doubles before it is half full, so a probe stays short.
    void Insert(std::uint64_t hash, T* object) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        Place(hash, object);
        ++count_;
    }

    // Removes `object` from under `hash`; the objects after it in its run move back into the gap, so
    // every remaining object stays reachable from its home slot.
    void Erase(std::uint64_t hash, const T* object) {
        if (slots_.empty()) return;
        std::size_t gap = hash & mask_;
        while (slots_[gap].object != object) {
            if (!slots_[gap].object) return;
            gap = (gap + 1) & mask_;
        }
        for (std::size_t next = (gap + 1) & mask_; slots_[next].object; next = (next + 1) & mask_) {
            const std::size_t home = slots_[next].hash & mask_;
            // An object stays when its home lies after the gap, up to its own slot (cyclically).
            const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
            if (stays) continue;
            slots_[gap] = slots_[next];
            gap = next;
        }
        slots_[gap] = Slot{};
        --count_;
    }

    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        T* object = nullptr;
    };

    void Place(std::uint64_t hash, T* object) {
        std::size_t i = hash & mask_;
        while (slots_[i].object) i = (i + 1) & mask_;
        slots_[i] = Slot{hash, object};
    }

    void Grow() {
        const std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
        const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        mask_ = size - 1;
        for (const Slot& slot : old) {
            if (slot.object) Place(slot.hash, slot.object);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace devuvo_z_avezirod
