// Runs every registered benchmark in rounds, then prints each variant's median ratio against its
// baseline. "--rounds=N" sets the number of rounds (default 5); other flags are the library's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"

int main(int argc, char** argv) {
    // Each pair runs once per round, so each run is shorter than the library's default; a
    // --benchmark_min_time given on the command line comes later and wins.
    static char short_runs[] = "--benchmark_min_time=0.2";
    std::vector<char*> args = {argv[0], short_runs};
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(argv[i] + 9);
            if (rounds < 1) {
                std::fprintf(stderr, "--rounds needs a number of at least 1\n");
                return 1;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::ConsoleReporter display;
    const auto measurements = stagefire::bench::RunInRounds(display, benchmark::GetBenchmarkFilter(), rounds);
    benchmark::Shutdown();

    const auto ratios = stagefire::bench::ComputeRatios(measurements);
    if (!ratios.empty()) std::printf("\nMedian ratios against the baseline, over %d rounds:\n", rounds);
    int missed = 0;
    for (const auto& ratio : ratios) {
        std::printf("  %s\n", stagefire::bench::FormatRatio(ratio).c_str());
        missed += ratio.met() ? 0 : 1;
    }
    return missed == 0 ? 0 : 2;
}
