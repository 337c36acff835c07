#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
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

// Once the ring is full, each line is written over the record it replaces: whatever that record held
// before, it must hold exactly the new line, and a long line's storage is not kept for a short one.
TEST(LoggingCaptureSink, ReplacedRecordsHoldExactlyTheNewLine) {
    struct Case {
        const char* first_category;
        std::string first;
        const char* second_category;
        std::string second;
    };
    const std::string kLongCategory = "a category name longer than the string's own storage";
    const Case kCases[] = {
        {"core", "a line longer than the one after it", "core", "short"},
        {"core", "short", "gpu", "a line longer than the one before it"},
        {"gpu", "same size", "core", "size same"},
        {"core", "text", "core", ""},
        {"core", "", "gpu", std::string(300, 'y')},
        {"gpu", std::string(5000, 'x'), "core", "after a very long line"},
        {"core", std::string(3000, 'q'), "gpu", "kept inline"},
        {kLongCategory.c_str(), "x", "core", "y"},
        {"core", "z", kLongCategory.c_str(), "w"},
    };
    constexpr std::size_t kCaseCount = std::size(kCases);
    Capture capture;
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    const auto log = [&](const char* category, spdlog::level::level_enum level, const std::string& text) {
        auto& logger = loggers[category];
        if (!logger) logger = std::make_shared<spdlog::logger>(category, capture.sink);
        logger->log(level, "{}", text);
    };
    for (std::size_t i = 0; i < LogCaptureSink::kCapacity; ++i) {
        log(kCases[i % kCaseCount].first_category, spdlog::level::warn, kCases[i % kCaseCount].first);
    }
    for (std::size_t i = 0; i < LogCaptureSink::kCapacity; ++i) {
        log(kCases[i % kCaseCount].second_category, spdlog::level::info, kCases[i % kCaseCount].second);
    }
    ASSERT_EQ(capture.sink->head, 0u);
    for (std::size_t i = 0; i < LogCaptureSink::kCapacity; ++i) {
        const Case& c = kCases[i % kCaseCount];
        const LogCaptureSink::Line& line = capture.sink->lines[i];
        ASSERT_EQ(line.text, c.second) << "record " << i;
        ASSERT_EQ(line.category, c.second_category) << "record " << i;
        ASSERT_EQ(line.level, 2) << "record " << i;
        ASSERT_LE(line.text.capacity(), std::max<std::size_t>(LogCaptureSink::kKeptTextCapacity, 4 * c.second.size()))
            << "record " << i << " kept the storage of a far longer line";
    }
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

// A concurrent line reads "<thread> <line> <filler>": the filler is a run of the thread's own letter whose
// length follows from the line number and spans every way a record keeps its text (inline, on the heap,
// past the kept size), so a text spliced from two lines, or one record's text under another line's
// number, does not parse.
struct ConcurrentLine {
    int thread = 0;
    int line = 0;
};

std::size_t ConcurrentFillerSize(int line) {
    constexpr std::size_t kSizes[] = {0, 40, 300, 1500};
    return kSizes[static_cast<std::size_t>(line) % std::size(kSizes)];
}

std::string ConcurrentText(int thread, int line) {
    return std::to_string(thread) + ' ' + std::to_string(line) + ' ' +
           std::string(ConcurrentFillerSize(line), static_cast<char>('a' + thread));
}

std::optional<ConcurrentLine> ParseConcurrentLine(std::string_view text) {
    ConcurrentLine parsed;
    const char* end = text.data() + text.size();
    auto [after_thread, thread_error] = std::from_chars(text.data(), end, parsed.thread);
    if (thread_error != std::errc() || after_thread == end || *after_thread != ' ') return std::nullopt;
    auto [after_line, line_error] = std::from_chars(after_thread + 1, end, parsed.line);
    if (line_error != std::errc() || after_line == end || *after_line != ' ') return std::nullopt;
    const std::string_view filler(after_line + 1, static_cast<std::size_t>(end - after_line - 1));
    const char letter = static_cast<char>('a' + parsed.thread);
    if (filler.size() != ConcurrentFillerSize(parsed.line) ||
        filler.find_first_not_of(letter) != std::string_view::npos) {
        return std::nullopt;
    }
    return parsed;
}

// The ring holds the newest lines in the order they were captured, so each thread's lines in it, oldest
// first, must be whole and numbered one after another; returns what is wrong, empty when nothing is.
std::string CheckConcurrentRing(const std::vector<std::string>& oldest_first, std::map<int, int>& last_line) {
    last_line.clear();
    for (const std::string& text : oldest_first) {
        const std::optional<ConcurrentLine> parsed = ParseConcurrentLine(text);
        if (!parsed) return "a record holds no whole line: " + text.substr(0, 40);
        const auto [last, first_seen] = last_line.try_emplace(parsed->thread, parsed->line);
        if (!first_seen && parsed->line != last->second + 1) {
            return "thread " + std::to_string(parsed->thread) + " line " + std::to_string(parsed->line) +
                   " follows its line " + std::to_string(last->second);
        }
        last->second = parsed->line;
    }
    return {};
}

TEST(LoggingCaptureSink, ConcurrentWritersKeepEachThreadsLinesWholeAndInOrder) {
    Capture capture;
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    const auto snapshot = [&capture] {
        std::vector<std::string> oldest_first;
        std::lock_guard lock(capture.sink->ring_lock);
        for (std::uint64_t i = capture.sink->count; i != 0; --i) {
            oldest_first.push_back(capture.sink->lines[(capture.sink->head + LogCaptureSink::kCapacity - i) %
                                                       LogCaptureSink::kCapacity]
                                       .text);
        }
        return oldest_first;
    };

    std::barrier start(kThreads + 1);
    std::atomic<int> writing{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) capture.logger.info("{}", ConcurrentText(t, i));
            writing.fetch_sub(1);
        });
    }
    // The console reads under the ring lock alone while the writers go on.
    std::string reader_fault;
    int snapshots = 0;
    start.arrive_and_wait();
    std::map<int, int> last_line;
    while (writing.load() != 0 && reader_fault.empty()) {
        reader_fault = CheckConcurrentRing(snapshot(), last_line);
        ++snapshots;
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(reader_fault, "") << "seen by the reader in snapshot " << snapshots;

    EXPECT_EQ(capture.sink->sequence, static_cast<std::uint64_t>(kThreads * kLines));
    ASSERT_EQ(capture.sink->count, LogCaptureSink::kCapacity);
    EXPECT_EQ(CheckConcurrentRing(snapshot(), last_line), "");
    // Each thread's retained lines end with the last one it logged: nothing it logged later was lost.
    for (const auto& [thread, line] : last_line) EXPECT_EQ(line, kLines - 1) << "thread " << thread;
}

// Objects of a thread that are destroyed as it ends may still log, after whatever the sink keeps for that
// thread has gone. Such a line must be captured whole like any other, and the sink must keep working.
struct LogsWhenThreadEnds {
    spdlog::logger* logger = nullptr;
    ~LogsWhenThreadEnds() {
        if (logger != nullptr) logger->info("logged while the thread ends, long enough not to fit inline");
    }
};

TEST(LoggingCaptureSink, LinesLoggedWhileAThreadEndsAreCaptured) {
    Capture capture;
    // A full ring of lines too long to be kept inline: every record holds storage of its own.
    for (std::size_t i = 0; i < LogCaptureSink::kCapacity; ++i) capture.logger.info("filler line {:>40}", i);
    std::thread([&capture] {
        // Made before the thread's first line, so destroyed after what that line made.
        thread_local LogsWhenThreadEnds at_end;
        at_end.logger = &capture.logger;
        capture.logger.info("logged while the thread runs, long enough not to fit inline");
    }).join();
    capture.logger.info("logged afterwards on the test's thread, also long enough");
    EXPECT_EQ(capture.sink->sequence, LogCaptureSink::kCapacity + 3);
    EXPECT_EQ(capture.sink->lines[0].text, "logged while the thread runs, long enough not to fit inline");
    EXPECT_EQ(capture.sink->lines[1].text, "logged while the thread ends, long enough not to fit inline");
    EXPECT_EQ(capture.sink->lines[2].text, "logged afterwards on the test's thread, also long enough");
    for (std::size_t i = 0; i < LogCaptureSink::kCapacity; ++i) capture.logger.info("line {:>40} after", i);
    EXPECT_EQ(capture.Newest().text, fmt::format("line {:>40} after", LogCaptureSink::kCapacity - 1));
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
