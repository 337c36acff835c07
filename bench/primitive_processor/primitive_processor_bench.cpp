// The primitive processor's hot paths, each against the plain form:
//   primitive_processor_scan: reset-index scans of 65535 indices (16- and 32-bit, with a reset only at the
//     end or none, source aligned or not) by 16-byte blocks and by a scalar loop, against memcpy of the bytes;
//   primitive_processor_cache: a draw whose fan conversion is cached against the same draw converted anew;
//   primitive_processor_invalidate: a guest write reported to the cache holding 10 to 10,000 entries,
//     against testing every entry's range under a lock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench_ratio.h"
#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/primitive_processor.h"
#include "rex/graphics/primitive_processor_blocks.h"
#include "runtime/cvar.h"

namespace rex::graphics {
// The bench reports writes straight to the cache's callback, without the runtime's lock around it.
struct PrimitiveProcessorCacheAccess {
    static std::pair<std::uint32_t, std::uint32_t> Invalidate(PrimitiveProcessor& processor, std::uint32_t start,
                                                              std::uint32_t length, bool exact) {
        return PrimitiveProcessor::OnInvalidation(&processor, start, length, exact);
    }
};
}  // namespace rex::graphics

namespace {

namespace blocks = rex::graphics::index_blocks;
using rex::graphics::GpuRegisterFile;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::ProcessedPrimitives;

constexpr std::uint32_t kScanCount = 65535;

// Source bytes for a scan: indices 0, 1, 2 ... with the reset value last when asked, one index off a
// 16-byte boundary when misaligned.
struct ScanSource {
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data;
    std::size_t size;
    ScanSource(const benchmark::State& state) : bytes(kScanCount * 4 + 32) {
        const bool wide = state.range(0) == 32;
        size = std::size_t{kScanCount} * (wide ? 4 : 2);
        auto aligned = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 15) & ~std::uintptr_t{15};
        auto* start = reinterpret_cast<std::uint8_t*>(aligned) + (state.range(2) != 0 ? (wide ? 4 : 2) : 0);
        data = start;
        for (std::uint32_t i = 0; i < kScanCount; ++i) {
            const std::uint32_t value = state.range(1) != 0 && i == kScanCount - 1 ? 0xFFFE : i % 0xFFF0;
            if (wide) {
                std::memcpy(start + 4 * i, &value, 4);
            } else {
                const auto narrow = static_cast<std::uint16_t>(value);
                std::memcpy(start + 2 * i, &narrow, 2);
            }
        }
    }
    const std::uint16_t* As16() const { return reinterpret_cast<const std::uint16_t*>(data); }
    const std::uint32_t* As32() const { return reinterpret_cast<const std::uint32_t*>(data); }
};

void ScanBaseline(benchmark::State& state) {
    const ScanSource source(state);
    std::vector<std::uint8_t> copy(source.size);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data, source.size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void ScanBlocks(benchmark::State& state) {
    const ScanSource source(state);
    for (auto _ : state) {
        const bool found = state.range(0) == 32 ? blocks::ContainsMasked32(source.As32(), kScanCount, 0x00FFFFFF, 0xFFFE)
                                                : blocks::Contains16(source.As16(), kScanCount, 0xFFFE);
        benchmark::DoNotOptimize(found);
    }
}

// The fallback scan: each index read (volatile, so never widened into blocks) and compared on its own,
// eight to a step with one exit test per index, so that the loop's own counting and branching is paid
// once per step rather than once per index.
template <typename T, typename Match>
bool ScanOneAtATime(const volatile T* values, std::uint32_t count, Match match) {
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        if (match(values[i]) || match(values[i + 1]) || match(values[i + 2]) || match(values[i + 3]) ||
            match(values[i + 4]) || match(values[i + 5]) || match(values[i + 6]) || match(values[i + 7])) {
            return true;
        }
    }
    for (; i < count; ++i) {
        if (match(values[i])) return true;
    }
    return false;
}

void ScanScalar(benchmark::State& state) {
    const ScanSource source(state);
    for (auto _ : state) {
        const bool found =
            state.range(0) == 32
                ? ScanOneAtATime(source.As32(), kScanCount, [](std::uint32_t v) { return (v & 0x00FFFFFF) == 0xFFFE; })
                : ScanOneAtATime(source.As16(), kScanCount, [](std::uint16_t v) { return v == 0xFFFE; });
        benchmark::DoNotOptimize(found);
    }
}

void ScanArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bits", "reset", "misaligned"});
    for (int bits : {16, 32}) {
        for (int reset : {0, 1}) {
            for (int misaligned : {0, 1}) bench->Args({bits, reset, misaligned});
        }
    }
}

// Converted indices go to one scratch buffer, as a per-frame buffer would hold them.
class ScratchPrimitiveProcessor : public PrimitiveProcessor {
public:
    ScratchPrimitiveProcessor(const GpuRegisterFile& registers, rex::memory::Memory& memory,
                              rex::graphics::SharedMemory& mirror)
        : PrimitiveProcessor(registers, memory, mirror) {}
    bool Initialize() { return InitializeCommon(true, false, false, false, false, false); }

protected:
    bool CreateBuiltinIndexBuffer(std::uint64_t size, const BuiltinFill& fill) override {
        builtin_.resize(size);
        fill(builtin_.data());
        return true;
    }
    void* RequestHostConvertedIndexBufferForCurrentFrame(std::uint32_t width, std::uint32_t count, bool,
                                                         std::uint32_t, std::uint64_t& handle) override {
        scratch_.resize(std::size_t{count} << (width + 1));
        handle = 0;
        return scratch_.data();
    }

private:
    std::vector<std::uint8_t> builtin_;
    std::vector<std::uint8_t> scratch_;
};

// A mirror that is never asked to upload: converted draws do not read it.
class IdleMirror : public rex::graphics::SharedMemory {
public:
    using SharedMemory::SharedMemory;

protected:
    bool UploadRanges(const std::vector<PageRange>&) override { return true; }
};

// Guest memory, registers and a processor; `min_indices` is the cache setting while it lives.
struct Draws {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    IdleMirror mirror{*memory};
    std::unique_ptr<GpuRegisterFile> registers = std::make_unique<GpuRegisterFile>();
    ScratchPrimitiveProcessor processor{*registers, *memory, mirror};

    explicit Draws(const char* min_indices) {
        rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", min_indices);
        rex::cvar::InvalidateCachedValues();
        processor.Initialize();
    }
    ~Draws() {
        rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", "0");
        rex::cvar::InvalidateCachedValues();
    }
    // Selects a 16-bit fan of `count` indices at `address`, writing its indices first.
    void SelectFan(std::uint32_t address, std::uint32_t count) const {
        auto* indices = reinterpret_cast<std::uint16_t*>(memory->physical_membase() + address);
        for (std::uint32_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint16_t>(i);
        (*registers)[PrimitiveProcessor::kRegDrawInitiator] = PrimitiveProcessor::kTriangleFan | count << 16;
        (*registers)[PrimitiveProcessor::kRegDmaBase] = address;
        (*registers)[PrimitiveProcessor::kRegDmaSize] = count;
    }
    void Draw() {
        ProcessedPrimitives result;
        benchmark::DoNotOptimize(processor.Process(result));
    }
};

void DrawFan(benchmark::State& state, const char* min_indices) {
    Draws draws(min_indices);
    if (!draws.memory) {
        state.SkipWithError("no guest memory");
        return;
    }
    draws.SelectFan(0x00100000, static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) draws.Draw();
}
void CacheBaseline(benchmark::State& state) { DrawFan(state, "-1"); }
void CacheHit(benchmark::State& state) { DrawFan(state, "0"); }

// Entries spread evenly over guest memory; the write lands between two of them.
void Invalidate(benchmark::State& state, bool through_cache) {
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t stride = (0x1FF00000u / entries) & ~0xFFu;
    Draws draws("0");
    if (!draws.memory) {
        state.SkipWithError("no guest memory");
        return;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::mutex ranges_mutex;
    for (std::uint32_t i = 0; i < entries; ++i) {
        draws.SelectFan(i * stride, 8);
        draws.Draw();
        ranges.push_back({i * stride, i * stride + 16});
    }
    const std::uint32_t write = (entries / 2) * stride + 64;
    for (auto _ : state) {
        if (through_cache) {
            benchmark::DoNotOptimize(
                rex::graphics::PrimitiveProcessorCacheAccess::Invalidate(draws.processor, write, 4, true));
        } else {
            // Writes are reported on any thread while the renderer looks entries up and adds them: the
            // plain list of ranges is shared as the cache is, and is tested under a lock as well.
            std::lock_guard lock(ranges_mutex);
            std::uint32_t hits = 0;
            for (const auto& [start, end] : ranges) hits += start < write + 4 && end > write;
            benchmark::DoNotOptimize(hits);
        }
    }
}
void InvalidateBaseline(benchmark::State& state) { Invalidate(state, false); }
void InvalidateCache(benchmark::State& state) { Invalidate(state, true); }

BENCHMARK(ScanBaseline)->Name("primitive_processor_scan/baseline")->Apply(ScanArgs);
BENCHMARK(ScanBlocks)->Name("primitive_processor_scan/blocks")->Apply(ScanArgs);
BENCHMARK(ScanScalar)->Name("primitive_processor_scan/scalar")->Apply(ScanArgs);
BENCHMARK(CacheBaseline)->Name("primitive_processor_cache/baseline")->Arg(100)->Arg(1000)->Arg(65535);
BENCHMARK(CacheHit)->Name("primitive_processor_cache/hit")->Arg(100)->Arg(1000)->Arg(65535);
BENCHMARK(InvalidateBaseline)->Name("primitive_processor_invalidate/baseline")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(InvalidateCache)->Name("primitive_processor_invalidate/cache")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The scalar loop is the scan's fallback: one index at a time, at most 16 times the copy. A cache hit
// and the cache's invalidation pay off from 100 entries or indices on, and cost little more below.
const bool goals = (stagefire::bench::SetGoal("primitive_processor_scan/blocks", 2.0),
                    stagefire::bench::SetGoal("primitive_processor_scan/scalar", 16.0),
                    stagefire::bench::SetGoal("primitive_processor_cache/hit/100", 0.5),
                    stagefire::bench::SetGoal("primitive_processor_cache/hit/1000", 0.25),
                    stagefire::bench::SetGoal("primitive_processor_cache/hit/65535", 0.05),
                    stagefire::bench::SetGoal("primitive_processor_invalidate/cache/10", 2.0),
                    stagefire::bench::SetGoal("primitive_processor_invalidate/cache/100", 0.5),
                    stagefire::bench::SetGoal("primitive_processor_invalidate/cache/1000", 0.1),
                    stagefire::bench::SetGoal("primitive_processor_invalidate/cache/10000", 0.1), true);

}  // namespace
