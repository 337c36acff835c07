// The test runtime: see fake_fidelityfx.h. Built three times: whole, without ffxQuery (FAKE_FFX_NO_QUERY)
// and without ffxConfigure (FAKE_FFX_NO_CONFIGURE).
#include "fake_fidelityfx.h"

#include <cwchar>
#include <string>

namespace {

// Plays the runtime's side of the tests. Creation, dispatch and configuration search the
// description chain for the types they know, append a copy to the vectors in `state`, then answer
// a scripted or fixed code. Creation stores a FakeContext behind the caller's handle; dispatches
// resolve Vulkan functions through it and record a clear into the caller's command buffer. All
// contexts share this one `state`, so counts add up until the test calls Reset. The copies are
// shallow: pointers in them may be stale once the call has returned.
FakeFfxState state;

// Holds a fence of the device, as a runtime holds its pipelines and memory: a context left at the
// device's end shows in the validation layer.
struct FakeContext {
    VkDevice device;
    PFN_vkGetDeviceProcAddr lookup;
    VkFence fence;
};

// Checks the head of the chain too and returns the first match, or null for an empty chain or no
// match. Callers cast the result back to the full description, which works only while the header
// is its first member.
const ffxApiHeader* Find(const ffxApiHeader* chain, ffxStructType_t type) {
    for (; chain; chain = chain->pNext) {
        if (chain->type == type) return chain;
    }
    return nullptr;
}

// Old and new layout are both general, so this orders memory access without a layout transition.
// It covers mip 0 and layer 0 only.
void Barrier(PFN_vkCmdPipelineBarrier barrier, VkCommandBuffer commands, VkImage image, VkAccessFlags from,
             VkAccessFlags to, VkPipelineStageFlags from_stage, VkPipelineStageFlags to_stage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = from;
    b.dstAccessMask = to;
    b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    barrier(commands, from_stage, to_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Writes `rgba` into `image`, handed in unordered access (the general layout) and left in it, as a
// runtime does.
ffxReturnCode_t Fill(const FakeContext& fake, void* command_list, void* image_handle, const float rgba[4]) {
    // This suffixed name resolves only if the lookup falls back to the core name; otherwise the
    // dispatch returns 2 and no picture is written.
    auto clear = reinterpret_cast<PFN_vkCmdClearColorImage>(fake.lookup(fake.device, "vkCmdClearColorImageKHR"));
    auto barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(fake.lookup(fake.device, "vkCmdPipelineBarrier"));
    state.clear_resolved = clear != nullptr;
    if (!clear || !barrier || !image_handle) return 2;
    auto commands = static_cast<VkCommandBuffer>(command_list);
    auto image = static_cast<VkImage>(image_handle);
    // Makes earlier shader access finish before the clear writes. Without it the clear could race
    // with work recorded earlier.
    Barrier(barrier, commands, image, VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearColorValue value{};
    for (int c = 0; c < 4; ++c) value.float32[c] = rgba[c];
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    clear(commands, image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
    // Lets whatever the caller records next, a read or a write, see the cleared pixels.
    Barrier(barrier, commands, image, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    return 0;
}

// The scripted messages, sent when a callback is handed over.
void SendMessages(ffxApiMessage callback) {
    if (!callback) return;
    for (std::uint32_t i = 0; i < state.messages_per_create; ++i) {
        // The text lives for one pass of the loop, so the callback has to use or copy it before
        // returning. The accented letters show what the receiver does with non-ASCII: the tests
        // expect a question mark for each.
        const std::wstring text = L"message " + std::to_wstring(i + 1) + L" \u00e9t\u00e9";
        callback(state.message_type, text.c_str());
    }
}

// The scripted error of the next dispatch, once.
ffxReturnCode_t TakeDispatchError() {
    // Reading clears the code, so one scripted error fails one dispatch.
    const ffxReturnCode_t code = state.dispatch_error;
    state.dispatch_error = 0;
    return code;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeFfxState* fake_ffx_state() { return &state; }

__attribute__((visibility("default"))) ffxReturnCode_t ffxCreateContext(ffxContext* context, ffxApiHeader* desc,
                                                                         const ffxAllocationCallbacks*) {
    const auto* upscale = reinterpret_cast<const ffxCreateContextDescUpscale*>(
        Find(desc, FFX_API_CREATE_CONTEXT_DESC_TYPE_UPSCALE));
    const auto* backend = reinterpret_cast<const ffxCreateBackendVKDesc*>(
        Find(desc, FFX_API_CREATE_CONTEXT_DESC_TYPE_BACKEND_VK));
    const auto* generation = reinterpret_cast<const ffxCreateContextDescFrameGeneration*>(
        Find(desc, FFX_API_CREATE_CONTEXT_DESC_TYPE_FRAMEGENERATION));
    // Recorded before any refusal, so failed attempts count as well: 40 refused frames add 40
    // entries.
    if (upscale) state.creations.push_back(*upscale);
    if (generation) state.generation_creations.push_back(*generation);
    if (backend) state.backends.push_back(*backend);
    // Sent even when the creation then fails. A frame generation context gets its messages through
    // ffxConfigure instead.
    if (upscale) SendMessages(upscale->fpMessage);
    if (state.create_error != 0) return state.create_error;
    if ((!upscale && !generation) || !backend) return 1;
    auto create_fence =
        reinterpret_cast<PFN_vkCreateFence>(backend->vkDeviceProcAddr(backend->vkDevice, "vkCreateFence"));
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    // On failure `*context` stays untouched and the live count does not rise.
    if (!create_fence || create_fence(backend->vkDevice, &info, nullptr, &fence) != VK_SUCCESS) return 2;
    *context = new FakeContext{backend->vkDevice, backend->vkDeviceProcAddr, fence};
    ++state.live_contexts;
    return 0;
}

__attribute__((visibility("default"))) ffxReturnCode_t ffxDestroyContext(ffxContext* context,
                                                                          const ffxAllocationCallbacks*) {
    // The handle is nulled below, so a second destroy of it ends here and leaves the counts alone.
    if (!context || !*context) return 1;
    auto* fake = static_cast<FakeContext*>(*context);
    // Goes through the stored device, which must therefore still exist.
    auto destroy_fence = reinterpret_cast<PFN_vkDestroyFence>(fake->lookup(fake->device, "vkDestroyFence"));
    destroy_fence(fake->device, fake->fence, nullptr);
    delete fake;
    *context = nullptr;
    ++state.destroyed;
    --state.live_contexts;
    return 0;
}

__attribute__((visibility("default"))) ffxReturnCode_t ffxDispatch(ffxContext* context, const ffxApiHeader* desc) {
    if (!context || !*context) return 1;
    const auto& fake = *static_cast<FakeContext*>(*context);
    if (const auto* upscale =
            reinterpret_cast<const ffxDispatchDescUpscale*>(Find(desc, FFX_API_DISPATCH_DESC_TYPE_UPSCALE))) {
        state.dispatches.push_back(*upscale);
        // The description is already recorded, so a failed dispatch is counted but leaves the
        // output image alone.
        if (const ffxReturnCode_t code = TakeDispatchError()) return code;
        float rgba[4];
        FakeFfxColor(*upscale, rgba);
        return Fill(fake, upscale->commandList, upscale->output.resource, rgba);
    }
    if (const auto* prepare = reinterpret_cast<const ffxDispatchDescFrameGenerationPrepare*>(
            Find(desc, FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION_PREPARE))) {
        state.prepares.push_back(*prepare);
        // A prepare uses up the scripted error too: set before a whole frame it hits the prepare,
        // set between prepare and generation it hits the generation.
        return TakeDispatchError();
    }
    if (const auto* generation = reinterpret_cast<const ffxDispatchDescFrameGeneration*>(
            Find(desc, FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION))) {
        state.generations.push_back(*generation);
        if (const ffxReturnCode_t code = TakeDispatchError()) return code;
        float rgba[4];
        FakeFfxGeneratedColor(*generation, rgba);
        return Fill(fake, generation->commandList, generation->outputs[0].resource, rgba);
    }
    return 1;
}

#ifndef FAKE_FFX_NO_CONFIGURE
__attribute__((visibility("default"))) ffxReturnCode_t ffxConfigure(ffxContext* context, const ffxApiHeader* desc) {
    if (!context || !*context) return 1;
    if (const auto* debug = reinterpret_cast<const ffxConfigureDescGlobalDebug1*>(
            Find(desc, FFX_API_CONFIGURE_DESC_TYPE_GLOBALDEBUG1))) {
        state.debug_configurations.push_back(*debug);
        SendMessages(debug->fpMessage);
        return 0;
    }
    if (const auto* generation = reinterpret_cast<const ffxConfigureDescFrameGeneration*>(
            Find(desc, FFX_API_CONFIGURE_DESC_TYPE_FRAMEGENERATION))) {
        state.generation_configurations.push_back(*generation);
        return 0;
    }
    return 1;
}

#endif

#ifndef FAKE_FFX_NO_QUERY
__attribute__((visibility("default"))) ffxReturnCode_t ffxQuery(ffxContext*, ffxApiHeader* desc) {
    // Answers each matching header and skips the others; with no match the result is still 0. The
    // context is ignored, so a query without one works.
    for (ffxApiHeader* h = desc; h; h = h->pNext) {
        if (h->type == FFX_API_QUERY_DESC_TYPE_GET_PROVIDER_VERSION) {
            auto* version = reinterpret_cast<ffxQueryGetProviderVersion*>(h);
            version->versionId = 0x301009;
            version->versionName = state.version_name;
        }
    }
    return 0;
}
#endif

}  // extern "C"
