#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "rex/ui/rex_app/core_log_category.h"
#include "runtime/log_capture_sink.h"
#include "tests/support/text_shape.h"

namespace {

using rex::LogCaptureSink;

struct Capture {
    std::shared_ptr<LogCaptureSink> sink = std::make_shared<LogCaptureSink>();
    spdlog::logger logger{"core", sink};
    explicit Capture(const std::string& pattern = "%v") {
        sink->set_pattern(pattern);
        logger.set_level(spdlog::level::trace);
    }
    const LogCaptureSink::Line& Oldest() const {
        return sink->lines[(sink->head + LogCaptureSink::kCapacity - sink->count) % LogCaptureSink::kCapacity];
    }
    const LogCaptureSink::Line& Newest() const {
        return sink->lines[(sink->head + LogCaptureSink::kCapacity - 1) % LogCaptureSink::kCapacity];
    }
};

TEST(LoggingCaptureSink, RingKeepsTheLast2048Lines) {
    Capture capture;
    EXPECT_EQ(capture.sink->count, 0u);
    EXPECT_EQ(capture.sink->lines[5].level, 2);
    for (int i = 1; i <= 2049; ++i) capture.logger.info("line {}", i);
    EXPECT_EQ(capture.sink->count, 2048u);
    EXPECT_EQ(capture.sink->head, 1u);
    EXPECT_EQ(capture.sink->sequence, 2049u);
    EXPECT_EQ(capture.Oldest().text, "line 2");
    EXPECT_EQ(capture.Newest().text, "line 2049");
}

TEST(LoggingCaptureSink, TrailingLineEndsAreStrippedInnerOnesKept) {
    struct Case {
        std::string payload;
        std::string stored;
    };
    const Case kCases[] = {
        {"plain", "plain"},   {"windows\r\n", "windows"}, {"many\n\n\n", "many"},
        {"in\nside", "in\nside"}, {"mixed\r\n\r\n", "mixed"}, {"\n", ""},
    };
    Capture capture;  // the formatter adds its own line end as well
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.payload);
        capture.logger.info("{}", c.payload);
        EXPECT_EQ(capture.Newest().text, c.stored);
    }
}

TEST(LoggingCaptureSink, KeepsLevelAndCategoryAndFlushChangesNothing) {
    Capture capture("[%n] %v");
    spdlog::logger gpu("gpu", capture.sink);
    gpu.warn("careful");
    capture.logger.error("broken");
    const auto& warning = capture.sink->lines[0];
    EXPECT_EQ(warning.level, 3);
    EXPECT_EQ(warning.category, "gpu");
    EXPECT_EQ(warning.text, "[gpu] careful");
    EXPECT_EQ(capture.sink->lines[1].level, 4);
    EXPECT_EQ(capture.sink->lines[1].category, "core");
    capture.sink->flush();
    EXPECT_EQ(capture.sink->count, 2u);
    EXPECT_EQ(capture.sink->sequence, 2u);
    EXPECT_EQ(capture.Newest().text, "[core] broken");
}

TEST(LoggingCaptureSink, ThreadsLeaveWholeRecords) {
    Capture capture;
    constexpr int kThreads = 8;
    constexpr int kLines = 600;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&capture, t] {
            for (int i = 0; i < kLines; ++i) capture.logger.info("thread {} line {} end", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.sink->sequence, static_cast<std::uint64_t>(kThreads * kLines));
    EXPECT_EQ(capture.sink->count, LogCaptureSink::kCapacity);
    std::set<std::string> distinct;
    for (const auto& line : capture.sink->lines) {
        EXPECT_TRUE(stagefire::test::HasShape(line.text, "thread 9 line + end")) << line.text;
        distinct.insert(line.text);
    }
    EXPECT_EQ(distinct.size(), LogCaptureSink::kCapacity);
}

TEST(LoggingCoreCategory, ConcurrentFirstCallsAgreeOnOneId) {
    constexpr int kThreads = 16;
    std::barrier start(kThreads);
    std::vector<rex::LogCategoryId> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            ids[t] = rex::CoreLogCategory();
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(rex::RegisterLogCategory("core"), ids[0]);
    EXPECT_NE(rex::RegisterLogCategory("cpu"), ids[0]);
}

}  // namespace
