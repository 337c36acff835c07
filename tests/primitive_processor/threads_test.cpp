// Guest writes reach the cache from other threads while the renderer thread draws from the watched
// buffers: every draw still gets correct indices and the bucket lists stay whole. Also run by hand
// under the thread sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "primitive_processor/test_processor.h"

namespace {

using rex::graphics::PrimitiveProcessorCacheAccess;
using rex::graphics::ProcessedPrimitives;
using stagefire::test::DrawRegisters;
using stagefire::test::ProcessorTest;

constexpr std::uint32_t kBase = 0x00800000;
constexpr std::uint32_t kBuffers = 24;
constexpr std::uint32_t kSpacing = 0x2A000;  // buffers over many buckets, some across a bucket edge
constexpr std::uint32_t kCount = 40;

using Threads = ProcessorTest;

TEST_F(Threads, InvalidationsWhileDrawing) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    std::vector<std::uint16_t> indices(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) indices[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t k = 2; k < kCount; ++k) expected.insert(expected.end(), {k - 1, k, 0});
    for (std::uint32_t b = 0; b < kBuffers; ++b) WriteIndices(kBase + b * kSpacing + 0x3FF80 % kSpacing, indices);

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            std::mt19937 random(w);
            while (!stop.load(std::memory_order_relaxed)) {
                const std::uint32_t start = kBase + (random() % kBuffers) * kSpacing + 0x3FF80 % kSpacing;
                if (w == 0) {
                    // A real store beside the buffer on its armed page: caught and reported like a store
                    // into it, without racing with the renderer thread's reads of the indices.
                    *reinterpret_cast<volatile std::uint8_t*>(Physical(start + 2 * kCount + 16 + random() % 16)) = 1;
                } else {
                    memory->InvalidatePhysicalMemory(start + random() % (2 * kCount), 1 + random() % 64, w == 1);
                }
            }
        });
    }
    std::mt19937 random(99);
    for (int draw = 0; draw < 3000; ++draw) {
        const std::uint32_t address = kBase + (random() % kBuffers) * kSpacing + 0x3FF80 % kSpacing;
        ProcessedPrimitives result;
        ASSERT_TRUE(Run({.type = 5, .source_select = 0, .count = kCount, .base = address}, result));
        ASSERT_EQ(processor->Converted(result.host_index_buffer_handle), expected) << draw;
        if (draw % 500 == 499) processor->DropCachedConversions();
    }
    stop = true;
    for (std::thread& writer : writers) writer.join();
    // The lists are whole: a write over everything finds and drops every entry.
    memory->InvalidatePhysicalMemory(kBase, kBuffers * kSpacing + 0x40000, true);
    EXPECT_EQ(PrimitiveProcessorCacheAccess::EntryCount(*processor), 0u);
}

}  // namespace
