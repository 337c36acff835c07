#pragma once
// The hash tables of the frame-rate hooks: per-frame calls must not allocate once their keys are known,
// so each table keeps a load factor of at most 1 and reserves its buckets at its first use.
#include <cstddef>
#include <unordered_map>

namespace stagefire {

template <typename Key, typename Value>
class FixTable {
public:
    // `expected`: the entries the table should hold without growing its buckets.
    explicit FixTable(std::size_t expected) : expected_(expected) {}

    // The entry of `key`, made zero when new. The caller holds the table's mutex.
    Value& FindOrAdd(Key key) {
        Ready();
        return map_[key];
    }
    // Null when there is none.
    Value* Find(Key key) {
        const auto found = map_.find(key);
        return found == map_.end() ? nullptr : &found->second;
    }
    void Erase(Key key) { map_.erase(key); }
    template <typename Predicate>
    void EraseIf(Predicate predicate) {
        std::erase_if(map_, [&](const auto& entry) { return predicate(entry.second); });
    }
    std::size_t size() const { return map_.size(); }

private:
    void Ready() {
        if (reserved_) return;
        map_.max_load_factor(1.0f);
        map_.reserve(expected_);
        reserved_ = true;
    }

    std::unordered_map<Key, Value> map_;
    std::size_t expected_;
    bool reserved_ = false;
};

}  // namespace stagefire
