#pragma once
// The base of the device copy of guest physical memory (0 to 0x1FFFFFFF): which pages of the copy are
// current, which requests need uploads, and who must hear when pages go stale. The upload itself
// belongs to the derived class. Guest stores arrive through the runtime's invalidation callback, on
// any thread; page state, watches and listeners are guarded by the global critical region.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/memory.h"

namespace rex::graphics {

class SharedMemory {
public:
    static constexpr std::uint32_t kBufferSize = 0x20000000;

    using GlobalLock = std::unique_lock<std::recursive_mutex>;
    // Callbacks run with the global critical region held (`lock` is that hold); by_gpu is true when
    // the device side replaced the data, false for a guest write or a teardown.
    using WatchCallback = void (*)(const GlobalLock& lock, void* context, void* data, std::uint64_t argument,
                                   bool by_gpu);
    using WriteListenerCallback = void (*)(const GlobalLock& lock, void* context, std::uint32_t first_byte,
                                           std::uint32_t last_byte, bool by_gpu);
    using WatchHandle = void*;

    struct Range {
        std::uint32_t start;
        std::uint32_t length;
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct PageRange {
        std::uint32_t first_page;
        std::uint32_t page_count;
        friend bool operator==(const PageRange&, const PageRange&) = default;
    };

    explicit SharedMemory(memory::Memory& memory);
    virtual ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Every page watch fires (by GPU) and the pools go; only the pages produced on the device stay current.
    virtual void Clear();

    // True when every byte of the ranges is current after the call; false, with nothing uploaded, when a
    // range leaves the mirror, or when the upload failed.
    bool EnsureRangesCurrent(const Range* ranges, std::size_t count);
    bool EnsureRangeCurrent(std::uint32_t start, std::uint32_t length);

    // Marks pages stale (unless exact, widened within their 64-page words up to the nearest page produced
    // on the device) and fires the watches over them. Answers the byte range invalidated, or
    // (0, 0xFFFFFFFF) when nothing was.
    std::pair<std::uint32_t, std::uint32_t> InvalidateRange(std::uint32_t start, std::uint32_t length, bool exact);
    // After an upload (gpu_written false) or a device-side write: the pages are current and armed.
    void MarkRangeCurrent(std::uint32_t start, std::uint32_t length, bool gpu_written);
    void MarkRangeGpuWritten(std::uint32_t start, std::uint32_t length);

    // A one-shot watch: fires once when any of its pages goes stale, and is dead from then on. Null for an
    // empty or out-of-range request; removing null does nothing.
    WatchHandle AddPageWatch(std::uint32_t start, std::uint32_t length, WatchCallback callback, void* context,
                             void* data, std::uint64_t argument);
    void RemovePageWatch(WatchHandle handle);

    // Persistent: hears of every page range that goes stale, in registration order.
    void* AddWriteListener(WriteListenerCallback callback, void* context);
    void RemoveWriteListener(void* handle);

    // Pools of watch records allocated so far (steady use makes none).
    std::size_t watch_pool_count() const;

protected:
    // Once, from the derived class's initialisation: nothing current, the invalidation callback registered.
    void StartTracking();
    // Fires everything (not by GPU), unregisters the callback and frees the page state. The destructor runs it.
    void StopTracking();

    // Copies the listed pages of guest memory to the device and marks them current.
    virtual bool UploadRanges(const std::vector<PageRange>& upload_page_ranges) = 0;

    memory::Memory& memory() const { return memory_; }
    std::uint32_t page_size_log2() const { return page_size_log2_; }

private:
    struct PageWatchLink;
    struct PageWatch {
        WatchCallback callback;
        void* context;
        void* data;
        std::uint64_t argument;
        PageWatchLink* first_link;
        std::uint32_t first_page;
        std::uint32_t last_page;
        PageWatch* next_free;
    };
    struct PageWatchLink {
        PageWatch* watch;
        PageWatchLink* next_of_watch;
        PageWatchLink* previous_in_bucket;
        PageWatchLink* next_in_bucket;
        PageWatchLink* next_free;
    };
    struct WriteListener {
        WriteListenerCallback callback;
        void* context;
    };
    static constexpr std::uint32_t kWatchBucketShift = 22;
    static constexpr std::uint32_t kWatchBucketCount = kBufferSize >> kWatchBucketShift;
    static constexpr std::uint32_t kPoolSize = 8192;

    static std::pair<std::uint32_t, std::uint32_t> OnInvalidation(void* context, std::uint32_t start,
                                                                  std::uint32_t length, bool exact);
    void NotifyWatches(std::uint32_t first_page, std::uint32_t last_page, bool by_gpu);
    void UnlinkWatch(PageWatch* watch);
    void ReleasePools();
    // The pages of a range already checked to start inside the mirror, its length clamped to the mirror.
    std::pair<std::uint32_t, std::uint32_t> PagesOf(std::uint32_t start, std::uint32_t length) const;
    void AppendInvalidRuns(std::uint32_t first_page, std::uint32_t last_page);

    memory::Memory& memory_;
    const std::uint32_t page_size_log2_;
    // Everything below is guarded by the global critical region.
    void* invalidation_handle_ = nullptr;
    std::vector<PageRange> upload_ranges_;
    std::vector<Range> request_ranges_;
    std::vector<std::uint64_t> valid_pages_;
    std::vector<std::uint64_t> gpu_written_pages_;
    std::uint32_t word_count_ = 0;
    std::vector<std::unique_ptr<WriteListener>> write_listeners_;
    PageWatchLink* watch_buckets_[kWatchBucketCount] = {};
    std::vector<std::unique_ptr<PageWatch[]>> watch_pools_;
    std::vector<std::unique_ptr<PageWatchLink[]>> link_pools_;
    std::uint32_t watches_used_in_newest_pool_ = 0;
    std::uint32_t links_used_in_newest_pool_ = 0;
    PageWatch* free_watches_ = nullptr;
    PageWatchLink* free_links_ = nullptr;
};

}  // namespace rex::graphics
