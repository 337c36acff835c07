// The immediate context's draw state: pipelines, resource commits, fixed-function state, draws.
#include <algorithm>
#include <cstring>
#include <utility>

#include "device_context.h"
#include "format_info.h"
#include "messages.h"
#include "pipeline_state.h"
#include "query.h"
#include "resource_states.h"
#include "resource_signature.h"

namespace gfx {
namespace {

// Sets per descriptor pool, and the unit the per-type counts in AllocateSet scale by. Those counts
// are totals for the pool, not limits for one set: 256 * 16 gives 4096 dynamic uniform
// descriptors, which a few large sets can use up before 256 sets are made.
constexpr std::uint32_t kSetsPerPool = 256;

// The state a resource must be in for the kind of shader resource it is bound as.
RESOURCE_STATE StateFor(SHADER_RESOURCE_TYPE type, const Texture* texture) {
    switch (type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return RESOURCE_STATE_CONSTANT_BUFFER;
        case SHADER_RESOURCE_TYPE_BUFFER_SRV: return RESOURCE_STATE_SHADER_RESOURCE;
        // A depth texture is sampled in the depth-read state, any other in the shader-resource
        // state. TakeSnapshot derives both the required state and the descriptor's image layout
        // from this choice, so the two agree once the texture has been brought there.
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
            return texture && IsDepthFormat(texture->GetDesc().Format) ? RESOURCE_STATE_DEPTH_READ
                                                                        : RESOURCE_STATE_SHADER_RESOURCE;
        // Every type not listed counts as storage access. That has a cost beyond the state:
        // TakeSnapshot sets use_writes for it, and ApplyUses then goes through RequireState at
        // each commit.
        default: return RESOURCE_STATE_UNORDERED_ACCESS;
    }
}

}  // namespace

// Nothing is recorded here. PrepareDraw compares the pipeline with what is bound and binds it at
// the next draw or dispatch, so setting several in a row costs no commands.
void DeviceContext::SetPipelineState(PipelineState* pipeline) { pipeline_ = Ref<PipelineState>(pipeline); }

// PrepareDraw sets the dynamic state every pipeline has. A pipeline linked from parts has more:
// what a whole pipeline holds of its rasterization and depth-stencil state, set at every bind since
// binding any other pipeline leaves it undefined.
void DeviceContext::BoundPipeline(PipelineState& pipeline) {
    // A pipeline that is not linked from parts needs none of the calls below, and PrepareDraw sets
    // the rest of the dynamic state itself.
    if (!pipeline.linked()) return;
    VkCommandBuffer commands = Commands();
    const VkPipelineRasterizationStateCreateInfo& raster = pipeline.converted().raster;
    const VkPipelineDepthStencilStateCreateInfo& depth = pipeline.converted().depth;
    vk_.vkCmdSetCullMode(commands, raster.cullMode);
    vk_.vkCmdSetFrontFace(commands, raster.frontFace);
    vk_.vkCmdSetDepthBiasEnable(commands, raster.depthBiasEnable);
    vk_.vkCmdSetDepthBias(commands, raster.depthBiasConstantFactor, raster.depthBiasClamp, raster.depthBiasSlopeFactor);
    vk_.vkCmdSetDepthTestEnable(commands, depth.depthTestEnable);
    vk_.vkCmdSetDepthWriteEnable(commands, depth.depthWriteEnable);
    vk_.vkCmdSetDepthCompareOp(commands, depth.depthCompareOp);
    vk_.vkCmdSetStencilTestEnable(commands, depth.stencilTestEnable);
    // Front and back faces can differ in their operations and masks, so each is set on its own.
    // The stencil reference is not part of this: it belongs to the context and PrepareDraw sets it
    // for both faces.
    for (const auto& [face, ops] : {std::pair{VK_STENCIL_FACE_FRONT_BIT, &depth.front},
                                    std::pair{VK_STENCIL_FACE_BACK_BIT, &depth.back}}) {
        vk_.vkCmdSetStencilOp(commands, face, ops->failOp, ops->passOp, ops->depthFailOp, ops->compareOp);
        vk_.vkCmdSetStencilCompareMask(commands, face, ops->compareMask);
        vk_.vkCmdSetStencilWriteMask(commands, face, ops->writeMask);
    }
    device().CountLinkedStateSet();
}

// One over one, the common case, is copied in place: no call into the vector.
void DeviceContext::SetViewports(std::uint32_t count, const Viewport* viewports) {
    if (count == 1 && viewports_.size() == 1) viewports_[0] = viewports[0];
    else viewports_.assign(viewports, viewports + count);
    // Only marks the state; PrepareDraw records viewports and scissors together, because both
    // depend on the pipeline's viewport count and the target's extent.
    viewports_dirty_ = true;
}

// Rectangles are stored as given, negative edges included; PrepareDraw clips them and ignores them
// when the pipeline has its scissor test off. They share the viewports' dirty flag since both
// arrays are built in one loop.
void DeviceContext::SetScissorRects(std::uint32_t count, const Rect* rects) {
    if (count == 1 && scissors_.size() == 1) scissors_[0] = rects[0];
    else scissors_.assign(rects, rects + count);
    viewports_dirty_ = true;
}

void DeviceContext::SetStencilRef(std::uint32_t reference) {
    stencil_ref_ = reference;
    // This flag covers more than the stencil reference: the next draw also sets viewports,
    // scissors, blend constants and vertex buffers again. The pipeline is not bound again, as that
    // is decided by its handle alone.
    state_dirty_ = true;
}

void DeviceContext::SetBlendFactors(const float* factors) {
    // Null keeps the factors of the earlier call.
    if (factors) std::memcpy(blend_factors_, factors, sizeof(blend_factors_));
    state_dirty_ = true;
}

void DeviceContext::SetVertexBuffers(std::uint32_t start_slot, std::uint32_t count, Buffer* const* buffers,
                                     const std::uint64_t* offsets, RESOURCE_STATE_TRANSITION_MODE mode,
                                     SET_VERTEX_BUFFERS_FLAGS flags) {
    if (flags & SET_VERTEX_BUFFERS_FLAG_RESET) vertex_buffers_.clear();
    // The table only grows here, so slots outside the given range keep their buffers unless the
    // reset flag cleared them first. With start_slot 2 and count 3 it holds at least 5 entries,
    // and slots never filled stay null.
    if (vertex_buffers_.size() < start_slot + count) vertex_buffers_.resize(start_slot + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        vertex_buffers_[start_slot + i] = {Ref<Buffer>(buffers[i]), offsets ? offsets[i] : 0};
        // A null entry empties its slot and needs no state. It is no error at this point;
        // PrepareDraw skips the draw if the pipeline reads that slot.
        if (buffers[i]) RequireState(*buffers[i], RESOURCE_STATE_VERTEX_BUFFER, mode);
    }
    // Barriers are recorded now and not at the draw, since PrepareDraw opens rendering without
    // flushing any itself. The test spares the call when every buffer was already in its state.
    if (!image_barriers_.empty() || !buffer_barriers_.empty()) FlushBarriers();
    vertex_dirty_ = true;
}

void DeviceContext::SetIndexBuffer(Buffer* buffer, std::uint64_t offset, RESOURCE_STATE_TRANSITION_MODE mode) {
    // Offset and range are not checked here, because the index size is known only when DrawIndexed
    // is called.
    index_buffer_ = {Ref<Buffer>(buffer), offset};
    if (buffer) RequireState(*buffer, RESOURCE_STATE_INDEX_BUFFER, mode);
    if (!buffer_barriers_.empty()) FlushBarriers();  // DrawIndexed binds it
}

// Forgets what the command buffer holds, not what the caller set: pipeline, commits, buffers and
// viewports stay stored. Descriptor sets need no flag, since PrepareDraw binds the set at each
// draw that has a fitting commit.
void DeviceContext::InvalidateState() {
    state_dirty_ = true;
    viewports_dirty_ = true;
    vertex_dirty_ = true;
    bound_graphics_ = nullptr;
    // With no handle remembered, the next draw or dispatch binds its pipeline even if it is the
    // same one as before.
    bound_pipeline_ = VK_NULL_HANDLE;
}

// Takes a set from the current pool and moves on to another pool when that one is exhausted. Sets
// are never freed one by one: they come back together when their pool is reset, so a set is valid
// only for the frame that allocated it. Returns null when no pool can be made or the second
// attempt fails too.
VkDescriptorSet DeviceContext::AllocateSet(VkDescriptorSetLayout layout) {
    // Two attempts are enough for the usual case: the first finds the current pool full, the
    // second allocates from one that was just reset or created. If that fails as well, the layout
    // does not fit an empty pool or memory is short, and more tries would not help.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!descriptor_pool_) {
            const VkDescriptorPoolSize sizes[] = {
                {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kSetsPerPool * 16},
                {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerPool * 8},
                {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kSetsPerPool * 48},
                {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSetsPerPool * 8},
                {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kSetsPerPool * 4},
                {VK_DESCRIPTOR_TYPE_SAMPLER, kSetsPerPool * 32},
            };
            auto info = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
            info.maxSets = kSetsPerPool;
            info.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
            info.pPoolSizes = sizes;
            // A retired pool may be reset only after the GPU has finished the submission that used
            // its sets. A pool retired with value 12 is reusable once the completed value is 12 or
            // more; at 11 it must wait and a new pool is created instead.
            const std::uint64_t completed = device().queue().GetCompletedFenceValue();
            auto reusable = std::find_if(retired_pools_.begin(), retired_pools_.end(),
                                         [completed](const UsedPool& p) { return p.value <= completed; });
            if (reusable != retired_pools_.end()) {
                descriptor_pool_ = reusable->pool;
                retired_pools_.erase(reusable);
                vk_.vkResetDescriptorPool(vk_device_, descriptor_pool_, 0);
            } else if (vk_.vkCreateDescriptorPool(vk_device_, &info, nullptr, &descriptor_pool_) != VK_SUCCESS) {
                descriptor_pool_ = VK_NULL_HANDLE;
                return VK_NULL_HANDLE;
            }
            // Noted as soon as it is taken, not when it is full. When the pool is dropped below
            // for being full, this list is what still knows it, so that it can be retired with the
            // frame.
            frame_pools_.push_back(descriptor_pool_);
        }
        auto allocate = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocate.descriptorPool = descriptor_pool_;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (vk_.vkAllocateDescriptorSets(vk_device_, &allocate, &set) == VK_SUCCESS) return set;
        descriptor_pool_ = VK_NULL_HANDLE;  // full: the next attempt takes another pool
    }
    return VK_NULL_HANDLE;
}

bool DeviceContext::MakePlaceholders() {
    if (placeholders_.buffer) return true;
    RenderDevice& dev = device();
    BufferDesc buffer;
    buffer.Name = "unset buffer";
    // TakeSnapshot's placeholder descriptor names a range of 256 bytes from offset 0, so the size
    // here must not be smaller than that.
    buffer.Size = 256;
    buffer.BindFlags = BIND_UNIFORM_BUFFER | BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    TextureDesc sampled;
    sampled.Name = "unset texture";
    // An array texture can be viewed both as an array and as a plain 2D image, so one texture
    // serves both kinds of sampled placeholder.
    sampled.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    sampled.Format = TEX_FORMAT_RGBA8_UNORM;
    sampled.BindFlags = BIND_SHADER_RESOURCE;
    TextureDesc storage = sampled;
    storage.Name = "unset storage image";
    storage.Type = RESOURCE_DIM_TEX_2D;
    storage.BindFlags = BIND_UNORDERED_ACCESS;
    Ref<Texture> sampled_texture = dev.CreateTexture(sampled);
    Ref<Texture> storage_texture = dev.CreateTexture(storage);
    Ref<Sampler> sampler = dev.CreateSampler(SamplerDesc{});
    placeholders_.buffer = dev.CreateBuffer(buffer);
    if (!sampled_texture || !storage_texture || !sampler || !placeholders_.buffer) {
        // Clearing the buffer undoes the mark, so the next commit tries again instead of going on
        // with placeholders that are missing.
        placeholders_.buffer = nullptr;
        return false;
    }
    TextureViewDesc plain;
    plain.Name = "unset texture 2D";
    plain.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    plain.TextureDim = RESOURCE_DIM_TEX_2D;
    placeholders_.sampled_2d = sampled_texture->CreateView(plain);
    placeholders_.sampled_array = Ref<TextureView>(sampled_texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    placeholders_.storage = Ref<TextureView>(storage_texture->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
    placeholders_.sampler = Ref<DeviceObject>(sampler.get());
    // The placeholder images must be in a readable and a writable state before a descriptor names
    // their layout. Transitions are forced here whatever mode the caller's commit has, and flushed
    // at once so that they precede the first draw using them.
    RequireState(*sampled_texture, RESOURCE_STATE_SHADER_RESOURCE, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    RequireState(*storage_texture, RESOURCE_STATE_UNORDERED_ACCESS, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    FlushBarriers();
    return true;
}

// Copies what the binding holds now and builds from it every descriptor write, leaving only the
// destination set open. It records no commands and changes no resource state. With
// current_layouts, images are named in the state they are in where that state can serve the use.
// MakePlaceholders must have succeeded before.
std::shared_ptr<DeviceContext::Snapshot> DeviceContext::TakeSnapshot(ShaderResourceBinding& binding,
                                                                      bool current_layouts) {
    PipelineResourceSignature& signature = binding.signature();
    const auto& entries = signature.entries();
    auto snapshot = std::make_shared<Snapshot>();
    Snapshot& s = *snapshot;
    // Both versions are noted because either can outdate the snapshot: a variable set on the
    // binding, or a static set on its signature. CommitShaderResources compares the two before it
    // reuses one.
    s.version = binding.version();
    s.statics_version = signature.statics_version();
    s.current_layouts = current_layouts;
    s.resources = binding.bound();
    s.unset.assign(entries.size(), 0);
    s.dynamic_of.assign(entries.size(), {});
    std::size_t total = 0;
    // Each object yields at most one buffer or image info, so this sum bounds each array. Were the
    // count too low, a push_back could move the array and leave the pointers of earlier writes
    // dangling.
    for (const BoundResource& r : s.resources) total += r.objects.size();
    s.buffer_infos.reserve(total);  // the writes point into these: no reallocation below
    s.image_infos.reserve(total);
    s.writes.reserve(total);
    // An unset variable's descriptor gets a placeholder: draws that read it are skipped, and
    // nothing is ever left unwritten (which some drivers do not survive) or written null.
    const VkDescriptorBufferInfo unset_buffer{placeholders_.buffer->GetVkBuffer(), 0, 256};
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const PipelineResourceSignature::Entry& e = *entries[i];
        const SHADER_RESOURCE_TYPE type = e.desc.ResourceType;
        auto& objects = s.resources[i].objects;
        if (e.desc.VarType == SHADER_RESOURCE_VARIABLE_TYPE_STATIC) {
            // Statics set on the signature after the binding was made still count.
            const auto& statics = signature.statics()[i].objects;
            for (std::size_t k = 0; k < objects.size() && k < statics.size(); ++k) {
                // The binding's own object wins; the signature's static only fills a gap. The
                // change is made in the snapshot's copy, so the binding itself stays as it was.
                if (!objects[k]) objects[k] = statics[k];
            }
        }
        // Such an entry has no descriptor in the set. Its index is skipped and not reused, since
        // the index of an entry is also its binding number in the write below. ReadsAreSet skips
        // the same entries.
        if (e.type == VK_DESCRIPTOR_TYPE_MAX_ENUM) continue;
        const bool immutable_sampler = e.type == VK_DESCRIPTOR_TYPE_SAMPLER && e.immutable;
        for (std::uint32_t element = 0; element < objects.size(); ++element) {
            DeviceObject* object = objects[element].get();
            // An immutable sampler is part of the set layout, so a missing object is no gap there
            // and no write is made for it. For anything else one empty element marks the whole
            // variable as unset.
            if (!object && !immutable_sampler) s.unset[i] = 1;
            if (immutable_sampler) continue;
            // Set() admitted only objects of the entry's kind, so the casts below are exact.
            if (e.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
                auto* buffer = static_cast<Buffer*>(object);
                const bool dynamic = buffer && buffer->GetDesc().Usage == USAGE_DYNAMIC;
                // One entry is added for each dynamic uniform descriptor, null for static or unset
                // ones, because Vulkan expects exactly one offset for each of them. The order must
                // be binding number, then array element, which is the order of these two loops.
                s.dynamic_buffers.push_back(dynamic ? buffer : nullptr);
                // Dynamic memory comes from the heap and is always readable: it has no state to bring.
                if (buffer && !dynamic) s.uses.push_back({nullptr, buffer, StateFor(type, nullptr)});
                if (dynamic) s.dynamic_of[i].push_back(buffer);
                // Taken before the push_back below, so the current size is the index this
                // descriptor's info is about to get. WriteCommit uses it to replace the
                // placeholder once the buffer has memory.
                if (dynamic && !buffer->dynamic().Buffer) s.unmapped.emplace_back(s.buffer_infos.size(), buffer);
                if (!buffer || (dynamic && !buffer->dynamic().Buffer)) {
                    s.buffer_infos.push_back(unset_buffer);
                } else {
                    // The offset is 0 for a dynamic buffer as well: its place in the heap is
                    // passed when the set is bound. A buffer mapped at 512 for one draw and at
                    // 1024 for the next can thus use the same descriptor with two different
                    // offsets.
                    s.buffer_infos.push_back(
                        {dynamic ? buffer->dynamic().Buffer : buffer->GetVkBuffer(), 0, buffer->GetDesc().Size});
                }
            } else if (e.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                auto* view = static_cast<BufferView*>(object);
                Buffer* buffer = view ? view->GetBuffer() : nullptr;
                const bool dynamic = buffer && buffer->GetDesc().Usage == USAGE_DYNAMIC;
                if (buffer && !dynamic) s.uses.push_back({nullptr, buffer, StateFor(type, nullptr)});
                if (dynamic) s.dynamic_of[i].push_back(buffer);
                if (!buffer || (buffer->GetDesc().Usage == USAGE_DYNAMIC && !buffer->dynamic().Buffer)) {
                    s.buffer_infos.push_back(unset_buffer);
                } else {
                    s.buffer_infos.push_back({buffer->GetVkBuffer(), buffer->GetVkOffset() + view->GetDesc().ByteOffset,
                                              view->GetDesc().ByteWidth});
                }
            } else if (e.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                const DeviceObject* sampler = object ? object : placeholders_.sampler.get();
                s.image_infos.push_back(
                    {static_cast<const Sampler*>(sampler)->GetVkSampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            } else {
                auto* view = static_cast<TextureView*>(object);
                if (view) {
                    s.uses.push_back({view->GetTexture(), nullptr, StateFor(type, view->GetTexture())});
                } else {
                    const bool storage = e.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                    view = storage ? placeholders_.storage.get()
                           : e.dimension.load(std::memory_order_relaxed) == RESOURCE_DIM_TEX_2D_ARRAY
                               ? placeholders_.sampled_array.get()
                               : placeholders_.sampled_2d.get();
                }
                // The layout of the state the use needs, or, for a commit that does not bring the
                // texture there, of the state it is in when that state serves the use too. A texture
                // left in a state it cannot be read in is the caller's mistake (verify reports it);
                // its descriptor still names a layout valid for the use.
                const RESOURCE_STATE needed = StateFor(type, view->GetTexture());
                const RESOURCE_STATE now = view->GetTexture()->GetState();
                // Shader-resource and depth-read states can stand in for each other when sampling,
                // while storage accepts only its own state. A texture needed as a shader resource
                // but found in depth-read keeps that layout under current_layouts; found as a
                // render target, it is named in the layout it needs.
                const bool serves = now == needed || (needed != RESOURCE_STATE_UNORDERED_ACCESS &&
                                                      (now == RESOURCE_STATE_SHADER_RESOURCE || now == RESOURCE_STATE_DEPTH_READ));
                const RESOURCE_STATE state = (current_layouts || !object) && serves ? now : needed;
                VkImageLayout layout = StateUseOf(state, true).Layout;
                // A state without a layout of its own would put an undefined layout into the
                // descriptor, which Vulkan does not allow for a sampled image.
                if (layout == VK_IMAGE_LAYOUT_UNDEFINED) layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                s.image_infos.push_back({VK_NULL_HANDLE, view->GetVkImageView(), layout});
            }
            auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            write.dstBinding = i;
            write.dstArrayElement = element;
            write.descriptorCount = 1;
            write.descriptorType = e.type;
            if (e.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC || e.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                // Points at the info pushed just above. This holds only as long as the arrays are
                // not reallocated, and it lets WriteCommit change an info in place without
                // touching the write.
                write.pBufferInfo = &s.buffer_infos.back();
            } else {
                write.pImageInfo = &s.image_infos.back();
            }
            s.writes.push_back(write);
        }
    }
    // Remembered once so that ApplyUses need not search the uses again. A snapshot with a storage
    // use never gets its states marked as settled, since each commit has to order the writes
    // before it.
    s.use_writes = std::any_of(s.uses.begin(), s.uses.end(),
                               [](const Snapshot::Use& use) { return use.state == RESOURCE_STATE_UNORDERED_ACCESS; });
    return snapshot;
}

// PrepareDraw compares this count with the one stored in the commit. If 3 buffers were unmapped
// and 1 had memory when the set was written, a count of 2 means a descriptor still points at the
// placeholder and a new set is needed.
std::size_t DeviceContext::MappedSince(const Snapshot& snapshot) const {
    return static_cast<std::size_t>(std::count_if(snapshot.unmapped.begin(), snapshot.unmapped.end(),
                                                  [](const auto& u) { return u.second->dynamic().Buffer != VK_NULL_HANDLE; }));
}

// Allocates a set and fills it from the commit's snapshot. It always takes a new set: one already
// named by recorded commands must not be updated while they may still run. Used for a new commit,
// for one carried into a later frame, and when more dynamic buffers have been mapped.
bool DeviceContext::WriteCommit(Commit& commit) {
    const PipelineResourceSignature& signature = commit.binding->signature();
    commit.set = AllocateSet(signature.set_layout());
    commit.frame = frame_;
    if (!commit.set) {
        GFX_ERROR("no descriptor set for a binding of \"{}\"", signature.GetDesc().Name);
        return false;
    }
    // Dynamic buffers mapped since the snapshot was taken now have the heap's memory to point at.
    Snapshot& snapshot = *commit.snapshot;
    for (const auto& [info, buffer] : snapshot.unmapped) {
        if (buffer->dynamic().Buffer) snapshot.buffer_infos[info] = {buffer->dynamic().Buffer, 0, buffer->GetDesc().Size};
    }
    // Counted after the infos were refreshed, so the number matches what this set really points
    // at.
    commit.mapped = MappedSince(snapshot);
    std::vector<VkWriteDescriptorSet>& writes = snapshot.writes;
    // The writes belong to the snapshot and are aimed at a new set each time. That is fine because
    // vkUpdateDescriptorSets has consumed them when it returns, so sets filled earlier do not
    // depend on the array.
    for (VkWriteDescriptorSet& write : writes) write.dstSet = commit.set;
    vk_.vkUpdateDescriptorSets(vk_device_, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

// Walks the uses, asks for barriers where needed and reports whether every resource ended in its
// required state. The caller needs the answer to choose image layouts: false leads to a snapshot
// taken with current_layouts.
bool DeviceContext::ApplyUses(const Snapshot& snapshot, RESOURCE_STATE_TRANSITION_MODE mode) {
    // Nothing to bring anywhere while no state changed since a transition found every use in its
    // state (which also ordered any rendering into its textures before).
    if (snapshot.uses_in_states_at == states_version_) return true;
    // Only what may need a barrier goes through the state tracking: another state, storage
    // writes to order, a texture rendered into since its last barrier.
    bool in_states = true;
    for (const Snapshot::Use& use : snapshot.uses) {
        const bool writes = use.state == RESOURCE_STATE_UNORDERED_ACCESS;
        if (use.texture) {
            if (use.texture->GetState() != use.state || writes || use.texture->attachment_written) {
                RequireState(*use.texture, use.state, mode);
            }
            // The state is read again after RequireState, as not every mode moves the resource.
            // One texture left elsewhere makes the whole result false.
            in_states &= use.texture->GetState() == use.state;
        } else {
            // Buffers have no layout, so their state need not be equal to the required one, only
            // serve it. Textures are compared for equality above because a descriptor names an
            // exact layout.
            const bool served = BufferStateServes(use.buffer->GetState(), use.state);
            if (!served || writes) RequireState(*use.buffer, use.state, mode);
            in_states &= BufferStateServes(use.buffer->GetState(), use.state);
        }
    }
    FlushBarriers();  // ends open rendering only when a barrier is needed
    // Storage writes are ordered at every commit; the other modes leave attachment_written set.
    if (in_states && !snapshot.use_writes && mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION) {
        // The version is read after the loop, since the transitions made there may have raised it.
        // Noted earlier, it would already be out of date and the shortcut at the top would not
        // apply to the next commit.
        snapshot.uses_in_states_at = states_version_;
    }
    return in_states;
}

// Stores the binding's current content as the commit that later draws or dispatches use. Three
// outcomes are possible: the cached commit is reused, it is reused with a new set, or a new
// snapshot and set are made. Barriers are recorded here, before any draw opens rendering.
void DeviceContext::CommitShaderResources(ShaderResourceBinding* binding, RESOURCE_STATE_TRANSITION_MODE mode) {
    // Without a binding or placeholders the previous commit stays in effect.
    if (!binding || (!placeholders_.buffer && !MakePlaceholders())) return;
    PipelineResourceSignature& signature = binding->signature();
    // Graphics and compute commits are kept apart, so committing for a dispatch does not displace
    // what the next draw reads.
    std::shared_ptr<Commit>& current = commits_[signature.compute() ? 1 : 0];
    if (commit_cache_frame_ != frame_) {
        commit_cache_.clear();  // their sets came from pools of an ended frame
        commit_cache_frame_ = frame_;
    }
    // The binding cache: an unchanged binding keeps its snapshot, whose layouts are those of the
    // states its uses need (so a commit that leaves them elsewhere takes a snapshot of its own),
    // and its set, unless it has dynamic variables, which get a new set at every commit.
    std::shared_ptr<Commit>& cached =
        current && current->binding.get() == binding && current->frame == frame_ ? current : commit_cache_[binding];
    // A snapshot that names current layouts never counts as unchanged: the textures may have moved
    // since, and a later commit with transition has to get the regular layouts.
    const bool unchanged = cached && cached->snapshot->version == binding->version() &&
                           cached->snapshot->statics_version == signature.statics_version() &&
                           !cached->snapshot->current_layouts;
    bool in_states = false;
    // The states are applied even for an unchanged binding, since a resource may have been
    // rendered to or moved between two commits.
    if (unchanged) {
        // ApplyUses' own first test, here without the call: the case of every commit of a frame's draws.
        in_states = cached->snapshot->uses_in_states_at == states_version_ || ApplyUses(*cached->snapshot, mode);
        if (in_states) {
            if (signature.has_dynamic_variables() && !WriteCommit(*cached)) return;  // the old set stays as recorded
            if (&cached != &current) current = cached;  // not onto itself: that is two atomic counts for nothing
            return;
        }
    }
    std::shared_ptr<Snapshot> snapshot = TakeSnapshot(*binding, false);
    if (!unchanged) in_states = ApplyUses(*snapshot, mode);  // an unchanged binding's uses were applied above
    // The resources were not brought to their states, so the descriptors are built a second time
    // with the layouts the images are in.
    if (!in_states) snapshot = TakeSnapshot(*binding, true);
    // A new set: recorded commands keep reading the old one (copy on write).
    auto commit = std::make_shared<Commit>();
    commit->binding = Ref<ShaderResourceBinding>(binding);
    commit->snapshot = std::move(snapshot);
    // Cache and current commit are changed only after the set was written; on failure the earlier
    // commit remains the one in effect.
    if (!WriteCommit(*commit)) return;
    commit_cache_[binding] = commit;
    current = std::move(commit);
}

// Compares the bound targets with the formats and sample count the pipeline was made for; a
// mismatch skips the draw with one error for each pipeline.
bool DeviceContext::TargetsMatch(PipelineState& pipeline) {
    // Against the formats noted when the targets were bound: a draw reads no view or texture.
    const GraphicsPipelineDesc& g = pipeline.graphics();
    const BoundFormats& bound = bound_formats_;
    const std::uint32_t wanted = std::min<std::uint32_t>(g.NumRenderTargets, BoundFormats::kMax);
    // The larger of both counts is compared, so an extra target is found on either side. With 1
    // format in the pipeline and 2 targets bound, the second is checked against the unknown format
    // and fails unless its slot is empty.
    const std::uint32_t compared = std::max(wanted, std::min(bound.count, BoundFormats::kMax));
    bool match = !bound.beyond && g.NumRenderTargets <= BoundFormats::kMax;
    for (std::uint32_t i = 0; i < compared; ++i) {
        match &= (i < wanted ? g.RTVFormats[i] : TEX_FORMAT_UNKNOWN) == bound.colour[i];
    }
    match &= bound.depth == g.DSVFormat;
    // A bound count of 0 means there are no views to compare. A pipeline's sample count of 0 is
    // read as 1.
    match &= bound.samples == 0 || bound.samples == std::max<std::uint32_t>(g.SampleCount, 1);
    if (!match && pipeline.FirstError("targets")) {
        GFX_ERROR("pipeline \"{}\": the bound targets' formats or samples differ from the pipeline's; draw skipped",
                  pipeline.name());
    }
    return match;
}

// Checks the variables the pipeline really uses, so an unset one it does not read is no obstacle.
// Elements of dynamic buffers must have been mapped in this frame, because their heap memory is
// given back when a frame ends.
bool DeviceContext::ReadsAreSet(PipelineState& pipeline, Commit& commit) {
    // A snapshot never changes, and a dynamic buffer mapped in this frame stays mapped in it: a
    // pipeline found satisfied once is satisfied for the rest of the frame.
    if (commit.checked_frame == frame_ && (commit.checked[0] == &pipeline || commit.checked[1] == &pipeline)) {
        return true;
    }
    const PipelineResourceSignature& signature = *pipeline.signature();
    // Nothing null ever reaches a descriptor: a draw that reads an unset variable is skipped.
    for (std::uint32_t index : pipeline.used_resources()) {
        const PipelineResourceSignature::Entry& e = *signature.entries()[index];
        if (e.type == VK_DESCRIPTOR_TYPE_MAX_ENUM || (e.type == VK_DESCRIPTOR_TYPE_SAMPLER && e.immutable)) continue;
        const auto& dynamic = commit.snapshot->dynamic_of[index];
        const bool stale =
            std::any_of(dynamic.begin(), dynamic.end(), [this](Buffer* b) { return b->dynamic().Frame != frame_; });
        if (commit.snapshot->unset[index] || stale) {
            if (pipeline.FirstError("unset " + e.desc.Name)) {
                GFX_ERROR("pipeline \"{}\": variable \"{}\" is {}; draw skipped", pipeline.name(), e.desc.Name,
                          stale ? "a dynamic buffer not mapped in this frame" : "not set");
            }
            return false;
        }
    }
    if (commit.checked_frame != frame_) commit.checked[0] = commit.checked[1] = nullptr;
    commit.checked_frame = frame_;
    // The second slot is the one that gets replaced. With pipelines A and B both are remembered; a
    // third, C, takes B's place while A stays. Draws that alternate between two pipelines
    // therefore run the full check only once a frame for each.
    commit.checked[commit.checked[0] ? 1 : 0] = &pipeline;
    return true;
}

// Checks everything a draw or dispatch needs, then records the state that changed since the last
// one. On false the caller must record nothing. The checks on pipeline, commit and targets come
// first, so a draw refused by them neither opens rendering nor binds anything.
bool DeviceContext::PrepareDraw(bool compute) {
    PipelineState* pipeline = pipeline_.get();
    if (!pipeline || pipeline->GetStatus() != PIPELINE_STATE_STATUS_READY || pipeline->compute() != compute) {
        static std::atomic<bool> warned{false};
        if (FirstTime(warned)) GFX_ERROR("a draw or dispatch without a ready pipeline of its kind was skipped");
        return false;
    }
    PipelineResourceSignature& signature = *pipeline->signature();
    Commit* commit = commits_[compute ? 1 : 0].get();
    const bool needs_commit = !pipeline->used_resources().empty();
    // Signatures are compared by identity, not content. A pipeline that reads nothing needs no
    // commit at all.
    if (needs_commit && (!commit || &commit->binding->signature() != &signature)) {
        if (pipeline->FirstError("no binding")) {
            GFX_ERROR("pipeline \"{}\": no committed binding of its signature; draw skipped", pipeline->name());
        }
        return false;
    }
    if (needs_commit && !ReadsAreSet(*pipeline, *commit)) return false;
    if (compute) {
        // Vulkan does not allow a dispatch inside a rendering instance.
        EndRendering();
    } else {
        if (!TargetsMatch(*pipeline)) return false;
        if (!rendering_) BeginRendering();
        // BeginRendering returns nothing, so this second look at the flag is how its failure is
        // noticed.
        if (!rendering_) return false;
    }
    VkCommandBuffer commands = Commands();
    const VkPipelineBindPoint point = compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    // Has to come before the handle is read. If the handle changes, the comparison below sees a
    // different pipeline and binds it, although the PipelineState is the same object.
    if (!compute) pipeline->SwapInWholePipeline();  // the swap point
    const VkPipeline vk_pipeline = pipeline->vk_pipeline();
    if (bound_pipeline_ != vk_pipeline) {
        // The viewport count and the scissor's use come with the pipeline.
        if (!compute && (!bound_graphics_ || bound_graphics_->graphics().NumViewports != pipeline->graphics().NumViewports ||
                         bound_graphics_->graphics().RasterizerDesc.ScissorEnable !=
                             pipeline->graphics().RasterizerDesc.ScissorEnable)) {
            viewports_dirty_ = true;
        }
        vk_.vkCmdBindPipeline(commands, point, vk_pipeline);
        // One handle is kept for both bind points, so a draw after a dispatch binds its pipeline
        // again. The last graphics pipeline is kept separately and still serves to compare
        // viewport counts.
        bound_pipeline_ = vk_pipeline;
        if (!compute) bound_graphics_ = pipeline;
        BoundPipeline(*pipeline);
    }
    if (!compute && (state_dirty_ || viewports_dirty_)) {
        VkExtent2D extent{1, 1};
        if (!render_targets_.empty() && render_targets_[0]) {
            const TextureDesc& t = render_targets_[0]->GetTexture()->GetDesc();
            extent = {t.Width, t.Height};
        } else if (depth_stencil_) {
            extent = {depth_stencil_->GetTexture()->GetDesc().Width, depth_stencil_->GetTexture()->GetDesc().Height};
        }
        constexpr std::uint32_t kMaxViewports = 16;
        const std::uint32_t count = std::clamp<std::uint32_t>(pipeline->graphics().NumViewports, 1, kMaxViewports);
        VkViewport viewports[kMaxViewports];
        VkRect2D scissors[kMaxViewports];
        for (std::uint32_t i = 0; i < count; ++i) {
            // Viewports the caller did not give cover the whole target, with the full depth range.
            const Viewport v = i < viewports_.size()
                                   ? viewports_[i]
                                   : Viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
            // Height negative: NDC y +1 is the viewport's top edge, pixels count from the top-left.
            viewports[i] = {v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
            VkRect2D rect{{0, 0}, extent};
            if (pipeline->graphics().RasterizerDesc.ScissorEnable && i < scissors_.size()) {
                const Rect& r = scissors_[i];
                // Vulkan forbids negative scissor offsets, so edges are clamped to 0 and the size
                // is measured from the clamped edge. Left -10 and right 50 give offset 0 and width
                // 50; left 60 and right 50 would be -10 wide and become an empty rectangle.
                rect = {{std::max(r.left, 0), std::max(r.top, 0)},
                        {static_cast<std::uint32_t>(std::max(r.right - std::max(r.left, 0), 0)),
                         static_cast<std::uint32_t>(std::max(r.bottom - std::max(r.top, 0), 0))}};
            }
            scissors[i] = rect;
        }
        vk_.vkCmdSetViewport(commands, 0, count, viewports);
        vk_.vkCmdSetScissor(commands, 0, count, scissors);
        viewports_dirty_ = false;
    }
    if (!compute && state_dirty_) {
        vk_.vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref_);
        vk_.vkCmdSetBlendConstants(commands, blend_factors_);
        // Vertex bindings belong to the command buffer, so they have to be set again whenever
        // everything else is.
        vertex_dirty_ = true;
    }
    if (!compute && vertex_dirty_ && !pipeline->vertex_strides().empty()) {
        constexpr std::uint32_t kMaxSlots = 32;
        VkBuffer handles[kMaxSlots];
        VkDeviceSize offsets[kMaxSlots];
        const std::uint32_t slots = std::min<std::uint32_t>(static_cast<std::uint32_t>(pipeline->vertex_strides().size()), kMaxSlots);
        for (std::uint32_t slot = 0; slot < slots; ++slot) {
            const VertexBinding* vb = slot < vertex_buffers_.size() ? &vertex_buffers_[slot] : nullptr;
            if (!vb || !vb->buffer || !vb->buffer->GetVkBuffer()) {
                if (pipeline->FirstError("vertex buffer")) {
                    GFX_ERROR("pipeline \"{}\": no vertex buffer in slot {}; draw skipped", pipeline->name(), slot);
                }
                // The vertex flag stays set here, so the next draw looks at the slots again and
                // goes through once the missing buffer has been set.
                return false;
            }
            handles[slot] = vb->buffer->GetVkBuffer();
            offsets[slot] = vb->buffer->GetVkOffset() + vb->offset;
        }
        vk_.vkCmdBindVertexBuffers(commands, 0, slots, handles, offsets);
        vertex_dirty_ = false;
    }
    // Another signature's set does not fit this pipeline's layout (a pipeline that reads nothing
    // may follow a commit for another).
    if (commit && &commit->binding->signature() == &signature) {
        if (commit->frame != frame_ && !WriteCommit(*commit)) return false;  // the old frame's pool is gone
        // A new set once more of its dynamic buffers are mapped: draws recorded before keep theirs.
        if (!commit->snapshot->unmapped.empty() && MappedSince(*commit->snapshot) != commit->mapped &&
            !WriteCommit(*commit)) {
            return false;
        }
        const std::vector<Buffer*>& dynamic = commit->snapshot->dynamic_buffers;
        if (scratch_offsets_.size() != dynamic.size()) scratch_offsets_.resize(dynamic.size());
        std::uint32_t* offsets = scratch_offsets_.data();
        for (std::size_t i = 0; i < dynamic.size(); ++i) {
            // Read at each draw, so a buffer mapped again between two draws gives the second one
            // its new memory without a new commit. The set is bound at each draw for the same
            // reason.
            offsets[i] = dynamic[i] ? static_cast<std::uint32_t>(dynamic[i]->dynamic().Offset) : 0;
        }
        vk_.vkCmdBindDescriptorSets(commands, point, signature.layout(), 0, 1, &commit->set,
                                    static_cast<std::uint32_t>(dynamic.size()), offsets);
        if (signature.push_constant_bytes()) {
            // The binding's constants as they are now: what was set before this draw.
            for (std::size_t i = 0; i < signature.entries().size(); ++i) {
                // Only the first entry of this kind is pushed, from offset 0. Its values are 4
                // bytes each, so 8 constants make 32 bytes. They come from the live binding and
                // not from the snapshot, so changing them needs no new commit.
                if (signature.entries()[i]->desc.ResourceType != SHADER_RESOURCE_TYPE_INLINE_CONSTANTS) continue;
                const auto& constants = commit->binding->bound()[i].constants;
                vk_.vkCmdPushConstants(commands, signature.layout(), signature.push_constant_stages(), 0,
                                       static_cast<std::uint32_t>(constants.size() * 4), constants.data());
                break;
            }
        }
    }
    state_dirty_ = false;
    return true;
}

void DeviceContext::Draw(const DrawAttribs& a) {
    // An empty draw returns before any check, so it neither reports an error nor opens rendering.
    if (a.NumVertices == 0 || !PrepareDraw(false)) return;
    vk_.vkCmdDraw(recording_.buffer, a.NumVertices, a.NumInstances, a.StartVertexLocation, a.FirstInstanceLocation);
}

// Checks the index range before anything is recorded: the caller's offset and counts are tested
// against the buffer's size, and only then does PrepareDraw run. Each of the two range errors is
// reported once for each context.
void DeviceContext::DrawIndexed(const DrawIndexedAttribs& a) {
    if (a.NumIndices == 0) return;
    Buffer* buffer = index_buffer_.buffer.get();
    const std::uint64_t size = a.IndexType == 4 ? 4 : 2;
    if (!buffer) {
        GFX_ERROR("DrawIndexed without an index buffer was skipped");
        return;
    }
    // Vulkan requires the offset to be a multiple of the index size: offset 6 is fine for 16-bit
    // indices but not for 32-bit ones.
    if (index_buffer_.offset % size != 0) {
        if (FirstTime(warned_index_offset_)) {
            GFX_ERROR("DrawIndexed: index offset {} is not a multiple of the index size; draw skipped",
                      index_buffer_.offset);
        }
        return;
    }
    // Computed in 64 bits, since the sum of first index and count can exceed 32. With offset 4,
    // first index 10 and 6 indices of 2 bytes, the end is 4 + 16 * 2 = 36; a buffer of exactly 36
    // bytes passes.
    const std::uint64_t end = index_buffer_.offset + (std::uint64_t{a.FirstIndexLocation} + a.NumIndices) * size;
    if (end > buffer->GetDesc().Size) {
        if (FirstTime(warned_index_range_)) {
            GFX_ERROR("DrawIndexed: indices up to byte {} lie past the end of \"{}\" ({} bytes); draw skipped", end,
                      buffer->GetDesc().Name, buffer->GetDesc().Size);
        }
        return;
    }
    if (!PrepareDraw(false)) return;
    // Bound at every indexed draw, as the index type comes with the draw and no dirty flag tracks
    // this binding. The range check above is relative to the buffer; its place in the underlying
    // memory is added only here.
    vk_.vkCmdBindIndexBuffer(recording_.buffer, buffer->GetVkBuffer(), buffer->GetVkOffset() + index_buffer_.offset,
                             size == 4 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    vk_.vkCmdDrawIndexed(recording_.buffer, a.NumIndices, a.NumInstances, a.FirstIndexLocation, a.BaseVertex,
                         a.FirstInstanceLocation);
}

// Follows the same path as a draw but with the compute commit, and any open rendering ends; the
// next draw opens it again.
void DeviceContext::DispatchCompute(const DispatchComputeAttribs& a) {
    if (!PrepareDraw(true)) return;
    vk_.vkCmdDispatch(recording_.buffer, a.ThreadGroupCountX, a.ThreadGroupCountY, a.ThreadGroupCountZ);
}

}  // namespace gfx

namespace gfx {

void DeviceContext::BeginQuery(Query* query) {
    if (!query) return;
    // Resetting a query pool is not allowed inside rendering. Rendering is closed even if the
    // query was reset before, because a query begun inside an instance would have to end inside
    // it.
    EndRendering();
    FlushBarriers();
    VkCommandBuffer commands = Commands();
    const bool duration = query->GetDesc().Type == QUERY_TYPE_DURATION;
    // A duration query uses two neighbouring slots, one timestamp at the start and one at the end,
    // so both are reset; other types use one.
    vk_.vkCmdResetQueryPool(commands, query->pool(), query->first(), duration ? 2 : 1);
    if (duration) {
        vk_.vkCmdWriteTimestamp2(commands, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, query->pool(), query->first());
    } else {
        // Precise: callers scale exact sample counts.
        vk_.vkCmdBeginQuery(commands, query->pool(), query->first(), VK_QUERY_CONTROL_PRECISE_BIT);
    }
    query->Begun();
}

void DeviceContext::EndQuery(Query* query) {
    // Ending a query that was not begun would be invalid in Vulkan, so it is refused; a null query
    // gets the same message.
    if (!query || !query->begun()) {
        GFX_ERROR("EndQuery of a query that was not begun");
        return;
    }
    EndRendering();
    FlushBarriers();
    VkCommandBuffer commands = Commands();
    if (query->GetDesc().Type == QUERY_TYPE_DURATION) {
        // The end timestamp waits for all stages of the earlier commands, so the work recorded
        // between begin and end is counted in full. It goes into the second slot, next to the
        // start written by BeginQuery.
        vk_.vkCmdWriteTimestamp2(commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, query->pool(), query->first() + 1);
    } else {
        vk_.vkCmdEndQuery(commands, query->pool(), query->first());
    }
    // The submission that will carry the end: its data are there once it completed.
    query->Ended(device().queue().GetNextFenceValue());
}

}  // namespace gfx
