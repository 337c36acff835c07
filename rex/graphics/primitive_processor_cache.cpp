// The converted-index cache of the primitive processor: outcomes of conversions and reset scans per guest
// index buffer and way of processing it, for the rest of the frame. Entries sit in the lists of the one
// or two 256 KB buckets their source range touches, so that a guest write walks only those; a two-level
// bitmap skips empty buckets. Guest writes arrive on any thread through the runtime's callback.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/primitive_processor.h"

// The expression is tested in each build, not just debug ones, and a false one ends the process: a
// slot above 1 would index past the two links an entry has in each direction.
#define REX_CACHE_ASSERT(expression)                                                                        \
    ((expression) ? void(0)                                                                                 \
                  : ::rex::graphics::PrimitiveProcessorAssertionFailed(                                    \
                        "Cache entries only store list links within two buckets", #expression, __FILE__, __LINE__))

namespace rex::graphics {
namespace {

// At 256 KB a bucket this gives 2048 buckets, or 32 words of 64 bits, so one bit per word fits the
// 32-bit `group_bits_`.
constexpr std::uint32_t kPhysicalEnd = 0x20000000;
// Start and length, like the other result of Invalidate; the length is the largest possible, not
// zero.
constexpr std::pair<std::uint32_t, std::uint32_t> kNothingInvalidated{0, 0xFFFFFFFFu};

std::uint32_t KeyAddress(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
std::uint32_t KeyCount(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32) & 0xFFFF; }
// The source range's size in bytes.
std::uint32_t ByteSizeOf(std::uint64_t key) { return KeyCount(key) << ((key >> 48 & 1) != 0 ? 2 : 1); }

}  // namespace

[[noreturn]] void PrimitiveProcessorAssertionFailed(const char* message, const char* expression, const char* file,
                                                    int line) {
    std::fprintf(stderr, "Assertion failed: %s\n  Expression: %s\n  Location: %s:%d\n", message, expression, file,
                 line);
    std::fflush(stderr);
    std::abort();
}

// The address takes bits 0-31, the count 32-47, the width 48, the endian mode 49-50, the reset
// flag 51 and the type 52-57. Address 0x1000 with 6 32-bit indices, endian 2, reset on and type 4
// gives 0x004D000600001000.
std::uint64_t PrimitiveProcessor::MakeKey(std::uint32_t address, std::uint32_t count, bool index_32bit,
                                          std::uint32_t endian, bool reset, std::uint32_t type) {
    return std::uint64_t{address} | std::uint64_t{count & 0xFFFF} << 32 | std::uint64_t{index_32bit} << 48 |
           std::uint64_t{endian & 3} << 49 | std::uint64_t{reset} << 51 | std::uint64_t{type & 0x3F} << 52;
}

// On a miss the source range becomes the single pending one, and Commit has to follow to close it,
// whether or not there is an outcome to store.
PrimitiveProcessor::CacheLookup PrimitiveProcessor::LookUp(std::uint64_t key) {
    CacheLookup lookup;
    const std::int32_t min_indices = CvarPrimitiveProcessorCacheMinIndices();
    const std::uint32_t count = KeyCount(key);
    // A negative minimum turns the cache off. A count of 0 is refused because the last byte, start
    // + size - 1, would lie before the start; it also means that no cached key is 0, which Commit
    // relies on.
    if (min_indices < 0 || count < static_cast<std::uint32_t>(min_indices) || count == 0) return lookup;
    lookup.key = key;
    const std::uint32_t start = KeyAddress(key);
    {
        std::lock_guard lock(cache_mutex_);
        const auto found = map_.find(key);
        // UnlinkAndFree leaves the map alone, so a key can still lead to a dropped entry.
        if (found != map_.end() && entries_[found->second].live) {
            lookup.outcome = entries_[found->second].outcome;
            lookup.state = LookupState::kHit;
            return lookup;
        }
        if (found != map_.end()) map_.erase(found);  // dropped by a guest write since
        // Set before the callbacks are enabled, so that a write arriving while the caller converts
        // finds the range and marks it stale.
        pending_active_ = true;
        pending_stale_ = false;
        pending_start_ = start;
        pending_end_ = start + ByteSizeOf(key);
    }
    // Outside the mutex: the runtime calls back under its own lock, which comes first.
    if (invalidation_handle_ == nullptr) {
        // Registered on the first miss. A null handle therefore tells DropCachedConversions and
        // ReleaseCommon that nothing has been stored.
        invalidation_handle_ = memory_.RegisterPhysicalMemoryInvalidationCallback(&OnInvalidation, this);
    }
    memory_.EnablePhysicalMemoryAccessCallbacks(start, ByteSizeOf(key), true, false);
    return lookup;
}

// Stores the outcome only if the caller set kStore and no write touched the source since LookUp.
// Otherwise it just closes the pending range.
void PrimitiveProcessor::Commit(CacheLookup& lookup) {
    if (lookup.key == 0 || lookup.state == LookupState::kHit) return;
    std::lock_guard lock(cache_mutex_);
    const bool stale = pending_stale_;
    pending_active_ = false;
    pending_stale_ = false;
    if (lookup.state != LookupState::kStore || stale) return;
    std::uint64_t index = free_head_;
    if (index != kNoEntry) {
        // Free entries are chained through `previous[0]`.
        free_head_ = entries_[index].previous[0];
        // A dropped entry's key may still lead here; it must not lead to the new key's outcome.
        const auto former = map_.find(entries_[index].key);
        // The index is compared because the key may have been stored again in another entry since
        // this one was dropped; that newer mapping has to stay.
        if (former != map_.end() && former->second == index) map_.erase(former);
    } else {
        index = entries_.size();
        entries_.emplace_back();
    }
    CacheEntry& entry = entries_[index];
    const std::uint32_t address = KeyAddress(lookup.key);
    const std::uint32_t first_bucket = address >> kBucketShift;
    // 16 16-bit indices at 0x3FFF0 end at byte 0x4000F, so they touch buckets 0 and 1. At most
    // 65535 * 4 = 262140 bytes, less than one bucket, can never touch three.
    const std::uint32_t bucket_count = ((address + ByteSizeOf(lookup.key) - 1) >> kBucketShift) - first_bucket + 1;
    REX_CACHE_ASSERT(bucket_count <= 2);
    entry.previous[1] = entry.next[1] = kNoEntry;
    for (std::uint32_t slot = 0; slot < bucket_count; ++slot) {
        const std::uint32_t bucket = first_bucket + slot;
        entry.previous[slot] = kNoEntry;
        std::uint64_t& word = bucket_bits_[bucket >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (bucket & 63);
        // The bit alone tells whether the bucket has a list. Emptying a bucket leaves its old head
        // in place, so the head may be read only while the bit is set.
        if ((word & bit) != 0) {
            const std::uint64_t old_head = bucket_heads_[bucket];
            entry.next[slot] = old_head;
            CacheEntry& head = entries_[old_head];
            // The neighbour may keep its links for this bucket in the other slot: if it starts in
            // bucket 4 and reaches into 5, its links for bucket 5 are in slot 1.
            const std::uint32_t head_slot = bucket - (KeyAddress(head.key) >> kBucketShift);
            REX_CACHE_ASSERT(head_slot <= 1);
            head.previous[head_slot] = index;
        } else {
            entry.next[slot] = kNoEntry;
            word |= bit;
            group_bits_ |= std::uint32_t{1} << (bucket >> 6);
        }
        bucket_heads_[bucket] = index;
    }
    entry.key = lookup.key;
    entry.outcome = lookup.outcome;
    entry.live = true;
    map_.insert_or_assign(lookup.key, index);
}

// Takes a live entry out of each bucket list it is in and puts it on the free list. The caller
// holds the mutex. The key stays in the map until LookUp, Commit or a full clear removes it.
void PrimitiveProcessor::UnlinkAndFree(std::uint64_t index) {
    CacheEntry& entry = entries_[index];
    entry.live = false;
    const std::uint32_t address = KeyAddress(entry.key);
    const std::uint32_t first_bucket = address >> kBucketShift;
    const std::uint32_t last_bucket = (address + ByteSizeOf(entry.key) - 1) >> kBucketShift;
    for (std::uint32_t bucket = first_bucket; bucket <= last_bucket; ++bucket) {
        const std::uint32_t slot = bucket - first_bucket;
        REX_CACHE_ASSERT(slot <= 1);
        const std::uint64_t previous = entry.previous[slot];
        const std::uint64_t next = entry.next[slot];
        if (previous == kNoEntry) {
            if (next != kNoEntry) {
                bucket_heads_[bucket] = next;
            } else {
                std::uint64_t& word = bucket_bits_[bucket >> 6];
                word &= ~(std::uint64_t{1} << (bucket & 63));
                // The group bit goes only when all 64 buckets of the word are empty; otherwise
                // NextNonEmptyBucket would skip the rest.
                if (word == 0) group_bits_ &= ~(std::uint32_t{1} << (bucket >> 6));
            }
        } else {
            CacheEntry& before = entries_[previous];
            const std::uint32_t before_slot = bucket - (KeyAddress(before.key) >> kBucketShift);
            REX_CACHE_ASSERT(before_slot <= 1);
            before.next[before_slot] = next;
        }
        if (next != kNoEntry) {
            CacheEntry& after = entries_[next];
            const std::uint32_t after_slot = bucket - (KeyAddress(after.key) >> kBucketShift);
            REX_CACHE_ASSERT(after_slot <= 1);
            after.previous[after_slot] = previous;
        }
    }
    // This overwrites a list link, so it has to come after the loop has read it.
    entry.previous[0] = free_head_;
    free_head_ = index;
}

std::pair<std::uint32_t, std::uint32_t> PrimitiveProcessor::OnInvalidation(void* context, std::uint32_t start,
                                                                           std::uint32_t length, bool exact) {
    return static_cast<PrimitiveProcessor*>(context)->Invalidate(start, length, exact);
}

// Inline: a write of a few bytes visits one bucket, and the calls would cost as much as the visit.
inline std::uint32_t PrimitiveProcessor::NextNonEmptyBucket(std::uint32_t from, std::uint32_t last) const {
    while (from <= last) {
        // Ignores groups before that of `from`. With `from` 70 and only bucket 130 filled, group 2
        // is found, `from` moves to 128, and bit 2 of that word gives 2 * 64 + 2 = 130.
        const std::uint32_t groups = group_bits_ & (~std::uint32_t{0} << (from >> 6));
        if (groups == 0) break;
        const std::uint32_t group = static_cast<std::uint32_t>(__builtin_ctz(groups));
        if (group != from >> 6) {
            from = group * 64;
            if (from > last) break;
        }
        const std::uint64_t buckets = bucket_bits_[group] & (~std::uint64_t{0} << (from & 63));
        if (buckets != 0) {
            const std::uint32_t bucket = group * 64 + static_cast<std::uint32_t>(__builtin_ctzll(buckets));
            return bucket <= last ? bucket : kNoBucket;
        }
        // The group's filled buckets all lie before `from`, so the search goes on in the next
        // group.
        from = (group + 1) * 64;
    }
    return kNoBucket;
}

// The bucket must be non-empty, as its head is read without testing the bit; Invalidate ensures
// this through NextNonEmptyBucket.
inline bool PrimitiveProcessor::DropOverlapping(std::uint32_t bucket, std::uint32_t start, std::uint32_t end) {
    bool dropped = false;
    std::uint64_t index = bucket_heads_[bucket];
    while (index != kNoEntry) {
        const CacheEntry& entry = entries_[index];
        const std::uint32_t entry_start = KeyAddress(entry.key);
        const std::uint32_t slot = bucket - (entry_start >> kBucketShift);
        REX_CACHE_ASSERT(slot <= 1);
        const std::uint64_t next = entry.next[slot];
        // Both ranges exclude their end: an entry at 0x1000-0x1020 survives a write starting at
        // 0x1020.
        if (entry_start < end && entry_start + ByteSizeOf(entry.key) > start) {
            UnlinkAndFree(index);
            dropped = true;
        }
        index = next;
    }
    return dropped;
}

std::pair<std::uint32_t, std::uint32_t> PrimitiveProcessor::Invalidate(std::uint32_t start, std::uint32_t length,
                                                                       bool exact) {
    if (length == 0 || start >= kPhysicalEnd) return kNothingInvalidated;
    // Clamping the length first keeps the sum from overflowing and the last bucket within the
    // bitmap.
    std::uint32_t end = start + std::min(length, kPhysicalEnd - start);
    if (!exact) {
        // An inexact write is widened to whole buckets: 0x45000-0x46000 becomes 0x40000-0x80000.
        // The mask for the end keeps one more bit, so that 0x20000000 itself survives.
        start &= 0x1FFC0000u;
        end = (end + 0x3FFFFu) & 0x7FFC0000u;
    }
    const std::uint32_t last_bucket = (end - 1) >> kBucketShift;
    bool dropped = false;
    std::lock_guard lock(cache_mutex_);
    // A conversion in progress is in no bucket list yet, so it is checked apart; Commit then
    // discards its outcome.
    if (pending_active_ && pending_start_ < end && pending_end_ > start) pending_stale_ = true;
    // The next non-empty bucket is looked up afresh after each one: dropping an entry of one bucket may
    // have emptied the next.
    for (std::uint32_t bucket = NextNonEmptyBucket(start >> kBucketShift, last_bucket); bucket != kNoBucket;
         bucket = NextNonEmptyBucket(bucket + 1, last_bucket)) {
        dropped |= DropOverlapping(bucket, start, end);
    }
    return dropped ? std::pair{start, end - start} : kNothingInvalidated;
}

// Clearing the bits empties all the lists at once, since heads and links count only under a set
// bit.
void PrimitiveProcessor::ClearBitmaps() {
    for (std::uint64_t& word : bucket_bits_) word = 0;
    group_bits_ = 0;
}

// Keeps the entries' storage for reuse. Each live entry is in the map, so walking the map reaches
// all that are not yet free, and clearing the bitmaps spares unlinking them one by one.
void PrimitiveProcessor::DropCachedConversions() {
    if (invalidation_handle_ == nullptr) return;
    std::lock_guard lock(cache_mutex_);
    for (const auto& [key, index] : map_) {
        if (!entries_[index].live) continue;  // on the free list already
        entries_[index].live = false;
        entries_[index].previous[0] = free_head_;
        free_head_ = index;
    }
    map_.clear();
    ClearBitmaps();
}

// The lists are emptied before unregistering, so a callback that still arrives finds no filled
// bucket and touches no entry.
void PrimitiveProcessor::ReleaseCommon() {
    if (invalidation_handle_ == nullptr) return;
    {
        std::lock_guard lock(cache_mutex_);
        map_.clear();
        free_head_ = kNoEntry;
        ClearBitmaps();
    }
    // Called without the mutex, because the runtime's lock has to be taken before it.
    memory_.UnregisterPhysicalMemoryInvalidationCallback(invalidation_handle_);
    invalidation_handle_ = nullptr;
    std::lock_guard lock(cache_mutex_);
    entries_.clear();
}

}  // namespace rex::graphics
