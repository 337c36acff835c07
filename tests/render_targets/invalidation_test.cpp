// Resolved textures hear of writes into their guest memory: the queue the runtime's reports fill, the
// reasons they end a texture for, the unchanged bytes that keep one, and stores from many threads.
#include <atomic>
#include <thread>
#include <vector>

#include "targets_fixture.h"

namespace devuvo_z_avezirod::test {
namespace {

// Sends reports of changed guest memory to the resolved textures, through the runtime's callback
// or by real stores and memory calls, and checks what is queued and which textures stay current. A
// report only queues a range; ApplyInvalidations, or a lookup with FindCurrent, works the queue
// off. A store ends the textures it touches, while an exact report ends one only if its bytes have
// changed. NoteWritten makes an ended texture current and watched again, so the tests can end the
// same one several times.
struct Invalidation : ResolvedTest {
    // Calls the static callback with the object as its context, the way the runtime does. The
    // answer is the same for every report the tests send, even an empty one or one past the end of
    // memory.
    void Report(std::uint32_t first, std::uint32_t length, bool exact) {
        const auto answer = ResolvedTextures::OnPhysicalMemoryInvalidated(&resolved, first, length, exact);
        EXPECT_EQ(answer, (std::pair<std::uint32_t, std::uint32_t>(0, 0xFFFFFFFF)));
    }
};

TEST_F(Invalidation, AdjacentReportsOfOneKindQueueAsOneRange) {
    struct Report_ {
        std::uint32_t first, length;
        bool exact;
    };
    struct Case {
        const char* what;
        std::vector<Report_> reports;
        // A queued range holds its first and last address, both inclusive, and a flag that is true
        // for a store, so the opposite of the report's exact.
        std::vector<PendingInvalidation> queued;
    };
    // Ranges join when one begins right after the other ends, in either order: 0x1000 with length
    // 0x1000 ends at 0x1FFF, the next begins at 0x2000, and the result is 0x1000-0x2FFF. The two
    // kinds stay apart because an exact range still allows unchanged bytes to keep a texture, and
    // a store does not.
    const Case cases[] = {
        {"adjacent stores", {{0x1000, 0x1000, false}, {0x2000, 0x1000, false}}, {{0x1000, 0x2FFF, true}}},
        {"adjacent exact", {{0x2000, 0x1000, true}, {0x1000, 0x1000, true}}, {{0x1000, 0x2FFF, false}}},
        {"a store and an exact range", {{0x1000, 0x1000, false}, {0x2000, 0x1000, true}},
         {{0x1000, 0x1FFF, true}, {0x2000, 0x2FFF, false}}},
        {"a gap", {{0x1000, 0x1000, true}, {0x3000, 0x1000, true}}, {{0x1000, 0x1FFF, false}, {0x3000, 0x3FFF, false}}},
        {"inside", {{0x1000, 0x3000, true}, {0x2000, 0x10, true}}, {{0x1000, 0x3FFF, false}}},
        {"empty", {{0x1000, 0, true}}, {}},
        // Past the end of guest physical memory: cut there, never wrapped round.
        {"over the end", {{0x1FFFF000, 0xFFFFF000, true}}, {{0x1FFFF000, 0x1FFFFFFF, false}}},
        {"beyond the end", {{0x20000000, 0x1000, false}, {0xFFFFF000, 0x2000, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Report_& r : c.reports) Report(r.first, r.length, r.exact);
        EXPECT_EQ(resolved.PendingRanges(), c.queued);
        // The cases share one queue, so it must be emptied here or the next case would join its
        // ranges to these.
        resolved.ApplyInvalidations();
        EXPECT_TRUE(resolved.PendingRanges().empty());
    }
    // A full queue widens its last range rather than growing: the callback may not allocate.
    constexpr std::uint32_t kFull = ResolvedTextures::kPendingCapacity;
    // Ranges of 0x1000 at steps of 0x2000 leave gaps, so none of them join and each takes a place
    // of its own.
    for (std::uint32_t i = 0; i < kFull; ++i) Report(i * 0x2000, 0x1000, true);
    Report(0x10000000, 0x1000, false);
    const std::vector<PendingInvalidation> queued = resolved.PendingRanges();
    ASSERT_EQ(queued.size(), kFull);
    EXPECT_EQ(queued[kFull - 2], (PendingInvalidation{(kFull - 2) * 0x2000, (kFull - 2) * 0x2000 + 0xFFF, false}));
    // The last range keeps its start and is stretched to the end of the new report. It also turns
    // into a store, the stricter kind, since part of it now is one; the range before it is
    // untouched.
    EXPECT_EQ(queued.back(), (PendingInvalidation{(kFull - 1) * 0x2000, 0x10000FFF, true}));
}

TEST_F(Invalidation, AReportOverTheEndStillEndsAResolveThere) {
    // 32x32 texels of four bytes are 0x1000 bytes, exactly the last page of guest physical memory.
    ResolvedTexture* last = Resolve(0x1FFFF000, 32, 32);
    ASSERT_NE(last, nullptr);
    const std::uint64_t generation = resolved.generation();
    // Begins one byte past the end, so nothing is left of it after the cut and the texture stays
    // current.
    Report(0x20000000, 0x1000, false);
    EXPECT_EQ(resolved.FindCurrent(0x1FFFF000), last);
    // Start and length add up to 0x11FFFE000, which in 32 bits would wrap to 0x1FFFE000, below the
    // start. Cut at the end of memory instead, the range still covers the last page.
    Report(0x1FFFF000, 0xFFFFF000, false);
    EXPECT_EQ(resolved.FindCurrent(0x1FFFF000), nullptr);
    EXPECT_GT(resolved.generation(), generation);
    EXPECT_EQ(resolved.invalidated_count, 1u);
}

TEST_F(Invalidation, AStoreIntoAResolveEndsItUntilTheNextResolve) {
    ResolvedTexture* texture = Resolve(0x40000, 64, 64);  // 16 KiB: four pages
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->watched);
    ASSERT_EQ(resolved.FindCurrent(0x40000), texture);
    // The address lies in the third of the four pages, and the message below names only that page,
    // 0x42000-0x42fff.
    Store(0x42010, 7);
    // Read after the store and still lower than after the lookup: the store has only queued its
    // range, and FindCurrent is what applies it and raises the generation.
    const std::uint64_t generation = resolved.generation();
    EXPECT_EQ(resolved.FindCurrent(0x40000), nullptr);
    EXPECT_GT(resolved.generation(), generation);
    EXPECT_TRUE(texture->overwritten);
    EXPECT_FALSE(texture->watched);
    ASSERT_TRUE(resolved.stale_resolves().contains(0x40000));
    const StaleResolve& stale = resolved.stale_resolves().at(0x40000);
    EXPECT_EQ(stale.reason, StaleResolve::kInvalidated);
    EXPECT_EQ(stale.width, 64u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo,
                                       "[devuvo_z_avezirod] resolve target 0x40000 64x64x1 guest format 6 invalidated: "
                                       "guest memory 0x42000-0x42fff written by the CPU, 0 frames after its last "
                                       "resolve"),
              1)
        << RendererLog::Get().All();

    // A new resolve into the same entry brings it back and drops the record of why it had ended.
    resolved.NoteWritten(*texture, 64 * 64 * 4);
    EXPECT_EQ(resolved.FindCurrent(0x40000), texture);
    EXPECT_FALSE(resolved.stale_resolves().contains(0x40000));
    // Watched again: the next store is heard too.
    Store(0x40000, 8);
    EXPECT_EQ(resolved.FindCurrent(0x40000), nullptr);
    EXPECT_EQ(resolved.invalidated_count, 2u);
}

TEST_F(Invalidation, ExactReportsKeepUnchangedBytesAndEndChangedOnes) {
    ResolvedTexture* unchanged = Resolve(0x80000, 32, 32);
    ResolvedTexture* changed = Resolve(0x90000, 32, 32);
    ResolvedTexture* both = Resolve(0xA0000, 32, 32);
    ASSERT_TRUE(unchanged && changed && both);

    memory->InvalidatePhysicalMemory(0x80000, 0x1000, true);
    memory->InvalidatePhysicalMemory(0x90000, 0x1000, true);
    // Changed through the host pointer, so no store is reported; only the comparison of the bytes
    // when the queue is applied can find it.
    Guest(0x90010)[0] ^= 0xFF;  // disarmed by the report: a change nobody traps
    memory->InvalidatePhysicalMemory(0xA0000, 0x1000, true);
    // The bytes here never change, but a store follows the exact report before either is applied,
    // and the store decides.
    memory->InvalidatePhysicalMemory(0xA0000, 0x1000, false);
    resolved.ApplyInvalidations();

    EXPECT_EQ(resolved.FindCurrent(0x80000), unchanged);
    EXPECT_EQ(resolved.kept_count, 1u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo,
                                       "[devuvo_z_avezirod] resolve target 0x80000 32x32x1 guest format 6 kept: guest "
                                       "memory 0x80000-0x80fff allocated, released or reprotected with its data "
                                       "unchanged, 0 frames after its last resolve"),
              1)
        << RendererLog::Get().All();
    EXPECT_EQ(resolved.FindCurrent(0x90000), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(
                  kInfo, "0x90000 32x32x1 guest format 6 invalidated: guest memory 0x90000-0x90fff allocated, released "
                         "or read into with new data"),
              1);
    EXPECT_EQ(resolved.FindCurrent(0xA0000), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(
                  kInfo, "0xa0000 32x32x1 guest format 6 invalidated: guest memory 0xa0000-0xa0fff written by the CPU"),
              1);
    // The kept range is GPU-written in the mirror again: a store there is caught.
    EXPECT_EQ(guest->page_record(0x80).state, GuestMemory::kTexturePage);
    Store(0x80020, 1);
    EXPECT_EQ(resolved.FindCurrent(0x80000), nullptr);
}

// Four writers store into 32 adjacent pages, eight textures of four pages each, while this thread
// looks textures up, revives them and applies the queue. Which texture is current at a given
// moment depends on timing, so the loop asserts nothing and the checks come after the writers have
// stopped.
TEST_F(Invalidation, StoresFromManyThreadsWhileTheRenderThreadLooksUp) {
    constexpr std::uint32_t kTextures = 8;
    std::vector<ResolvedTexture*> textures;
    for (std::uint32_t i = 0; i < kTextures; ++i) textures.push_back(Resolve(0x200000 + i * 0x4000, 64, 64));
    for (ResolvedTexture* texture : textures) ASSERT_NE(texture, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (std::uint32_t t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            std::uint32_t i = t;
            while (!stop.load(std::memory_order_relaxed)) {
                Store(0x200000 + (i % (kTextures * 4)) * 0x1000 + t, static_cast<std::uint8_t>(i));
                // 7 shares no factor with the 32 pages, so each writer reaches all of them in
                // changing order; the added t gives each thread its own byte in a page.
                i += 7;
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        ResolvedTexture* texture = textures[round % kTextures];
        if (resolved.FindCurrent(texture->guest_address) == nullptr) resolved.NoteWritten(*texture, 64 * 64 * 4);
        resolved.ApplyInvalidations();
    }
    stop = true;
    // The writers must be gone before the last part, which counts on these final stores being the
    // only ones.
    for (std::thread& writer : writers) writer.join();
    // Every texture written again, then stored into once more: all of them end.
    for (ResolvedTexture* texture : textures) resolved.NoteWritten(*texture, 64 * 64 * 4);
    for (std::uint32_t i = 0; i < kTextures; ++i) Store(0x200000 + i * 0x4000 + 0x3000, 1);
    for (ResolvedTexture* texture : textures) EXPECT_EQ(resolved.FindCurrent(texture->guest_address), nullptr);
    // At least one end for each texture from the last stores; how many the writers caused before
    // that varies from run to run.
    EXPECT_GE(resolved.invalidated_count, kTextures);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
