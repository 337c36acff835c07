// The device copy of guest memory, each against the plain form:
//   unwatched_compare: a request of 256 unchanged unwatched pages compared with the CPU copy, against the
//     same request compared by hash;
//   upload_hashed: an upload of 1 MiB of pages by hash (hash, staging copy, buffer update, no flush),
//     against copying 1 MiB into a staging array, hashing its pages and copying it on;
//   unchanged_watched: a request of 1 MiB of invalidated but unchanged watched pages, against XXH3-64 of
//     the same bytes.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "renderer_device/renderer_bench_device.h"
#include "guest_memory.h"
#include "runtime/cvar.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod::bench {
namespace {

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kMiB = 0x100000;
constexpr std::uint32_t kArea = 0x04000000;

const bool kGoals = [] {
    stagefire::bench::SetGoal("unwatched_compare/copy", 1.0);
    stagefire::bench::SetGoal("upload_hashed/guest_memory", 4.0);
    stagefire::bench::SetGoal("unchanged_watched/request", 1.3);
    return true;
}();

class BenchGuestMemory : public GuestMemory {
public:
    using GuestMemory::GuestMemory;
    using GuestMemory::UploadHashed;
};

// Guest memory and its device copy, filled with varied bytes over the area; made per benchmark, since
// each holds a 512 MiB buffer.
struct Rig {
    std::unique_ptr<rex::memory::Memory> memory;
    std::unique_ptr<BenchGuestMemory> guest;
    Device* device = nullptr;

    explicit Rig(bool compare_with_copy) {
        device = BenchDevice();
        memory = rex::memory::Memory::Create();
        if (!device || !memory) return;
        rex::cvar::SetFlagByName("devuvo_z_avezirod_map_guest_memory", "false");
        rex::cvar::SetFlagByName("devuvo_z_avezirod_compare_unwatched", compare_with_copy ? "true" : "false");
        guest = std::make_unique<BenchGuestMemory>(*memory, *device->render_device, device->context.get());
        if (!guest->Initialize()) guest.reset();
        for (std::uint32_t i = 0; i < 4 * kMiB; i += 4) {
            const std::uint32_t value = i * 2654435761u;
            std::memcpy(memory->physical_membase() + kArea + i, &value, 4);
        }
    }
    ~Rig() {
        if (device) device->context->WaitForIdle();
        guest.reset();
        rex::cvar::SetFlagByName("devuvo_z_avezirod_compare_unwatched", "true");
        rex::cvar::SetFlagByName("devuvo_z_avezirod_unwatch_rewritten", "true");
    }
    bool ok() const { return guest != nullptr; }
    void Flush() {
        device->context->Flush();
        device->context->FinishFrame();
        device->render_device->ReleaseStaleResources();
    }
    // Eight frames of a store into each page and a request leave them unwatched.
    void Unwatch(std::uint32_t pages) {
        for (int frame = 1; frame <= 8; ++frame) {
            for (std::uint32_t page = 0; page < pages; ++page) {
                *reinterpret_cast<volatile std::uint8_t*>(memory->physical_membase() + kArea + page * kPage) =
                    static_cast<std::uint8_t>(frame);
            }
            guest->EnsureRangeCurrent(kArea, pages * kPage);
            guest->EndFrame();
            Flush();
        }
    }
};

void UnwatchedCompare(benchmark::State& state, bool with_copy) {
    Rig rig(with_copy);
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    rig.Unwatch(256);
    rig.guest->EnsureRangeCurrent(kArea, 256 * kPage);  // the hashed kind stores its hashes here
    const std::int32_t uploads = rig.guest->upload_count;
    for (auto _ : state) benchmark::DoNotOptimize(rig.guest->EnsureRangeCurrent(kArea, 256 * kPage));
    if (rig.guest->upload_count != uploads) state.SkipWithError("unchanged pages were uploaded");
}
void UnwatchedCompareHash(benchmark::State& state) { UnwatchedCompare(state, false); }
void UnwatchedCompareCopy(benchmark::State& state) { UnwatchedCompare(state, true); }

// The least an upload by hash does: the bytes copied out of guest memory into the staging array, each
// page of it hashed, and the array copied once more into memory the device reads, as the buffer update
// does. A memcpy of the megabyte alone is a third of that.
void UploadHashedBaseline(benchmark::State& state) {
    std::vector<std::uint8_t> source(kMiB, 0x5A), staging(kMiB), target(kMiB);
    std::vector<std::uint64_t> hashes(kMiB / kPage);
    for (auto _ : state) {
        std::memcpy(staging.data(), source.data(), kMiB);
        for (std::uint32_t page = 0; page < kMiB / kPage; ++page) {
            hashes[page] = XXH3_64bits(staging.data() + page * kPage, kPage);
        }
        std::memcpy(target.data(), staging.data(), kMiB);
        benchmark::DoNotOptimize(target.data());
        benchmark::DoNotOptimize(hashes.data());
        benchmark::ClobberMemory();
    }
}

void UploadHashedGuestMemory(benchmark::State& state) {
    Rig rig(true);
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    int since_flush = 0;
    for (auto _ : state) {
        rig.guest->UploadHashed(kArea / kPage, kMiB / kPage);
        if (++since_flush == 16) {
            state.PauseTiming();
            rig.Flush();
            since_flush = 0;
            state.ResumeTiming();
        }
    }
}

void UnchangedWatchedBaseline(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(kMiB);
    for (std::uint32_t i = 0; i < kMiB; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), kMiB));
}

void UnchangedWatchedRequest(benchmark::State& state) {
    Rig rig(true);
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    // Unwatching off: repeated requests never leave these pages unwatched.
    rex::cvar::SetFlagByName("devuvo_z_avezirod_unwatch_rewritten", "false");
    rig.guest->EndFrame();
    rig.guest->EnsureRangeCurrent(kArea, kMiB);
    const std::int32_t uploads = rig.guest->upload_count;
    for (auto _ : state) {
        state.PauseTiming();
        rig.guest->InvalidateRange(kArea, kMiB, true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.guest->EnsureRangeCurrent(kArea, kMiB));
    }
    if (rig.guest->upload_count != uploads) state.SkipWithError("unchanged pages were uploaded");
}

}  // namespace

BENCHMARK(UnwatchedCompareHash)->Name("unwatched_compare/baseline");
BENCHMARK(UnwatchedCompareCopy)->Name("unwatched_compare/copy");
BENCHMARK(UploadHashedBaseline)->Name("upload_hashed/baseline");
BENCHMARK(UploadHashedGuestMemory)->Name("upload_hashed/guest_memory");
BENCHMARK(UnchangedWatchedBaseline)->Name("unchanged_watched/baseline");
BENCHMARK(UnchangedWatchedRequest)->Name("unchanged_watched/request");

}  // namespace devuvo_z_avezirod::bench
