// launcher::Crc32 against zlib's crc32 called directly: the wrapper must cost nothing.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "bench_ratio.h"
#include "launcher/setup/crc32.h"

namespace {

// Times two ways of checksumming one shared 64 MiB buffer and reports the bytes processed for
// both. Data builds the buffer on its first call and returns the same bytes afterwards, so both
// benchmarks read identical input and the filling stays outside the timed loops. Wrapped also
// registers its goal of 1 / 0.95, about 1.053, under its own benchmark name.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(64u << 20);
        // Bits 13 to 20 of the product become the byte: index 0 gives 0, index 1 gives 187.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return bytes;
    }();
    return data;
}

void Baseline(benchmark::State& state) {
    const auto& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
}

void Wrapped(benchmark::State& state) {
    stagefire::bench::SetGoal("crc32/launcher", 1 / 0.95);
    const auto& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(launcher::Crc32(data.data(), data.size(), 0));
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
}

BENCHMARK(Baseline)->Name("crc32/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Wrapped)->Name("crc32/launcher")->Unit(benchmark::kMillisecond);

}  // namespace
