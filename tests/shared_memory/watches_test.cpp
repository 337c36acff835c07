// Page watches fire once, through the 4 MiB buckets, with the flag saying who replaced the data;
// listeners hear every stale range in order; Clear and StopTracking fire everything.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"

namespace {

using rex::graphics::SharedMemory;
using PageRange = SharedMemory::PageRange;
using stagefire::test::RecordingSharedMemory;

constexpr std::uint32_t kPage = 0x1000;
// 1024 pages. A watch that crosses a multiple of this belongs to more than one bucket.
constexpr std::uint32_t kBucket = 0x400000;

// One call of a watch callback. The defaulted comparison lets whole logs be compared as vectors,
// order and count included.
struct Firing {
    void* data;
    std::uint64_t argument;
    bool by_gpu;
    friend bool operator==(const Firing&, const Firing&) = default;
};

// The watches' and listeners' log; callbacks check that they hold the global critical region.
struct Log {
    std::vector<Firing> firings;
    std::vector<std::vector<std::uint32_t>> heard;  // {listener id, first byte, last byte, by_gpu}
    bool lock_held_every_time = true;

    // The log travels as the callback's context pointer. A call without the lock clears the flag
    // for good, because of the &=, and the test checks it at its end.
    static void OnWatch(const SharedMemory::GlobalLock& lock, void* context, void* data, std::uint64_t argument,
                        bool by_gpu) {
        auto* log = static_cast<Log*>(context);
        log->lock_held_every_time &= lock.owns_lock();
        log->firings.push_back({data, argument, by_gpu});
    }
    // All listeners here share one log as context, so the id is a template argument: each id makes
    // a function of its own that signs its entries.
    template <std::uint32_t kId>
    static void OnWrite(const SharedMemory::GlobalLock& lock, void* context, std::uint32_t first_byte,
                        std::uint32_t last_byte, bool by_gpu) {
        auto* log = static_cast<Log*>(context);
        log->lock_held_every_time &= lock.owns_lock();
        log->heard.push_back({kId, first_byte, last_byte, by_gpu});
    }
    // Leaves the log empty, so the next call sees only what fired in between.
    std::vector<Firing> TakeFirings() { return std::exchange(firings, {}); }
};

struct Watches : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    Log log;
    int data = 0;
    RecordingSharedMemory mirror{*memory};  // last: its teardown still calls into the log

    // Every watch carries the same data pointer; tests tell them apart by the argument.
    SharedMemory::WatchHandle Watch(std::uint32_t start, std::uint32_t length, std::uint64_t argument) {
        return mirror.AddPageWatch(start, length, Log::OnWatch, &log, &data, argument);
    }
};

TEST_F(Watches, WatchOverTwoBucketsFiresOnceFromEitherPart) {
    const std::uint32_t starts[] = {kBucket - kPage, kBucket};  // its page in each bucket
    for (const std::uint32_t invalidated : starts) {
        SCOPED_TRACE(testing::Message() << std::hex << invalidated);
        // Added anew in each round, since the round before used it up.
        ASSERT_NE(Watch(kBucket - kPage, 2 * kPage, 7), nullptr);
        mirror.InvalidateRange(invalidated, 1, true);
        EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 7, false}}));
        // Touches both pages again: a part left behind in the other bucket would fire now.
        mirror.InvalidateRange(kBucket - kPage, 2 * kPage, true);
        EXPECT_TRUE(log.TakeFirings().empty()) << "a watch fires once";
    }
    EXPECT_TRUE(log.lock_held_every_time);
}

TEST_F(Watches, OnlyOverlappingLiveWatchesFire) {
    ASSERT_NE(Watch(0x10000, kPage, 1), nullptr);   // same bucket, not touched
    ASSERT_NE(Watch(0x20000, kPage, 2), nullptr);   // touched
    // Same page as watch 2, so the removal has to take out this watch and leave its neighbour in
    // place.
    SharedMemory::WatchHandle removed = Watch(0x20000, kPage, 3);
    ASSERT_NE(Watch(0x1FFFF000, 0x10000, 4), nullptr);  // clamped to the last page
    mirror.RemovePageWatch(removed);
    mirror.RemovePageWatch(nullptr);  // a texture never loaded
    mirror.InvalidateRange(0x20000, 1, true);
    EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 2, false}}));
    mirror.InvalidateRange(0x1FFFF000, 1, true);
    EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 4, false}}));
    // The whole mirror: watches 2 and 4 have fired and 3 was removed, so 1 is the one left.
    mirror.InvalidateRange(0, 0x20000000, true);
    EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 1, false}}));

    // A start at the mirror's end or a length of zero gives no watch and a null handle, unlike the
    // watch above that began inside and was clamped.
    EXPECT_EQ(Watch(0x20000000, kPage, 5), nullptr);
    EXPECT_EQ(Watch(0x1000, 0, 6), nullptr);
}

TEST_F(Watches, ByGpuFlagSaysWhoReplacedTheData) {
    struct Case {
        std::string_view caller;
        void (*invalidate)(RecordingSharedMemory& mirror);
        bool by_gpu;
    };
    // The first two calls hit 0x5000, the second page of the watch at 0x4000-0x5FFF; the other two
    // name no range and fire it anyway. Clear reports true and StopTracking false, although
    // neither call writes any data.
    const Case cases[] = {
        {"InvalidateRange", [](RecordingSharedMemory& m) { m.InvalidateRange(0x5000, 1, false); }, false},
        {"MarkRangeGpuWritten", [](RecordingSharedMemory& m) { m.MarkRangeGpuWritten(0x5000, 1); }, true},
        {"Clear", [](RecordingSharedMemory& m) { m.Clear(); }, true},
        {"StopTracking", [](RecordingSharedMemory& m) { m.StopTracking(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        // A mirror for each case, as Clear and StopTracking change the state of the whole mirror.
        RecordingSharedMemory fresh(*memory);
        ASSERT_NE(fresh.AddPageWatch(0x4000, 0x2000, Log::OnWatch, &log, &data, 9), nullptr);
        c.invalidate(fresh);
        EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 9, c.by_gpu}}));
    }
}

TEST_F(Watches, SteadyAddAndRemoveAllocatesNoFurtherPool) {
    for (int cycle = 0; cycle < 10000; ++cycle) {
        // Starts move in steps of 1 MiB through the 512 MiB. A length of three buckets touches
        // four when the start is not on a bucket edge, and fewer near the end, so adding and
        // removing is tried with different bucket counts.
        SharedMemory::WatchHandle handle = Watch((cycle % 512) * kBucket / 4, 3 * kBucket, cycle);
        ASSERT_NE(handle, nullptr);
        mirror.RemovePageWatch(handle);
        // 10,000 cycles are more than the 8,192 watches a pool holds: a removal that did not give
        // its space back would need a second pool before the loop ends.
        ASSERT_EQ(mirror.watch_pool_count(), 1u) << cycle;
    }
    // Beyond 8,192 live watches a second pool is taken, and all of them still fire.
    for (int i = 0; i < 8193; ++i) Watch(0x100000, kPage, i);
    EXPECT_EQ(mirror.watch_pool_count(), 2u);
    mirror.InvalidateRange(0x100000, 1, true);
    // A single invalidated byte fires the watches of both pools, each once.
    EXPECT_EQ(log.TakeFirings().size(), 8193u);
    EXPECT_TRUE(log.TakeFirings().empty());
}

TEST_F(Watches, ListenersHearEveryStaleRangeInOrder) {
    void* first = mirror.AddWriteListener(Log::OnWrite<1>, &log);
    void* removed = mirror.AddWriteListener(Log::OnWrite<2>, &log);
    mirror.AddWriteListener(Log::OnWrite<3>, &log);
    ASSERT_NE(first, nullptr);
    mirror.RemoveWriteListener(removed);
    mirror.InvalidateRange(0x10000, 1, true);
    // Bytes 0x20800 to 0x217FF lie in pages 0x20 and 0x21, so listeners hear whole pages, 0x20000
    // to 0x21FFF.
    mirror.MarkRangeGpuWritten(0x20800, 0x1000);
    // Each range goes to the listeners in the order they were added before the next range is told;
    // taking out the middle one leaves that order alone.
    EXPECT_EQ(log.heard, (std::vector<std::vector<std::uint32_t>>{{1, 0x10000, 0x10FFF, 0},
                                                                 {3, 0x10000, 0x10FFF, 0},
                                                                 {1, 0x20000, 0x21FFF, 1},
                                                                 {3, 0x20000, 0x21FFF, 1}}));
    EXPECT_TRUE(log.lock_held_every_time);
}

TEST_F(Watches, ClearFiresEveryWatchAndKeepsOnlyDeviceWrittenPagesCurrent) {
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x40000, 0x10000));  // uploaded: pages 0x40-0x4F
    mirror.MarkRangeGpuWritten(0x44000, 0x2000);               // produced on the device: 0x44, 0x45
    mirror.MarkRangeGpuWritten(0x80000, 0x1000);               // 0x80
    Watch(0x40000, kPage, 1);
    Watch(0x1F000000, kPage, 2);
    mirror.AddWriteListener(Log::OnWrite<1>, &log);
    mirror.TakeUploads();

    mirror.Clear();
    EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 1, true}, {&data, 2, true}}));
    // The whole mirror is told as one range with an inclusive last byte, not page by page.
    EXPECT_EQ(log.heard, (std::vector<std::vector<std::uint32_t>>{{1, 0, 0x1FFFFFFF, 1}}));
    EXPECT_EQ(mirror.watch_pool_count(), 0u);

    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x40000, 0x41000));
    // The request covers pages 0x40 to 0x80. Pages 0x44, 0x45 and 0x80 stayed current, so
    // 0x40-0x43 and 0x46-0x7F go, 4 and 0x3A pages; the pages that were merely uploaded before
    // Clear are among them.
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x40, 4}, {0x46, 0x3A}}}));
}

TEST_F(Watches, StopTrackingFiresEverythingAndUnregisters) {
    Watch(0x3000, kPage, 1);
    mirror.AddWriteListener(Log::OnWrite<1>, &log);
    mirror.StopTracking();
    EXPECT_EQ(log.TakeFirings(), (std::vector<Firing>{{&data, 1, false}}));
    // The same whole range as Clear tells, but with the flag at 0.
    EXPECT_EQ(log.heard, (std::vector<std::vector<std::uint32_t>>{{1, 0, 0x1FFFFFFF, 0}}));

    // Empties what StopTracking itself told, so that anything heard below comes from the next
    // call.
    log.heard.clear();
    // Goes through the memory and not the mirror, so it could reach the listener only by way of a
    // callback the mirror had left registered there.
    memory->InvalidatePhysicalMemory(0x3000, kPage, false);
    EXPECT_TRUE(log.heard.empty()) << "the mirror's callback is gone";
}

}  // namespace
