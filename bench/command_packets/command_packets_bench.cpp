// The packet walk over a 1 MiB stream of register runs and constant packets, against byte-swapping
// the same dwords into a preallocated array: the walk's cost above reading the memory at all.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"

namespace {

constexpr std::uint32_t kStream = 0x40000000;
constexpr std::uint32_t kStreamBytes = 1u << 20;

// Both benchmarks build their own stream by the same steps, so they read equal bytes. When memory
// could not be made, `end` stays at the start, and callers must test `memory` before they use the
// stream.
struct Stream {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::uint32_t end = kStream;

    Stream() {
        if (!memory) return;
        standin::Pm4Writer writer(memory->virtual_membase(), kStream);
        const std::vector<std::uint32_t> values(16, 0x3F800000);
        // Each packet carries 16 values, 64 bytes; the 80 bytes asked for leave room for four more
        // dwords, so a packet is not begun unless that much space is left.
        for (std::uint32_t i = 0; writer.position() + 20 * 4 <= kStream + kStreamBytes; ++i) {
            if (i % 2 == 0) {
                writer.Type0(0x2000 + (i % 64), values);
            } else {
                writer.SetConstant(standin::Pm4Writer::ConstantType::kFetch, i % 176, values);
            }
        }
        // Writing stops short of the full size when the next packet might not fit, so readers go
        // by `end` rather than kStreamBytes.
        end = writer.position();
    }
};

void CommandPacketsBaseline(benchmark::State& state) {
    Stream stream;
    if (!stream.memory) return state.SkipWithError("no guest memory");
    const std::uint32_t dwords = (stream.end - kStream) / 4;
    std::vector<std::uint32_t> values(dwords);
    std::uint8_t* base = stream.memory->virtual_membase();
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < dwords; ++i) values[i] = ppc::LoadU32(base, kStream + 4 * i);
        benchmark::DoNotOptimize(values.data());
        // Makes the compiler treat the stored values as read, so that it cannot drop the loop.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dwords * 4);
}

void CommandPacketsRead(benchmark::State& state) {
    Stream stream;
    if (!stream.memory) return state.SkipWithError("no guest memory");
    devuvo_z_avezirod::CapturedPackets packets;
    std::uint8_t* base = stream.memory->virtual_membase();
    for (auto _ : state) {
        // Without this, each pass would add its packets to those of the passes before it, and the
        // cost would grow with the iteration count.
        packets.Clear();
        devuvo_z_avezirod::ReadPackets(base, kStream, stream.end, packets, false, false, false);
        benchmark::DoNotOptimize(packets.writes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (stream.end - kStream));
}

BENCHMARK(CommandPacketsBaseline)->Name("command_packets/baseline");
BENCHMARK(CommandPacketsRead)->Name("command_packets/read");

// At least 0.4 of the baseline's throughput.
const bool goals = [] {
    // Both sides cover the same bytes, so 0.4 of the throughput means 1 / 0.4 = 2.5 times the
    // time.
    stagefire::bench::SetGoal("command_packets/read", 2.5);
    return true;
}();

}  // namespace
