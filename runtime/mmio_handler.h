#pragma once
// Device-register accesses of guest code (0x7F000000-0x7FFFFFFF): each range a device registers gets the
// loads and stores that fall inside it. Values are register values in host order.
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <vector>

namespace rex::runtime {

class MMIOHandler {
public:
    using Read = std::function<std::uint32_t(std::uint32_t address)>;
    using Write = std::function<void(std::uint32_t address, std::uint32_t value)>;

    // The process's handler; never null.
    static MMIOHandler* global_handler();

    // False when the range is empty or overlaps one already registered.
    bool RegisterRange(std::uint32_t base, std::uint32_t size, Read read, Write write);

    // False when no device claims the address; then `value` is 0.
    bool CheckLoad(std::uint32_t address, std::uint32_t* value);
    // False when no device claims the address; the value is dropped.
    bool CheckStore(std::uint32_t address, std::uint32_t value);

private:
    struct Range {
        std::uint32_t base;
        std::uint32_t size;
        Read read;
        Write write;
        bool Contains(std::uint32_t address) const { return address - base < size; }
    };
    const Range* Find(std::uint32_t address) const;  // caller holds mutex_

    mutable std::shared_mutex mutex_;
    std::vector<Range> ranges_;  // guarded by mutex_; devices register at start, guests read ever after
};

}  // namespace rex::runtime
