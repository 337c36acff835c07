// The mirror's page arithmetic and the write trap, each against the plain form:
//   ensure_ranges: 8 requested ranges of 1 MiB, all current, against testing their pages' bits one by one;
//   invalidate_watches: one page made stale among 10,000 watches that it misses, against scanning them all;
//   caught_store: a store to an armed page (fault, report, disarm) against the disarm's mprotect calls alone.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bench_ratio.h"
#include "rex/graphics/shared_memory.h"
#include "runtime/memory.h"

namespace {

using rex::graphics::SharedMemory;

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kMiB = 0x100000;

// Uploads nothing, only marks the pages current.
class MarkingMirror : public SharedMemory {
public:
    explicit MarkingMirror(rex::memory::Memory& memory) : SharedMemory(memory) { StartTracking(); }

protected:
    // Turns page numbers into the byte address and byte length that MarkRangeCurrent takes:
    // first_page 0x10 with page_count 2 becomes 0x10000 and 0x2000.
    bool UploadRanges(const std::vector<PageRange>& ranges) override {
        for (const PageRange& range : ranges) {
            MarkRangeCurrent(range.first_page * kPage, range.page_count * kPage, false);
        }
        return true;
    }
};

// The starts run downwards, from 336 MiB + 0x800 to 0x800, so the ranges arrive unsorted, and at
// 48 MiB apart they never touch. The 0x800 offset makes each 1 MiB range straddle a page boundary
// at both ends, so it covers 257 pages and not 256.
std::vector<SharedMemory::Range> EightRanges() {
    std::vector<SharedMemory::Range> ranges;
    for (std::uint32_t i = 0; i < 8; ++i) ranges.push_back({(7 - i) * 48 * kMiB + 0x800, kMiB});
    return ranges;
}

void EnsureRangesBaseline(benchmark::State& state) {
    // One bit for each page, 64 to a word, lowest bit first: page 257 is bit 1 of word 4.
    std::vector<std::uint64_t> valid((SharedMemory::kBufferSize / kPage) / 64, 0);
    const auto ranges = EightRanges();
    for (const auto& range : ranges) {
        // The last page is inclusive and comes from the range's last byte. Without the - 1, a
        // range that ends on a page boundary would take in the page after it.
        for (std::uint32_t page = range.start / kPage; page <= (range.start + range.length - 1) / kPage; ++page) {
            valid[page >> 6] |= std::uint64_t{1} << (page & 63);
        }
    }
    for (auto _ : state) {
        std::uint32_t stale = 0;
        for (const auto& range : ranges) {
            for (std::uint32_t page = range.start / kPage; page <= (range.start + range.length - 1) / kPage; ++page) {
                // Adds one for a clear bit. The set-up above has set the bit of every page visited
                // here, so the sum stays 0 and the full test is paid for each page.
                stale += !((valid[page >> 6] >> (page & 63)) & 1);
            }
        }
        benchmark::DoNotOptimize(stale);
    }
}

void EnsureRangesMirror(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    // Declared after memory, so it is destroyed before the memory it was built on.
    MarkingMirror mirror(*memory);
    const auto ranges = EightRanges();
    // This untimed call gets the pages marked current, so the timed calls measure the check and
    // not the first marking.
    mirror.EnsureRangesCurrent(ranges.data(), ranges.size());
    for (auto _ : state) benchmark::DoNotOptimize(mirror.EnsureRangesCurrent(ranges.data(), ranges.size()));
}

constexpr std::uint32_t kWatchCount = 10000;
constexpr std::uint32_t kStalePage = 0x10000000;  // its word: 0x10000000-0x1003FFFF

// One page each, spread over all of memory, none in the stale page's 64-page word.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SpreadWatchPages() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;
    for (std::uint32_t i = 0; i < kWatchCount; ++i) {
        // The product needs 64 bits: the buffer reaches beyond 0x10000000, so from i = 16 on it
        // would no longer fit in 32.
        std::uint32_t start = static_cast<std::uint32_t>(std::uint64_t{i} * SharedMemory::kBufferSize / kWatchCount);
        start &= ~(kPage - 1);
        // A start inside the stale page's word moves up by the word's whole size and so lands just
        // past it: 0x10001000 becomes 0x10041000. It may then share a page with another watch,
        // which does no harm to the count.
        if (start >= kStalePage && start < kStalePage + 64 * kPage) start += 64 * kPage;
        pages.emplace_back(start / kPage, start / kPage);
    }
    return pages;
}

void InvalidateWatchesBaseline(benchmark::State& state) {
    const auto watches = SpreadWatchPages();
    const std::uint32_t first = kStalePage / kPage;
    // The scan tests against the whole 64-page word, pages 0x10000 to 0x1003F, both ends included.
    const std::uint32_t last = first + 63;
    for (auto _ : state) {
        std::uint32_t hit = 0;
        // Two inclusive spans overlap when each starts no later than the other ends. No watch lies
        // in this word, so hit stays 0 and the loop never leaves early.
        for (const auto& [watch_first, watch_last] : watches) hit += watch_first <= last && watch_last >= first;
        benchmark::DoNotOptimize(hit);
    }
}

void OnWatch(const SharedMemory::GlobalLock&, void*, void*, std::uint64_t, bool) {}

void InvalidateWatchesMirror(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    MarkingMirror mirror(*memory);
    for (const auto& [first, last] : SpreadWatchPages()) {
        // The page pair is inclusive, hence the + 1: a watch with first equal to last is 0x1000
        // bytes long.
        mirror.AddPageWatch(first * kPage, (last - first + 1) * kPage, OnWatch, nullptr, nullptr, 0);
    }
    // A single byte at 0x10005000, in the sixth page of the word that SpreadWatchPages keeps free.
    for (auto _ : state) benchmark::DoNotOptimize(mirror.InvalidateRange(kStalePage + 5 * kPage, 1, false));
}

// The context must point to a 64-bit counter that outlives the registration. The range is handed
// back just as it was reported, neither widened nor moved.
std::pair<std::uint32_t, std::uint32_t> CountReport(void* context, std::uint32_t start, std::uint32_t length, bool) {
    ++*static_cast<std::uint64_t*>(context);
    return {start, length};
}

// An offset into physical memory, not an address: the baseline adds it to each view's base, the
// trap bench to physical_membase.
constexpr std::uint32_t kTrapPage = 0x04000000;

void CaughtStoreBaseline(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    for (auto _ : state) {
        // Arming the page is kept out of the time. Both caught_store loops pause and resume alike,
        // so whatever the timer calls cost falls on both.
        state.PauseTiming();
        memory->EnablePhysicalMemoryAccessCallbacks(kTrapPage, kPage, true, false);
        state.ResumeTiming();
        // The same physical page is visible through several views, each with a protection of its
        // own, so making it writable takes one mprotect call for each view.
        for (const std::uint32_t view : rex::memory::kPhysicalViews) {
            mprotect(memory->virtual_membase() + view + kTrapPage, kPage, PROT_READ | PROT_WRITE);
        }
    }
    // The mprotect calls in the loop go straight to the system without telling Memory, so the page
    // is invalidated through Memory once at the end.
    memory->InvalidatePhysicalMemory(kTrapPage, kPage, true);
}

void CaughtStoreTrap(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    std::uint64_t reports = 0;
    void* handle = memory->RegisterPhysicalMemoryInvalidationCallback(CountReport, &reports);
    // Volatile forces a real store in each iteration; otherwise the compiler could merge or drop
    // them.
    auto* target = reinterpret_cast<volatile std::uint32_t*>(memory->physical_membase() + kTrapPage);
    std::uint32_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A caught store disarms the page, so it is armed again each time. Without this, later
        // stores would pass without a fault and the reports would fall behind.
        memory->EnablePhysicalMemoryAccessCallbacks(kTrapPage, kPage, true, false);
        state.ResumeTiming();
        *target = ++value;
    }
    // Comes before reports goes out of scope, because the callback writes through its address.
    memory->UnregisterPhysicalMemoryInvalidationCallback(handle);
    // The value goes up by one with each store, so 1000 stores must leave 1000 reports; a missed
    // or doubled one turns the run into an error.
    if (reports != value) state.SkipWithError("a store was not reported");
}

BENCHMARK(EnsureRangesBaseline)->Name("ensure_ranges/baseline");
BENCHMARK(EnsureRangesMirror)->Name("ensure_ranges/mirror");
BENCHMARK(InvalidateWatchesBaseline)->Name("invalidate_watches/baseline");
BENCHMARK(InvalidateWatchesMirror)->Name("invalidate_watches/mirror");
BENCHMARK(CaughtStoreBaseline)->Name("caught_store/baseline");
BENCHMARK(CaughtStoreTrap)->Name("caught_store/trap");

// The comma operator makes the calls in order and leaves true as the value. Goals below 1 demand a
// gain: 0.25 means at most a quarter of the baseline's time, while 3.0 allows three times it.
const bool goals = (stagefire::bench::SetGoal("ensure_ranges/mirror", 0.25),
                    stagefire::bench::SetGoal("invalidate_watches/mirror", 0.1),
                    stagefire::bench::SetGoal("caught_store/trap", 3.0), true);

}  // namespace
