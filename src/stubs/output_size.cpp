#include "src/stubs/output_size.h"

#include <atomic>

#include "runtime/test_seams.h"

namespace stagefire {
namespace {
// Both halves in one word, so a reader on another thread never sees a width from one call and a
// height from the next.
std::atomic<std::uint64_t> last_size{0};
}  // namespace

void SetOutputSize(std::uint32_t width, std::uint32_t height) {
    last_size.store((std::uint64_t(width) << 32) | height, std::memory_order_relaxed);
    rex::seams::JournalFormat("stub.set_output_size", "{} {}", width, height);
}

OutputSize LastOutputSize() {
    const std::uint64_t size = last_size.load(std::memory_order_relaxed);
    return {std::uint32_t(size >> 32), std::uint32_t(size)};
}

}  // namespace stagefire
