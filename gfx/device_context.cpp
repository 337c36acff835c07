/*
 * Records clears, copies, barriers and the start and end of rendering into one Vulkan command
 * buffer that opens on first use, then submits it with the fences and semaphores gathered
 * meanwhile. Commands() hands out the open buffer; Flush() closes it, stamps it with the queue's
 * timeline value and keeps it until the GPU has reached that value. State changes collect as
 * barriers in lists, and FlushBarriers() must record them before the command that relies on them.
 * Rendering begins late and is ended before barriers and copies, and ending it marks the targets
 * as written so that their next use waits. Upload pages are retired at each flush, dynamic pages
 * at the end of a frame.
 */
#include "device_context.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "fence.h"
#include "format_info.h"
#include "messages.h"
#include "pipeline_state.h"
#include "render_pass_cache.h"
#include "resource_states.h"
#include "vk_formats.h"

namespace gfx {
namespace {

// 4 MiB pages in a ring of 64 MiB, so sixteen pages. An upload that the ring finds too large fails
// in Upload() with an error.
constexpr VkDeviceSize kUploadPageSize = 4ull << 20;
constexpr VkDeviceSize kUploadRingSize = 64ull << 20;

// Names every aspect, since without separate depth and stencil layouts a barrier on a combined
// format has to cover both. The REMAINING constants spare looking up the mip and layer counts.
VkImageSubresourceRange WholeRange(const Texture& texture) {
    return {texture.full_aspect(), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
}

// The mips and slices a view covers, for the clears that work on images. ClearDepthStencil
// replaces the aspects with those it was asked to clear.
VkImageSubresourceRange ViewRange(const TextureView& view) {
    const TextureViewDesc& d = view.GetDesc();
    VkImageAspectFlags aspect = view.aspect();
    if (d.ViewType == TEXTURE_VIEW_DEPTH_STENCIL) aspect = view.GetTexture()->full_aspect();
    return {aspect, d.MostDetailedMip, d.NumMipLevels, d.FirstArraySlice, d.NumArraySlices};
}

// A transition to the state a resource is already in still orders its writes where the next use
// writes too: always when the caller asks for it, and for storage and copy writes, which the layer
// cannot tell apart. Rendering into a target orders itself (attachment_written).
bool OrdersWrites(RESOURCE_STATE state, bool explicit_call) {
    // Storage to storage gives a barrier on every call, while render target to render target gives
    // one here only when the caller asked through TransitionResourceStates.
    return StateWrites(state) && (explicit_call || state == RESOURCE_STATE_UNORDERED_ACCESS ||
                                  state == RESOURCE_STATE_COPY_DEST);
}

// The state a transition starts from: the tracked one unless the caller names one. A named state
// that disagrees is an error, and the tracked one wins, since the barrier must name the layout the
// resource really has.
RESOURCE_STATE ResolveOldState(RESOURCE_STATE given, RESOURCE_STATE tracked, const char* kind,
                               const std::string& name) {
    // Reports a disagreement and goes on, so one wrong argument does not cost the barrier. Nothing
    // is reported when either side is unknown.
    if (given != RESOURCE_STATE_UNKNOWN && tracked != RESOURCE_STATE_UNKNOWN && given != tracked) {
        GFX_ERROR("{} \"{}\": the old state 0x{:x} given differs from the tracked state 0x{:x}", kind, name,
                  static_cast<unsigned>(given), static_cast<unsigned>(tracked));
        given = tracked;
    }
    if (given == RESOURCE_STATE_UNKNOWN) given = tracked;
    // With neither side known the transition starts from undefined, which for an image allows the
    // driver to discard what it holds.
    return given == RESOURCE_STATE_UNKNOWN ? RESOURCE_STATE_UNDEFINED : given;
}

// The quick path below is bound by the number of stores it makes, so it writes a barrier as six
// blocks of sixteen bytes; the fifth holds the image, the aspects and the first mip level.
using Block = std::uint64_t __attribute__((vector_size(16)));
// Four blocks of sixteen bytes put the image handle at byte 64: header and pointer, source masks,
// destination masks, then the layouts with the queue families come before it.
constexpr std::size_t kImageBlock = 4;
static_assert(sizeof(VkImageMemoryBarrier2) == 6 * sizeof(Block));
// The second half of the block is written as one 64-bit number, whose low 32 bits must land in
// aspectMask and whose high, zero bits in baseMipLevel. That holds only with this layout and byte
// order.
static_assert(offsetof(VkImageMemoryBarrier2, image) == kImageBlock * sizeof(Block) &&
              offsetof(VkImageMemoryBarrier2, subresourceRange) == kImageBlock * sizeof(Block) + 8 &&
              std::endian::native == std::endian::little);

// The barrier of the transition every frame makes many of, a texture from one tracked state to
// another over all its subresources, but for the image and its aspects. The transitions of one call
// mostly go between the same two states, and copying this is cheaper than building each barrier.
struct QuickBarrier {
    // The pair of states the blocks were built for; the blocks may be copied only while a
    // transition has exactly this pair.
    std::uint32_t from, to;
    Block blocks[6];
};

// Only for two different single states, the new one not the undefined state.
QuickBarrier MakeQuickBarrier(std::uint32_t from, std::uint32_t to) {
    // A state with one bit set is turned into a table index by counting the zeros below it: 0x20
    // has five, so entry 5. Two bits or none would pick a wrong entry or run off the table, hence
    // the precondition. The old state is looked up in the source table, the new one in the other.
    const StateUse& src = state_detail::kSourceUses[static_cast<unsigned>(std::countr_zero(from))];
    const StateUse& dst = state_detail::kUses[static_cast<unsigned>(std::countr_zero(to))];
    // The null image and zero aspects are filled in for each texture by TransitionQuickly; the
    // range already covers all mips and layers.
    const VkImageMemoryBarrier2 barrier = {
        VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2, nullptr, src.Stages, src.Access, dst.Stages, dst.Access,
        src.Layout, dst.Layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, VK_NULL_HANDLE,
        {0, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}};
    QuickBarrier quick{from, to, {}};
    std::memcpy(quick.blocks, &barrier, sizeof(barrier));
    return quick;
}

// Records from `out` on what the general path would for the transitions at the start of the list
// that are such, without its checks, and answers how many those are; anything else (a buffer, a
// named old state that disagrees, the same state, the undefined state, a range of subresources) is
// left to the general path. Nothing here calls out, so that the barrier being copied stays in
// registers.
std::uint32_t TransitionQuickly(const StateTransitionDesc* transitions, std::uint32_t count,
                                VkImageMemoryBarrier2* out) {
    // Any two states this path takes, so that the first transition finds a barrier to compare.
    QuickBarrier last = MakeQuickBarrier(RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_RENDER_TARGET);
    // Both the index of the transition and the number of barriers written, since each one taken
    // writes exactly one. On a break it points at the first entry left to the general path.
    std::uint32_t i = 0;
    for (; i < count; ++i) {
        const StateTransitionDesc& t = transitions[i];
        if (!t.pTexture) break;
        Texture& texture = *t.pTexture;
        // Read afresh for each entry, so a texture listed twice starts its second transition from
        // the state the first one gave it.
        const std::uint32_t from = texture.GetState(), to = t.NewState;
        // A pair equal to the last one has passed these checks already, so they run only when the
        // pair changes. The barrier is rebuilt only after they pass, as MakeQuickBarrier needs two
        // single states.
        if (from != last.from || to != last.to) {
            if (!IsOneState(from) || !IsOneState(to) || to == RESOURCE_STATE_UNDEFINED || from == to) break;
            last = MakeQuickBarrier(from, to);
        }
        // The tracked state is a single bit, so a named old state that is neither it nor unknown
        // has a bit outside it.
        if ((t.OldState & ~from) != 0 ||
            (t.FirstMipLevel | t.MipLevelsCount | t.FirstArraySlice | t.ArraySliceCount) != 0) {
            // With a tracked state of 0x8, naming 0x8 leaves no bit and passes, while naming 0x10
            // leaves 0x10 and stops here. A nonzero mip or slice field stops too, even if the
            // range it names is the whole texture. Nothing has been written or changed for this
            // entry yet.
            break;
        }
        // Raw storage past the committed barriers; the caller has made room for as many as there
        // are transitions left.
        auto* bytes = reinterpret_cast<unsigned char*>(out + i);
        for (std::size_t b = 0; b < 6; ++b) {
            const Block block =
                b == kImageBlock ? Block{reinterpret_cast<std::uint64_t>(texture.GetVkImage()), texture.full_aspect()}
                                 : last.blocks[b];
            // A memcpy of fixed size is one plain store, and it assumes neither the alignment nor
            // the type of the destination.
            std::memcpy(bytes + b * sizeof(Block), &block, sizeof(Block));
        }
        // This barrier already waits for the rendering that set the flag. Left standing, it would
        // make the next BeginRendering add another one.
        if (texture.attachment_written) texture.attachment_written = false;
        // Without UpdateResourceState the old state is stored back, so the barrier is recorded but
        // the tracking does not move.
        texture.SetState(static_cast<RESOURCE_STATE>(t.UpdateResourceState ? to : from));
    }
    return i;
}

// The size of the view's top mip, never below one texel: 1000x600 at mip 3 gives 125x75, and a
// width of 5 at mip 3 shifts to 0 and is raised to 1.
VkExtent2D ViewExtent(const TextureView& view) {
    const TextureDesc& t = view.GetTexture()->GetDesc();
    const std::uint32_t mip = view.GetDesc().MostDetailedMip;
    return {std::max(t.Width >> mip, 1u), std::max(t.Height >> mip, 1u)};
}

}  // namespace

DeviceContext::DeviceContext(RenderDevice& device)
    : DeviceObject(device, "immediate context"), vk_(device.vk()), vk_device_(device.GetVkDevice()) {}

bool DeviceContext::Initialize() {
    RenderDevice& dev = device();
    const EngineVkCreateInfo& info = dev.create_info();
    // A dynamic buffer has its contents in a piece of this heap, whatever it is bound as, so the
    // heap carries the usages of all those roles. The transfer source bit lets UpdateTexture copy
    // out of a mapped dynamic buffer.
    dynamic_heap_ = std::make_unique<HeapRing>(
        dev, "dynamic heap", info.DynamicHeapSize, info.DynamicHeapPageSize,
        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    upload_ring_ = std::make_unique<HeapRing>(dev, "upload ring", kUploadRingSize, kUploadPageSize,
                                              VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    // Vulkan's offset alignments are powers of two, so the largest is a multiple of the others:
    // 16, 256 and 64 give 256. One alignment then serves a piece bound as a uniform or a storage
    // buffer.
    dynamic_alignment_ = std::max<VkDeviceSize>({16, dev.GetAdapterInfo().MinUniformBufferOffsetAlignment,
                                                 dev.GetAdapterInfo().MinStorageBufferOffsetAlignment});
    dev.SetImmediateContext(this);
    return true;
}

// Commands recorded since the last flush are ended but not submitted, so they are dropped, along
// with signals still pending. A caller that needs them has to flush first.
DeviceContext::~DeviceContext() {
    RenderDevice& dev = device();
    dev.SetImmediateContext(nullptr);
    // Rendering must be closed before the command buffer can be ended.
    EndRendering();
    if (recording_.buffer) vk_.vkEndCommandBuffer(recording_.buffer);
    // The GPU may still be using the command pools, descriptor pools and heaps freed below, so
    // nothing is destroyed before the queue has drained.
    dev.queue().WaitIdle();
    // Destroying a pool frees the command buffer allocated from it, which is why the buffers are
    // not freed one by one.
    for (const Recording& r : in_flight_) vk_.vkDestroyCommandPool(vk_device_, r.pool, nullptr);
    for (const Recording& r : idle_) vk_.vkDestroyCommandPool(vk_device_, r.pool, nullptr);
    if (recording_.pool) vk_.vkDestroyCommandPool(vk_device_, recording_.pool, nullptr);
    for (VkDescriptorPool pool : frame_pools_) vk_.vkDestroyDescriptorPool(vk_device_, pool, nullptr);
    for (const UsedPool& used : retired_pools_) vk_.vkDestroyDescriptorPool(vk_device_, used.pool, nullptr);
    dynamic_heap_.reset();
    upload_ring_.reset();
}

// Answers the command buffer being recorded, opening one if there is none. A flush leaves none
// open, so a handle kept across a flush must not be recorded into; callers ask again instead.
VkCommandBuffer DeviceContext::Commands() {
    if (recording_.buffer) return recording_.buffer;
    // Asked only when a new buffer is needed, so recycling costs nothing on the calls that find
    // one open.
    const std::uint64_t completed = device().queue().GetCompletedFenceValue();
    for (auto it = in_flight_.begin(); it != in_flight_.end();) {
        // A recording may be reset once its own submission is done: with 5 completed, those
        // stamped 4 and 5 go to the idle list and 6 stays. Resetting the pool resets its buffer
        // but keeps it allocated, so pool and buffer are reused as a pair.
        if (it->value <= completed) {
            vk_.vkResetCommandPool(vk_device_, it->pool, 0);
            idle_.push_back(*it);
            it = in_flight_.erase(it);
        } else {
            ++it;
        }
    }
    if (!idle_.empty()) {
        recording_ = idle_.back();
        idle_.pop_back();
    } else {
        // Nothing was idle, so a new pair is made. Each buffer has a pool to itself, because
        // resetting a pool touches every buffer in it and others might still be running.
        auto pool = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        pool.queueFamilyIndex = device().queue().family();
        vk_.vkCreateCommandPool(vk_device_, &pool, nullptr, &recording_.pool);
        auto allocate = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = recording_.pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        vk_.vkAllocateCommandBuffers(vk_device_, &allocate, &recording_.buffer);
    }
    auto begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // Each recording is submitted once and reset before it is used again.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_.vkBeginCommandBuffer(recording_.buffer, &begin);
    return recording_.buffer;
}

// ---------------------------------------------------------------------------------------------
// States and barriers

void DeviceContext::Transition(Texture& texture, RESOURCE_STATE old_state, RESOURCE_STATE new_state,
                               const VkImageSubresourceRange& range, bool update, bool explicit_call) {
    // An image has one layout at a time, so a combination of states is refused here, where the
    // buffer version below accepts one.
    if (!IsSingleImageState(new_state) || new_state == RESOURCE_STATE_UNKNOWN) {
        GFX_ERROR("texture \"{}\": 0x{:x} is not one state an image can be in", texture.GetDesc().Name,
                  static_cast<unsigned>(new_state));
        return;
    }
    old_state = ResolveOldState(old_state, texture.GetState(), "texture", texture.GetDesc().Name);
    NoteStatesChanged();
    const bool same = old_state == new_state;
    // Going to the same state needs no barrier between reads. It gets one when writes have to be
    // ordered, or when rendering has written the texture since its last barrier, which is how
    // BeginRendering makes a pass wait for the one before.
    if (!same || OrdersWrites(new_state, explicit_call) || (same && texture.attachment_written)) {
        // Each state stands for stages, accesses and a layout. A source without stages becomes top
        // of pipe, which waits for nothing.
        const StateUse from = StateUseOf(old_state, true);
        const StateUse to = StateUseOf(new_state, true);
        // Vulkan forbids undefined as the new layout, so a transition to the undefined state keeps
        // the old layout in the barrier and only the tracked state changes.
        const VkImageLayout old_layout = old_state == RESOURCE_STATE_UNDEFINED ? VK_IMAGE_LAYOUT_UNDEFINED : from.Layout;
        // Built in place: this runs for every transition of every frame.
        image_barriers_.push_back({VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2, nullptr,
                                   from.Stages ? from.Stages : VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, from.Access,
                                   to.Stages, to.Access, old_layout,
                                   new_state == RESOURCE_STATE_UNDEFINED ? old_layout : to.Layout,
                                   VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, texture.GetVkImage(), range});
        texture.attachment_written = false;
    }
    // A caller that passes false gets the barrier while later transitions still start from the old
    // state. The state is tracked for the whole texture, even when the range covers part of it.
    if (update) texture.SetState(new_state);
}

void DeviceContext::Transition(Buffer& buffer, RESOURCE_STATE old_state, RESOURCE_STATE new_state, bool update,
                               bool explicit_call) {
    if (buffer.GetDesc().Usage == USAGE_DYNAMIC) return;  // host-written, visible at submission
    old_state = ResolveOldState(old_state, buffer.GetState(), "buffer", buffer.GetDesc().Name);
    // From reads to reads the earlier reads stay in the state, so that the next write waits for them.
    if (IsBufferReadState(old_state) && IsBufferReadState(new_state)) new_state = old_state | new_state;
    NoteStatesChanged();
    // If the tracked reads are 0xC and 0x4 is asked for, the merged state is 0xC again and no
    // barrier is made. If 0x4 is tracked and 0x8 asked for, it becomes 0xC and a barrier makes the
    // data visible to the new reader.
    const bool same = old_state == new_state;
    if (!same || OrdersWrites(new_state, explicit_call)) {
        // Buffers have no layout, so just the stages and accesses count. The barrier spans the
        // whole buffer, since the state is tracked for the buffer as one.
        const StateUse from = StateUseOf(old_state, false);
        const StateUse to = StateUseOf(new_state, false);
        buffer_barriers_.push_back({VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2, nullptr,
                                    from.Stages ? from.Stages : VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, from.Access,
                                    to.Stages ? to.Stages : VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, to.Access,
                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, buffer.GetVkBuffer(), 0,
                                    VK_WHOLE_SIZE});
    }
    if (update) buffer.SetState(new_state);
}

// Records the collected barriers in a single call. Callers run it after their last RequireState
// and before the command that uses the resources.
void DeviceContext::FlushBarriers() {
    // With nothing collected this returns before ending the rendering, so a needless call does not
    // break up a pass.
    if (image_barriers_.empty() && buffer_barriers_.empty() && memory_barriers_.empty()) return;
    // Layout changes and barriers of this kind are not allowed inside rendering.
    EndRendering();
    auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.imageMemoryBarrierCount = static_cast<std::uint32_t>(image_barriers_.size());
    dependency.pImageMemoryBarriers = image_barriers_.data();
    dependency.bufferMemoryBarrierCount = static_cast<std::uint32_t>(buffer_barriers_.size());
    dependency.pBufferMemoryBarriers = buffer_barriers_.data();
    dependency.memoryBarrierCount = static_cast<std::uint32_t>(memory_barriers_.size());
    dependency.pMemoryBarriers = memory_barriers_.data();
    // The structure points into the three lists, so they may be cleared only after this call.
    // Commands() opens a buffer if none is open, so barriers alone are enough to start one.
    vk_.vkCmdPipelineBarrier2(Commands(), &dependency);
    device().CountBarriers(image_barriers_.size() + buffer_barriers_.size() + memory_barriers_.size());
    image_barriers_.clear();
    buffer_barriers_.clear();
    memory_barriers_.clear();
}

// Puts the texture into the state a command needs, or reports that it is not in it, as the mode
// says. In any other mode nothing is checked and the caller answers for the state. A barrier made
// here is only collected, not yet recorded.
void DeviceContext::RequireState(Texture& texture, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION) {
        Transition(texture, RESOURCE_STATE_UNKNOWN, state, WholeRange(texture), true, false);
    } else if (mode == RESOURCE_STATE_TRANSITION_MODE_VERIFY && texture.GetState() != state) {
        GFX_ERROR("texture \"{}\" is in state 0x{:x}, not 0x{:x}", texture.GetDesc().Name,
                  static_cast<unsigned>(texture.GetState()), static_cast<unsigned>(state));
    }
}

// As for textures, except that a buffer may be in several read states at once, so the check asks
// whether the tracked state serves the one needed. Dynamic buffers are left out because Transition
// does not track them.
void DeviceContext::RequireState(Buffer& buffer, RESOURCE_STATE state, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION) {
        Transition(buffer, RESOURCE_STATE_UNKNOWN, state, true, false);
    } else if (mode == RESOURCE_STATE_TRANSITION_MODE_VERIFY && buffer.GetDesc().Usage != USAGE_DYNAMIC &&
               !BufferStateServes(buffer.GetState(), state)) {
        GFX_ERROR("buffer \"{}\" is in state 0x{:x}, not 0x{:x}", buffer.GetDesc().Name,
                  static_cast<unsigned>(buffer.GetState()), static_cast<unsigned>(state));
    }
}

void DeviceContext::TransitionResourceStates(std::uint32_t count, const StateTransitionDesc* transitions) {
    // Must come before the states are looked at: ending the rendering sets attachment_written,
    // which the barriers below then cover and clear. Done later, the flag would stay up after them
    // and cost another barrier.
    EndRendering();
    NoteStatesChanged();  // the quick path sets states itself
    // Room for every barrier at once: the quick path writes each through a pointer.
    for (std::uint32_t i = 0;;) {
        // Takes runs of plain transitions and hands what stops a run to the general path. With
        // five entries of which the third is a buffer, it writes two, the buffer goes through the
        // checks, and the next run writes the last two and ends the loop. A count of zero ends it
        // at once.
        const std::uint32_t quick = TransitionQuickly(transitions + i, count - i, image_barriers_.Room(count - i));
        // The barriers count as part of the list only now, before the general path appends its own
        // behind them.
        image_barriers_.Commit(quick);
        i += quick;
        if (i == count) break;
        TransitionWithChecks(transitions[i++]);
    }
    FlushBarriers();
}

// The general path: any range, buffers, and named old states. An entry with neither a texture nor
// a buffer does nothing.
void DeviceContext::TransitionWithChecks(const StateTransitionDesc& t) {
    if (t.pTexture) {
        const TextureDesc& desc = t.pTexture->GetDesc();
        if (t.FirstMipLevel >= desc.MipLevels || t.FirstArraySlice >= desc.ArraySize()) {
            GFX_ERROR("texture \"{}\": the transition's range lies outside it", desc.Name);
            return;
        }
        VkImageSubresourceRange range = WholeRange(*t.pTexture);
        range.baseMipLevel = t.FirstMipLevel;
        // A count of zero means the rest: first mip 2 with count 0 covers mip 2 and everything
        // below it. Layers work the same way.
        range.levelCount = t.MipLevelsCount ? t.MipLevelsCount : VK_REMAINING_MIP_LEVELS;
        range.baseArrayLayer = t.FirstArraySlice;
        range.layerCount = t.ArraySliceCount ? t.ArraySliceCount : VK_REMAINING_ARRAY_LAYERS;
        // Counts as an explicit call, so asking for the same write state again still orders the
        // writes.
        Transition(*t.pTexture, t.OldState, t.NewState, range, t.UpdateResourceState, true);
    } else if (t.pBuffer) {
        Transition(*t.pBuffer, t.OldState, t.NewState, t.UpdateResourceState, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Rendering

bool DeviceContext::IsBound(const TextureView* view) const {
    // Compares views, not textures: another view of a bound texture is not bound. When no depth
    // view is bound, a null view ends here with false.
    if (view == depth_stencil_.get()) return view != nullptr;
    return std::any_of(render_targets_.begin(), render_targets_.end(),
                       [view](const Ref<TextureView>& bound) { return bound.get() == view; });
}

void DeviceContext::SetRenderTargets(std::uint32_t count, TextureView* const* render_targets,
                                     TextureView* depth_stencil, RESOURCE_STATE_TRANSITION_MODE mode) {
    // The new set is built aside and compared with the bound one, so that binding the same targets
    // again neither ends the rendering nor repeats the transitions.
    std::vector<Ref<TextureView>> targets;
    for (std::uint32_t i = 0; i < count; ++i) {
        TextureView* view = render_targets[i];
        if (view && view->GetDesc().ViewType != TEXTURE_VIEW_RENDER_TARGET) {
            GFX_ERROR("view \"{}\" is not a render-target view", view->GetDesc().Name);
            // A refused view leaves an empty slot instead of shifting the later targets to other
            // indices.
            view = nullptr;
        }
        targets.emplace_back(view);
    }
    if (depth_stencil && depth_stencil->GetDesc().ViewType != TEXTURE_VIEW_DEPTH_STENCIL) {
        GFX_ERROR("view \"{}\" is not a depth-stencil view", depth_stencil->GetDesc().Name);
        depth_stencil = nullptr;
    }
    if (targets != render_targets_ || depth_stencil != depth_stencil_.get()) {
        // Must run while the old targets are still bound, as it marks them as written.
        EndRendering();
        render_targets_ = std::move(targets);
        depth_stencil_ = Ref<TextureView>(depth_stencil);
        bound_formats_ = {};
        bound_formats_.count = static_cast<std::uint32_t>(render_targets_.size());
        for (std::uint32_t i = 0; i < render_targets_.size(); ++i) {
            TextureView* view = render_targets_[i].get();
            if (!view) continue;
            // Formats past the fixed array are not stored; the flag records that there were some.
            if (i < BoundFormats::kMax) bound_formats_.colour[i] = view->GetDesc().Format;
            else bound_formats_.beyond = true;
            bound_formats_.samples = view->GetTexture()->GetDesc().SampleCount;
        }
        if (depth_stencil_) {
            bound_formats_.depth = depth_stencil_->GetTexture()->GetDesc().Format;
            // The depth target is read last, so its sample count is the one kept when both kinds
            // are bound.
            bound_formats_.samples = depth_stencil_->GetTexture()->GetDesc().SampleCount;
        }
    }
    if (rendering_) return;  // the same targets, already in their states
    for (const Ref<TextureView>& view : render_targets_) {
        if (view) RequireState(*view->GetTexture(), RESOURCE_STATE_RENDER_TARGET, mode);
    }
    if (depth_stencil_) {
        Texture& depth = *depth_stencil_->GetTexture();
        // A depth texture in the read state stays there unless the mode asks for a transition, so
        // a pass can test against depth it does not write. BeginRendering takes the layout from
        // this state.
        const RESOURCE_STATE state = depth.GetState() == RESOURCE_STATE_DEPTH_READ && mode != RESOURCE_STATE_TRANSITION_MODE_TRANSITION
                                         ? RESOURCE_STATE_DEPTH_READ
                                         : RESOURCE_STATE_DEPTH_WRITE;
        RequireState(depth, state, mode);
    }
    // Recorded here rather than at the first clear or draw, so the targets are ready when
    // rendering begins.
    FlushBarriers();
}

// Opens rendering on the bound targets if it is not open yet. It can return without opening it,
// with no target bound or no render pass made, so callers test rendering_ before they record into
// it.
void DeviceContext::BeginRendering() {
    if (rendering_) return;
    const bool any = depth_stencil_ || std::any_of(render_targets_.begin(), render_targets_.end(),
                                                   [](const Ref<TextureView>& v) { return bool(v); });
    if (!any) return;
    // Rendering that follows rendering into the same target waits for its writes.
    for (const Ref<TextureView>& view : render_targets_) {
        if (view && view->GetTexture()->attachment_written) {
            Texture& t = *view->GetTexture();
            // Old and new state are the same here, so it is attachment_written that makes
            // Transition add a barrier, and Transition clears it again.
            Transition(t, RESOURCE_STATE_UNKNOWN, t.GetState(), WholeRange(t), true, false);
        }
    }
    if (depth_stencil_ && depth_stencil_->GetTexture()->attachment_written) {
        Texture& t = *depth_stencil_->GetTexture();
        Transition(t, RESOURCE_STATE_UNKNOWN, t.GetState(), WholeRange(t), true, false);
    }
    // Barriers cannot be recorded once rendering has begun.
    FlushBarriers();

    // The area is what all targets have in common: 1920x1080 colour with 1024x1024 depth gives
    // 1024x1024. At least one view is bound at this point, so the starting value never survives.
    VkExtent2D extent{~0u, ~0u};
    for (const Ref<TextureView>& view : render_targets_) {
        if (!view) continue;
        const VkExtent2D e = ViewExtent(*view);
        extent = {std::min(extent.width, e.width), std::min(extent.height, e.height)};
    }
    if (depth_stencil_) {
        const VkExtent2D e = ViewExtent(*depth_stencil_);
        extent = {std::min(extent.width, e.width), std::min(extent.height, e.height)};
    }
    // Follows the tracked state, so depth kept in the read state is attached with its read layout.
    const VkImageLayout depth_layout =
        depth_stencil_ ? StateUseOf(depth_stencil_->GetTexture()->GetState(), true).Layout : VK_IMAGE_LAYOUT_UNDEFINED;
    VkCommandBuffer commands = Commands();
    // With a render pass cache the pass uses render pass and framebuffer objects; without one it
    // uses dynamic rendering. EndRendering makes the same choice.
    if (RenderPassCache* cache = device().render_pass_cache()) {
        RenderPassKey key;
        std::vector<VkImageView> views;
        for (const Ref<TextureView>& view : render_targets_) {
            if (!view) continue;
            key.Colors[key.ColorCount++] = VkFormatOf(view->GetDesc().Format);
            key.Samples = VkSampleCountOf(view->GetTexture()->GetDesc().SampleCount);
            views.push_back(view->GetVkImageView());
        }
        if (depth_stencil_) {
            key.Depth = depth_stencil_->GetTexture()->vk_format();
            key.DepthLayout = depth_layout;
            key.Samples = VkSampleCountOf(depth_stencil_->GetTexture()->GetDesc().SampleCount);
            views.push_back(depth_stencil_->GetVkImageView());
        }
        // The views are listed in the order of the key, colours first and depth last, because a
        // framebuffer's attachments have to match those of its render pass.
        auto begin = VkInit<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        begin.renderPass = cache->Get(key);
        begin.framebuffer = cache->GetFramebuffer(begin.renderPass, views, extent.width, extent.height);
        begin.renderArea = {{0, 0}, extent};
        // Returns with rendering_ still false, so neither the clears nor EndRendering take a pass
        // to be open.
        if (!begin.renderPass || !begin.framebuffer) {
            GFX_ERROR("could not make a render pass for the bound targets");
            return;
        }
        vk_.vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    } else {
        std::vector<VkRenderingAttachmentInfo> colors;
        for (const Ref<TextureView>& view : render_targets_) {
            // An empty slot keeps its place with a null image view, so the targets after it keep
            // their indices; writes to it are discarded.
            auto a = VkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
            if (view) {
                a.imageView = view->GetVkImageView();
                a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
                // Loading keeps what is in the target. Clears are separate commands inside the
                // rendering, and a pass may be interrupted by a barrier or copy and opened again
                // over the same contents.
                a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
                a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            }
            colors.push_back(a);
        }
        auto depth = VkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        auto stencil = VkInit<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        auto info = VkInit<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
        info.renderArea = {{0, 0}, extent};
        info.layerCount = 1;
        info.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
        info.pColorAttachments = colors.data();
        if (depth_stencil_) {
            depth.imageView = depth_stencil_->GetVkImageView();
            depth.imageLayout = depth_layout;
            depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            info.pDepthAttachment = &depth;
            // A combined format is attached a second time for stencil with the same view and
            // layout. A format without stencil leaves the pointer null.
            if (depth_stencil_->GetTexture()->full_aspect() & VK_IMAGE_ASPECT_STENCIL_BIT) {
                stencil = depth;
                info.pStencilAttachment = &stencil;
            }
        }
        vk_.vkCmdBeginRendering(commands, &info);
    }
    rendering_ = true;
    device().CountRendering(true);
}

// Closes open rendering and notes what it wrote; without open rendering it does nothing, so it can
// be called ahead of any command that may not be recorded inside.
void DeviceContext::EndRendering() {
    if (!rendering_) return;
    if (device().render_pass_cache()) {
        // Uses the recording's buffer directly, because open rendering implies an open command
        // buffer. Flush and the destructor keep this true by ending the rendering before that
        // buffer.
        vk_.vkCmdEndRenderPass(recording_.buffer);
    } else {
        vk_.vkCmdEndRendering(recording_.buffer);
    }
    rendering_ = false;
    device().CountRendering(false);
    NoteStatesChanged();  // attachment_written below
    for (const Ref<TextureView>& view : render_targets_) {
        // Set for every bound colour target, whether or not anything was drawn to it. The next
        // barrier on the texture clears it.
        if (view) view->GetTexture()->attachment_written = true;
    }
    // Depth in the read state cannot have been written, so it needs no wait later.
    if (depth_stencil_ && depth_stencil_->GetTexture()->GetState() == RESOURCE_STATE_DEPTH_WRITE) {
        depth_stencil_->GetTexture()->attachment_written = true;
    }
}

void DeviceContext::ClearRenderTarget(TextureView* view, const float rgba[4], RESOURCE_STATE_TRANSITION_MODE mode) {
    if (!view || view->GetDesc().ViewType != TEXTURE_VIEW_RENDER_TARGET) {
        GFX_ERROR("ClearRenderTarget needs a render-target view");
        return;
    }
    VkClearColorValue color{};
    // Vulkan reads the clear value by the format's type, so an unsigned integer format needs
    // converted numbers: 3.0 is passed as the integer 3, where its float bits would be a huge
    // value.
    if (GetTextureFormatAttribs(view->GetDesc().Format).ComponentType == COMPONENT_TYPE_UINT) {
        for (int i = 0; i < 4; ++i) color.uint32[i] = static_cast<std::uint32_t>(rgba[i]);
    } else {
        std::memcpy(color.float32, rgba, sizeof(color.float32));
    }
    // A bound target is cleared inside the rendering, which avoids breaking up the pass and moving
    // the texture to another state.
    if (IsBound(view)) {
        BeginRendering();
        if (!rendering_) return;
        std::uint32_t index = 0;
        for (std::uint32_t i = 0; i < render_targets_.size(); ++i) {
            if (render_targets_[i].get() == view) index = i;
        }
        VkClearAttachment attachment{VK_IMAGE_ASPECT_COLOR_BIT, index, {}};
        attachment.clearValue.color = color;
        const VkClearRect rect{{{0, 0}, ViewExtent(*view)}, 0, 1};
        vk_.vkCmdClearAttachments(recording_.buffer, 1, &attachment, 1, &rect);
        return;
    }
    EndRendering();
    Texture& texture = *view->GetTexture();
    // Clearing outside rendering is a transfer command and needs the copy destination state. The
    // texture stays in it afterwards, until its next use moves it on.
    RequireState(texture, RESOURCE_STATE_COPY_DEST, mode);
    FlushBarriers();
    // Only the mips and slices of the view are cleared, although the transition covers the whole
    // texture.
    const VkImageSubresourceRange range = ViewRange(*view);
    vk_.vkCmdClearColorImage(Commands(), texture.GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
}

void DeviceContext::ClearDepthStencil(TextureView* view, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth,
                                      std::uint8_t stencil, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (!view || view->GetDesc().ViewType != TEXTURE_VIEW_DEPTH_STENCIL) {
        GFX_ERROR("ClearDepthStencil needs a depth-stencil view");
        return;
    }
    Texture& texture = *view->GetTexture();
    VkImageAspectFlags aspect = 0;
    if (flags & CLEAR_DEPTH_FLAG) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
    // Asking for stencil on a format that has none drops the bit; if nothing else was asked for,
    // the method returns without a command.
    if (flags & CLEAR_STENCIL_FLAG) aspect |= texture.full_aspect() & VK_IMAGE_ASPECT_STENCIL_BIT;
    if (aspect == 0) return;
    const VkClearDepthStencilValue value{depth, stencil};
    // Depth bound in the read state cannot be cleared as an attachment, so it takes the transfer
    // path below, which ends the rendering.
    if (IsBound(view) && texture.GetState() == RESOURCE_STATE_DEPTH_WRITE) {
        BeginRendering();
        if (!rendering_) return;
        VkClearAttachment attachment{aspect, 0, {}};
        attachment.clearValue.depthStencil = value;
        const VkClearRect rect{{{0, 0}, ViewExtent(*view)}, 0, 1};
        vk_.vkCmdClearAttachments(recording_.buffer, 1, &attachment, 1, &rect);
        return;
    }
    EndRendering();
    RequireState(texture, RESOURCE_STATE_COPY_DEST, mode);
    FlushBarriers();
    VkImageSubresourceRange range = ViewRange(*view);
    // Narrowed to what was asked, so clearing depth alone leaves the stencil values as they are.
    range.aspectMask = aspect;
    vk_.vkCmdClearDepthStencilImage(Commands(), texture.GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1,
                                    &range);
}

// ---------------------------------------------------------------------------------------------
// Memory and copies

void* DeviceContext::MapFromNewRun(Buffer& buffer, MAP_TYPE type, MAP_FLAGS flags) {
    // Gives a dynamic buffer fresh memory on each discard. Commands recorded earlier go on reading
    // the old piece, so the CPU can write the new one without waiting for the GPU.
    const BufferDesc& desc = buffer.GetDesc();
    if (desc.Usage != USAGE_DYNAMIC || !(desc.CPUAccessFlags & CPU_ACCESS_WRITE) || type != MAP_WRITE ||
        !(flags & MAP_FLAG_DISCARD)) {
        GFX_ERROR("buffer \"{}\": only dynamic, CPU-writable buffers map, for writing with discard", desc.Name);
        return nullptr;
    }
    HeapPiece piece;
    HeapRing::Result result = dynamic_heap_->Allocate(desc.Size, dynamic_alignment_, &piece);
    // A flush helps only if retired pages wait for a value not yet submitted. If the newest were
    // retired under 7 and the next value is still 7, flushing submits 7 and the ring can wait for
    // it. If they were retired under 6, the open pages belong to this frame and a flush frees
    // none.
    if (result == HeapRing::Result::WouldWaitOnOpenPages &&
        dynamic_heap_->newest_retired() >= device().queue().GetNextFenceValue()) {
        Flush();  // pages of an ended frame wait for a submission that was never made
        result = dynamic_heap_->Allocate(desc.Size, dynamic_alignment_, &piece);
    }
    // Also reached when the second try fails, so a null answer means this frame has no room left.
    if (result != HeapRing::Result::Ok) {
        GFX_ERROR("buffer \"{}\": the dynamic heap of {} bytes is used up by this frame", desc.Name,
                  dynamic_heap_->size());
        return nullptr;
    }
    // The frame number dates the piece: SourceOf refuses it once FinishFrame has moved on, as its
    // page may then be reused.
    buffer.dynamic() = {piece.Buffer, piece.Offset, frame_};
    return piece.Mapped;
}

// Takes room in the upload ring, flushing once if pages of the open submission are in the way.
// Because of that flush, callers ask for memory before they request states or the command buffer.
// A failure gives an empty piece, which they test for.
HeapPiece DeviceContext::Upload(VkDeviceSize size, VkDeviceSize alignment) {
    HeapPiece piece;
    HeapRing::Result result = upload_ring_->Allocate(size, alignment, &piece);
    if (result == HeapRing::Result::WouldWaitOnOpenPages) {
        Flush();  // retires this submission's pages; the ring then waits for the oldest
        result = upload_ring_->Allocate(size, alignment, &piece);
    }
    if (result == HeapRing::Result::TooLarge) GFX_ERROR("an upload of {} bytes exceeds the upload ring", size);
    return result == HeapRing::Result::Ok ? piece : HeapPiece{};
}

// Finds where a buffer's bytes really are: for a dynamic buffer the piece of the heap from its
// last map, otherwise its own Vulkan buffer from offset zero. On false the two outputs are left
// untouched.
bool DeviceContext::SourceOf(Buffer& buffer, VkBuffer* handle, VkDeviceSize* offset) {
    if (buffer.GetDesc().Usage == USAGE_DYNAMIC) {
        if (buffer.dynamic().Frame != frame_ || !buffer.dynamic().Buffer) {
            GFX_ERROR("dynamic buffer \"{}\" was not mapped in this frame", buffer.GetDesc().Name);
            return false;
        }
        *handle = buffer.dynamic().Buffer;
        *offset = buffer.dynamic().Offset;
        return true;
    }
    *handle = buffer.GetVkBuffer();
    *offset = 0;
    return true;
}

void DeviceContext::UpdateBuffer(Buffer* buffer, std::uint64_t offset, std::uint64_t size, const void* data,
                                 RESOURCE_STATE_TRANSITION_MODE mode) {
    if (!buffer || size == 0) return;
    const BufferDesc& desc = buffer->GetDesc();
    if (desc.Usage != USAGE_DEFAULT) {
        GFX_ERROR("buffer \"{}\": UpdateBuffer needs a buffer of default usage", desc.Name);
        return;
    }
    // The second test catches a sum that wraps: 16 bytes at 2^64 - 8 add up to 8, which would pass
    // the first.
    if (offset + size > desc.Size || offset + size < offset) {
        GFX_ERROR("buffer \"{}\": an update of {} bytes at {} runs past its end", desc.Name, size, offset);
        return;
    }
    // Copies may not be recorded inside rendering.
    EndRendering();
    const HeapPiece piece = Upload(size, 16);
    if (!piece) return;
    // The data is copied before the method returns, so the caller may free or change it right
    // away.
    std::memcpy(piece.Mapped, data, size);
    RequireState(*buffer, RESOURCE_STATE_COPY_DEST, mode);
    FlushBarriers();
    const VkBufferCopy region{piece.Offset, offset, size};
    vk_.vkCmdCopyBuffer(Commands(), piece.Buffer, buffer->GetVkBuffer(), 1, &region);
}

// Copies a box of one mip and slice from a buffer or from CPU memory. Sizes are counted in blocks,
// so compressed formats and plain ones, whose blocks are one texel, share the same arithmetic.
void DeviceContext::UpdateTexture(Texture* texture, std::uint32_t mip, std::uint32_t slice, const Box& box,
                                  const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE buffer_mode,
                                  RESOURCE_STATE_TRANSITION_MODE texture_mode) {
    if (!texture) return;
    const TextureDesc& desc = texture->GetDesc();
    const TextureFormatAttribs& attribs = GetTextureFormatAttribs(desc.Format);
    const MipLevelProperties level = GetMipLevelProperties(desc, mip);
    const std::uint32_t bw = attribs.BlockWidth, bh = attribs.BlockHeight;
    // The box must not be empty, has to start on a block boundary, and may reach the storage size,
    // which is rounded up to whole blocks. With 4x4 blocks, a 6x6 level is stored as 8x8, so a box
    // from 0 to 8 fits.
    const bool box_fits = mip < desc.MipLevels && slice < desc.ArraySize() && box.MinX < box.MaxX &&
                          box.MinY < box.MaxY && box.MinZ < box.MaxZ && box.MaxX <= level.StorageWidth &&
                          box.MaxY <= level.StorageHeight && box.MaxZ <= level.Depth && box.MinX % bw == 0 &&
                          box.MinY % bh == 0;
    if (!box_fits || desc.SampleCount > 1) {
        GFX_ERROR("texture \"{}\": the update's mip, slice or box does not fit it", desc.Name);
        return;
    }
    const std::uint32_t width = box.MaxX - box.MinX, height = box.MaxY - box.MinY, depth = box.MaxZ - box.MinZ;
    // Partial blocks count as whole: a width of 6 with blocks of 4 texels and 16 bytes is (6 + 3)
    // / 4 = 2 blocks, so 32 bytes.
    const std::uint64_t row_bytes = std::uint64_t{(width + bw - 1) / bw} * attribs.BytesPerBlock();
    const std::uint32_t rows = (height + bh - 1) / bh;
    // A stride of zero means the rows, or the slices, follow each other without gaps.
    const std::uint64_t stride = data.Stride ? data.Stride : row_bytes;
    const std::uint64_t depth_stride = data.DepthStride ? data.DepthStride : stride * rows;
    EndRendering();

    VkBufferImageCopy region{};
    // A copy between a buffer and an image takes one aspect at a time, so a depth-stencil texture
    // is updated in its depth only.
    region.imageSubresource = {texture->full_aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT, mip, slice, 1};
    region.imageOffset = {static_cast<std::int32_t>(box.MinX), static_cast<std::int32_t>(box.MinY),
                          static_cast<std::int32_t>(box.MinZ)};
    // The copy's extent may not run past the level's logical size, though blocks cover more.
    region.imageExtent = {std::min(width, level.LogicalWidth - box.MinX), std::min(height, level.LogicalHeight - box.MinY),
                          depth};
    // In the 6x6 example the box of 8 texels is cut to an extent of 6, while the rows in memory
    // still hold two whole blocks.
    VkBuffer source = VK_NULL_HANDLE;
    if (data.pSrcBuffer) {
        // Vulkan takes the row length in texels and the image height in rows, not bytes, so the
        // strides must divide evenly to be expressed that way.
        if (stride % attribs.BytesPerBlock() != 0 || depth_stride % stride != 0 || data.SrcOffset % 4 != 0) {
            GFX_ERROR("texture \"{}\": the source buffer's strides do not fit whole blocks", desc.Name);
            return;
        }
        VkDeviceSize base = 0;
        if (!SourceOf(*data.pSrcBuffer, &source, &base)) return;
        // The last row needs its own bytes, not a full stride. One slice of two rows with stride
        // 256 and 32 bytes per row ends at 256 + 32 = 288 past the offset.
        if (data.SrcOffset + depth_stride * (depth - 1) + stride * (rows - 1) + row_bytes > data.pSrcBuffer->GetDesc().Size) {
            GFX_ERROR("texture \"{}\": the update reads past the end of buffer \"{}\"", desc.Name,
                      data.pSrcBuffer->GetDesc().Name);
            return;
        }
        RequireState(*data.pSrcBuffer, RESOURCE_STATE_COPY_SOURCE, buffer_mode);
        // A dynamic buffer's piece starts somewhere inside the heap, so its base is added; for
        // others it is zero.
        region.bufferOffset = base + data.SrcOffset;
        // A stride of 256 with blocks of 16 bytes and 4 texels gives 256 / 16 * 4 = 64 texels. A
        // slice stride of 512 over that is 2 rows of blocks, so a height of 8 texels.
        region.bufferRowLength = static_cast<std::uint32_t>(stride / attribs.BytesPerBlock() * bw);
        region.bufferImageHeight = static_cast<std::uint32_t>(depth_stride / stride * bh);
    } else {
        if (!data.pData) return;
        const std::uint64_t bytes = row_bytes * rows * depth;
        const HeapPiece piece = Upload(bytes, std::max<VkDeviceSize>(attribs.BytesPerBlock(), 16));
        if (!piece) return;
        // Packs the rows tightly, dropping the gaps of the source. With two rows per slice of 32
        // bytes, row 1 of slice 1 goes to (1 * 2 + 1) * 32 = 96.
        for (std::uint32_t z = 0; z < depth; ++z) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(piece.Mapped + (z * rows + row) * row_bytes,
                            static_cast<const std::uint8_t*>(data.pData) + z * depth_stride + row * stride, row_bytes);
            }
        }
        source = piece.Buffer;
        // The row length and image height stay zero, which tells Vulkan that the data is tightly
        // packed.
        region.bufferOffset = piece.Offset;
    }
    // Asked for after the upload memory, which may have flushed. Its barrier is recorded together
    // with that of the source buffer, if there is one.
    RequireState(*texture, RESOURCE_STATE_COPY_DEST, texture_mode);
    FlushBarriers();
    vk_.vkCmdCopyBufferToImage(Commands(), source, texture->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
}

void DeviceContext::CopyTexture(const CopyTextureAttribs& a) {
    if (!a.pSrcTexture || !a.pDstTexture) return;
    const TextureDesc& src = a.pSrcTexture->GetDesc();
    const TextureDesc& dst = a.pDstTexture->GetDesc();
    // Source and destination must differ, because a texture has one tracked state and cannot be
    // copy source and copy destination at once.
    if (a.SrcMipLevel >= src.MipLevels || a.SrcSlice >= src.ArraySize() || a.DstMipLevel >= dst.MipLevels ||
        a.DstSlice >= dst.ArraySize() || a.pSrcTexture == a.pDstTexture || src.SampleCount != dst.SampleCount) {
        GFX_ERROR("CopyTexture \"{}\" -> \"{}\": mips, slices or samples do not fit", src.Name, dst.Name);
        return;
    }
    const MipLevelProperties level = GetMipLevelProperties(src, a.SrcMipLevel);
    // Without a box the whole source mip is copied.
    Box box{0, level.LogicalWidth, 0, level.LogicalHeight, 0, level.Depth};
    if (a.pSrcBox) box = *a.pSrcBox;
    EndRendering();
    RequireState(*a.pSrcTexture, RESOURCE_STATE_COPY_SOURCE, a.SrcTextureTransitionMode);
    RequireState(*a.pDstTexture, RESOURCE_STATE_COPY_DEST, a.DstTextureTransitionMode);
    // Both textures' barriers go out in one call.
    FlushBarriers();
    VkImageCopy region{};
    region.srcSubresource = {a.pSrcTexture->full_aspect(), a.SrcMipLevel, a.SrcSlice, 1};
    region.srcOffset = {static_cast<std::int32_t>(box.MinX), static_cast<std::int32_t>(box.MinY),
                        static_cast<std::int32_t>(box.MinZ)};
    region.dstSubresource = {a.pDstTexture->full_aspect(), a.DstMipLevel, a.DstSlice, 1};
    region.dstOffset = {static_cast<std::int32_t>(a.DstX), static_cast<std::int32_t>(a.DstY),
                        static_cast<std::int32_t>(a.DstZ)};
    region.extent = {box.MaxX - box.MinX, box.MaxY - box.MinY, box.MaxZ - box.MinZ};
    vk_.vkCmdCopyImage(Commands(), a.pSrcTexture->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       a.pDstTexture->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// ---------------------------------------------------------------------------------------------
// Submission

void DeviceContext::EnqueueSignal(Fence* fence, std::uint64_t value) {
    // The signal joins the next flush. The fence learns of the value now and is told again once it
    // has been submitted; the reference keeps it alive until then.
    if (!fence) return;
    fence->NoteEnqueued(value);
    pending_signals_.emplace_back(Ref<Fence>(fence), value);
}

// Holds for one submission: the next Flush takes the list and empties it.
void DeviceContext::WaitBeforeNextSubmit(VkSemaphore semaphore) { pending_binary_waits_.push_back(semaphore); }

void DeviceContext::SignalAfterNextSubmit(VkSemaphore semaphore) { pending_binary_signals_.push_back(semaphore); }

// Submits what has been recorded. It goes ahead even without a command buffer, because pending
// signals and waits must still reach the queue.
void DeviceContext::Flush() {
    EndRendering();
    // May itself open a command buffer for barriers still waiting, so it runs before the check for
    // one.
    FlushBarriers();
    RenderDevice& dev = device();
    std::vector<VkCommandBuffer> buffers;
    // Initial contents go first in the submission, ahead of the commands that may use those
    // resources.
    if (VkCommandBuffer uploads = dev.TakeInitialUploads()) buffers.push_back(uploads);
    if (recording_.buffer) {
        vk_.vkEndCommandBuffer(recording_.buffer);
        buffers.push_back(recording_.buffer);
    }
    std::vector<VkSemaphoreSubmitInfo> signals;
    for (const auto& [fence, value] : pending_signals_) {
        signals.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, fence->semaphore(), value,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    }
    for (VkSemaphore semaphore : pending_binary_signals_) {
        // Binary semaphores have no counter, so the value is ignored.
        signals.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, semaphore, 0,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    }
    std::vector<VkSemaphoreSubmitInfo> waits;
    for (VkSemaphore semaphore : pending_binary_waits_) {
        waits.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, semaphore, 0,
                         VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    }
    pending_binary_signals_.clear();
    pending_binary_waits_.clear();
    const std::uint64_t value = dev.queue().Submit(buffers, signals, waits);
    // Told only after the submission, so a fence is not taken as submitted before the queue has
    // the work that signals it.
    for (const auto& [fence, signalled] : pending_signals_) fence->NoteSubmitted(signalled);
    pending_signals_.clear();
    if (recording_.buffer) {
        // Commands() reuses this pool only when the queue has completed this value.
        recording_.value = value;
        in_flight_.push_back(recording_);
        recording_ = {};
    }
    // The pieces were read by this submission alone. Dynamic memory is not retired here, since a
    // mapped buffer stays usable across several flushes until the frame ends.
    upload_ring_->Retire(value);
    InvalidateState();  // the next command buffer binds everything again
}

void DeviceContext::FinishFrame() {
    // Keyed to the submission that carries the last of this frame's commands: the next one, or the
    // last one made when nothing was recorded since (a frame that ends with its flush), so that
    // its memory is not held for a submission of the next frame.
    const std::uint64_t next = device().queue().GetNextFenceValue();
    // With 7 as the next value and commands still open, the memory waits for 7. Right after a
    // flush that submitted 6 it waits for 6.
    const std::uint64_t key = recording_.buffer ? next : next - 1;
    dynamic_heap_->Retire(key);
    for (VkDescriptorPool pool : frame_pools_) retired_pools_.push_back({pool, key});
    frame_pools_.clear();
    // The pool now belongs to the ended frame, so the new frame must not allocate from it.
    descriptor_pool_ = VK_NULL_HANDLE;
    // From here on a dynamic buffer has to be mapped again before it can be a copy source.
    ++frame_;
    NoteStatesChanged();  // states set outside the context between frames (the presented image's)
}

void DeviceContext::WaitForIdle() {
    // Without this, the wait would cover earlier submissions but not what is still being recorded.
    Flush();
    device().queue().WaitIdle();
}

// Holds off submissions from other threads while the caller uses the queue directly. The mutex is
// recursive, so the holding thread can still submit. Pair each call with one UnlockCommandQueue;
// the flag is no counter.
CommandQueue& DeviceContext::LockCommandQueue() {
    device().queue().mutex().lock();
    queue_locked_ = true;
    return device().queue();
}

void DeviceContext::UnlockCommandQueue() {
    if (!queue_locked_) return;
    // Cleared while the mutex is still held, so another thread that locks next cannot have its own
    // flag wiped.
    queue_locked_ = false;
    device().queue().mutex().unlock();
}

// For callers that record their own Vulkan commands: no rendering is open and earlier barriers are
// already in the buffer. The handle serves until the next flush, which ends and submits it.
VkCommandBuffer DeviceContext::GetVkCommandBuffer() {
    EndRendering();
    FlushBarriers();
    return Commands();
}

}  // namespace gfx
