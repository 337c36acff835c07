// Pages the game rewrites every frame: when they stop being watched, how they are compared and uploaded
// then, and when they are watched again.
#include "guest_memory_fixture.h"
#include "support/scoped_environment.h"

namespace devuvo_z_avezirod::test {
namespace {

// The page starts at byte 0x2000 * 0x1000 = 0x02000000. That is a multiple of 64 KiB, so the pages
// kP + 0x40 and kP + 0x100 used below lie in other units of the copy.
constexpr std::uint32_t kP = 0x2000;  // page number

using UnwatchRule = GuestMemoryTest;

// The state is checked before each store, so frame 8 still sees a watched page after seven
// uploads, and only the eighth upload changes it.
TEST_F(UnwatchRule, EighthUploadWithinTheWindowLeavesThePageUnwatched) {
    for (int frame = 1; frame <= 8; ++frame) {
        EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kWatched) << "frame " << frame;
        Store(kP * kPage, static_cast<std::uint8_t>(frame));
        ASSERT_TRUE(Request(kP));
        EndFrame(1000.0 / 60);
    }
    EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kUnwatched);
    EXPECT_EQ(guest->unwatched_page_count(), 1u);
    const std::uint64_t compared = guest->compared_bytes;
    // Nothing was stored since the eighth upload. The request still reads the whole page, 4096
    // bytes, because no fault would report a store to it.
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->compared_bytes, compared + kPage) << "not current: every request compares it";
    EXPECT_EQ(Device(kP * kPage, kPage), GuestCopy(kP * kPage, kPage));
}

// Ten uploads are two more than would unwatch a page if they came close together. Here the count
// starts over at 1 each time, the upload just made, and so never approaches eight.
TEST_F(UnwatchRule, UploadsFurtherApartThanTheWindowNeverCount) {
    for (int upload = 1; upload <= 10; ++upload) {
        Store(kP * kPage, static_cast<std::uint8_t>(upload));
        ASSERT_TRUE(Request(kP));
        EXPECT_EQ(guest->page_record(kP).rewrite_count, 1);
        // Seventeen frame ends at 60 Hz put the next upload just beyond the rewrite window; a
        // shorter gap would let the count grow.
        for (int frame = 0; frame < 17; ++frame) EndFrame(1000.0 / 60);
    }
    EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kWatched);
}

using UnwatchedPages = GuestMemoryTest;

TEST_F(UnwatchedPages, UnchangedAreSkippedAndChangedAreUploadedByCopyOrByHash) {
    for (const bool with_copy : {true, false}) {
        SCOPED_TRACE(with_copy ? "copy" : "hash");
        ScopedKey compare("devuvo_z_avezirod_compare_unwatched", with_copy ? "true" : "false");
        // The second pass needs a page that is still watched and has no upload history, since the
        // first pass leaves kP unwatched. With hashes it takes page 0x2100.
        const std::uint32_t page = with_copy ? kP : kP + 0x100;
        const std::uint64_t committed = guest->committed_copy_bytes();
        EndFrame(1000.0 / 60);  // reads the key
        // The key has to be in force before this call, because the eighth upload in it is the one
        // that commits the copy's unit.
        Unwatch(page);
        EXPECT_EQ(guest->compare_with_copy(), with_copy);
        // A unit of 0x10000 bytes holds 16 pages. The total goes from 0 to 0x10000 in the copy
        // pass and stays there in the hash pass.
        EXPECT_EQ(guest->committed_copy_bytes(), committed + (with_copy ? 0x10000 : 0))
            << "the copy's 64 KiB unit is committed at the first upload by copy";
        const std::int32_t uploads = guest->upload_count;
        const std::uint64_t skipped = guest->skipped_bytes, compared = guest->compared_bytes;

        // An equal page adds its 4096 bytes to both the compared and the skipped total, and no
        // upload is made.
        ASSERT_TRUE(Request(page));
        EXPECT_EQ(guest->upload_count, uploads);
        EXPECT_EQ(guest->skipped_bytes, skipped + kPage);
        EXPECT_EQ(guest->compared_bytes, compared + kPage);

        *Guest(page * kPage + 99) ^= 0x5A;  // unwatched: the store does not fault
        // The xor with a nonzero value is certain to change the byte, so only the comparison made
        // by this request can find the store.
        ASSERT_TRUE(Request(page));
        EXPECT_EQ(guest->upload_count, uploads + 1);
        EXPECT_EQ(guest->compared_bytes, compared + 2 * kPage);
        EXPECT_EQ(Device(page * kPage, kPage), GuestCopy(page * kPage, kPage));
    }
    EXPECT_EQ(guest->committed_copy_bytes(), 0x10000u) << "only the one 64 KiB unit was committed";
}

// While the batch flag is set, a page is compared once for each stamp value. The three requests
// add 4096, 0 and 4096 bytes: the second finds stamp 1 already used, and the third comes under
// stamp 2.
TEST_F(UnwatchedPages, OneComparisonPerBatch) {
    Unwatch(kP);
    guest->batch_flag = true;
    guest->batch_stamp = 1;
    const std::uint64_t compared = guest->compared_bytes;
    ASSERT_TRUE(Request(kP));
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->compared_bytes, compared + kPage);
    guest->batch_stamp = 2;
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->compared_bytes, compared + 2 * kPage);
}

TEST_F(UnwatchedPages, CommitFailureFallsBackToHashesForGood) {
    {
        // The fault is limited to this block. The page unwatched later then shows that the mirror
        // remembers giving up the copy, rather than failing to commit a second time.
        stagefire::test::ScopedEnvironment faults({}, {{"REXTEST_FAULTS", "guest_memory.commit"}});
        Unwatch(kP);  // its eighth upload is the first by copy
    }
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] could not commit memory for the unwatched "
                                                 "pages' copy: they are compared by hash from now on"),
              1);
    EXPECT_FALSE(guest->compare_with_copy());
    EXPECT_EQ(guest->committed_copy_bytes(), 0u);
    EXPECT_EQ(Device(kP * kPage, kPage), GuestCopy(kP * kPage, kPage)) << "the run was uploaded by hash";

    Unwatch(kP + 0x40);  // another 64 KiB unit
    EXPECT_FALSE(guest->compare_with_copy()) << "the copy stays given up";
    EXPECT_EQ(guest->committed_copy_bytes(), 0u);
    const std::uint64_t skipped = guest->skipped_bytes, compared = guest->compared_bytes;
    ASSERT_TRUE(Request(kP + 0x40));
    EXPECT_EQ(guest->skipped_bytes, skipped + kPage) << "unchanged by its hash";
    EXPECT_EQ(guest->compared_bytes, compared + kPage);
    // The count is still 1 after a second page became unwatched, so the warning is given once and
    // not per page or unit.
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "could not commit"), 1);
}

using Rewatch = GuestMemoryTest;

TEST_F(Rewatch, UnchangedForTheRewatchWindowIsWatchedAgain) {
    Unwatch(kP);
    // Unwatch ends one frame after its last store, so 118 more make 119, one short of the
    // 120-frame window. The request below finds the page equal, which must not restart the count.
    for (int frame = 0; frame < 118; ++frame) EndFrame(1000.0 / 60);
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kUnwatched) << "119 frames since its last change";
    EndFrame(1000.0 / 60);
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kWatched);
    EXPECT_EQ(guest->unwatched_page_count(), 0u);
}

TEST_F(Rewatch, WindowsFollowTheSmoothedFrameTime) {
    struct Step {
        double frame_ms;
        int frames;
        std::uint32_t rewrite, rewatch;
    };
    EndFrame(0);  // the first frame end only takes the time
    // The windows hold a span of time at higher rates: 64 frames at 240 Hz last as long as 16 at
    // 60 Hz, about 267 ms, and 480 as long as 120, 2 s. At 30 Hz they do not shrink below 16 and
    // 120, and at 1000 Hz they do not grow past 64 and 480. The many frames let the smoothed time
    // settle first.
    for (const Step step : {Step{1000.0 / 30, 400, 16, 120}, Step{1000.0 / 240, 1200, 64, 480},
                            Step{1000.0 / 1000, 400, 64, 480}}) {
        for (int frame = 0; frame < step.frames; ++frame) EndFrame(step.frame_ms);
        EXPECT_EQ(guest->rewrite_window(), step.rewrite) << step.frame_ms;
        EXPECT_EQ(guest->rewatch_window(), step.rewatch) << step.frame_ms;
    }
    const double smoothed = guest->smoothed_frame_time();
    // Gaps of 0 ms and of 100 ms or more are left out of the average, so a pause does not shift
    // the windows. The comparison is exact because the value must not be touched at all.
    for (const double gap : {100.0, 250.0, 0.0}) {
        EndFrame(gap);
        EXPECT_EQ(guest->smoothed_frame_time(), smoothed) << gap << " ms";
    }
}

TEST_F(Rewatch, DisablingUnwatchReturnsThePageAndTellsItsWatchers) {
    Unwatch(kP);
    int fired = 0;
    // The watch is added after Unwatch, so the eight rewrites cannot add to the count.
    guest->AddPageWatch(
        kP * kPage, kPage,
        [](const rex::graphics::SharedMemory::GlobalLock&, void* context, void*, std::uint64_t, bool) {
            ++*static_cast<int*>(context);
        },
        &fired, nullptr, 0);
    ScopedKey off("devuvo_z_avezirod_unwatch_rewritten", "false");
    // The frame end comes between changing the key and the request, as the mirror takes up changed
    // keys there.
    EndFrame(1000.0 / 60);
    ASSERT_TRUE(Request(kP));
    EXPECT_EQ(guest->page_record(kP).state, GuestMemory::kWatched);
    EXPECT_EQ(guest->unwatched_page_count(), 0u);
    // The watcher is called although no byte changed: the page's return to the watched state is
    // itself reported.
    EXPECT_EQ(fired, 1);
    Store(kP * kPage + 1, 0x77);
    EXPECT_TRUE(Request(kP));
    EXPECT_EQ(Device(kP * kPage, kPage), GuestCopy(kP * kPage, kPage)) << "watched again: the store was caught";
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
