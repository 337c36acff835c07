#pragma once
// The immediate context: records commands, tracks resource states and inserts the barriers they
// need, and submits to the device's queue. One thread uses it at a time; it has no thread affinity.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "barrier_list.h"
#include "buffer.h"
#include "command_queue.h"
#include "graphics_types.h"
#include "heap_ring.h"
#include "ref.h"
#include "render_device.h"
#include "resource_signature.h"
#include "texture.h"

namespace gfx {

class Fence;
class Query;
class PipelineState;
class ShaderResourceBinding;
class PipelineResourceSignature;

struct Viewport {
    float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum SET_VERTEX_BUFFERS_FLAGS : std::uint8_t { SET_VERTEX_BUFFERS_FLAG_NONE = 0, SET_VERTEX_BUFFERS_FLAG_RESET = 1 };

struct DrawAttribs {
    std::uint32_t NumVertices = 0;
    std::uint32_t NumInstances = 1;
    std::uint32_t StartVertexLocation = 0;
    std::uint32_t FirstInstanceLocation = 0;
};

struct DrawIndexedAttribs {
    std::uint32_t NumIndices = 0;
    std::uint8_t IndexType = 3;  // VT_UINT16 (3) or VT_UINT32 (4)
    std::uint32_t NumInstances = 1;
    std::uint32_t FirstIndexLocation = 0;
    std::int32_t BaseVertex = 0;
    std::uint32_t FirstInstanceLocation = 0;
};

struct DispatchComputeAttribs {
    std::uint32_t ThreadGroupCountX = 1, ThreadGroupCountY = 1, ThreadGroupCountZ = 1;
};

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
    // Inline: each map of a frame is a bump of the heap's pointer; refusals and new pages are left
    // to MapFromNewRun.
    void* MapBuffer(Buffer* buffer, MAP_TYPE type, MAP_FLAGS flags) {
        if (!buffer) return nullptr;
        const BufferDesc& desc = buffer->GetDesc();
        if (desc.Usage == USAGE_DYNAMIC && (desc.CPUAccessFlags & CPU_ACCESS_WRITE) && type == MAP_WRITE &&
            (flags & MAP_FLAG_DISCARD)) {
            if (const HeapPiece piece = dynamic_heap_->Bump(desc.Size, dynamic_alignment_)) {
                buffer->dynamic() = {piece.Buffer, piece.Offset, frame_};
                return piece.Mapped;
            }
        }
        return MapFromNewRun(*buffer, type, flags);
    }
    void UnmapBuffer(Buffer*, MAP_TYPE) {}  // the heap is coherent and stays mapped
    // Copies `data` now; the GPU copy is ordered after earlier commands and before later ones.
    void UpdateBuffer(Buffer* buffer, std::uint64_t offset, std::uint64_t size, const void* data,
                      RESOURCE_STATE_TRANSITION_MODE mode);
    void UpdateTexture(Texture* texture, std::uint32_t mip, std::uint32_t slice, const Box& box,
                       const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE buffer_mode,
                       RESOURCE_STATE_TRANSITION_MODE texture_mode);
    void CopyTexture(const CopyTextureAttribs& attribs);

    void EnqueueSignal(Fence* fence, std::uint64_t value);
    // Binary semaphores of the swap chain: the next submission waits on / signals them.
    void WaitBeforeNextSubmit(VkSemaphore semaphore);
    void SignalAfterNextSubmit(VkSemaphore semaphore);
    void Flush();
    // Ends the frame's dynamic allocations: their memory returns to the heap once the GPU is done.
    void FinishFrame();
    void WaitForIdle();
    CommandQueue& LockCommandQueue();
    void UnlockCommandQueue();

    // Draw state. It survives submissions: what a new command buffer needs is bound again.
    void SetPipelineState(PipelineState* pipeline);
    // Snapshots the binding: later changes of its variables never reach draws recorded before.
    // With transition, every resource is brought into the state its use needs (ending open
    // rendering where a barrier is needed; the next draw begins it again, keeping the targets).
    void CommitShaderResources(ShaderResourceBinding* binding, RESOURCE_STATE_TRANSITION_MODE mode);
    void SetViewports(std::uint32_t count, const Viewport* viewports);
    void SetScissorRects(std::uint32_t count, const Rect* rects);
    void SetStencilRef(std::uint32_t reference);
    void SetBlendFactors(const float* factors);
    void SetVertexBuffers(std::uint32_t start_slot, std::uint32_t count, Buffer* const* buffers,
                          const std::uint64_t* offsets, RESOURCE_STATE_TRANSITION_MODE mode,
                          SET_VERTEX_BUFFERS_FLAGS flags);
    void SetIndexBuffer(Buffer* buffer, std::uint64_t offset, RESOURCE_STATE_TRANSITION_MODE mode);
    // A draw or dispatch that cannot be carried out safely is skipped with one error per cause.
    void Draw(const DrawAttribs& attribs);
    void DrawIndexed(const DrawIndexedAttribs& attribs);
    void DispatchCompute(const DispatchComputeAttribs& attribs);
    // Recorded outside rendering (open rendering ends), so a query spans every rendering instance
    // between its begin and end. A query is reset before each begin.
    void BeginQuery(Query* query);
    void EndQuery(Query* query);

    // After commands recorded on the native command buffer: bind everything again.
    void InvalidateState();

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
    void TransitionWithChecks(const StateTransitionDesc& transition);
    void RequireState(Texture& texture, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode);
    void RequireState(Buffer& buffer, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode);
    void FlushBarriers();
    void* MapFromNewRun(Buffer& buffer, MAP_TYPE type, MAP_FLAGS flags);
    HeapPiece Upload(VkDeviceSize size, VkDeviceSize alignment);
    bool SourceOf(Buffer& buffer, VkBuffer* handle, VkDeviceSize* offset);

    struct Commit;
    bool PrepareDraw(bool compute);
    // The hook after a pipeline is bound, for dynamic state it brings with it.
    void BoundPipeline(PipelineState& pipeline);
    bool WriteCommit(Commit& commit);
    VkDescriptorSet AllocateSet(VkDescriptorSetLayout layout);
    bool TargetsMatch(PipelineState& pipeline);
    void NoteStatesChanged() { ++states_version_; }

    const VolkDeviceTable& vk_;
    VkDevice vk_device_;

    // What a commit captured of a binding, shared by the commits of this frame that found the
    // binding unchanged: the resources, the states their uses need, and the descriptor writes.
    struct Snapshot {
        std::uint64_t version = 0, statics_version = 0;  // of the binding and its signature's statics
        bool current_layouts = false;  // images named in the layouts they were in, not the ones their use needs
        std::vector<BoundResource> resources;
        struct Use {
            Texture* texture;
            Buffer* buffer;
            RESOURCE_STATE state;
        };
        std::vector<Use> uses;
        bool use_writes = false;  // a use is a storage write: every commit orders it with a barrier
        // The context's states_version_ at which every use was last found in its state: until a
        // state changes, a commit of this snapshot has nothing to bring anywhere.
        mutable std::uint64_t uses_in_states_at = ~0ull;
        std::vector<std::uint8_t> unset;               // per resource: an element has no object
        std::vector<std::vector<Buffer*>> dynamic_of;  // per resource: its dynamic buffers
        std::vector<Buffer*> dynamic_buffers;          // per dynamic-offset descriptor, null when static
        std::vector<VkWriteDescriptorSet> writes;      // every descriptor of the set, dstSet left open
        std::vector<VkDescriptorBufferInfo> buffer_infos;
        std::vector<VkDescriptorImageInfo> image_infos;
        // Dynamic uniform buffers not mapped yet when the snapshot was taken (by buffer info):
        // their descriptors point at the context's heap once they are.
        std::vector<std::pair<std::size_t, Buffer*>> unmapped;
    };
    struct Commit {
        Ref<ShaderResourceBinding> binding;
        std::shared_ptr<Snapshot> snapshot;
        VkDescriptorSet set = VK_NULL_HANDLE;
        std::uint64_t frame = ~0ull;  // of the pool the set came from
        std::size_t mapped = 0;       // of the snapshot's unmapped buffers, those mapped when it was written
        // Pipelines whose reads this snapshot was found to satisfy, in `checked_frame`.
        const PipelineState* checked[2] = {nullptr, nullptr};
        std::uint64_t checked_frame = ~0ull;
    };
    std::shared_ptr<Snapshot> TakeSnapshot(ShaderResourceBinding& binding, bool current_layouts);
    bool ReadsAreSet(PipelineState& pipeline, Commit& commit);
    // Brings the snapshot's resources into their states (with transition); true when they are.
    bool ApplyUses(const Snapshot& snapshot, RESOURCE_STATE_TRANSITION_MODE mode);
    bool MakePlaceholders();
    std::size_t MappedSince(const Snapshot& snapshot) const;
    std::shared_ptr<Commit> commits_[2];  // graphics, compute
    // The latest commit of this frame of each binding: an unchanged binding commits without a new
    // snapshot, and without a new set unless it has dynamic variables.
    std::unordered_map<const ShaderResourceBinding*, std::shared_ptr<Commit>> commit_cache_;
    std::uint64_t commit_cache_frame_ = ~0ull;
    // Valid objects for the descriptors of unset variables, so that no descriptor stays unwritten.
    struct Placeholders {
        Ref<Buffer> buffer;
        Ref<TextureView> sampled_2d, sampled_array, storage;
        Ref<DeviceObject> sampler;
    };
    Placeholders placeholders_;
    std::vector<std::uint32_t> scratch_offsets_;
    Ref<PipelineState> pipeline_;
    std::vector<Viewport> viewports_;
    std::vector<Rect> scissors_;
    std::uint32_t stencil_ref_ = 0;
    float blend_factors_[4] = {0, 0, 0, 0};
    struct VertexBinding {
        Ref<Buffer> buffer;
        std::uint64_t offset = 0;
    };
    std::vector<VertexBinding> vertex_buffers_;
    VertexBinding index_buffer_;
    bool state_dirty_ = true;  // everything must be bound again (new command buffer, outside commands)
    bool viewports_dirty_ = true;  // viewports and scissors only
    bool vertex_dirty_ = true;     // vertex buffers only
    const PipelineState* bound_graphics_ = nullptr;  // whose Vulkan pipeline is bound
    VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
    struct UsedPool {
        VkDescriptorPool pool;
        std::uint64_t value;
    };
    VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> frame_pools_;  // used this frame
    std::vector<UsedPool> retired_pools_;
    std::atomic<bool> warned_index_offset_{false}, warned_index_range_{false};
    Recording recording_;
    std::vector<Recording> in_flight_;
    std::vector<Recording> idle_;
    BarrierList<VkImageMemoryBarrier2> image_barriers_;
    std::vector<VkBufferMemoryBarrier2> buffer_barriers_;
    std::vector<VkMemoryBarrier2> memory_barriers_;
    std::vector<std::pair<Ref<Fence>, std::uint64_t>> pending_signals_;
    std::vector<VkSemaphore> pending_binary_waits_;
    std::vector<VkSemaphore> pending_binary_signals_;

    std::vector<Ref<TextureView>> render_targets_;
    Ref<TextureView> depth_stencil_;
    // What draws compare with their pipeline's formats, taken from the views when they are bound.
    struct BoundFormats {
        static constexpr std::uint32_t kMax = 8;
        TEXTURE_FORMAT colour[kMax] = {};
        std::uint32_t count = 0;  // render_targets_.size()
        bool beyond = false;      // a view bound past kMax: no pipeline has that many targets
        TEXTURE_FORMAT depth = TEX_FORMAT_UNKNOWN;
        std::uint32_t samples = 0;  // of the last bound view, 0 with none
    };
    BoundFormats bound_formats_;
    // Counts changes of resource states made through this context (and of attachment_written), and
    // frame ends: a snapshot whose uses were in their states at the current count still is.
    std::uint64_t states_version_ = 0;
    bool rendering_ = false;
    bool queue_locked_ = false;
    std::uint64_t frame_ = 0;

    std::unique_ptr<HeapRing> dynamic_heap_;
    VkDeviceSize dynamic_alignment_ = 16;  // of every dynamic allocation: uniform and storage offsets
    std::unique_ptr<HeapRing> upload_ring_;
};

}  // namespace gfx
