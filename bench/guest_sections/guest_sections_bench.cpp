// One whole translated interrupt-disabled section with a reserved increment, uncontended, against the
// lock and unlock of one recursive mutex.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "bench_ratio.h"
#include "generated/default/stagefire_pch.h"

namespace {

void GuestSectionsBaseline(benchmark::State& state) {
    std::recursive_mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        // Stands in for a section's body and keeps the compiler from carrying memory values across
        // it.
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

void GuestSectionsSection(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) {
        state.SkipWithError("no guest memory");
        return;
    }
    std::uint8_t* base = memory->virtual_membase();
    const std::uint32_t word = memory->AllocateVirtual(4, 4);
    PPCContext ctx{};
    for (auto _ : state) {
        bool stored = false;
        // A lost reservation makes the conditional store fail, and the whole section is then
        // repeated, entry and exit included.
        do {
            // Read before the section is entered, since LeaveSection is given this earlier state.
            const std::uint64_t saved = GuestMfmsr();
            ppc::EnterSection(ctx, ctx.r13.u64);
            std::uint32_t reservation = 0;
            // Fills `reservation`, which the conditional store needs along with the new value: a
            // word holding 5 is stored as 6.
            const std::uint32_t value = ppc::LoadReserved32(base, word, reservation) + 1;
            stored = ppc::StoreConditional32(base, word, reservation, value);
            ppc::LeaveSection(ctx, saved);
        } while (!stored);
    }
    // Reads the word once more after the loop, so that the increments have a visible use.
    benchmark::DoNotOptimize(ppc::LoadU32(base, word));
}

BENCHMARK(GuestSectionsBaseline)->Name("guest_sections/baseline");
BENCHMARK(GuestSectionsSection)->Name("guest_sections/section");

const bool goals = (stagefire::bench::SetGoal("guest_sections/section", 4.0), true);

}  // namespace
