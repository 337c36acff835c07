// A draw's float constants packed to the 64 its shader reads, in four runs, against a copy of all 256.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "draw_submit_rules.h"

namespace devuvo_z_avezirod::bench {
namespace {

const bool kGoals = [] {
    stagefire::bench::SetGoal("float_constants/packed", 1.0);
    return true;
}();

std::vector<std::uint32_t> Registers() {
    std::vector<std::uint32_t> words(256 * 4);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    return words;
}

void AllConstants(benchmark::State& state) {
    const std::vector<std::uint32_t> registers = Registers();
    std::vector<std::uint8_t> out(4096);
    for (auto _ : state) {
        std::memcpy(out.data(), registers.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void PackedConstants(benchmark::State& state) {
    const std::vector<std::uint32_t> registers = Registers();
    std::vector<std::uint8_t> out(4096);
    // c0-c15, c32-c47, c96-c111 and c240-c255: a world, a view-projection and two blocks of lights.
    const std::array<std::uint64_t, 4> bitmap = {0x0000FFFF0000FFFFull, 0x0000FFFF00000000ull, 0,
                                                 0xFFFF000000000000ull};
    const ConstantReplacement none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PackFloatConstants(registers.data(), bitmap, none, out.data(), nullptr, nullptr));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(AllConstants)->Name("float_constants/baseline");
BENCHMARK(PackedConstants)->Name("float_constants/packed");

}  // namespace
}  // namespace devuvo_z_avezirod::bench
