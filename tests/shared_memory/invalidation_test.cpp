// InvalidateRange marks pages stale, widened within their 64-page words up to the nearest page produced
// on the device unless exact, and answers the range it invalidated; the pages left stale are read back
// through the next request's upload list.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"

namespace {

using PageRange = rex::graphics::SharedMemory::PageRange;
using stagefire::test::RecordingSharedMemory;

constexpr std::uint32_t kPage = 0x1000;
// The unit of widening: 64 pages of 4 KiB are 0x40000 bytes, and a widened end stops at a multiple
// of this at the latest.
constexpr std::uint32_t kWord = 64 * kPage;
// Second half of the answer {0, 0xFFFFFFFF}, which says that nothing was invalidated.
constexpr std::uint32_t kNoRange = 0xFFFFFFFF;

struct Invalidation : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
};

TEST_F(Invalidation, InvalidatesTheWidenedRangeItAnswers) {
    constexpr std::uint32_t kBase = 2 * kWord;  // pages 128-191: the word under test, with a word each side
    struct Case {
        std::string_view name;
        std::vector<std::uint32_t> gpu_written_pages;
        std::uint32_t start;
        std::uint32_t length;
        bool exact;
        std::pair<std::uint32_t, std::uint32_t> answer;
    };
    // The third case in numbers: pages 138 and 178 are device-written and page 158 is asked for,
    // so pages 139 to 177 go stale, 39 pages from kBase + 11 pages. The last case shows that a
    // device-written page inside the asked range, here 191, is invalidated all the same.
    const Case cases[] = {
        {"one byte widens to its whole word", {}, kBase + 30 * kPage + 5, 1, false, {kBase, kWord}},
        {"exact stays one page", {}, kBase + 30 * kPage + 5, 1, true, {kBase + 30 * kPage, kPage}},
        {"widening stops at device-written pages", {128 + 10, 128 + 50}, kBase + 30 * kPage, 1, false,
         {kBase + 11 * kPage, 39 * kPage}},
        {"device-written neighbours right beside", {128 + 29, 128 + 31}, kBase + 30 * kPage, kPage, false,
         {kBase + 30 * kPage, kPage}},
        {"a range across words widens both ends", {}, kBase - 4 * kPage, 8 * kPage, false, {kBase - kWord, 2 * kWord}},
        {"a range on word edges stays", {128 + 63}, kBase, kWord, false, {kBase, kWord}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSharedMemory mirror(*memory);
        // All three words start current; otherwise pages never uploaded would show up in the
        // second request and hide what the invalidation did.
        ASSERT_TRUE(mirror.EnsureRangeCurrent(kBase - kWord, 3 * kWord));
        // Has to follow the upload, which marks its pages current as ordinary ones.
        for (const std::uint32_t page : c.gpu_written_pages) mirror.MarkRangeGpuWritten(page * kPage, kPage);
        mirror.TakeUploads();

        EXPECT_EQ(mirror.InvalidateRange(c.start, c.length, c.exact), c.answer);
        ASSERT_TRUE(mirror.EnsureRangeCurrent(kBase - kWord, 3 * kWord));
        // One run of pages, neither more nor less than the answer: a neighbour gone stale without
        // being reported would lengthen it.
        const std::vector<PageRange> stale{{c.answer.first / kPage, c.answer.second / kPage}};
        EXPECT_EQ(mirror.TakeUploads(), std::vector<std::vector<PageRange>>{stale});
    }
}

TEST_F(Invalidation, EmptyOrOutsideCallsInvalidateNothingAndLongOnesAreClamped) {
    RecordingSharedMemory mirror(*memory);
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x1FF00000, 0x100000));
    mirror.TakeUploads();
    using Answer = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(mirror.InvalidateRange(0x1FFF0000, 0, false), (Answer{0, kNoRange}));
    EXPECT_EQ(mirror.InvalidateRange(0x20000000, 0x1000, false), (Answer{0, kNoRange}));
    // Start plus length wraps to 0x1000 in 32 bits, yet low memory must not be touched.
    EXPECT_EQ(mirror.InvalidateRange(0xFFFFF000, 0x2000, true), (Answer{0, kNoRange}));
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x1FF00000, 0x100000));
    EXPECT_TRUE(mirror.TakeUploads().empty());

    // The sum wraps to 0x1FFFDFFF, below the start, so the length has to be cut against the
    // mirror's end: 0x20000000 - 0x1FFFE000 leaves two pages.
    EXPECT_EQ(mirror.InvalidateRange(0x1FFFE000, 0xFFFFFFFF, true), (Answer{0x1FFFE000, 0x2000}));
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x1FF00000, 0x100000));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x1FFFE, 2}}}));
}

TEST_F(Invalidation, UploadedPagesLoseTheirDeviceWrittenMark) {
    RecordingSharedMemory mirror(*memory);
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0, kWord));
    mirror.MarkRangeGpuWritten(10 * kPage, kPage);
    mirror.MarkRangeCurrent(10 * kPage, kPage, false);  // uploaded again: an ordinary page now
    mirror.TakeUploads();
    // Had page 10 kept its mark, widening from page 30 would have stopped at page 11.
    EXPECT_EQ(mirror.InvalidateRange(30 * kPage, 1, false), (std::pair<std::uint32_t, std::uint32_t>{0, kWord}));
}

}  // namespace
