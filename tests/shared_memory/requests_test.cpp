// Requests turn into the upload list: refused when they leave the mirror, sorted, merged, and joined
// where page runs touch; nothing is uploaded for pages already current.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "runtime_memory/invalidation_recorder.h"
#include "shared_memory/recording_shared_memory.h"

namespace {

using Range = rex::graphics::SharedMemory::Range;
using PageRange = rex::graphics::SharedMemory::PageRange;
using stagefire::test::RecordingSharedMemory;

// The memory is declared before the mirror, which is built on it and so has to be destroyed first.
struct Requests : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    RecordingSharedMemory mirror{*memory};
};

TEST_F(Requests, EachRequestBecomesItsUploadList) {
    struct Case {
        std::string_view name;
        std::vector<Range> ranges;
        bool result;
        std::vector<PageRange> uploaded;  // empty: UploadRanges not called
    };
    // Some cases in numbers: 0x1000 + 0xFFFFF000 is 0 in 32 bits, so a plain end check would let
    // it pass. 0x1000-0x17FF and 0x2100-0x21FF do not touch as bytes, but their pages 1 and 2 do.
    // Two bytes from 0x5FFF lie in pages 5 and 6. One bad entry refuses the whole request, its
    // valid neighbour included.
    const Case cases[] = {
        {"only zero-length entries", {{0x1000, 0}, {0x1FFFFFFF, 0}}, true, {}},
        {"a range ending at the mirror's end", {{0x1FFFF000, 0x1000}}, true, {{0x1FFFF, 1}}},
        {"one byte past the end beside a valid entry", {{0x4000, 0x1000}, {0x1FFFF000, 0x1001}}, false, {}},
        {"a start past the end", {{0x20000001, 1}}, false, {}},
        {"a length that wraps", {{0x1000, 0xFFFFF000}}, false, {}},
        {"touching ranges merge", {{0x1000, 0x1000}, {0x2000, 0x1000}}, true, {{1, 2}}},
        {"overlapping ranges merge", {{0x1000, 0x3000}, {0x2000, 0x800}, {0x3800, 0x1000}}, true, {{1, 4}}},
        {"touching runs of separate ranges join", {{0x1000, 0x800}, {0x2100, 0x100}}, true, {{1, 2}}},
        {"unsorted input", {{0x9000, 0x1000}, {0x3000, 0x1000}, {0x6000, 0x10}}, true, {{3, 1}, {6, 1}, {9, 1}}},
        {"a run across 64-page words", {{60 << 12, 11 << 12}}, true, {{60, 11}}},
        {"partial pages count whole", {{0x5FFF, 2}}, true, {{5, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mirror for each case, since pages an earlier case made current would be missing
        // from this one's list.
        RecordingSharedMemory fresh(*memory);
        EXPECT_EQ(fresh.EnsureRangesCurrent(c.ranges.data(), c.ranges.size()), c.result);
        const auto uploads = fresh.TakeUploads();
        if (c.uploaded.empty()) {
            EXPECT_TRUE(uploads.empty());
        } else {
            // However many ranges came in, they go out as one call with one list.
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(uploads[0], c.uploaded);
        }
    }
}

TEST_F(Requests, EmptyRequestsUploadNothing) {
    const Range range{0x1000, 0x1000};
    // A null pointer with a count, and a pointer with a count of zero, are both an empty request,
    // which succeeds.
    EXPECT_TRUE(mirror.EnsureRangesCurrent(nullptr, 3));
    EXPECT_TRUE(mirror.EnsureRangesCurrent(&range, 0));
    EXPECT_TRUE(mirror.TakeUploads().empty());
}

TEST_F(Requests, CurrentPagesAreNotUploadedAgain) {
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0x10000, 0x8000));
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0x10, 8}}}));
    EXPECT_TRUE(mirror.EnsureRangeCurrent(0x10000, 0x8000));
    // Sixteen unaligned bytes inside page 0x12, which the first request covered.
    EXPECT_TRUE(mirror.EnsureRangeCurrent(0x12345, 0x10));
    EXPECT_TRUE(mirror.TakeUploads().empty()) << "every page was current";

    // Only the stale part of a wider request goes; the current middle splits it.
    ASSERT_TRUE(mirror.EnsureRangeCurrent(0xE000, 0xC000));
    // The request spans pages 0xE to 0x19; 0x10 to 0x17 are current, which leaves two pages on
    // each side, sent in one list.
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<PageRange>>{{{0xE, 2}, {0x18, 2}}}));
}

TEST_F(Requests, FailedUploadIsPassedOn) {
    // The test upload still records and copies, and only then answers false.
    mirror.upload_result = false;
    EXPECT_FALSE(mirror.EnsureRangeCurrent(0x40000, 0x1000));
    // One list: the failed upload is not tried again within the request.
    EXPECT_EQ(mirror.TakeUploads().size(), 1u);
}

}  // namespace
