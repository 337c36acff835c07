#pragma once
// A guest memory with a callback that records every invalidation report, and real stores of the widths
// guest code makes, for the tests of the write trap and of the mirror above it.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/global_critical_region.h"
#include "runtime/memory.h"

namespace stagefire::test {

struct InvalidationReport {
    std::uint32_t start;
    std::uint32_t length;
    bool exact;
    friend bool operator==(const InvalidationReport&, const InvalidationReport&) = default;
    friend auto operator<=>(const InvalidationReport&, const InvalidationReport&) = default;
};

// Registered on construction, unregistered on destruction. Reports arrive under the global critical
// region, possibly inside a fault handler: capacity is reserved so that recording allocates nothing.
class InvalidationRecorder {
public:
    explicit InvalidationRecorder(rex::memory::Memory& memory) : memory_(memory) {
        reports_.reserve(1024);
        handle_ = memory.RegisterPhysicalMemoryInvalidationCallback(Record, this);
    }
    ~InvalidationRecorder() { Unregister(); }
    InvalidationRecorder(const InvalidationRecorder&) = delete;
    InvalidationRecorder& operator=(const InvalidationRecorder&) = delete;

    void Unregister() {
        if (handle_) memory_.UnregisterPhysicalMemoryInvalidationCallback(handle_);
        handle_ = nullptr;
    }
    // The reports since the last call.
    std::vector<InvalidationReport> Take() {
        std::lock_guard lock(rex::thread::global_critical_region::mutex());
        std::vector<InvalidationReport> taken = reports_;
        reports_.clear();
        return taken;
    }
    // Runs inside each report, after it is recorded.
    void (*on_report)(void* context) = nullptr;
    void* on_report_context = nullptr;

private:
    static std::pair<std::uint32_t, std::uint32_t> Record(void* context, std::uint32_t start, std::uint32_t length,
                                                          bool exact) {
        auto* self = static_cast<InvalidationRecorder*>(context);
        if (self->reports_.size() < self->reports_.capacity()) self->reports_.push_back({start, length, exact});
        if (self->on_report) self->on_report(self->on_report_context);
        return {start, length};
    }

    rex::memory::Memory& memory_;
    void* handle_ = nullptr;
    std::vector<InvalidationReport> reports_;  // guarded by the global critical region
};

// One store of `width` bytes (1, 4 or 16), each byte `value`, as a single instruction.
inline void StoreBytes(std::uint8_t* host, std::size_t width, std::uint8_t value) {
    switch (width) {
        case 1: *reinterpret_cast<volatile std::uint8_t*>(host) = value; break;
        case 4: *reinterpret_cast<volatile std::uint32_t*>(host) = value * 0x01010101u; break;
        default: _mm_storeu_si128(reinterpret_cast<__m128i*>(host), _mm_set1_epi8(static_cast<char>(value))); break;
    }
}

inline std::unique_ptr<rex::memory::Memory> CreateGuestMemory() {
    std::string why;
    auto memory = rex::memory::Memory::Create(&why);
    if (!memory) ADD_FAILURE() << why;
    return memory;
}

constexpr std::uint32_t kGuestPage = 0x1000;

// A fresh guest memory for each test.
struct GuestMemoryTest : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = CreateGuestMemory();
    std::uint8_t* Physical(std::uint32_t physical) const { return memory->physical_membase() + physical; }
};

}  // namespace stagefire::test
