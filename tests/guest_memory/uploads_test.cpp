// The device buffer, the ordinary uploads with their page hashes, captured draw data, pages produced on
// the device, and the transition for reading.
#include <random>

#include "guest_memory_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

using Initialize = GuestMemoryTest;

TEST_F(Initialize, BufferCoversGuestMemoryInTheRangesTheDeviceBinds) {
    gfx::Buffer* buffer = guest->buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetDesc().Name, "DevuvoZAvezirod guest memory");
    EXPECT_EQ(buffer->GetDesc().Size, 0x20000000u);
    EXPECT_NE(guest->shader_resource_view(), nullptr);
    EXPECT_NE(guest->unordered_access_view(), nullptr);
    // The four views expected below follow from this limit: 0x20000000 / 0x8000000 = 4. A device
    // with another limit would need other numbers, so the test stops here if it differs.
    ASSERT_EQ(d->device->GetAdapterInfo().MaxStorageBufferRange, 0x8000000u) << "lavapipe's limit";
    ASSERT_EQ(guest->shader_resource_range_views().size(), 4u);
    ASSERT_EQ(guest->unordered_access_range_views().size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        for (gfx::BufferView* view : {guest->shader_resource_range_views()[i], guest->unordered_access_range_views()[i]}) {
            ASSERT_NE(view, nullptr);
            // The ranges start at 0, 128, 256 and 384 MiB and adjoin, leaving no guest address
            // without a view.
            EXPECT_EQ(view->GetDesc().ByteOffset, i * 0x8000000ull);
            EXPECT_EQ(view->GetDesc().ByteWidth, 0x8000000u);
        }
    }
    EXPECT_EQ(&guest->runtime_memory(), memory.get());
}

TEST_F(Initialize, BufferFailureIsReportedAsFalse) {
    // SetUp has already made a working mirror. It is released first, and the failure is then armed
    // for the buffer that the next Initialize creates.
    guest.reset();
    d->device->InjectCreationFailure(gfx::ObjectKind::Buffer);
    std::unique_ptr<GuestMemory> failing = Make();
    EXPECT_FALSE(failing->Initialize());
    EXPECT_EQ(RendererLog::Get().Count(kError, "[devuvo_z_avezirod] could not create the 512 MB guest memory buffer"), 1);
    // The object must also be destroyed cleanly after a failed Initialize. The log is cleared
    // after that, before TearDown checks the device.
    failing.reset();
    gfx::test::MessageLog::Get().Clear();  // the layer's own line about the injected failure
}

using Uploads = GuestMemoryTest;

TEST_F(Uploads, ScatteredRequestsLeaveTheBufferEqualToGuestMemory) {
    // The fixed seed gives the same bytes in every run, so a mismatch can be reproduced.
    std::mt19937 random(58);
    constexpr std::uint32_t kArea = 0x00800000, kLength = 64 * kPage;
    for (std::uint32_t i = 0; i < kLength; ++i) *Guest(kArea + i) = static_cast<std::uint8_t>(random());
    // The first range starts 5 bytes into page 0, so its three pages' length ends in page 3 and
    // needs four pages. The second lies within page 20, and ten bytes still cost a whole page.
    const rex::graphics::SharedMemory::Range ranges[] = {
        {kArea + 5, 3 * kPage}, {kArea + 20 * kPage + 100, 10}, {kArea + 40 * kPage, 24 * kPage}};
    ASSERT_TRUE(guest->EnsureRangesCurrent(ranges, 3));
    // Pages 0-3, 20 and 40-63: three runs.
    EXPECT_EQ(guest->upload_count, 3);
    EXPECT_EQ(guest->uploaded_bytes, (4 + 1 + 24) * kPage);
    // The generation advances once per uploaded run, not per page or per call: one call with three
    // runs gives 3.
    EXPECT_EQ(guest->upload_generation(), 3u);
    for (const auto& range : ranges) EXPECT_EQ(Device(range.start, range.length), GuestCopy(range.start, range.length));

    ASSERT_TRUE(guest->EnsureRangesCurrent(ranges, 3));
    EXPECT_EQ(guest->upload_count, 3) << "current pages are not uploaded again";

    // One changed page inside the run 40-63 leads to a single further upload, which moves the
    // generation from 3 to 4.
    Store(kArea + 41 * kPage + 7, 0xEE);
    ASSERT_TRUE(guest->EnsureRangesCurrent(ranges, 3));
    EXPECT_EQ(guest->upload_generation(), 4u);
    EXPECT_EQ(Device(kArea + 40 * kPage, 24 * kPage), GuestCopy(kArea + 40 * kPage, 24 * kPage));
}

TEST_F(Uploads, RewrittenButEqualPageIsSkippedByItsHash) {
    constexpr std::uint32_t kPageNumber = 0x900;
    *Guest(kPageNumber * kPage + 10) = 0x42;
    ASSERT_TRUE(Request(kPageNumber));
    const std::int32_t uploads = guest->upload_count;
    // The store faults and the page stops being current even though its value is the same. Only
    // the hash kept from the first upload shows that nothing has to be sent.
    Store(kPageNumber * kPage + 10, 0x42);  // the byte already there
    ASSERT_TRUE(Request(kPageNumber));
    EXPECT_EQ(guest->upload_count, uploads);
    EXPECT_EQ(guest->skipped_bytes, kPage);
    Store(kPageNumber * kPage + 10, 0x43);
    ASSERT_TRUE(Request(kPageNumber));
    EXPECT_EQ(guest->upload_count, uploads + 1);
    EXPECT_EQ(Device(kPageNumber * kPage, kPage), GuestCopy(kPageNumber * kPage, kPage));
}

TEST_F(Uploads, PagesUploadedForTexturesNeverCountRewrites) {
    constexpr std::uint32_t kPageNumber = 0xA00;
    // The depth is nonzero only around this one request. The later requests are ordinary ones,
    // which shows that the page keeps its texture state by itself.
    guest->texture_request_depth = 1;
    ASSERT_TRUE(Request(kPageNumber));
    guest->texture_request_depth = 0;
    EXPECT_EQ(guest->page_record(kPageNumber).state, GuestMemory::kTexturePage);
    // Twelve rewrites in consecutive frames are four more than make an ordinary page unwatched.
    for (int frame = 1; frame <= 12; ++frame) {
        Store(kPageNumber * kPage, static_cast<std::uint8_t>(frame));
        ASSERT_TRUE(Request(kPageNumber));
        EndFrame(1000.0 / 60);
    }
    EXPECT_EQ(guest->page_record(kPageNumber).state, GuestMemory::kTexturePage);
    EXPECT_EQ(guest->page_record(kPageNumber).rewrite_count, 0);
    EXPECT_EQ(guest->unwatched_page_count(), 0u);
}

using CapturedData = GuestMemoryTest;

TEST_F(CapturedData, OnlyDifferentDataIsWrittenAndTheGuestBytesComeBackAfter) {
    constexpr std::uint32_t kAddress = 0x00C00100;
    // From 0x00C00100, 6000 bytes end at 0x00C0186F, so the data covers parts of two pages and
    // fills neither.
    std::vector<std::uint8_t> data(6000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(Guest(kAddress), data.data(), data.size());
    ASSERT_TRUE(guest->EnsureRangeCurrent(kAddress, 6000));
    const std::int32_t uploads = guest->upload_count;
    // False means that nothing was written, here because the buffer already holds the same bytes.
    EXPECT_FALSE(guest->WriteCapturedData(d->context.get(), kAddress, data.data(), 6000));
    EXPECT_EQ(guest->upload_count, uploads);

    // Byte 4000 is at 0x00C010A0, in the second page. Guest memory keeps the old value, so buffer
    // and guest memory differ after the write.
    data[4000] ^= 0xFF;
    EXPECT_TRUE(guest->WriteCapturedData(d->context.get(), kAddress, data.data(), 6000));
    EXPECT_EQ(guest->upload_count, uploads + 1);
    EXPECT_EQ(Device(kAddress, 6000), data);

    // No guest store happened in between, so the captured write itself must leave its pages not
    // current. Otherwise this request would do nothing and later draws would read the captured
    // bytes.
    ASSERT_TRUE(guest->EnsureRangeCurrent(kAddress, 6000));
    EXPECT_EQ(Device(kAddress, 6000), GuestCopy(kAddress, 6000));

    // The first address is just past the end of the mirror, the second range runs two bytes over
    // it, and the third is empty. Each is refused as a whole, without a partial write.
    for (const auto& [address, length] : {std::pair<std::uint32_t, std::uint32_t>{0x20000000, 4}, {0x1FFFFFFE, 4},
                                          {kAddress, 0}}) {
        EXPECT_FALSE(guest->WriteCapturedData(d->context.get(), address, data.data(), length)) << std::hex << address;
    }
}

using GpuWritten = GuestMemoryTest;

TEST_F(GpuWritten, ResolvedPagesBecomeTexturePagesUpToTheMirrorsEnd) {
    // The range ends at 0x001017FF, so it covers half of page 0x100 and half of page 0x101. A
    // partly written page counts as a whole one, and page 0x102 stays untouched.
    guest->NoteGpuWritten(0x00100800, 0x1000);
    for (const std::uint32_t page : {0x100u, 0x101u}) EXPECT_EQ(guest->page_record(page).state, GuestMemory::kTexturePage);
    EXPECT_EQ(guest->page_record(0x102).state, GuestMemory::kWatched);

    // A length past the end: the last page is clamped, not wrapped below the first.
    guest->NoteGpuWritten(0x1FFFE000, 0x10000);
    for (const std::uint32_t page : {0x1FFFEu, 0x1FFFFu}) {
        EXPECT_EQ(guest->page_record(page).state, GuestMemory::kTexturePage) << std::hex << page;
    }
    EXPECT_EQ(guest->page_record(0x1FFFD).state, GuestMemory::kWatched);
    const std::int32_t uploads = guest->upload_count;
    // These pages were never uploaded from guest memory. An upload here would replace what the
    // device produced with older guest bytes.
    EXPECT_TRUE(guest->EnsureRangeCurrent(0x1FFFE000, 0x2000)) << "the resolved pages are current";
    EXPECT_EQ(guest->upload_count, uploads);
}

using Readable = GuestMemoryTest;

TEST_F(Readable, OneTransitionAfterASeriesOfUploads) {
    // The flush comes before the counter is read, so that barriers still pending in the context
    // are included.
    const auto barriers = [&] {
        d->context->Flush();
        return d->device->GetCounters().Barriers;
    };
    ASSERT_TRUE(Request(0x300));
    ASSERT_TRUE(Request(0x310));
    // The baseline is taken after both uploads, which keeps their own barriers out of the
    // difference.
    const std::uint64_t before = barriers();
    guest->MakeReadable(d->context.get());
    const std::uint64_t after_first = barriers();
    guest->MakeReadable(d->context.get());
    EXPECT_EQ(after_first - before, 1u);
    EXPECT_EQ(barriers(), after_first) << "already readable";
    // The new upload takes the buffer out of its readable state, so the mirror has to forget that
    // it was readable, or the next MakeReadable would skip a needed barrier.
    ASSERT_TRUE(Request(0x320));
    const std::uint64_t after_upload = barriers();
    guest->MakeReadable(d->context.get());
    EXPECT_EQ(barriers() - after_upload, 1u) << "an upload makes it transition again";
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
