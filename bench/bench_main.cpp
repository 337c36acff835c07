// Runs every registered benchmark in rounds, then prints each variant's median ratio against its
// baseline. "--rounds=N" sets the number of rounds (default 15); "--report-only" prints the ratios
// without judging their goals (the short run in CI); other flags are the library's. Exits with 2 when
// a goal was missed and 3 when a benchmark could not run (it reported an error).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"

namespace {

// The console's report, and the benchmarks that ended in an error, named once more at the end.
class Display final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) failed.push_back(run.benchmark_name() + ": " + run.error_message);
        }
    }
    std::vector<std::string> failed;
};

}  // namespace

int main(int argc, char** argv) {
    // Many short rounds rather than a few long ones: a shared machine's speed drifts for a second or
    // more at a time, and a baseline and its variant measured close together see the same speed,
    // while more rounds give the median more to reject. A --benchmark_min_time given on the command
    // line comes later and wins.
    static char short_runs[] = "--benchmark_min_time=0.07";
    std::vector<char*> args = {argv[0], short_runs};
    int rounds = 15;
    bool judge_goals = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(argv[i] + 9);
            if (rounds < 1) {
                std::fprintf(stderr, "--rounds needs a number of at least 1\n");
                return 1;
            }
        } else if (arg == "--report-only") {
            judge_goals = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Display display;
    const auto measurements = stagefire::bench::RunInRounds(display, benchmark::GetBenchmarkFilter(), rounds);
    benchmark::Shutdown();

    const auto ratios = stagefire::bench::ComputeRatios(measurements);
    if (!ratios.empty()) std::printf("\nMedian ratios against the baseline, over %d rounds:\n", rounds);
    int missed = 0;
    for (const auto& ratio : ratios) {
        std::printf("  %s\n", stagefire::bench::FormatRatio(ratio).c_str());
        missed += ratio.met() ? 0 : 1;
    }
    if (!display.failed.empty()) {
        std::printf("\n%zu benchmarks did not run:\n", display.failed.size());
        for (const std::string& failed : display.failed) std::printf("  %s\n", failed.c_str());
        return 3;
    }
    if (!judge_goals) return 0;
    if (missed > 0) std::printf("\n%d goals missed\n", missed);
    return missed == 0 ? 0 : 2;
}
