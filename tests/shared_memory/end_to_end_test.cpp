// Real guest stores through real views reach the mirror: a page made current is armed, a store to it
// makes the next request upload its word again, and under concurrent stores no write is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/test_seams.h"
#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"
#include "support/scoped_environment.h"

namespace {

using PageRange = rex::graphics::SharedMemory::PageRange;
using stagefire::test::RecordingSharedMemory;
using stagefire::test::StoreBytes;

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kArea = 0x03000000;  // physical, word-aligned (page 0x3000)

struct EndToEnd : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    RecordingSharedMemory mirror{*memory};

    std::uint8_t* HighView(std::uint32_t physical) const {
        return rex::memory::GuestToHost(memory->virtual_membase(), 0xC0000000 + physical);
    }
    bool ShadowMatches(std::uint32_t start, std::uint32_t length) const {
        return std::memcmp(mirror.shadow() + start, memory->physical_membase() + start, length) == 0;
    }
};

TEST_F(EndToEnd, StoreToACurrentPageMakesTheNextRequestUploadItsWord) {
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 128 * kPage));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x3000, 128}}}));
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 128 * kPage));
    EXPECT_TRUE(mirror.TakeUploads().empty());

    StoreBytes(HighView(kArea + 70 * kPage + 0x123), 1, 0xA5);  // page 0x3046, in the second word
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 128 * kPage));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x3040, 64}}}));
    EXPECT_EQ(mirror.shadow()[kArea + 70 * kPage + 0x123], 0xA5);
    EXPECT_TRUE(ShadowMatches(kArea, 128 * kPage));
}

TEST_F(EndToEnd, DeviceWrittenPagesBoundTheReupload) {
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 64 * kPage));
    mirror.MarkRangeGpuWritten(kArea + 20 * kPage, kPage);
    mirror.TakeUploads();
    StoreBytes(memory->physical_membase() + kArea + 10 * kPage, 16, 0x5B);
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 64 * kPage));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x3000, 20}}}));
    EXPECT_EQ(mirror.shadow()[kArea + 10 * kPage + 15], 0x5B);
}

TEST_F(EndToEnd, StoreIsNotLostWhenPagesCannotBeArmed) {
    {
        stagefire::test::ScopedEnvironment faults({}, {{"REXTEST_FAULTS", std::string(rex::seams::names::kFaultMemoryArm)}});
        ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 4 * kPage));
    }
    mirror.TakeUploads();
    StoreBytes(memory->physical_membase() + kArea + kPage, 4, 0x77);
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, 4 * kPage));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x3000, 4}}}));
    EXPECT_EQ(mirror.shadow()[kArea + kPage + 3], 0x77);
}

// Writers store counters all over an area while the mirror keeps requesting it; once they stop, one
// more request leaves the shadow equal to guest memory.
TEST_F(EndToEnd, ConcurrentStoresAreNeverLost) {
    constexpr std::uint32_t kPages = 256;
    constexpr int kWriters = 4;
    constexpr std::uint32_t kStoresPerWriter = 20000;
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, kPages * kPage));
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
            while (!go.load()) {
            }
            std::uint8_t* area = memory->physical_membase() + kArea;
            for (std::uint32_t i = 1; i <= kStoresPerWriter; ++i) {
                // Each writer its own word in a page that moves on with every store.
                const std::uint32_t page = (i * 37 + writer * 61) % kPages;
                auto* target = reinterpret_cast<volatile std::uint32_t*>(area + page * kPage + writer * 64);
                *target = i;
            }
            finished.fetch_add(1);
        });
    }
    go = true;
    bool all_current = true;
    while (finished.load() < kWriters) all_current &= mirror.EnsureRangeCurrent(kArea, kPages * kPage);
    for (std::thread& writer : writers) writer.join();
    EXPECT_TRUE(all_current);
    ASSERT_TRUE(mirror.EnsureRangeCurrent(kArea, kPages * kPage));
    EXPECT_TRUE(ShadowMatches(kArea, kPages * kPage));
    EXPECT_GT(mirror.TakeUploads().size(), 1u) << "stores were caught while requests ran";
}

}  // namespace
