/*
 * Measures the selected benchmarks once through the display, then repeats the pairs found there
 * for the remaining rounds, silently. A Collector stands between the library and the one list of
 * measurements, and stamps each time with its round. The names met in the first round decide what
 * later rounds run, so a benchmark that failed there is not tried again.
 */
#include "bench_rounds.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>

#include "bench_fixture.h"

namespace stagefire::bench {
namespace {

// Passes the runs on to `display` (when there is one) and keeps each iteration run's time.
class Collector final : public benchmark::BenchmarkReporter {
public:
    // `out` is kept by reference and has to outlive the collector.
    Collector(benchmark::BenchmarkReporter* display, int round, std::vector<Measurement>& out)
        : display_(display), round_(round), out_(out) {}

    // Returning false would make the library run nothing, so a silent round answers true.
    bool ReportContext(const Context& context) override {
        return display_ == nullptr || display_->ReportContext(context);
    }
    // Called once a benchmark has been measured: its fixtures go before the next benchmark starts.
    void ReportRuns(const std::vector<Run>& runs) override {
        ReleaseFixtures();
        if (display_ != nullptr) display_->ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as a mean over repetitions are left out, as are failed runs, whose
            // times mean nothing.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is in the benchmark's own unit, so a baseline and its variants
                // must be registered with the same one.
                out_.push_back({run.benchmark_name(), run.GetAdjustedRealTime(), round_});
            }
        }
    }
    void Finalize() override {
        if (display_ != nullptr) display_->Finalize();
    }

private:
    benchmark::BenchmarkReporter* display_;
    int round_;
    std::vector<Measurement>& out_;
};

// A filter that selects exactly the benchmark called `name`.
std::string ExactFilter(std::string_view name) {
    // The anchors keep "g/fast" from also selecting "g/fast/8", and escaping makes "a.b" into
    // "^a\.b$", where the dot matches only a dot.
    std::string filter = "^";
    for (char c : name) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) filter += '\\';
        filter += c;
    }
    return filter + "$";
}

struct Pair {
    std::string baseline;
    std::vector<std::string> variants;
};

bool ShortRuns() {
    static const bool short_runs = [] {
        const char* value = std::getenv("STAGEFIRE_BENCH_SHORT");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return short_runs;
}

}  // namespace

double RunTime(double seconds) { return ShortRuns() ? std::min(seconds, 0.01) : seconds; }

benchmark::IterationCount RunCount(benchmark::IterationCount iterations) {
    // 100 iterations become 5; 10 would become 0 and are raised to 1.
    return ShortRuns() ? std::max<benchmark::IterationCount>(1, iterations / 20) : iterations;
}

std::vector<Measurement> RunInRounds(benchmark::BenchmarkReporter& display, const std::string& filter, int rounds) {
    std::vector<Measurement> measurements;
    Collector first(&display, 0, measurements);
    benchmark::RunSpecifiedBenchmarks(&first, filter);

    // The pairs, in the order the first round met them.
    std::vector<std::string> order;
    // Names are copied here because later rounds append to `measurements`, which may move its
    // elements.
    std::map<std::string, Pair> pairs;
    for (const Measurement& m : measurements) {
        const auto key = KeyOf(m.name);
        if (!key) continue;
        auto [it, added] = pairs.try_emplace(key->group_and_args);
        if (added) order.push_back(key->group_and_args);
        if (key->baseline) {
            it->second.baseline = m.name;
        } else {
            it->second.variants.push_back(m.name);
        }
    }

    // Starts at 1 because the run above was round 0; with `rounds` at 1 nothing is repeated.
    for (int round = 1; round < rounds; ++round) {
        Collector silent(nullptr, round, measurements);
        for (const std::string& key : order) {
            const Pair& pair = pairs[key];
            // Without a baseline no ratio can be formed, so repeating the variants would only cost
            // time.
            if (pair.baseline.empty()) continue;
            benchmark::RunSpecifiedBenchmarks(&silent, ExactFilter(pair.baseline));
            for (const std::string& variant : pair.variants) {
                benchmark::RunSpecifiedBenchmarks(&silent, ExactFilter(variant));
            }
        }
    }
    ReleaseFixtures();
    return measurements;
}

}  // namespace stagefire::bench
