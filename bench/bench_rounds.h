#pragma once
// Runs benchmarks in rounds. The first round runs every selected benchmark in the library's order;
// each later round runs a group's baseline and then its variants back to back, so that a round's
// ratio compares two measurements taken with the machine in the same state (clock, caches, load).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_ratio.h"

namespace stagefire::bench {

// Every round's measurements of the benchmarks that `filter` (the library's regular expression)
// selects. `display` sees the first round only; later rounds are measured without output.
// Benchmarks outside a pair run in the first round only. The fixtures a benchmark held
// (bench_fixture.h) are released as soon as it has been measured.
std::vector<Measurement> RunInRounds(benchmark::BenchmarkReporter& display, const std::string& filter, int rounds);

// The length of a benchmark that sets its own, for its registration: as given, or, when the
// environment has STAGEFIRE_BENCH_SHORT=1 (the short run that only shows that every benchmark runs),
// at most 10 ms and a twentieth of the iterations (at least one).
double RunTime(double seconds);
benchmark::IterationCount RunCount(benchmark::IterationCount iterations);

}  // namespace stagefire::bench
