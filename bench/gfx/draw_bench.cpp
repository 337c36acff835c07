// The context's draw path against raw Vulkan recording the same commands: draws with a commit each,
// draws that only map their constants, and commits of a binding of sixteen dynamic textures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "gfx/sampler.h"
#include "pipeline_bench_support.h"

namespace gfx::bench {
namespace {

// The lambda runs while the program's statics are initialised, so the goals are set before main
// starts. The strings have to stay equal to the names of the three layer benchmarks registered at
// the end.
const bool kGoals = [] {
    stagefire::bench::SetGoal("gfx_draw_commit/layer", 2.0);
    stagefire::bench::SetGoal("gfx_draw_discard_maps/layer", 2.0);
    stagefire::bench::SetGoal("gfx_commit_dynamic_textures/layer", 2.0);
    return true;
}();

// Also sizes the uniform buffer of DiscardMapsBaseline, which holds every draw's constants of a
// whole iteration at once, so a larger count costs memory as well as time.
constexpr int kDraws = 10000;
// Covers the whole 64 by 64 target that MakeGameScene creates; the raw render area, viewport and
// scissor repeat the same numbers and have to change with it.
const Viewport kViewport{0, 0, 64, 64, 0, 1};
const Rect kScissor{0, 0, 64, 64};

// A command buffer, descriptor pool and set of our own, recording what the layer records.
struct RawRecording {
    RenderDevice& device;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;

    // `sets` is the most descriptor sets that may be allocated between two resets of the
    // descriptor pool: 1 for the draw baselines, which reuse one set, and kCommits for the texture
    // baseline.
    RawRecording(RenderDevice& d, std::uint32_t sets) : device(d) {
        const VolkDeviceTable& vk = device.vk();
        auto pool_info = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;  // as the layer's
        pool_info.queueFamilyIndex = device.queue().family();
        vk.vkCreateCommandPool(device.GetVkDevice(), &pool_info, nullptr, &command_pool);
        auto allocate = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = command_pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        vk.vkAllocateCommandBuffers(device.GetVkDevice(), &allocate, &commands);
        // Room is counted per set and multiplied. With 1000 sets the pool holds 48,000 sampled
        // images, though the texture baseline takes only 16 in each set, so 16,000.
        const VkDescriptorPoolSize sizes[] = {
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, sets * 16}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets * 8},
            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets * 48},          {VK_DESCRIPTOR_TYPE_SAMPLER, sets * 32},
        };
        auto descriptor_info = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        descriptor_info.maxSets = sets;
        descriptor_info.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
        descriptor_info.pPoolSizes = sizes;
        vk.vkCreateDescriptorPool(device.GetVkDevice(), &descriptor_info, nullptr, &descriptor_pool);
    }
    // Destroying the pools also frees the command buffer and the sets taken from them, so neither
    // is freed singly. The GPU has to be finished with both, which the wait in EndAndExecute sees
    // to.
    ~RawRecording() {
        device.vk().vkDestroyDescriptorPool(device.GetVkDevice(), descriptor_pool, nullptr);
        device.vk().vkDestroyCommandPool(device.GetVkDevice(), command_pool, nullptr);
    }
    // The pool is created without the flag for freeing single sets, so a set goes back only when
    // the whole pool is reset or destroyed.
    VkDescriptorSet Allocate(VkDescriptorSetLayout layout) const {
        auto allocate = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocate.descriptorPool = descriptor_pool;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        device.vk().vkAllocateDescriptorSets(device.GetVkDevice(), &allocate, &set);
        return set;
    }
    // Begins the command buffer and rendering into `target`.
    void Begin(TextureView& target) const {
        const VolkDeviceTable& vk = device.vk();
        // Puts the one command buffer back in its initial state so that it can be recorded again.
        // This is allowed only when the buffer is no longer pending, hence the wait that closes
        // EndAndExecute.
        vk.vkResetCommandPool(device.GetVkDevice(), command_pool, 0);
        MergeFreedBlocks();  // as the layer's frame end
        auto begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vk.vkBeginCommandBuffer(commands, &begin);
        auto attachment = VkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        attachment.imageView = target.GetVkImageView();
        // No barrier is recorded here: the image must already be in this layout, which
        // MakeRawTarget arranges once before the first recording. Rendering leaves it there, so
        // later iterations find it unchanged.
        attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        auto rendering = VkInit<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
        rendering.renderArea = {{0, 0}, {64, 64}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
        vk.vkCmdBeginRendering(commands, &rendering);
    }
    // Ends the recording and has the driver execute it, as the layer's frame end does: executing
    // a frame leaves the driver's memory and the caches as the next frame's recording finds them.
    void EndAndExecute() const {
        device.vk().vkCmdEndRendering(commands);
        device.vk().vkEndCommandBuffer(commands);
        device.queue().Submit({commands}, {});
        // The next Begin resets the command pool, and the discard baseline overwrites its uniform
        // memory from the start again. Both need the GPU to have finished this submission.
        device.queue().WaitIdle();
    }
};

// The target the raw recordings render into, in the layout they begin rendering with.
void MakeRawTarget(DeviceContext& context, GameScene& scene) {
    // Goes through the layer's context because the layer created the texture; the raw command
    // buffers then use the image without any transition of their own.
    StateTransitionDesc target(scene.target.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_RENDER_TARGET);
    context.TransitionResourceStates(1, &target);
    context.WaitForIdle();
}

// The game pipelines' descriptor set written by hand, every entry: the frames are executed, and
// this driver reads the whole of a bound set when it executes a draw.
VkDescriptorSet RawGameSet(const RawRecording& raw, const GameScene& scene, VkBuffer uniforms) {
    const PipelineResourceSignature& signature = *scene.signature;
    const VkDescriptorSet set = raw.Allocate(signature.set_layout());
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkWriteDescriptorSet> writes;
    // The writes keep pointers into these two vectors, so neither may reallocate while the loop
    // runs. A signature with more than 64 buffer or 64 image and sampler descriptors needs larger
    // reserves.
    buffers.reserve(64);
    images.reserve(64);
    for (std::uint32_t index = 0; index < signature.entries().size(); ++index) {
        const auto& entry = *signature.entries()[index];
        for (std::uint32_t element = 0; element < entry.desc.ArraySize; ++element) {
            auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            write.dstSet = set;
            // The position in the signature's entries serves as the binding number, so the entries
            // have to be in the order of the set layout's bindings.
            write.dstBinding = index;
            write.dstArrayElement = element;
            write.descriptorCount = 1;
            write.descriptorType = entry.type;
            if (entry.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
                // The base offset stays 0 and each bind adds its dynamic offset. The range of 256
                // bytes is the size of the largest constant block, so a smaller block's descriptor
                // also spans bytes beyond its own data.
                buffers.push_back({uniforms, 0, 256});
                write.pBufferInfo = &buffers.back();
            } else if (entry.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                // The same four ranges that MakeGameScene makes as buffer views: element 3 starts
                // at 3072 and ends at 4096, the end of the buffer.
                buffers.push_back({scene.memory->GetVkBuffer(), element * 1024ull, 1024});
                write.pBufferInfo = &buffers.back();
            } else if (entry.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                // A plain sampler descriptor uses only the sampler handle; Vulkan ignores the view
                // and the layout here.
                images.push_back({scene.sampler->GetVkSampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
                write.pImageInfo = &images.back();
            } else {
                // Takes every remaining type for a sampled image. The layout given here is the one
                // the scene's texture was moved to at the end of MakeGameScene.
                images.push_back({VK_NULL_HANDLE, scene.array_view->GetVkImageView(),
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
                write.pImageInfo = &images.back();
            }
            writes.push_back(write);
        }
    }
    // One call writes the whole set. The vectors behind the pointers need to live only until it
    // returns, so they can be locals.
    raw.device.vk().vkUpdateDescriptorSets(raw.device.GetVkDevice(), static_cast<std::uint32_t>(writes.size()),
                                           writes.data(), 0, nullptr);
    return set;
}

// Frame work, untimed as the baseline's command-pool reset is: the submission, the wait, and the
// recycling of the finished command buffer, which the layer does when the next one is begun.
void EndLayerFrame(DeviceContext& context, GameScene& scene) {
    context.Flush();
    context.FinishFrame();
    context.WaitForIdle();
    context.GetVkCommandBuffer();
    MergeFreedBlocks();
    // Gives the constants fresh contents for the next frame's draws. DrawCommitLayer maps nothing
    // inside its timed loop and depends on this.
    MapConstants(context, scene);
}

// Called once, before the timed loop. EndLayerFrame maps the constants again but sets no target,
// so the target set here serves all iterations.
void BeginLayerFrame(DeviceContext& context, GameScene& scene) {
    TextureView* rtv = scene.target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context.SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    MapConstants(context, scene);
}

// Draw i's state and draw, as a frame sets it: its pipeline (the two alternate), viewport, scissor.
void LayerDraw(DeviceContext& context, const GameScene& scene, int i) {
    // Even draws take the pipeline without culling and odd draws the one with back-face culling,
    // so every draw changes the pipeline and none can be skipped as a repeat of the one before.
    context.SetPipelineState(scene.pipelines[i & 1].get());
    context.SetViewports(1, &kViewport);
    context.SetScissorRects(1, &kScissor);
    // A single vertex, so one point: the GPU has little to do and the time goes to recording.
    context.Draw({1});
}

// The same recorded by hand, with the set bound at the given dynamic offsets.
struct RawGameDraws {
    // A reference and plain handles, none of them owned: the device, the scene and the pool behind
    // the set have to outlive this object.
    const VolkDeviceTable& vk;
    VkPipeline pipelines[2];
    VkPipelineLayout layout;
    VkDescriptorSet set;

    // `offsets` needs one value for each dynamic descriptor in the set, in binding order, as
    // Vulkan requires; the callers size it with the signature's dynamic_offset_count.
    void Record(VkCommandBuffer commands, int i, const std::vector<std::uint32_t>& offsets) const {
        // The negative height turns the picture over: clip y = 1 maps to 32 - 32 = row 0 and clip
        // y = -1 to 32 + 32 = row 64.
        static constexpr VkViewport kRawViewport{0, 64, 64, -64, 0, 1};  // the layer's mapping, y up
        static constexpr VkRect2D kRawScissor{{0, 0}, {64, 64}};
        vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[i & 1]);
        vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set,
                                   static_cast<std::uint32_t>(offsets.size()), offsets.data());
        vk.vkCmdSetViewport(commands, 0, 1, &kRawViewport);
        vk.vkCmdSetScissor(commands, 0, 1, &kRawScissor);
        vk.vkCmdDraw(commands, 1, 1, 0, 0);
    }
};

RawGameDraws MakeRawGameDraws(const RenderDevice& device, const GameScene& scene, VkDescriptorSet set) {
    return {device.vk(), {scene.pipelines[0]->vk_pipeline(), scene.pipelines[1]->vk_pipeline()},
            scene.signature->layout(), set};
}

// 10,000 draws, each setting its pipeline, committing the game binding, viewport and scissor.
void DrawCommitLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    GameScene scene = b.device ? MakeGameScene(*b.device, *b.context) : GameScene{};
    // An empty scene has no binding, so this one test covers both a missing device and a scene
    // whose signature or pipelines could not be made.
    if (!scene.binding) return state.SkipWithError("no game scene");
    DeviceContext& context = *b.context;
    BeginLayerFrame(context, scene);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            // The same binding each time, with nothing in it changed since the last draw: this
            // measures what a repeated commit costs. The baseline's counterpart is the
            // vkCmdBindDescriptorSets in Record.
            context.CommitShaderResources(scene.binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            LayerDraw(context, scene, i);
        }
        state.PauseTiming();
        EndLayerFrame(context, scene);
        state.ResumeTiming();
    }
    // The last iteration's frame end has already begun another command buffer and mapped the
    // constants. This submits that work and waits, before the scene's resources are released on
    // return.
    EndLayerFrame(context, scene);
}

// One set, written once before timing, is bound again for every draw. All dynamic offsets are 0,
// so every constant block reads the same first 256 bytes of the uniform buffer.
void DrawCommitBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    GameScene scene = b.device ? MakeGameScene(*b.device, *b.context) : GameScene{};
    if (!scene.binding) return state.SkipWithError("no game scene");
    RenderDevice& device = *b.device;
    MakeRawTarget(*b.context, scene);
    const RawRecording raw(device, 1);
    const RawBuffer uniforms = MakeRawBuffer(device, 4096, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    const RawGameDraws draws = MakeRawGameDraws(device, scene, RawGameSet(raw, scene, uniforms.buffer));
    const std::vector<std::uint32_t> offsets(scene.signature->dynamic_offset_count(), 0);
    for (auto _ : state) {
        state.PauseTiming();
        raw.Begin(*scene.target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
        state.ResumeTiming();
        for (int i = 0; i < kDraws; ++i) draws.Record(raw.commands, i, offsets);
        state.PauseTiming();
        raw.EndAndExecute();
        state.ResumeTiming();
    }
    // The last EndAndExecute waited for the GPU, so nothing still reads the buffer. If the loop is
    // ever changed to leave work running, a wait has to come first.
    DestroyRawBuffer(device, uniforms);
}

// 10,000 draws committed once, each mapping its four constant blocks with discard.
void DiscardMapsLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    GameScene scene = b.device ? MakeGameScene(*b.device, *b.context) : GameScene{};
    if (!scene.binding) return state.SkipWithError("no game scene");
    DeviceContext& context = *b.context;
    std::uint8_t data[256];
    // Filled once outside the loop, so the timed part pays for mapping, copying and unmapping but
    // not for producing the values.
    FillConstants(data, sizeof(data));
    BeginLayerFrame(context, scene);
    for (auto _ : state) {
        state.PauseTiming();
        // Needed once in every iteration because the frame end closes the command buffer that held
        // the last commit. It is untimed, so that only the maps and draws are measured.
        context.CommitShaderResources(scene.binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        state.ResumeTiming();
        for (int i = 0; i < kDraws; ++i) {
            for (const Ref<Buffer>& buffer : scene.constants) {
                void* mapped = context.MapBuffer(buffer.get(), MAP_WRITE, MAP_FLAG_DISCARD);
                // `data` has to be as large as the largest constant block, now 256 bytes; a bigger
                // block in MakeGameScene means a bigger array here and in the baseline.
                std::memcpy(mapped, data, buffer->GetDesc().Size);
                context.UnmapBuffer(buffer.get(), MAP_WRITE);
            }
            LayerDraw(context, scene, i);
        }
        state.PauseTiming();
        EndLayerFrame(context, scene);
        state.ResumeTiming();
    }
    EndLayerFrame(context, scene);
}

void DiscardMapsBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    GameScene scene = b.device ? MakeGameScene(*b.device, *b.context) : GameScene{};
    if (!scene.binding) return state.SkipWithError("no game scene");
    RenderDevice& device = *b.device;
    MakeRawTarget(*b.context, scene);
    const RawRecording raw(device, 1);
    // Vulkan requires every dynamic uniform offset to be a multiple of the device's minimum
    // alignment, so each block's size is rounded up to it below.
    const VkDeviceSize alignment = std::max<VkDeviceSize>(16, device.GetAdapterInfo().MinUniformBufferOffsetAlignment);
    VkDeviceSize per_draw = 0;
    // The blocks are 64, 256, 64 and 128 bytes. With an alignment of 64 a draw takes 512 bytes;
    // with 256 each block fills a slot of 256 and a draw takes 1024.
    for (const Ref<Buffer>& buffer : scene.constants) per_draw += (buffer->GetDesc().Size + alignment - 1) / alignment * alignment;
    // The extra 256 bytes cover the descriptor range of the last block. With an alignment of 64
    // that block starts at 5,119,872 and its range ends at 5,120,128, beyond the 5,120,000 bytes
    // of the draws.
    const RawBuffer uniforms = MakeRawBuffer(device, per_draw * kDraws + 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    const RawGameDraws draws = MakeRawGameDraws(device, scene, RawGameSet(raw, scene, uniforms.buffer));
    std::vector<std::uint32_t> offsets(scene.signature->dynamic_offset_count(), 0);
    std::uint8_t data[256];
    FillConstants(data, sizeof(data));
    auto* memory = static_cast<std::uint8_t*>(uniforms.mapped);
    for (auto _ : state) {
        state.PauseTiming();
        raw.Begin(*scene.target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
        state.ResumeTiming();
        // Each iteration writes from the start of the buffer again, which is allowed because the
        // previous one waited for the GPU.
        VkDeviceSize offset = 0;
        for (int i = 0; i < kDraws; ++i) {
            // Each block's offset goes to both stages' descriptors of that block.
            std::uint32_t block_offsets[4];
            for (int k = 0; k < 4; ++k) {
                const VkDeviceSize size = scene.constants[k]->GetDesc().Size;
                std::memcpy(memory + offset, data, size);
                block_offsets[k] = static_cast<std::uint32_t>(offset);
                offset += (size + alignment - 1) / alignment * alignment;
            }
            // With eight dynamic descriptors, numbers 1 and 5 both get block 1. This relies on the
            // signature listing each stage's blocks in the order of scene.constants.
            for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = block_offsets[k % 4];
            draws.Record(raw.commands, i, offsets);
        }
        // Makes the compiler treat the copies into mapped memory as read by someone, so it cannot
        // drop them.
        benchmark::ClobberMemory();
        state.PauseTiming();
        raw.EndAndExecute();
        state.ResumeTiming();
    }
    DestroyRawBuffer(device, uniforms);
}

// Also the number of sets in the baseline's descriptor pool, which one iteration uses up exactly.
constexpr int kCommits = 1000;
constexpr std::uint32_t kTextures = 16;

// A signature of sixteen dynamic textures, a binding with each set, and the textures readable.
struct TextureBinding {
    Ref<PipelineResourceSignature> signature;
    Ref<ShaderResourceBinding> binding;
    std::vector<Ref<Texture>> textures;
};

// Used both to declare the resources and to look them up, so the two always agree: 15 gives "t15".
std::string TextureName(std::uint32_t i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 't');  // not "t" + ...: g++ 12 warns falsely about that in release builds
    return name;
}

TextureBinding MakeTextureBinding(RenderDevice& device, DeviceContext& context) {
    TextureBinding made;
    PipelineResourceSignatureDesc desc;
    desc.Name = "sixteen textures";
    for (std::uint32_t i = 0; i < kTextures; ++i) {
        desc.Resources.push_back({SHADER_TYPE_PIXEL, TextureName(i), 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV,
                                  SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, PIPELINE_RESOURCE_FLAG_NONE});
    }
    made.signature = device.CreatePipelineResourceSignature(desc);
    if (!made.signature) return {};
    made.binding = made.signature->CreateShaderResourceBinding(true);
    TextureDesc texture_desc;
    texture_desc.Name = "texture";
    // The size hardly matters, since neither texture benchmark draws and so nothing samples them.
    texture_desc.Width = texture_desc.Height = 4;
    texture_desc.Format = TEX_FORMAT_RGBA8_UNORM;
    texture_desc.BindFlags = BIND_SHADER_RESOURCE;
    for (std::uint32_t i = 0; i < kTextures; ++i) {
        made.textures.push_back(device.CreateTexture(texture_desc, nullptr));
        StateTransitionDesc readable(made.textures.back().get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE);
        // Done at creation so that the timed commits, which ask for transitions, find every
        // texture already readable. The baseline's image infos name the matching layout.
        context.TransitionResourceStates(1, &readable);
        made.binding->GetVariableByName(SHADER_TYPE_PIXEL, TextureName(i))
            ->Set(made.textures.back()->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    }
    return made;
}

// No target, pipeline or draw is set up: only the commits are timed, with an untimed frame end
// after every thousand.
void CommitTexturesLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    TextureBinding made = b.device ? MakeTextureBinding(*b.device, *b.context) : TextureBinding{};
    if (!made.binding) return state.SkipWithError("no binding");
    DeviceContext& context = *b.context;
    for (auto _ : state) {
        for (int i = 0; i < kCommits; ++i) {
            context.CommitShaderResources(made.binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        state.PauseTiming();
        context.Flush();
        context.FinishFrame();
        context.WaitForIdle();
        MergeFreedBlocks();
        state.ResumeTiming();
    }
}

// What a commit of dynamic textures comes to by hand: a new set for each commit and sixteen
// descriptor writes into it. The set is never bound or submitted.
void CommitTexturesBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    TextureBinding made = b.device ? MakeTextureBinding(*b.device, *b.context) : TextureBinding{};
    if (!made.binding) return state.SkipWithError("no binding");
    RenderDevice& device = *b.device;
    const VolkDeviceTable& vk = device.vk();
    const RawRecording raw(device, kCommits);
    const VkDescriptorSetLayout layout = made.signature->set_layout();
    VkDescriptorImageInfo images[kTextures];
    VkWriteDescriptorSet writes[kTextures];
    for (std::uint32_t i = 0; i < kTextures; ++i) {
        images[i] = {VK_NULL_HANDLE, made.textures[i]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE)->GetVkImageView(),
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        writes[i] = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        // Texture i goes to binding i because MakeTextureBinding declares the resources in that
        // order.
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        writes[i].pImageInfo = &images[i];
    }
    for (auto _ : state) {
        for (int c = 0; c < kCommits; ++c) {
            const VkDescriptorSet set = raw.Allocate(layout);
            // Everything else in the writes is the same for each commit and was filled in before
            // timing.
            for (VkWriteDescriptorSet& write : writes) write.dstSet = set;
            vk.vkUpdateDescriptorSets(device.GetVkDevice(), kTextures, writes, 0, nullptr);
        }
        state.PauseTiming();
        // Returns all thousand sets at once, so the next iteration can allocate again. No wait is
        // needed, as no command buffer ever used them.
        vk.vkResetDescriptorPool(device.GetVkDevice(), raw.descriptor_pool, 0);
        MergeFreedBlocks();
        state.ResumeTiming();
    }
}

// Each pair shares the part of its name before the slash, and the baseline is registered first, so
// it runs before its layer counterpart in the default order.
BENCHMARK(DrawCommitBaseline)->Name("gfx_draw_commit/baseline")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(DrawCommitLayer)->Name("gfx_draw_commit/layer")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(DiscardMapsBaseline)->Name("gfx_draw_discard_maps/baseline")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(DiscardMapsLayer)->Name("gfx_draw_discard_maps/layer")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(CommitTexturesBaseline)->Name("gfx_commit_dynamic_textures/baseline")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(CommitTexturesLayer)->Name("gfx_commit_dynamic_textures/layer")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));

}  // namespace
}  // namespace gfx::bench
