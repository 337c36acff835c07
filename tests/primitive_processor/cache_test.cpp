// The converted-index cache: what is cached and for how long, which guest writes drop an entry, the
// callback's answers, a write between a missed lookup and its commit, and reuse of entry storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "primitive_processor/test_processor.h"
#include "support/allocation_count.h"

namespace {

using rex::graphics::PrimitiveProcessorCacheAccess;
using rex::graphics::ProcessedPrimitives;
using stagefire::test::DrawRegisters;
using stagefire::test::ProcessorTest;
using stagefire::test::ScopedKey;
using Range = std::pair<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t kBase = 0x00400000;
constexpr Range kNothing{0, 0xFFFFFFFF};

struct Cache : ProcessorTest {
    void SetUp() override { ASSERT_TRUE(processor->InitializeLikeRenderer()); }

    // A 16-bit fan of `count` indices 0, 1, 2 ... at `address`.
    DrawRegisters Fan(std::uint32_t address, std::uint32_t count, std::uint32_t type = 5) {
        std::vector<std::uint16_t> indices(count);
        for (std::uint32_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint16_t>(i);
        WriteIndices(address, indices);
        return {.type = type, .source_select = 0, .count = count, .base = address};
    }
    // How many conversions drawing `draw` made.
    std::size_t Conversions(const DrawRegisters& draw) {
        const std::size_t before = processor->requests().size();
        ProcessedPrimitives result;
        EXPECT_TRUE(Run(draw, result));
        return processor->requests().size() - before;
    }
    std::size_t Entries() { return PrimitiveProcessorCacheAccess::EntryCount(*processor); }
};

TEST_F(Cache, MinimumIndexCount) {
    struct Case {
        const char* minimum;
        std::uint32_t count;
        std::size_t second_draw_conversions;
    };
    const Case kCases[] = {{"-1", 100, 1}, {"100", 99, 1}, {"100", 100, 0}, {"0", 3, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.minimum) + " " + std::to_string(c.count));
        ScopedKey minimum("primitive_processor_cache_min_indices", c.minimum);
        processor = MakeProcessor();
        ASSERT_TRUE(processor->InitializeLikeRenderer());
        const DrawRegisters draw = Fan(kBase, c.count);
        EXPECT_EQ(Conversions(draw), 1u);
        EXPECT_EQ(Conversions(draw), c.second_draw_conversions);
        // Nothing cached means nothing watched.
        EXPECT_EQ(PrimitiveProcessorCacheAccess::Registered(*processor), c.second_draw_conversions == 0);
    }
}

TEST_F(Cache, OncePerFrameAndPerWayOfDrawing) {
    const DrawRegisters fan = Fan(kBase, 30);
    DrawRegisters loop = fan;
    loop.type = 12;
    EXPECT_EQ(Conversions(fan), 1u);
    EXPECT_EQ(Conversions(fan), 0u);
    EXPECT_EQ(Conversions(loop), 1u);  // the type is part of the key
    EXPECT_EQ(Conversions(loop), 0u);
    EXPECT_EQ(Entries(), 2u);
    ProcessedPrimitives hit;
    ASSERT_TRUE(Run(fan, hit));
    EXPECT_EQ(processor->Converted(hit.host_index_buffer_handle).size(), 84u);
    EXPECT_EQ(hit.host_vertex_count, 84u);

    processor->DropCachedConversions();  // frame end
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(Conversions(fan), 1u);
    EXPECT_EQ(Conversions(fan), 0u);
}

TEST_F(Cache, ResetScanOutcomesAreCachedToo) {
    WriteIndices<std::uint16_t>(kBase, {1, 2, 3, 4});
    const DrawRegisters strip{.type = 6, .source_select = 0, .count = 4, .base = kBase, .reset_enabled = true,
                              .reset_index = 9};
    ProcessedPrimitives result;
    ASSERT_TRUE(Run(strip, result));
    EXPECT_EQ(result.index_source, 1u);
    EXPECT_EQ(Entries(), 1u);  // "not found" is an outcome
    ASSERT_TRUE(Run(strip, result));
    EXPECT_EQ(result.index_source, 1u);
    EXPECT_EQ(result.host_restart_enabled, 1);
}

TEST_F(Cache, EntryAcrossTwoBucketsIsDroppedByWritesToEitherPart) {
    constexpr std::uint32_t kBoundary = 0x00C40000;
    constexpr std::uint32_t kStart = kBoundary - 4;
    constexpr std::uint32_t kEnd = kStart + 65535 * 4;
    std::vector<std::uint32_t> indices(65535);
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    struct Case {
        const char* name;
        std::uint32_t start;
        std::uint32_t length;
        bool dropped;
    };
    const Case kCases[] = {
        {"first bucket's part", kStart, 4, true},
        {"second bucket's part", kEnd - 1, 1, true},
        {"just before", kStart - 4, 4, false},
        {"first byte after", kEnd, 16, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        processor->DropCachedConversions();
        WriteIndices(kStart, indices);
        const DrawRegisters fan{.type = 5, .source_select = 0, .count = 65535, .index_32bit = true, .base = kStart};
        EXPECT_EQ(Conversions(fan), 1u);
        memory->InvalidatePhysicalMemory(c.start, c.length, true);
        EXPECT_EQ(Entries(), c.dropped ? 0u : 1u);
        EXPECT_EQ(Conversions(fan), c.dropped ? 1u : 0u);
    }
}

TEST_F(Cache, GuestStoresDropTheirEntries) {
    const DrawRegisters fan = Fan(kBase + 0x3000, 12);
    EXPECT_EQ(Conversions(fan), 1u);
    // A real store to the watched page: caught, reported, and the entry dropped.
    Physical(kBase + 0x3000)[6] = 9;
    EXPECT_EQ(Entries(), 0u);
    ProcessedPrimitives result;
    ASSERT_TRUE(Run(fan, result));
    EXPECT_EQ(processor->Converted(result.host_index_buffer_handle)[0], 1u);
    EXPECT_EQ(processor->Converted(result.host_index_buffer_handle)[4], 9u);  // (2 3 0) became (2 9 0)
}

TEST_F(Cache, AGuestStoreDropsItsEntriesWithoutTouchingTheHeap) {
    // The store is caught inside the write trap's signal handler, which may have interrupted the heap.
    std::vector<DrawRegisters> fans;
    for (std::uint32_t i = 0; i < 8; ++i) fans.push_back(Fan(kBase + 0x3000 + i * 0x40, 12));
    for (const DrawRegisters& fan : fans) EXPECT_EQ(Conversions(fan), 1u);
    const long allocations = stagefire::test::AllocationCount();
    const long releases = stagefire::test::ReleaseCount();
    Physical(kBase + 0x3000)[6] = 9;
    EXPECT_EQ(stagefire::test::AllocationCount(), allocations);
    EXPECT_EQ(stagefire::test::ReleaseCount(), releases);
    EXPECT_EQ(Entries(), 0u);
    // Every dropped draw converts again, once, and is cached again.
    for (const DrawRegisters& fan : fans) EXPECT_EQ(Conversions(fan), 1u);
    for (const DrawRegisters& fan : fans) EXPECT_EQ(Conversions(fan), 0u);
    EXPECT_EQ(Entries(), fans.size());
}

TEST_F(Cache, CallbackAnswers) {
    const DrawRegisters fan = Fan(kBase + 0x100, 16);  // [kBase + 0x100, kBase + 0x120)
    EXPECT_EQ(Conversions(fan), 1u);
    auto invalidate = [this](std::uint32_t start, std::uint32_t length, bool exact) {
        return PrimitiveProcessorCacheAccess::Invalidate(*processor, start, length, exact);
    };
    EXPECT_EQ(invalidate(kBase + 0x100, 0, true), kNothing);
    EXPECT_EQ(invalidate(0x20000000, 0x1000, false), kNothing);
    EXPECT_EQ(invalidate(kBase + 0x120, 0x10, true), kNothing);
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(invalidate(kBase + 0x11F, 0x10, true), (Range{kBase + 0x11F, 0x10}));
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(Conversions(fan), 1u);
    // Not exact: widened to whole buckets.
    EXPECT_EQ(invalidate(kBase + 0x5000, 0x1000, false), (Range{kBase, 0x40000}));
    // A length past the physical end is clamped to it.
    EXPECT_EQ(Conversions(Fan(0x1FFFFFE0, 16)), 1u);
    EXPECT_EQ(invalidate(0x1FFFFFF0, 0xFFFFFFF0, true), (Range{0x1FFFFFF0, 0x10}));
}

TEST_F(Cache, WriteBetweenLookupAndCommitStoresNothing) {
    const DrawRegisters fan = Fan(kBase, 5);
    bool stored = false;
    processor->on_request = [&] {
        if (stored) return;
        stored = true;
        Physical(kBase)[0] = 4;  // a guest store while the draw converts
    };
    ProcessedPrimitives result;
    ASSERT_TRUE(Run(fan, result));
    EXPECT_EQ(Entries(), 0u);
    // The next draw converts the new bytes instead of reusing the conversion of the old ones.
    ASSERT_TRUE(Run(fan, result));
    EXPECT_EQ(processor->requests().size(), 2u);
    EXPECT_EQ(processor->Converted(result.host_index_buffer_handle), (std::vector<std::uint32_t>{1, 2, 4, 2, 3, 4, 3, 4, 4}));
    EXPECT_EQ(Conversions(fan), 0u);  // and that one is kept
}

TEST_F(Cache, StorageIsReusedThroughTheFreeList) {
    std::vector<DrawRegisters> draws;
    for (std::uint32_t i = 0; i < 40; ++i) draws.push_back(Fan(kBase + i * 0x9000, 8));  // over many buckets
    for (const DrawRegisters& draw : draws) EXPECT_EQ(Conversions(draw), 1u);
    const std::size_t storage = PrimitiveProcessorCacheAccess::StorageSize(*processor);
    EXPECT_EQ(storage, 40u);
    memory->InvalidatePhysicalMemory(kBase, 0x9000 * 10, true);
    EXPECT_EQ(Entries(), 30u);
    processor->DropCachedConversions();
    for (int frame = 0; frame < 3; ++frame) {
        for (const DrawRegisters& draw : draws) EXPECT_EQ(Conversions(draw), 1u);
        for (const DrawRegisters& draw : draws) EXPECT_EQ(Conversions(draw), 0u);
        processor->DropCachedConversions();
    }
    EXPECT_EQ(PrimitiveProcessorCacheAccess::StorageSize(*processor), storage);
}

TEST_F(Cache, ReleaseForgetsEverythingAndStopsWatching) {
    const DrawRegisters fan = Fan(kBase, 6);
    EXPECT_EQ(Conversions(fan), 1u);
    processor->ReleaseCommon();
    EXPECT_FALSE(PrimitiveProcessorCacheAccess::Registered(*processor));
    EXPECT_EQ(PrimitiveProcessorCacheAccess::StorageSize(*processor), 0u);
    memory->InvalidatePhysicalMemory(kBase, 0x1000, true);  // no callback left to call
    EXPECT_EQ(Conversions(fan), 1u);
}

// A write is looked up by the buckets it touches, and the buckets by their groups of 64: whatever the
// write spans, exactly the entries whose source overlaps it go, next to empty buckets, across the edges
// of buckets and groups and at the ends of physical memory.
TEST_F(Cache, WritesDropExactlyTheEntriesTheyOverlap) {
    struct Entry {
        const char* name;
        std::uint32_t address;
        std::uint32_t count;  // 16-bit indices
    };
    const Entry kEntries[] = {
        {"buckets 0 and 1", 0x0003FFF0, 16},
        {"bucket 16", 0x00400000, 8},
        {"bucket 63, the last of group 0", 0x00FC0000, 8},
        {"buckets 63 and 64, groups 0 and 1", 0x00FFFFF0, 16},
        {"bucket 65", 0x01040000, 8},
        {"bucket 320, group 5", 0x05000000, 8},
        {"bucket 2047, the last", 0x1FFFFFE0, 16},
    };
    struct Case {
        const char* name;
        std::uint32_t start;
        std::uint32_t length;
        bool exact;
    };
    const Case kCases[] = {
        {"second bucket's part of an entry across groups", 0x01000000, 4, true},
        {"first bucket's part of an entry across groups", 0x00FFFFFC, 2, true},
        {"over two groups", 0x00400000, 0x00C40001, true},
        {"a bucket widened", 0x00FC0004, 4, false},
        {"between two entries", 0x01000010, 0x03FFFFF0, true},
        {"only empty buckets", 0x02000000, 0x03000000, false},
        {"the second of the first two buckets", 0x00040000, 1, true},
        {"past the physical end", 0x1FFFFFFF, 0x100, true},
        {"everything", 0, 0x20000000, true},
    };
    std::vector<DrawRegisters> draws;
    for (const Entry& entry : kEntries) draws.push_back(Fan(entry.address, entry.count));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        processor->DropCachedConversions();
        for (const DrawRegisters& draw : draws) ASSERT_EQ(Conversions(draw), 1u);
        // The rule: the written range, widened to whole 256 KB buckets unless exact and cut at the end of
        // physical memory, drops every entry whose index bytes it overlaps.
        std::uint64_t start = c.start, end = std::min<std::uint64_t>(std::uint64_t{c.start} + c.length, 0x20000000);
        if (!c.exact) {
            start &= ~std::uint64_t{0x3FFFF};
            end = (end + 0x3FFFF) & ~std::uint64_t{0x3FFFF};
        }
        std::vector<bool> dropped;
        for (const Entry& entry : kEntries) {
            dropped.push_back(entry.address < end && entry.address + 2 * entry.count > start);
        }
        const bool any = std::count(dropped.begin(), dropped.end(), true) != 0;
        const Range answer{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
        EXPECT_EQ(PrimitiveProcessorCacheAccess::Invalidate(*processor, c.start, c.length, c.exact),
                  any ? answer : kNothing);
        EXPECT_EQ(Entries(), std::count(dropped.begin(), dropped.end(), false));
        for (std::size_t i = 0; i < draws.size(); ++i) {
            EXPECT_EQ(Conversions(draws[i]), dropped[i] ? 1u : 0u) << kEntries[i].name;
        }
    }
}

}  // namespace
