// The registry's reads by name, the log macros' level check and the console's capture sink, each against
// the plain form a caller would otherwise write.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "bench_ratio.h"
#include "rex/ui/rex_app/core_log_category.h"
#include "runtime/log_capture_sink.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"
#include "runtime/runtime_flags.h"

namespace {

// LogLines gives this pattern to whichever sink it receives, so both sides of the capture_sink
// pair are asked for the same line: timestamp with milliseconds, level, logger name, message.
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";

class DiscardBuffer : public std::streambuf {
protected:
    // No put area is ever set, so single characters arrive here. Returning c, which differs from
    // eof for a real character, tells the stream that the write succeeded.
    int_type overflow(int_type c) override { return c; }
    // Claiming the full count keeps the ostream from setting badbit, after which it would skip
    // later writes and the baseline would time almost nothing.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

template <typename Sink>
void LogLines(benchmark::State& state, const std::shared_ptr<Sink>& sink) {
    // Shared by the threads of a run. Each thread enters with a sink of its own, but only thread
    // 0's sink is wrapped here, so all eight threads contend for one sink.
    static std::shared_ptr<spdlog::logger> logger;
    if (state.thread_index() == 0) {
        sink->set_pattern(kPattern);
        logger = std::make_shared<spdlog::logger>("core", sink);
    }
    // Google Benchmark starts the timing of every thread together, after the set-up above.
    for (auto _ : state) logger->info("[bench] frame {} took {} ms", 1234, 16.6);
    state.SetItemsProcessed(state.iterations());
}

void CaptureSinkBaseline(benchmark::State& state) {
    static DiscardBuffer buffer;
    // Static because the logger kept in LogLines still refers to this stream through its sink
    // after the function returns.
    static std::ostream discard(&buffer);
    LogLines(state, std::make_shared<spdlog::sinks::ostream_sink_mt>(discard));
}
void CaptureSinkCapture(benchmark::State& state) { LogLines(state, std::make_shared<rex::LogCaptureSink>()); }
// UseRealTime measures by wall clock, so the time a thread spends blocked on the sink's mutex
// counts; CPU time would leave it out.
BENCHMARK(CaptureSinkBaseline)->Name("capture_sink/baseline")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(CaptureSinkCapture)->Name("capture_sink/capture")->Threads(1)->Threads(8)->UseRealTime();

// Asks for the warn level, which lies above the debug level that both log_macro loops use, so they
// time a rejected message and not its formatting. Google Benchmark may enter a benchmark function
// several times, so this pair of calls is repeated within one process.
void StartQuietLogging() {
    rex::InitLoggingEarly();
    rex::InitLogging(rex::BuildLogConfig("warn", {}));
}

void LogMacroBaseline(benchmark::State& state) {
    StartQuietLogging();
    for (auto _ : state) {
        spdlog::logger* logger = rex::GetLoggerRaw(rex::CoreLogCategory());
        if (logger != nullptr && logger->should_log(spdlog::level::debug)) {
            logger->debug("[bench] {} {} {}", 1, 2.5, "three");
        }
        // Makes the compiler assume that memory has changed, so the logger and its level are read
        // again in each iteration and not once before the loop.
        benchmark::ClobberMemory();
    }
}
void LogMacroMacro(benchmark::State& state) {
    StartQuietLogging();
    for (auto _ : state) {
        REX_LOG_DEBUG("[bench] {} {} {}", 1, 2.5, "three");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LogMacroBaseline)->Name("log_macro/baseline");
BENCHMARK(LogMacroMacro)->Name("log_macro/macro");

// The form a component would write without the registry: a locked map of texts.
struct TextMap {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> values{{"vsync", "true"}, {"video_mode_refresh_rate", "60.000000"}};
    // Returns a copy that is made before the lock is released. The name must be one of the two
    // keys above, since the result of find is used without comparing it to end().
    std::string Lookup(const std::string& name) {
        std::lock_guard lock(mutex);
        return values.find(name)->second;
    }
};

void QueryBoolBaseline(benchmark::State& state) {
    TextMap map;
    for (auto _ : state) benchmark::DoNotOptimize(map.Lookup(std::string("vsync")) == "true");
}
void QueryBoolQuery(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rex::cvar::Query<bool>("vsync"));
}
void QueryDoubleBaseline(benchmark::State& state) {
    TextMap map;
    // The text is not converted to a number, so the query is measured against a fetch alone. The
    // 23-character key is too long for the inline buffer of the common std::string
    // implementations, so building it also allocates.
    for (auto _ : state) benchmark::DoNotOptimize(map.Lookup(std::string("video_mode_refresh_rate")));
}
void QueryDoubleQuery(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rex::cvar::Query<double>("video_mode_refresh_rate"));
}
BENCHMARK(QueryBoolBaseline)->Name("query_bool/baseline");
BENCHMARK(QueryBoolQuery)->Name("query_bool/query");
BENCHMARK(QueryDoubleBaseline)->Name("query_double/baseline");
BENCHMARK(QueryDoubleQuery)->Name("query_double/query");

// Each goal is the largest accepted multiple of its baseline's time: 1.5 lets the capture sink
// take half as long again. The strings must match those given to Name above.
const bool goals = [] {
    stagefire::bench::SetGoal("capture_sink/capture", 1.5);
    stagefire::bench::SetGoal("log_macro/macro", 1.2);
    stagefire::bench::SetGoal("query_bool/query", 2.0);
    stagefire::bench::SetGoal("query_double/query", 2.0);
    return true;
}();

}  // namespace
