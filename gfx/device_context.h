#pragma once
// The immediate context: records commands, tracks resource states and inserts the barriers they
// need, and submits to the device's queue. One thread uses it at a time; it has no thread affinity.
#include <cstdint>
#include <memory>
#include <vector>

#include "buffer.h"
#include "command_queue.h"
#include "graphics_types.h"
#include "heap_ring.h"
#include "ref.h"
#include "render_device.h"
#include "texture.h"

namespace gfx {

class Fence;

struct Box {
    std::uint32_t MinX = 0, MaxX = 0;
    std::uint32_t MinY = 0, MaxY = 0;
    std::uint32_t MinZ = 0, MaxZ = 1;
};

struct StateTransitionDesc {
    StateTransitionDesc() = default;
    StateTransitionDesc(Texture* texture, RESOURCE_STATE old_state, RESOURCE_STATE new_state, bool update = true)
        : pTexture(texture), OldState(old_state), NewState(new_state), UpdateResourceState(update) {}
    StateTransitionDesc(Buffer* buffer, RESOURCE_STATE old_state, RESOURCE_STATE new_state, bool update = true)
        : pBuffer(buffer), OldState(old_state), NewState(new_state), UpdateResourceState(update) {}

    Texture* pTexture = nullptr;
    Buffer* pBuffer = nullptr;
    RESOURCE_STATE OldState = RESOURCE_STATE_UNKNOWN;  // unknown: the tracked state
    RESOURCE_STATE NewState = RESOURCE_STATE_UNKNOWN;
    std::uint32_t FirstMipLevel = 0;
    std::uint32_t MipLevelsCount = 0;  // 0: all the rest
    std::uint32_t FirstArraySlice = 0;
    std::uint32_t ArraySliceCount = 0;  // 0: all the rest
    bool UpdateResourceState = true;
};

struct CopyTextureAttribs {
    Texture* pSrcTexture = nullptr;
    std::uint32_t SrcMipLevel = 0;
    std::uint32_t SrcSlice = 0;
    const Box* pSrcBox = nullptr;  // null: the whole level
    RESOURCE_STATE_TRANSITION_MODE SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    Texture* pDstTexture = nullptr;
    std::uint32_t DstMipLevel = 0;
    std::uint32_t DstSlice = 0;
    std::uint32_t DstX = 0, DstY = 0, DstZ = 0;
    RESOURCE_STATE_TRANSITION_MODE DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
};

class DeviceContext : public DeviceObject {
public:
    void SetRenderTargets(std::uint32_t count, TextureView* const* render_targets, TextureView* depth_stencil,
                          RESOURCE_STATE_TRANSITION_MODE mode);
    void ClearRenderTarget(TextureView* view, const float rgba[4], RESOURCE_STATE_TRANSITION_MODE mode);
    void ClearDepthStencil(TextureView* view, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth, std::uint8_t stencil,
                           RESOURCE_STATE_TRANSITION_MODE mode);

    void TransitionResourceStates(std::uint32_t count, const StateTransitionDesc* transitions);

    // Fresh memory for a dynamic, CPU-writable buffer; null (one error) for any other buffer or
    // when the frame has used the whole dynamic heap.
    void* MapBuffer(Buffer* buffer, MAP_TYPE type, MAP_FLAGS flags);
    void UnmapBuffer(Buffer* buffer, MAP_TYPE type);
    // Copies `data` now; the GPU copy is ordered after earlier commands and before later ones.
    void UpdateBuffer(Buffer* buffer, std::uint64_t offset, std::uint64_t size, const void* data,
                      RESOURCE_STATE_TRANSITION_MODE mode);
    void UpdateTexture(Texture* texture, std::uint32_t mip, std::uint32_t slice, const Box& box,
                       const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE buffer_mode,
                       RESOURCE_STATE_TRANSITION_MODE texture_mode);
    void CopyTexture(const CopyTextureAttribs& attribs);

    void EnqueueSignal(Fence* fence, std::uint64_t value);
    void Flush();
    // Ends the frame's dynamic allocations: their memory returns to the heap once the GPU is done.
    void FinishFrame();
    void WaitForIdle();
    CommandQueue& LockCommandQueue();
    void UnlockCommandQueue();

    // The command buffer being recorded, for outside runtimes, with open rendering ended first.
    VkCommandBuffer GetVkCommandBuffer();
    std::uint64_t frame_number() const { return frame_; }

    ~DeviceContext() override;

private:
    friend class EngineFactoryVk;
    explicit DeviceContext(RenderDevice& device);
    bool Initialize();

    struct Recording {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        std::uint64_t value = 0;
    };
    VkCommandBuffer Commands();
    void EndRendering();
    void BeginRendering();
    bool IsBound(const TextureView* view) const;
    void Transition(Texture& texture, RESOURCE_STATE old_state, RESOURCE_STATE new_state,
                    const VkImageSubresourceRange& range, bool update, bool explicit_call);
    void Transition(Buffer& buffer, RESOURCE_STATE old_state, RESOURCE_STATE new_state, bool update,
                    bool explicit_call);
    void RequireState(Texture& texture, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode);
    void RequireState(Buffer& buffer, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode);
    void FlushBarriers();
    HeapPiece Upload(VkDeviceSize size, VkDeviceSize alignment);
    bool SourceOf(Buffer& buffer, VkBuffer* handle, VkDeviceSize* offset);

    const VolkDeviceTable& vk_;
    VkDevice vk_device_;
    Recording recording_;
    std::vector<Recording> in_flight_;
    std::vector<Recording> idle_;
    std::vector<VkImageMemoryBarrier2> image_barriers_;
    std::vector<VkBufferMemoryBarrier2> buffer_barriers_;
    std::vector<VkMemoryBarrier2> memory_barriers_;
    std::vector<std::pair<Ref<Fence>, std::uint64_t>> pending_signals_;

    std::vector<Ref<TextureView>> render_targets_;
    Ref<TextureView> depth_stencil_;
    bool rendering_ = false;
    bool queue_locked_ = false;
    std::uint64_t frame_ = 0;

    std::unique_ptr<HeapRing> dynamic_heap_;
    VkDeviceSize dynamic_alignment_ = 16;  // of every dynamic allocation: uniform and storage offsets
    std::unique_ptr<HeapRing> upload_ring_;
};

}  // namespace gfx
