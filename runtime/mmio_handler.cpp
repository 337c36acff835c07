/*
 * Routes guest register loads and stores to the callbacks of the range that holds the address.
 * Registration takes mutex_ exclusively, while accesses share it and keep holding it until the
 * callback returns, so a callback must not register a range itself: it would wait for its own
 * lock.
 */
#include "runtime/mmio_handler.h"

#include <mutex>

namespace rex::runtime {

MMIOHandler* MMIOHandler::global_handler() {
    static MMIOHandler* handler = new MMIOHandler;  // never destroyed: guest threads may outlive main
    return handler;
}

bool MMIOHandler::RegisterRange(std::uint32_t base, std::uint32_t size, Read read, Write write) {
    if (size == 0) return false;
    std::unique_lock lock(mutex_);
    // Summed in 64 bits: 0xFFFFF000 + 0x1000 gives 0x100000000, where 32 bits would wrap to 0 and
    // the overlap test would miss.
    const std::uint64_t end = std::uint64_t{base} + size;
    for (const Range& range : ranges_) {
        if (base < std::uint64_t{range.base} + range.size && range.base < end) return false;
    }
    ranges_.push_back({base, size, std::move(read), std::move(write)});
    return true;
}

const MMIOHandler::Range* MMIOHandler::Find(std::uint32_t address) const {
    for (const Range& range : ranges_) {
        if (range.Contains(address)) return &range;
    }
    return nullptr;
}

bool MMIOHandler::CheckLoad(std::uint32_t address, std::uint32_t* value) {
    std::shared_lock lock(mutex_);
    const Range* range = Find(address);
    *value = range && range->read ? range->read(address) : 0;
    // A range registered without a read callback still claims its addresses: the value is 0 and
    // the result true.
    return range != nullptr;
}

bool MMIOHandler::CheckStore(std::uint32_t address, std::uint32_t value) {
    std::shared_lock lock(mutex_);
    const Range* range = Find(address);
    if (range && range->write) range->write(address, value);
    return range != nullptr;
}

}  // namespace rex::runtime
