// Converted indices as a frame makes them: 2,000 requests of 300 16-bit indices, each written and
// uploaded before its draw, against buffer updates of the same sizes from one host array. After the
// first frame neither side may allocate device memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "guest_memory.h"
#include "primitives.h"
#include "renderer_device/renderer_bench_device.h"
#include "rex/graphics/gpu_register_file.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod::bench {
namespace {

constexpr std::uint32_t kRequests = 2000;
constexpr std::uint32_t kIndices = 300;

const bool kGoals = [] {
    stagefire::bench::SetGoal("converted_indices/primitives", 1.2);
    return true;
}();

// The using-declarations take over the base's constructors and make the request method public
// here, so that the benchmark can call it directly.
struct BenchPrimitives : Primitives {
    using Primitives::Primitives;
    using Primitives::RequestHostConvertedIndexBufferForCurrentFrame;
};

// Both benchmarks end a frame with these same calls while the timer is paused, so neither side is
// charged for them.
void EndFrame(Device& device) {
    device.context->Flush();
    device.context->FinishFrame();
    device.render_device->ReleaseStaleResources();
}

// Adds up both kinds of memory, so that growth in either one shows.
std::uint64_t DeviceBytes(Device& device) { const gfx::MemoryReport report = device.render_device->GetMemoryReport();
    return report.DeviceLocalAllocated + report.HostVisibleAllocated; }

void ConvertedBaseline(benchmark::State& state) {
    Device* device = BenchDevice();
    if (!device) return state.SkipWithError("no Vulkan device");
    gfx::BufferDesc desc;
    desc.Name = "bench indices";
    // Must hold a whole frame: 2,000 requests of 300 two-byte indices are 1,200,000 bytes.
    desc.Size = Primitives::kConvertedSize;
    desc.BindFlags = gfx::BIND_INDEX_BUFFER;
    gfx::Ref<gfx::Buffer> buffer = device->render_device->CreateBuffer(desc);
    // Each request has its own slice of the source. Request 2 reads from index 600 and writes at
    // byte offset 1,200.
    std::vector<std::uint16_t> indices(kIndices * kRequests, 7);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kRequests; ++i) {
            device->context->UpdateBuffer(buffer.get(), std::uint64_t{i} * kIndices * 2, kIndices * 2,
                                          indices.data() + i * kIndices, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        state.PauseTiming();
        EndFrame(*device);
        state.ResumeTiming();
    }
    // Submitted frames may still use the buffer, which is released on return.
    device->context->WaitForIdle();
}

void ConvertedPrimitives(benchmark::State& state) {
    Device* device = BenchDevice();
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    // Has to come before the lines below, which dereference both pointers.
    if (!device || !memory) return state.SkipWithError("no Vulkan device or guest memory");
    auto registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    // Its device buffer is never made: the conversions here read no guest buffer.
    GuestMemory mirror(*memory, *device->render_device, device->context.get());
    auto primitives =
        std::make_unique<BenchPrimitives>(*registers, *memory, mirror, *device->render_device, *device->context);
    if (!primitives->Initialize()) return state.SkipWithError("primitives could not start");
    std::vector<std::uint16_t> indices(kIndices, 7);
    std::uint64_t after_first_frame = 0;
    bool first = true;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kRequests; ++i) {
            std::uint64_t handle = 0;
            // The returned space is written on the next line with 300 indices, 600 bytes, and
            // uploaded before the next request. The handle is required by the call but not used
            // here.
            void* space = primitives->RequestHostConvertedIndexBufferForCurrentFrame(0, kIndices, false, 0, handle);
            std::memcpy(space, indices.data(), kIndices * 2);
            primitives->UploadConverted();
        }
        state.PauseTiming();
        primitives->EndFrame();
        EndFrame(*device);
        // The first frame may allocate what it needs, so its total is the reference for the check
        // after the loop. The reading is taken with the timer paused.
        if (first) after_first_frame = DeviceBytes(*device);
        first = false;
        state.ResumeTiming();
    }
    // Compares the total at the end with the first frame's, so it catches growth that remains.
    // With a single iteration there is no later frame to judge. An error here keeps the run out of
    // the measurements, and the program then exits with 3.
    if (DeviceBytes(*device) > after_first_frame) state.SkipWithError("a frame allocated device memory");
    device->context->WaitForIdle();
    // Torn down only after the wait above, while the memory, registers and mirror passed to it
    // still exist.
    primitives.reset();
}

BENCHMARK(ConvertedBaseline)->Name("converted_indices/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertedPrimitives)->Name("converted_indices/primitives")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace devuvo_z_avezirod::bench
