// The context's per-call cost against the raw Vulkan that does the same work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_device.h"
#include "bench_ratio.h"
#include "gfx/buffer.h"
#include "gfx/texture.h"

namespace gfx::bench {
namespace {

// Runs during static initialization, ahead of main. The names have to match those registered at
// the end.
const bool kGoals = [] {
    stagefire::bench::SetGoal("gfx_map_discard/layer", 2.0);
    stagefire::bench::SetGoal("gfx_update_buffer/layer", 1.5);
    stagefire::bench::SetGoal("gfx_transitions/layer", 2.0);
    return true;
}();

// The end of a frame, untimed, in both halves of a pair, so that what it does to caches and
// scheduling (the thread sleeps until the GPU is idle) weighs on both alike.
void EndFrame(BenchDevice& b) {
    // Submits what was recorded before closing the frame, and waits last, so the next iteration
    // starts with nothing in flight.
    b.context->Flush();
    b.context->FinishFrame();
    b.context->WaitForIdle();
}

// A frame writes 10,000 * 256 = 2,560,000 bytes, which is also the size of the baseline's buffer.
constexpr int kMapsPerFrame = 10000;
constexpr VkDeviceSize kPiece = 256;

// Maps with discard, 256 bytes written each, 10,000 per frame.
void MapDiscardLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    BufferDesc desc;
    desc.Name = "constants";
    desc.Size = kPiece;
    desc.Usage = USAGE_DYNAMIC;
    desc.CPUAccessFlags = CPU_ACCESS_WRITE;
    desc.BindFlags = BIND_UNIFORM_BUFFER;
    Ref<Buffer> buffer = b.device->CreateBuffer(desc);
    std::uint8_t data[kPiece] = {1};
    for (auto _ : state) {
        for (int i = 0; i < kMapsPerFrame; ++i) {
            // Discard gives up the old contents, so the whole piece is written again after each
            // map, through the pointer this call returned and not one kept from an earlier map.
            void* mapped = b.context->MapBuffer(buffer.get(), MAP_WRITE, MAP_FLAG_DISCARD);
            std::memcpy(mapped, data, kPiece);
            b.context->UnmapBuffer(buffer.get(), MAP_WRITE);
        }
        state.PauseTiming();
        EndFrame(b);
        state.ResumeTiming();
    }
}

// The least a discard map could cost: a copy into memory that is already mapped, and an offset
// moved on.
void MapDiscardBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    const RawBuffer raw = MakeRawBuffer(*b.device, kPiece * kMapsPerFrame, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    std::uint8_t data[kPiece] = {1};
    for (auto _ : state) {
        // Starts over each frame. The offsets run 0, 256, 512 up to 2,559,744, so the last piece
        // ends exactly at the end of the buffer.
        VkDeviceSize offset = 0;
        for (int i = 0; i < kMapsPerFrame; ++i) {
            std::memcpy(static_cast<std::uint8_t*>(raw.mapped) + offset, data, kPiece);
            offset += kPiece;
            // Keeps the compiler from merging or dropping the copies, whose results nothing here
            // reads.
            benchmark::DoNotOptimize(offset);
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        // The loop above records no commands; this is here so that both halves pause for the same
        // work.
        EndFrame(b);
        state.ResumeTiming();
    }
    DestroyRawBuffer(*b.device, raw);
}

constexpr int kUpdates = 1000;
constexpr VkDeviceSize kUpdateBytes = 4096;

void UpdateBufferLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    BufferDesc desc;
    desc.Name = "target";
    desc.Size = kUpdateBytes;
    desc.BindFlags = BIND_INDEX_BUFFER;
    Ref<Buffer> target = b.device->CreateBuffer(desc);
    std::vector<std::uint8_t> data(kUpdateBytes, 7);
    for (auto _ : state) {
        for (int i = 0; i < kUpdates; ++i) {
            // Each update overwrites the same 4096 bytes, so the copies have to stay in order. The
            // transition mode leaves the target's state to the context, where the baseline writes
            // its barrier by hand.
            b.context->UpdateBuffer(target.get(), 0, kUpdateBytes, data.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        state.PauseTiming();
        // Outside the timing, so that the wait for the GPU to finish the copies is not counted as
        // a cost of issuing them.
        b.context->WaitForIdle();
        state.ResumeTiming();
    }
}

void UpdateBufferBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    const VolkDeviceTable& vk = b.device->vk();
    // One slice per update, 4,096,000 bytes in all: the GPU reads a slice some time after the
    // memcpy, so a shared slice could be overwritten before its copy ran. The wait at the end of
    // each iteration is what lets the next one reuse the slices.
    const RawBuffer staging = MakeRawBuffer(*b.device, kUpdateBytes * kUpdates, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    const RawBuffer target = MakeRawBuffer(*b.device, kUpdateBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    std::vector<std::uint8_t> data(kUpdateBytes, 7);
    for (auto _ : state) {
        VkCommandBuffer commands = b.context->GetVkCommandBuffer();
        for (int i = 0; i < kUpdates; ++i) {
            std::memcpy(static_cast<std::uint8_t*>(staging.mapped) + i * kUpdateBytes, data.data(), kUpdateBytes);
            auto barrier = VkInit<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
            // Orders this copy after the one before it. Both write the same range of the target,
            // and without the barrier Vulkan would not define which write lands last.
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
            barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            barrier.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
            barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.buffer = target.buffer;
            barrier.size = VK_WHOLE_SIZE;
            auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
            dependency.bufferMemoryBarrierCount = 1;
            dependency.pBufferMemoryBarriers = &barrier;
            vk.vkCmdPipelineBarrier2(commands, &dependency);
            // Source offset, target offset, size: update 3 copies 4096 bytes from offset 12,288 to
            // offset 0.
            const VkBufferCopy region{i * kUpdateBytes, 0, kUpdateBytes};
            vk.vkCmdCopyBuffer(commands, staging.buffer, target.buffer, 1, &region);
        }
        state.PauseTiming();
        b.context->WaitForIdle();
        state.ResumeTiming();
    }
    // Each iteration ended with a wait, so no copy still uses these buffers.
    DestroyRawBuffer(*b.device, staging);
    DestroyRawBuffer(*b.device, target);
}

// Transitions per call. An iteration makes two calls, so 128 transitions.
constexpr int kTextures = 64;

std::vector<Ref<Texture>> MakeTextures(RenderDevice& device) {
    std::vector<Ref<Texture>> textures;
    for (int i = 0; i < kTextures; ++i) {
        TextureDesc desc;
        desc.Name = "sampled";
        desc.Width = desc.Height = 16;
        desc.Format = TEX_FORMAT_RGBA8_UNORM;
        // Both uses are declared because the benchmarks move each texture between the two states.
        // Nothing is drawn or sampled, so a small size is enough.
        desc.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
        textures.push_back(device.CreateTexture(desc));
    }
    return textures;
}

void TransitionsLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    std::vector<Ref<Texture>> textures = MakeTextures(*b.device);
    std::vector<StateTransitionDesc> to_target, to_read;
    for (auto& texture : textures) {
        // The old state is left unknown, so the context has to supply it, and the same lists serve
        // the first iteration as well as later ones. They hold raw pointers, which the vector of
        // references keeps valid.
        to_target.emplace_back(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_RENDER_TARGET);
        to_read.emplace_back(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE);
    }
    int n = 0;
    for (auto _ : state) {
        b.context->TransitionResourceStates(kTextures, to_target.data());
        b.context->TransitionResourceStates(kTextures, to_read.data());
        // Submits now and then, so that the command buffer does not grow with the iteration count:
        // 256 iterations make 32,768 transitions. The baseline submits at the same interval.
        if (++n % 256 == 0) {
            state.PauseTiming();
            b.context->Flush();
            state.ResumeTiming();
        }
    }
    // The textures are released on return, so work that still names them has to finish first.
    b.context->WaitForIdle();
}

void TransitionsBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    std::vector<Ref<Texture>> textures = MakeTextures(*b.device);
    for (auto& texture : textures) {  // a layout the raw barriers can start from
        StateTransitionDesc t(texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE);
        b.context->TransitionResourceStates(1, &t);
    }
    const VolkDeviceTable& vk = b.device->vk();
    // The barriers the layer makes for these two states, written out by hand.
    constexpr VkPipelineStageFlags2 kRead = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                            VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                            VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    constexpr VkAccessFlags2 kReadAccess = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
    constexpr VkPipelineStageFlags2 kTarget = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    constexpr VkAccessFlags2 kTargetAccess =
        VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
    // Builds one barrier per texture for a single direction. This happens ahead of the timed loop,
    // as the layer's lists do, so the baseline times only the recording.
    const auto barriers = [&](VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src, VkAccessFlags2 src_access,
                              VkPipelineStageFlags2 dst, VkAccessFlags2 dst_access) {
        std::vector<VkImageMemoryBarrier2> list;
        for (auto& texture : textures) {
            auto barrier = VkInit<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
            barrier.srcStageMask = src;
            barrier.srcAccessMask = src_access;
            barrier.dstStageMask = dst;
            barrier.dstAccessMask = dst_access;
            barrier.oldLayout = from;
            barrier.newLayout = to;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture->GetVkImage();
            // Covers the mip levels and array layers in full, so that no part of an image is left
            // in the old layout.
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
            list.push_back(barrier);
        }
        return list;
    };
    // The two lists have to mirror each other: each starts from the layout, stages and accesses
    // the other ends with, so they can be replayed without end. An iteration also finishes in the
    // shader-read layout that the context set up above, so its view of the textures, which raw
    // barriers do not update, still holds afterwards.
    const auto to_target = barriers(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                    kRead, kReadAccess, kTarget, kTargetAccess);
    const auto to_read = barriers(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  kTarget, kTargetAccess, kRead, kReadAccess);
    int n = 0;
    for (auto _ : state) {
        // Fetched in each iteration, because a command buffer cannot be recorded into once the
        // flush below has submitted it.
        VkCommandBuffer commands = b.context->GetVkCommandBuffer();
        // Two separate barrier calls of 64 each, matching the two calls on the layer's side.
        for (const auto* list : {&to_target, &to_read}) {
            auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
            dependency.imageMemoryBarrierCount = kTextures;
            dependency.pImageMemoryBarriers = list->data();
            vk.vkCmdPipelineBarrier2(commands, &dependency);
        }
        if (++n % 256 == 0) {
            state.PauseTiming();
            b.context->Flush();
            state.ResumeTiming();
        }
    }
    b.context->WaitForIdle();
}

// Each pair shares the part of its name before the slash. Microseconds suit these because one
// iteration is a whole batch of calls, not a single one.
BENCHMARK(MapDiscardBaseline)->Name("gfx_map_discard/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(MapDiscardLayer)->Name("gfx_map_discard/layer")->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateBufferBaseline)->Name("gfx_update_buffer/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateBufferLayer)->Name("gfx_update_buffer/layer")->Unit(benchmark::kMicrosecond);
BENCHMARK(TransitionsBaseline)->Name("gfx_transitions/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(TransitionsLayer)->Name("gfx_transitions/layer")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gfx::bench
