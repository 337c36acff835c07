// Per-thread cached readers of runtime keys: a thread's first read queries, later reads return the
// stored value until the next frame end's invalidation, and threads never share a stored value.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "rex/graphics/cvar_cache.h"
#include "runtime/cvar.h"
#include "runtime/cvar_define.h"

// Each test that reads this key sets it first, so the results depend neither on the default of 7
// nor on the number an earlier test left behind.
REX_DEFINE_int32(cached_reader_test_number, 7, "Test", "A number read through a cached reader");

namespace {

using rex::graphics::CvarAllowInvalidFetchConstants;
using rex::graphics::CvarHalfPixelOffset;

// The static slot is thread_local, so each thread builds its own on its first call, and calls from
// two threads never meet in one slot. The string must match the key defined above.
std::int32_t CachedTestNumber() {
    thread_local rex::cvar::CachedValue<std::int32_t> value("cached_reader_test_number");
    return value.Get();
}

// A new thread has no slots yet, so the reader passed in must query. The explicit launch::async
// matters: the default policy may defer the call to get(), which would run it on the calling
// thread, where a slot may already hold an older value.
template <typename Read>
auto ReadOnNewThread(Read read) {
    return std::async(std::launch::async, read).get();
}

TEST(CachedReaders, KeysAreRegisteredWithTheirDefaults) {
    struct Case {
        std::string name;
        std::string default_text;
        // Five of the rows are boolean keys and rely on this default; only the last one names its
        // type.
        rex::cvar::FlagType type = rex::cvar::FlagType::kBool;
    };
    const Case kCases[] = {{"gpu_allow_invalid_fetch_constants", "false"},
                           {"half_pixel_offset", "true"},
                           {"force_convert_triangle_fans_to_lists", "false"},
                           {"force_convert_line_loops_to_strips", "false"},
                           {"force_convert_quad_lists_to_triangle_lists", "false"},
                           {"primitive_processor_cache_min_indices", "0", rex::cvar::FlagType::kInt32}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this flag a key missing from the list would run none of the comparisons below
        // and the row would pass.
        bool found = false;
        for (const rex::cvar::FlagSummary& flag : rex::cvar::ListFlags()) {
            if (flag.name != c.name) continue;
            found = true;
            EXPECT_EQ(flag.type, c.type);
            EXPECT_EQ(flag.category, "GPU");
            EXPECT_EQ(flag.default_text, c.default_text);
        }
        EXPECT_TRUE(found);
    }
    // These read current values, not registered defaults, so they hold only while the keys are
    // unchanged. The tests below that change two of these keys end by setting them back.
    EXPECT_FALSE(ReadOnNewThread(CvarAllowInvalidFetchConstants));
    EXPECT_TRUE(ReadOnNewThread(CvarHalfPixelOffset));
    EXPECT_FALSE(ReadOnNewThread(rex::graphics::CvarForceConvertTriangleFansToLists));
    EXPECT_FALSE(ReadOnNewThread(rex::graphics::CvarForceConvertLineLoopsToStrips));
    EXPECT_FALSE(ReadOnNewThread(rex::graphics::CvarForceConvertQuadListsToTriangleLists));
    EXPECT_EQ(ReadOnNewThread(rex::graphics::CvarPrimitiveProcessorCacheMinIndices), 0);
}

TEST(CachedReaders, NewThreadQueriesBeforeAnyFrameEnd) {
    // No invalidation between the change and the read: only the thread's own first read can see it.
    ASSERT_TRUE(rex::cvar::SetFlagByName("gpu_allow_invalid_fetch_constants", "true"));
    EXPECT_TRUE(ReadOnNewThread(CvarAllowInvalidFetchConstants));
    // This second change also puts the key back to its default for the other tests.
    ASSERT_TRUE(rex::cvar::SetFlagByName("gpu_allow_invalid_fetch_constants", "false"));
    EXPECT_FALSE(ReadOnNewThread(CvarAllowInvalidFetchConstants));
    ASSERT_TRUE(rex::cvar::SetFlagByName("cached_reader_test_number", "-12"));
    EXPECT_EQ(ReadOnNewThread(CachedTestNumber), -12);
}

TEST(CachedReaders, ChangeIsSeenOnlyAfterInvalidation) {
    struct Step {
        std::string set;  // empty: no change
        bool invalidate;
        bool expected;
    };
    // The steps run in order on one thread and share its slot. The first one invalidates to drop
    // whatever an earlier read stored. The second sets true but still reads false, and the fourth
    // changes nothing yet reads true, because its invalidation uncovers the earlier change.
    const Step kSteps[] = {
        {"false", true, false},
        {"true", false, false},  // cached until the frame end
        {"", false, false},
        {"", true, true},
        {"false", true, false},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.set + (step.invalidate ? " then invalidate" : ""));
        if (!step.set.empty()) {
            ASSERT_TRUE(rex::cvar::SetFlagByName("half_pixel_offset", step.set));
        }
        if (step.invalidate) rex::cvar::InvalidateCachedValues();
        EXPECT_EQ(CvarHalfPixelOffset(), step.expected);
    }
    // The same rule for an integer key: 4 is set while the slot holds 3, so 3 is read until the
    // next invalidation.
    ASSERT_TRUE(rex::cvar::SetFlagByName("cached_reader_test_number", "3"));
    rex::cvar::InvalidateCachedValues();
    EXPECT_EQ(CachedTestNumber(), 3);
    ASSERT_TRUE(rex::cvar::SetFlagByName("cached_reader_test_number", "4"));
    EXPECT_EQ(CachedTestNumber(), 3);
    rex::cvar::InvalidateCachedValues();
    EXPECT_EQ(CachedTestNumber(), 4);
    rex::cvar::SetFlagByName("half_pixel_offset", "true");
    rex::cvar::InvalidateCachedValues();
}

TEST(CachedReaders, ThreadsKeepTheirOwnValues) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("cached_reader_test_number", "100"));
    rex::cvar::InvalidateCachedValues();
    std::promise<void> first_read_done, changed;
    // The future is taken before the thread starts, since the reader waits on it. The two promises
    // force the order: first read, change, read on another thread, second read.
    std::future<void> changed_seen = changed.get_future();
    std::int32_t first = 0, second = 0;
    std::thread reader([&] {
        first = CachedTestNumber();
        first_read_done.set_value();
        changed_seen.wait();
        second = CachedTestNumber();
    });
    first_read_done.get_future().wait();
    ASSERT_TRUE(rex::cvar::SetFlagByName("cached_reader_test_number", "200"));
    // Another thread's first read sees the change; the reader's slot keeps what it read.
    EXPECT_EQ(ReadOnNewThread(CachedTestNumber), 200);
    changed.set_value();
    // Joining makes the reader's writes to first and second visible here, so plain integers are
    // enough. No invalidation came between its two reads, hence 100 twice.
    reader.join();
    EXPECT_EQ(first, 100);
    EXPECT_EQ(second, 100);
}

}  // namespace
