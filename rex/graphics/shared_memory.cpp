/*
 * Keeps two bitmaps with a bit per page, one for current pages and one for device-written pages,
 * and turns requests and guest writes into changes of them. A request is checked, sorted and
 * merged; its stale pages are gathered into runs under the lock and handed to the derived class's
 * upload. A guest write enters through the registered callback, clears both bits and fires
 * listeners and watches. A device-written page is also a current one, and marking and invalidation
 * both keep it so. StartTracking has to size the bitmaps before anything marks, requests or
 * invalidates pages.
 */
#include "rex/graphics/shared_memory.h"

#include <algorithm>

#include "runtime/bit_ops.h"
#include "runtime/global_critical_region.h"

namespace rex::graphics {
namespace {

std::recursive_mutex& GlobalMutex() { return thread::global_critical_region::mutex(); }

// Page size minus one has as many significant bits as the log2, provided the size is a power of
// two: 4095 has 20 leading zeros, and 32 - 20 = 12.
std::uint32_t PageSizeLog2() { return 32 - rex::lzcnt(static_cast<std::uint32_t>(memory::page_size() - 1)); }

// The bits of pages [first_page, last_page] that lie in 64-page word `word`.
std::uint64_t WordMask(std::uint32_t word, std::uint32_t first_page, std::uint32_t last_page) {
    // Both ends may fall into one word, so the two cuts are independent. For pages 70 to 130, word
    // 1 keeps bits 6 to 63 and word 2 keeps bits 0 to 2.
    std::uint64_t mask = ~std::uint64_t{0};
    if (word == first_page >> 6) mask &= mask << (first_page & 63);
    if (word == last_page >> 6) mask &= ~std::uint64_t{0} >> (63 - (last_page & 63));
    return mask;
}

void SetPageBits(std::vector<std::uint64_t>& bits, std::uint32_t first_page, std::uint32_t last_page, bool set) {
    for (std::uint32_t word = first_page >> 6; word <= last_page >> 6; ++word) {
        const std::uint64_t mask = WordMask(word, first_page, last_page);
        bits[word] = set ? (bits[word] | mask) : (bits[word] & ~mask);
    }
}

// A record from the free list, else from the newest pool, else from a new pool.
template <typename Record>
Record* TakeRecord(Record*& free_list, std::vector<std::unique_ptr<Record[]>>& pools, std::uint32_t& used,
                   std::uint32_t pool_size) {
    // A recycled record still carries its old contents, so the caller has to assign the whole
    // record before linking it.
    if (free_list) {
        Record* record = free_list;
        free_list = record->next_free;
        return record;
    }
    // `used` counts only the newest pool; older pools are used up, and their records return
    // through the free list. Growing the vector moves no pool, so record pointers stay valid.
    if (pools.empty() || used == pool_size) {
        pools.push_back(std::make_unique<Record[]>(pool_size));
        used = 0;
    }
    return &pools.back()[used++];
}

}  // namespace

SharedMemory::SharedMemory(memory::Memory& memory) : memory_(memory), page_size_log2_(PageSizeLog2()) {}

SharedMemory::~SharedMemory() { StopTracking(); }

void SharedMemory::StartTracking() {
    {
        std::lock_guard lock(GlobalMutex());
        word_count_ = ((kBufferSize >> page_size_log2_) + 63) / 64;
        valid_pages_.assign(word_count_, 0);
        gpu_written_pages_.assign(word_count_, 0);
    }
    // Registered last, because the callback indexes the bitmaps and may run on another thread from
    // here on.
    invalidation_handle_ = memory_.RegisterPhysicalMemoryInvalidationCallback(OnInvalidation, this);
}

// The order matters: watches fire while their records still exist, and the callback is gone before
// the bitmaps it indexes are emptied. When the destructor repeats the call, the handle is already
// null and is not unregistered twice.
void SharedMemory::StopTracking() {
    NotifyWatches(0, (kBufferSize - 1) >> page_size_log2_, false);
    ReleasePools();
    if (invalidation_handle_) {
        memory_.UnregisterPhysicalMemoryInvalidationCallback(invalidation_handle_);
        invalidation_handle_ = nullptr;
    }
    std::lock_guard lock(GlobalMutex());
    valid_pages_ = {};
    gpu_written_pages_ = {};
    word_count_ = 0;
}

void SharedMemory::Clear() {
    NotifyWatches(0, (kBufferSize - 1) >> page_size_log2_, true);
    ReleasePools();
    std::lock_guard lock(GlobalMutex());
    // Device-written pages are a subset of the current ones, so this drops just the pages copied
    // from guest memory; the next request for them uploads them again.
    valid_pages_ = gpu_written_pages_;
}

// Watch handles point into these pools and dangle afterwards, so both callers fire all watches
// first. Buckets and free lists are reset too, or they would lead to freed records.
void SharedMemory::ReleasePools() {
    std::lock_guard lock(GlobalMutex());
    free_watches_ = nullptr;
    free_links_ = nullptr;
    watches_used_in_newest_pool_ = 0;
    links_used_in_newest_pool_ = 0;
    watch_pools_.clear();
    link_pools_.clear();
    std::fill(std::begin(watch_buckets_), std::end(watch_buckets_), nullptr);
}

// Length must not be zero, or the last page would come from start - 1. Clamping keeps start +
// length from wrapping. With 4 KB pages, start 0x1FFF and length 2 give pages 1 and 2.
std::pair<std::uint32_t, std::uint32_t> SharedMemory::PagesOf(std::uint32_t start, std::uint32_t length) const {
    length = std::min(length, kBufferSize - start);
    return {start >> page_size_log2_, (start + length - 1) >> page_size_log2_};
}

bool SharedMemory::EnsureRangeCurrent(std::uint32_t start, std::uint32_t length) {
    const Range range{start, length};
    return EnsureRangesCurrent(&range, 1);
}

bool SharedMemory::EnsureRangesCurrent(const Range* ranges, std::size_t count) {
    if (ranges == nullptr || count == 0) return true;
    request_ranges_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const Range& range = ranges[i];
        if (range.length == 0) continue;
        // Start is compared first so that the subtraction cannot wrap. One range outside the
        // mirror refuses the whole request before any upload.
        if (range.start > kBufferSize || range.length > kBufferSize - range.start) return false;
        request_ranges_.push_back(range);
    }
    if (request_ranges_.empty()) return true;

    std::sort(request_ranges_.begin(), request_ranges_.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    // Merges in place; `merged` never passes `i`, so no unread range is overwritten. Overlapping
    // and touching ranges join: {0, 0x1000} and {0x1000, 0x800} become {0, 0x1800}.
    std::size_t merged = 0;
    for (std::size_t i = 1; i < request_ranges_.size(); ++i) {
        Range& current = request_ranges_[merged];
        const Range& next = request_ranges_[i];
        const std::uint64_t current_end = std::uint64_t{current.start} + current.length;
        if (next.start > current_end) {
            request_ranges_[++merged] = next;
            continue;
        }
        const std::uint64_t end = std::max(current_end, std::uint64_t{next.start} + next.length);
        current.length = static_cast<std::uint32_t>(end - current.start);
    }
    request_ranges_.resize(merged + 1);

    upload_ranges_.clear();
    {
        std::lock_guard lock(GlobalMutex());
        for (const Range& range : request_ranges_) {
            const auto [first_page, last_page] = PagesOf(range.start, range.length);
            AppendInvalidRuns(first_page, last_page);
        }
    }
    if (upload_ranges_.empty()) return true;
    return UploadRanges(upload_ranges_);
}

void SharedMemory::AppendInvalidRuns(std::uint32_t first_page, std::uint32_t last_page) {
    for (std::uint32_t word = first_page >> 6; word <= last_page >> 6; ++word) {
        std::uint64_t invalid = ~valid_pages_[word] & WordMask(word, first_page, last_page);
        std::uint32_t bit = 0;
        while (rex::bit_scan_forward(invalid, &bit)) {
            const std::uint32_t run = rex::tzcnt(~(invalid >> bit));
            const std::uint32_t page = (word << 6) + bit;
            // A run that continues the previous one extends it, such as across a word boundary:
            // pages 62 and 63 followed by page 64 become {62, 3}.
            if (!upload_ranges_.empty() &&
                upload_ranges_.back().first_page + upload_ranges_.back().page_count == page) {
                upload_ranges_.back().page_count += run;
            } else {
                upload_ranges_.push_back({page, run});
            }
            // Clears the run just taken. One that reaches bit 63 finishes the word, and a shift by
            // 64 would be undefined.
            invalid = bit + run >= 64 ? 0 : invalid & (~std::uint64_t{0} << (bit + run));
        }
    }
}

std::pair<std::uint32_t, std::uint32_t> SharedMemory::OnInvalidation(void* context, std::uint32_t start,
                                                                     std::uint32_t length, bool exact) {
    return static_cast<SharedMemory*>(context)->InvalidateRange(start, length, exact);
}

std::pair<std::uint32_t, std::uint32_t> SharedMemory::InvalidateRange(std::uint32_t start, std::uint32_t length,
                                                                      bool exact) {
    if (length == 0 || start >= kBufferSize) return {0, 0xFFFFFFFF};
    auto [first_page, last_page] = PagesOf(start, length);
    std::lock_guard lock(GlobalMutex());
    if (!exact) {
        // Neighbours up to the nearest page produced on the device go too: re-uploading a few pages of the
        // same word costs less than another fault each.
        const std::uint32_t first_bit = first_page & 63;
        if (first_bit != 0) {
            // The range now starts just past the highest device-written page below it: if that is
            // bit 4, lzcnt gives 59 and the start is bit 5. With none, it starts at the word's
            // first page.
            const std::uint64_t below = gpu_written_pages_[first_page >> 6] & ((std::uint64_t{1} << first_bit) - 1);
            first_page = (first_page & ~63u) + (below ? 64 - rex::lzcnt(below) : 0);
        }
        const std::uint32_t last_bit = last_page & 63;
        // Bit 63 has no neighbour above, and the shift below would be by 64. Otherwise the range
        // ends just before the next device-written page, at bit 19 if that is bit 20, or at the
        // word's end.
        if (last_bit != 63) {
            const std::uint64_t above = gpu_written_pages_[last_page >> 6] & (~std::uint64_t{0} << (last_bit + 1));
            last_page = (last_page & ~63u) + (above ? std::max(rex::tzcnt(above), 1u) - 1 : 63);
        }
    }
    // Widening stops short of device-written pages, but those inside the requested range itself
    // lose both bits here.
    SetPageBits(valid_pages_, first_page, last_page, false);
    SetPageBits(gpu_written_pages_, first_page, last_page, false);
    NotifyWatches(first_page, last_page, false);
    return {first_page << page_size_log2_, (last_page - first_page + 1) << page_size_log2_};
}

void SharedMemory::MarkRangeCurrent(std::uint32_t start, std::uint32_t length, bool gpu_written) {
    if (start >= kBufferSize || length == 0) return;
    const auto [first_page, last_page] = PagesOf(start, length);
    {
        std::lock_guard lock(GlobalMutex());
        SetPageBits(valid_pages_, first_page, last_page, true);
        SetPageBits(gpu_written_pages_, first_page, last_page, gpu_written);
    }
    // Whole pages are armed, after the bits are set and the lock is released. Without a registered
    // callback there is nothing to arm for.
    if (invalidation_handle_) {
        memory_.EnablePhysicalMemoryAccessCallbacks(first_page << page_size_log2_,
                                                    (last_page - first_page + 1) << page_size_log2_, true, false);
    }
}

void SharedMemory::MarkRangeGpuWritten(std::uint32_t start, std::uint32_t length) {
    if (start >= kBufferSize || length == 0) return;
    length = std::min(length, kBufferSize - start);
    const auto [first_page, last_page] = PagesOf(start, length);
    // Watches and listeners hear first, while the bitmaps still show the old state.
    NotifyWatches(first_page, last_page, true);
    MarkRangeCurrent(start, length, true);
}

void SharedMemory::NotifyWatches(std::uint32_t first_page, std::uint32_t last_page, bool by_gpu) {
    const std::uint32_t first_byte = first_page << page_size_log2_;
    // The inclusive last byte; for the whole mirror it is 0x1FFFFFFF, which falls into the last
    // bucket, 127.
    const std::uint32_t last_byte = (last_page << page_size_log2_) + ((1u << page_size_log2_) - 1);
    GlobalLock lock(GlobalMutex());
    // By index: a listener may be removed meanwhile (the lock is recursive).
    for (std::size_t i = 0; i < write_listeners_.size(); ++i) {
        // Copied before the call, since a listener that removes itself frees its record.
        const WriteListener listener = *write_listeners_[i];
        listener.callback(lock, listener.context, first_byte, last_byte, by_gpu);
    }
    for (std::uint32_t bucket = first_byte >> kWatchBucketShift; bucket <= last_byte >> kWatchBucketShift; ++bucket) {
        for (PageWatchLink* link = watch_buckets_[bucket]; link;) {
            PageWatchLink* const next = link->next_in_bucket;  // the firing watch's links go below
            PageWatch* const watch = link->watch;
            if (watch->first_page <= last_page && watch->last_page >= first_page) {
                watch->callback(lock, watch->context, watch->data, watch->argument, by_gpu);
                // This takes the watch out of all its buckets, so one that spans several fires
                // only once in this pass.
                UnlinkWatch(watch);
            }
            link = next;
        }
    }
}

SharedMemory::WatchHandle SharedMemory::AddPageWatch(std::uint32_t start, std::uint32_t length,
                                                     WatchCallback callback, void* context, void* data,
                                                     std::uint64_t argument) {
    if (start >= kBufferSize || length == 0) return nullptr;
    const auto [first_page, last_page] = PagesOf(start, length);
    std::lock_guard lock(GlobalMutex());
    PageWatch* watch = TakeRecord(free_watches_, watch_pools_, watches_used_in_newest_pool_, kPoolSize);
    *watch = PageWatch{callback, context, data, argument, nullptr, first_page, last_page, nullptr};
    PageWatchLink* previous_of_watch = nullptr;
    // One link per 4 MB bucket touched: with 4 KB pages, 0x2000 bytes from 0x3FF000 cover pages
    // 0x3FF and 0x400 and get links in buckets 0 and 1.
    const std::uint32_t last_bucket = (last_page << page_size_log2_) >> kWatchBucketShift;
    for (std::uint32_t bucket = (first_page << page_size_log2_) >> kWatchBucketShift; bucket <= last_bucket;
         ++bucket) {
        PageWatchLink* link = TakeRecord(free_links_, link_pools_, links_used_in_newest_pool_, kPoolSize);
        *link = PageWatchLink{watch, nullptr, nullptr, watch_buckets_[bucket], nullptr};
        if (link->next_in_bucket) link->next_in_bucket->previous_in_bucket = link;
        // New links go to the bucket's head, while the watch's own chain keeps ascending bucket
        // order, from which UnlinkWatch works out each link's bucket.
        watch_buckets_[bucket] = link;
        (previous_of_watch ? previous_of_watch->next_of_watch : watch->first_link) = link;
        previous_of_watch = link;
    }
    return watch;
}

// The watch must not have fired or been removed yet; otherwise its record is already on the free
// list.
void SharedMemory::RemovePageWatch(WatchHandle handle) {
    if (handle == nullptr) return;
    std::lock_guard lock(GlobalMutex());
    UnlinkWatch(static_cast<PageWatch*>(handle));
}

void SharedMemory::UnlinkWatch(PageWatch* watch) {
    // The watch's links run through consecutive buckets, starting at its first page's.
    std::uint32_t bucket = (watch->first_page << page_size_log2_) >> kWatchBucketShift;
    for (PageWatchLink* link = watch->first_link; link; ++bucket) {
        PageWatchLink* const next_of_watch = link->next_of_watch;
        // A link without a predecessor is its bucket's head, which is why the bucket index is
        // tracked along the chain.
        if (link->previous_in_bucket) {
            link->previous_in_bucket->next_in_bucket = link->next_in_bucket;
        } else {
            watch_buckets_[bucket] = link->next_in_bucket;
        }
        if (link->next_in_bucket) link->next_in_bucket->previous_in_bucket = link->previous_in_bucket;
        link->next_free = free_links_;
        free_links_ = link;
        link = next_of_watch;
    }
    watch->first_link = nullptr;
    watch->next_free = free_watches_;
    free_watches_ = watch;
}

void* SharedMemory::AddWriteListener(WriteListenerCallback callback, void* context) {
    auto listener = std::make_unique<WriteListener>(WriteListener{callback, context});
    WriteListener* handle = listener.get();
    std::lock_guard lock(GlobalMutex());
    write_listeners_.push_back(std::move(listener));
    return handle;
}

void SharedMemory::RemoveWriteListener(void* handle) {
    std::unique_ptr<WriteListener> removed;  // freed once the lock is released
    std::lock_guard lock(GlobalMutex());
    const auto found = std::find_if(write_listeners_.begin(), write_listeners_.end(),
                                    [&](const auto& listener) { return listener.get() == handle; });
    if (found == write_listeners_.end()) return;
    removed = std::move(*found);
    write_listeners_.erase(found);
}

std::size_t SharedMemory::watch_pool_count() const {
    std::lock_guard lock(GlobalMutex());
    return watch_pools_.size();
}

}  // namespace rex::graphics
