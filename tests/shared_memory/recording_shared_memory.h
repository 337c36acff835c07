#pragma once
// The mirror's base with a test upload: it records every upload list, then does what the device mirror
// does, in its order: marks the listed pages current (which arms them) and only then copies them into
// a shadow of guest physical memory. A store landing between the two is copied or reported, never lost.
#include <sys/mman.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "rex/graphics/shared_memory.h"

namespace stagefire::test {

// The copy of guest memory into the shadow. The title's threads store into guest memory while the
// mirror copies it, as the console's CPU writes what its GPU reads: that race is the design, and the
// tests race their stores with this copy on purpose (the page states decide what is copied again).
// So ThreadSanitizer does not see this copy, and volatile keeps it a loop rather than a memcpy call,
// which it would see.
__attribute__((no_sanitize("thread"), noinline)) inline void CopyGuestBytes(std::uint8_t* to,
                                                                            const std::uint8_t* from,
                                                                            std::size_t size) {
    const volatile std::uint8_t* source = from;
    for (std::size_t i = 0; i < size; ++i) to[i] = source[i];
}

class RecordingSharedMemory : public rex::graphics::SharedMemory {
public:
    explicit RecordingSharedMemory(rex::memory::Memory& memory) : SharedMemory(memory) {
        // Untouched pages of the shadow cost nothing.
        void* shadow = mmap(nullptr, kBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0);
        shadow_ = shadow == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(shadow);
        StartTracking();
    }
    ~RecordingSharedMemory() override {
        StopTracking();
        if (shadow_) munmap(shadow_, kBufferSize);
    }

    using SharedMemory::StartTracking;
    using SharedMemory::StopTracking;

    const std::uint8_t* shadow() const { return shadow_; }
    // Every upload list since the last call.
    std::vector<std::vector<PageRange>> TakeUploads() { return std::exchange(uploads_, {}); }
    // What UploadRanges answers after copying.
    bool upload_result = true;

protected:
    bool UploadRanges(const std::vector<PageRange>& ranges) override {
        uploads_.push_back(ranges);
        const std::uint32_t shift = page_size_log2();
        for (const PageRange& range : ranges) {
            MarkRangeCurrent(range.first_page << shift, range.page_count << shift, false);
        }
        for (const PageRange& range : ranges) {
            const std::size_t offset = std::size_t{range.first_page} << shift;
            CopyGuestBytes(shadow_ + offset, memory().physical_membase() + offset, std::size_t{range.page_count} << shift);
        }
        return upload_result;
    }

private:
    std::uint8_t* shadow_ = nullptr;
    std::vector<std::vector<PageRange>> uploads_;  // the requesting thread's
};

}  // namespace stagefire::test

namespace rex::graphics {
inline void PrintTo(const SharedMemory::PageRange& range, std::ostream* out) {
    *out << "{page " << range.first_page << ", " << range.page_count << " pages}";
}
}  // namespace rex::graphics
