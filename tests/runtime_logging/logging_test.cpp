/*
 * Checks logging from category registration through levels and the log file to sinks added at run
 * time. Categories, loggers and the `log_level` setting belong to the whole process, so a test can
 * see what an earlier one left. The first test therefore needs to run before anything has started
 * logging. The usual path is InitLoggingEarly, then BuildLogConfig with a fallback level and
 * category levels, then InitLogging, after which lines are logged and looked for in a file, a
 * counter or a sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "runtime/cvar.h"
#include "tests/runtime_cvar/command_line.h"
#include "runtime/logging.h"

namespace {

namespace fs = std::filesystem;

// An argument whose formatting is counted: a line that is filtered out must never format it.
struct Counted {
    // Shared by all instances and never reset by itself, so a test sets it to zero before
    // counting.
    static inline std::atomic<int> formats{0};
};

}  // namespace

// Stands outside the unnamed namespace because a specialization has to be declared where fmt's own
// template can be specialized. Parsing of the "{}" comes from the string_view formatter it derives
// from.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(const Counted&, format_context& context) const {
        Counted::formats.fetch_add(1);
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace {

// base_sink holds its mutex around `sink_it_`; the counter is atomic because the tests read it
// without that lock.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<int> lines{0};

protected:
    void sink_it_(const spdlog::details::log_msg&) override { lines.fetch_add(1); }
    void flush_() override {}
};

// A file that cannot be opened gives an empty string, so a missing log fails the searches for
// expected lines but passes those for absent ones.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

using stagefire::test::RunInit;

TEST(Logging, CategoriesHaveOneIdAndNoLoggerBeforeLoggingStarts) {
    const rex::LogCategoryId gpu = rex::RegisterLogCategory("gpu");
    // Registering a name again returns the id it already has, which lets the tests below fetch a
    // logger by registering its category.
    EXPECT_EQ(rex::RegisterLogCategory("gpu"), gpu);
    EXPECT_NE(rex::RegisterLogCategory("apu"), gpu);
    EXPECT_EQ(rex::GetLoggerRaw(gpu), nullptr);
    rex::InitLoggingEarly();
    ASSERT_NE(rex::GetLoggerRaw(gpu), nullptr);
    EXPECT_EQ(rex::GetLoggerRaw(gpu)->name(), "gpu");
    // Ids that were never handed out give null, whether far out of range or merely unused.
    EXPECT_EQ(rex::GetLoggerRaw(0xFFFF), nullptr);
    EXPECT_EQ(rex::GetLoggerRaw(200), nullptr);
    // A category registered once logging runs gets its logger at once.
    EXPECT_NE(rex::GetLoggerRaw(rex::RegisterLogCategory("late")), nullptr);
}

TEST(Logging, LineBelowTheLevelNeverFormats) {
    rex::InitLoggingEarly();
    ASSERT_TRUE(rex::InitLogging(rex::BuildLogConfig("info", {})));
    Counted::formats = 0;
    // With the level at info, both lines are dropped before their arguments are touched; the info
    // line afterwards raises the count to exactly one.
    REX_LOG_DEBUG("[test] {} {} {}", Counted{}, 1, "two");
    REX_LOG_TRACE("[test] {}", Counted{});
    EXPECT_EQ(Counted::formats.load(), 0);
    REX_LOG_INFO("[test] {}", Counted{});
    EXPECT_EQ(Counted::formats.load(), 1);
}

TEST(Logging, LevelTextsAndTheirFallback) {
    struct Case {
        std::string_view text;
        std::optional<spdlog::level::level_enum> level;
    };
    // Matching is exact and case-sensitive: "Debug" is no level, while "warn" and "warning" mean
    // the same one.
    constexpr Case kCases[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},  {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
        {"critical", spdlog::level::critical}, {"off", spdlog::level::off}, {"Debug", std::nullopt},
        {"verbose", std::nullopt},       {"", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rex::ParseLogLevel(c.text), c.level);
    }
    rex::InitLoggingEarly();
    // "loud" is no level, so InitLogging still succeeds and the category ends up at info.
    ASSERT_TRUE(rex::InitLogging(rex::BuildLogConfig("loud", {})));
    EXPECT_EQ(rex::GetLoggerRaw(rex::RegisterLogCategory("core"))->level(), spdlog::level::info);
}

TEST(Logging, FileHoldsCategoriesAndCategoryLevelsFromFileThenCommandLine) {
    // The parent is removed and nothing here creates `logs`, so starting the log has to make the
    // folder.
    const fs::path folder = fs::path(testing::TempDir()) / "logging_file" / "logs";
    fs::remove_all(folder.parent_path());
    const fs::path config = fs::path(testing::TempDir()) / "logging_levels.toml";
    std::ofstream(config) << "log_level = \"warn\"\nlog_level_core = \"debug\"\nlog_level_gpu = \"error\"\n";
    rex::InitLoggingEarly();
    const rex::LogCategoryId gpu = rex::RegisterLogCategory("gpu");

    rex::LogConfig log_config = rex::BuildLogConfig("info", rex::ParseCategoryLevelsFromConfig(config));
    log_config.app_name = "logging_test";
    log_config.log_folder = folder;
    // Goes after BuildLogConfig, because it lays levels from the command line over those read from
    // the file.
    rex::ApplyLogCvarOverrides(log_config);
    ASSERT_TRUE(rex::InitLogging(log_config));
    REX_LOG_DEBUG("[test] core debug line");
    REX_LOG_IN(gpu, spdlog::level::warn, "[test] gpu warning below its level");
    REX_LOG_IN(gpu, spdlog::level::err, "[test] gpu error line");
    // Lines may still sit in a buffer; without the flush the file read below could miss them.
    rex::FlushLogging();
    const fs::path file = folder / "logging_test.log";
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("[debug] [core] [test] core debug line"), std::string::npos) << text;
    EXPECT_NE(text.find("[error] [gpu] [test] gpu error line"), std::string::npos) << text;
    EXPECT_EQ(text.find("below its level"), std::string::npos) << text;

    // The file still says debug for core, so the command line has to win: the warning disappears
    // and the error stays.
    RunInit({"--log_level_core=error"});
    log_config = rex::BuildLogConfig("info", rex::ParseCategoryLevelsFromConfig(config));
    log_config.app_name = "logging_test";
    log_config.log_folder = folder;
    rex::ApplyLogCvarOverrides(log_config);
    ASSERT_TRUE(rex::InitLogging(log_config));
    REX_LOG_WARN("[test] core warning after the override");
    REX_LOG_ERROR("[test] core error after the override");
    rex::FlushLogging();
    text = ReadFile(file);
    EXPECT_EQ(text.find("core debug line"), std::string::npos) << "the file is truncated at each start";
    EXPECT_EQ(text.find("core warning after the override"), std::string::npos) << text;
    EXPECT_NE(text.find("core error after the override"), std::string::npos) << text;
}

TEST(Logging, UnopenableLogFileIsReportedAndLoggingGoesOn) {
    const fs::path blocker = fs::path(testing::TempDir()) / "logging_blocker";
    fs::remove_all(blocker);
    // A regular file stands at the path of the log folder, so no folder can be made there.
    // InitLogging returns false, yet the loggers remain usable.
    std::ofstream(blocker) << "a file where the log folder should be";
    rex::LogConfig config = rex::BuildLogConfig("info", {});
    config.app_name = "app";
    config.log_folder = blocker;
    EXPECT_FALSE(rex::InitLogging(config));
    EXPECT_NE(rex::GetLoggerRaw(rex::RegisterLogCategory("core")), nullptr);
}

TEST(Logging, LogLevelChangesReachEveryCategory) {
    rex::InitLoggingEarly();
    // gpu starts with a level of its own, error. A later change of `log_level` overrides that too,
    // lowering it to debug and then setting it to info.
    ASSERT_TRUE(rex::InitLogging(rex::BuildLogConfig("info", {{"gpu", "error"}})));
    rex::RegisterLogLevelCallback();
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_level", "debug"));
    EXPECT_EQ(rex::GetLoggerRaw(rex::RegisterLogCategory("core"))->level(), spdlog::level::debug);
    EXPECT_EQ(rex::GetLoggerRaw(rex::RegisterLogCategory("gpu"))->level(), spdlog::level::debug);
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_level", "info"));
    EXPECT_EQ(rex::GetLoggerRaw(rex::RegisterLogCategory("gpu"))->level(), spdlog::level::info);
}

TEST(Logging, SinksAddedWhileThreadsLogSeeWholeLines) {
    rex::InitLoggingEarly();
    // Everything but the "sinks" category is off, so lines from other categories cannot add to the
    // counts.
    ASSERT_TRUE(rex::InitLogging(rex::BuildLogConfig("off", {{"sinks", "info"}})));
    const rex::LogCategoryId category = rex::RegisterLogCategory("sinks");
    auto first = std::make_shared<CountingSink>();
    // Added before the threads start, so it has to receive every line: 4 threads * 2000 lines =
    // 8000.
    rex::AddSink(first);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([category] {
            for (int i = 0; i < kLines; ++i) REX_LOG_IN(category, spdlog::level::info, "[test] line {}", i);
        });
    }
    // These join while the threads are logging and may miss any number of earlier lines. Only the
    // line logged after the joins is certain to reach each of them, hence the minimum of one.
    std::vector<std::shared_ptr<CountingSink>> added;
    for (int i = 0; i < 50; ++i) {
        added.push_back(std::make_shared<CountingSink>());
        rex::AddSink(added.back());
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(first->lines.load(), kThreads * kLines);
    REX_LOG_IN(category, spdlog::level::info, "[test] after");
    for (const auto& sink : added) EXPECT_GE(sink->lines.load(), 1);
}

}  // namespace
