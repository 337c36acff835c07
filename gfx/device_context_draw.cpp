// The immediate context's draw state: pipelines, resource commits, fixed-function state, draws.
#include <algorithm>
#include <cstring>

#include "device_context.h"
#include "format_info.h"
#include "messages.h"
#include "pipeline_state.h"
#include "query.h"
#include "resource_states.h"
#include "resource_signature.h"

namespace gfx {
namespace {

constexpr std::uint32_t kSetsPerPool = 256;

// The state a resource must be in for the kind of shader resource it is bound as.
RESOURCE_STATE StateFor(SHADER_RESOURCE_TYPE type, const Texture* texture) {
    switch (type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return RESOURCE_STATE_CONSTANT_BUFFER;
        case SHADER_RESOURCE_TYPE_BUFFER_SRV: return RESOURCE_STATE_SHADER_RESOURCE;
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
            return texture && IsDepthFormat(texture->GetDesc().Format) ? RESOURCE_STATE_DEPTH_READ
                                                                        : RESOURCE_STATE_SHADER_RESOURCE;
        default: return RESOURCE_STATE_UNORDERED_ACCESS;
    }
}

}  // namespace

void DeviceContext::SetPipelineState(PipelineState* pipeline) { pipeline_ = Ref<PipelineState>(pipeline); }

void DeviceContext::SetViewports(std::uint32_t count, const Viewport* viewports) {
    viewports_.assign(viewports, viewports + count);
    state_dirty_ = true;
}

void DeviceContext::SetScissorRects(std::uint32_t count, const Rect* rects) {
    scissors_.assign(rects, rects + count);
    state_dirty_ = true;
}

void DeviceContext::SetStencilRef(std::uint32_t reference) {
    stencil_ref_ = reference;
    state_dirty_ = true;
}

void DeviceContext::SetBlendFactors(const float* factors) {
    if (factors) std::memcpy(blend_factors_, factors, sizeof(blend_factors_));
    state_dirty_ = true;
}

void DeviceContext::SetVertexBuffers(std::uint32_t start_slot, std::uint32_t count, Buffer* const* buffers,
                                     const std::uint64_t* offsets, RESOURCE_STATE_TRANSITION_MODE mode,
                                     SET_VERTEX_BUFFERS_FLAGS flags) {
    if (flags & SET_VERTEX_BUFFERS_FLAG_RESET) vertex_buffers_.clear();
    if (vertex_buffers_.size() < start_slot + count) vertex_buffers_.resize(start_slot + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        vertex_buffers_[start_slot + i] = {Ref<Buffer>(buffers[i]), offsets ? offsets[i] : 0};
        if (buffers[i]) RequireState(*buffers[i], RESOURCE_STATE_VERTEX_BUFFER, mode);
    }
    if (!image_barriers_.empty() || !buffer_barriers_.empty()) FlushBarriers();
    state_dirty_ = true;
}

void DeviceContext::SetIndexBuffer(Buffer* buffer, std::uint64_t offset, RESOURCE_STATE_TRANSITION_MODE mode) {
    index_buffer_ = {Ref<Buffer>(buffer), offset};
    if (buffer) RequireState(*buffer, RESOURCE_STATE_INDEX_BUFFER, mode);
    if (!buffer_barriers_.empty()) FlushBarriers();
    state_dirty_ = true;
}

void DeviceContext::InvalidateState() {
    state_dirty_ = true;
    bound_pipeline_ = VK_NULL_HANDLE;
}

VkDescriptorSet DeviceContext::AllocateSet(VkDescriptorSetLayout layout) {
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

bool DeviceContext::WriteCommit(Commit& commit) {
    const PipelineResourceSignature& signature = commit.binding->signature();
    const auto& entries = signature.entries();
    commit.set = AllocateSet(signature.set_layout());
    commit.frame = frame_;
    if (!commit.set) {
        GFX_ERROR("no descriptor set for a binding of \"{}\"", signature.GetDesc().Name);
        return false;
    }
    commit.dynamic_buffers.clear();
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    std::size_t total = 0;
    for (const BoundResource& r : commit.resources) total += r.objects.size();
    buffers.reserve(total);
    images.reserve(total);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const PipelineResourceSignature::Entry& e = *entries[i];
        if (e.type == VK_DESCRIPTOR_TYPE_MAX_ENUM) continue;
        const auto& objects = commit.resources[i].objects;
        for (std::uint32_t element = 0; element < objects.size(); ++element) {
            DeviceObject* object = objects[element].get();
            if (e.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
                auto* buffer = static_cast<Buffer*>(object);
                const bool dynamic = buffer && buffer->GetDesc().Usage == USAGE_DYNAMIC;
                commit.dynamic_buffers.push_back(dynamic ? buffer : nullptr);
                if (!buffer || (dynamic && !buffer->dynamic().Buffer)) continue;
                buffers.push_back({dynamic ? buffer->dynamic().Buffer : buffer->GetVkBuffer(), 0, buffer->GetDesc().Size});
            } else if (e.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                auto* view = static_cast<BufferView*>(object);
                if (!view) continue;
                Buffer& buffer = *view->GetBuffer();
                if (buffer.GetDesc().Usage == USAGE_DYNAMIC && !buffer.dynamic().Buffer) continue;
                buffers.push_back({buffer.GetVkBuffer(), buffer.GetVkOffset() + view->GetDesc().ByteOffset,
                                   view->GetDesc().ByteWidth});
            } else if (e.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                if (e.immutable || !object) continue;
                images.push_back({static_cast<Sampler*>(object)->GetVkSampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            } else {
                auto* view = static_cast<TextureView*>(object);
                if (!view) continue;
                VkImageLayout layout = StateUseOf(view->GetTexture()->GetState(), true).Layout;
                if (layout == VK_IMAGE_LAYOUT_UNDEFINED) layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                images.push_back({VK_NULL_HANDLE, view->GetVkImageView(), layout});
            }
            auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            write.dstSet = commit.set;
            write.dstBinding = i;
            write.dstArrayElement = element;
            write.descriptorCount = 1;
            write.descriptorType = e.type;
            if (e.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC || e.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                write.pBufferInfo = &buffers.back();
            } else {
                write.pImageInfo = &images.back();
            }
            writes.push_back(write);
        }
    }
    vk_.vkUpdateDescriptorSets(vk_device_, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

void DeviceContext::CommitShaderResources(ShaderResourceBinding* binding, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (!binding) return;
    const auto& entries = binding->signature().entries();
    bool compute = false;
    for (const auto& e : entries) compute |= (e->desc.ShaderStages & SHADER_TYPE_COMPUTE) != 0;
    auto commit = std::make_unique<Commit>();
    commit->binding = Ref<ShaderResourceBinding>(binding);
    commit->resources = binding->bound();
    // Statics set on the signature after the binding was made still count.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->desc.VarType != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
        auto& objects = commit->resources[i].objects;
        const auto& statics = binding->signature().statics()[i].objects;
        for (std::size_t k = 0; k < objects.size() && k < statics.size(); ++k) {
            if (!objects[k]) objects[k] = statics[k];
        }
    }
    if (mode != RESOURCE_STATE_TRANSITION_MODE_NONE) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SHADER_RESOURCE_TYPE type = entries[i]->desc.ResourceType;
            for (const Ref<DeviceObject>& object : commit->resources[i].objects) {
                if (!object) continue;
                if (auto* view = dynamic_cast<TextureView*>(object.get())) {
                    RequireState(*view->GetTexture(), StateFor(type, view->GetTexture()), mode);
                } else if (auto* view = dynamic_cast<BufferView*>(object.get())) {
                    RequireState(*view->GetBuffer(), StateFor(type, nullptr), mode);
                } else if (auto* buffer = dynamic_cast<Buffer*>(object.get())) {
                    RequireState(*buffer, StateFor(type, nullptr), mode);
                }
            }
        }
        FlushBarriers();  // ends open rendering only when a barrier is needed
    }
    if (!WriteCommit(*commit)) return;
    commits_[compute ? 1 : 0] = std::move(commit);
}

bool DeviceContext::TargetsMatch(PipelineState& pipeline) {
    const GraphicsPipelineDesc& g = pipeline.graphics();
    std::uint32_t samples = 0;
    bool match = true;
    for (std::uint32_t i = 0; i < std::max<std::size_t>(g.NumRenderTargets, render_targets_.size()); ++i) {
        const TEXTURE_FORMAT wanted = i < g.NumRenderTargets ? g.RTVFormats[i] : TEX_FORMAT_UNKNOWN;
        TextureView* view = i < render_targets_.size() ? render_targets_[i].get() : nullptr;
        const TEXTURE_FORMAT bound = view ? view->GetDesc().Format : TEX_FORMAT_UNKNOWN;
        match &= wanted == bound;
        if (view) samples = view->GetTexture()->GetDesc().SampleCount;
    }
    const TEXTURE_FORMAT depth = depth_stencil_ ? depth_stencil_->GetTexture()->GetDesc().Format : TEX_FORMAT_UNKNOWN;
    match &= depth == g.DSVFormat;
    if (depth_stencil_) samples = depth_stencil_->GetTexture()->GetDesc().SampleCount;
    match &= samples == 0 || samples == std::max<std::uint32_t>(g.SampleCount, 1);
    if (!match && pipeline.FirstError("targets")) {
        GFX_ERROR("pipeline \"{}\": the bound targets' formats or samples differ from the pipeline's; draw skipped",
                  pipeline.name());
    }
    return match;
}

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
    if (needs_commit && (!commit || &commit->binding->signature() != &signature)) {
        if (pipeline->FirstError("no binding")) {
            GFX_ERROR("pipeline \"{}\": no committed binding of its signature; draw skipped", pipeline->name());
        }
        return false;
    }
    // Nothing null ever reaches a descriptor: a draw that reads an unset variable is skipped.
    for (std::uint32_t index : pipeline->used_resources()) {
        const PipelineResourceSignature::Entry& e = *signature.entries()[index];
        if (e.type == VK_DESCRIPTOR_TYPE_MAX_ENUM || (e.type == VK_DESCRIPTOR_TYPE_SAMPLER && e.immutable)) continue;
        for (const Ref<DeviceObject>& object : commit->resources[index].objects) {
            auto* buffer = dynamic_cast<Buffer*>(object.get());
            const bool stale = buffer && buffer->GetDesc().Usage == USAGE_DYNAMIC && buffer->dynamic().Frame != frame_;
            if (!object || stale) {
                if (pipeline->FirstError("unset " + e.desc.Name)) {
                    GFX_ERROR("pipeline \"{}\": variable \"{}\" is {}; draw skipped", pipeline->name(), e.desc.Name,
                              stale ? "a dynamic buffer not mapped in this frame" : "not set");
                }
                return false;
            }
        }
    }
    if (compute) {
        EndRendering();
    } else {
        if (!TargetsMatch(*pipeline)) return false;
        BeginRendering();
        if (!rendering_) return false;
    }
    VkCommandBuffer commands = Commands();
    const VkPipelineBindPoint point = compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    if (bound_pipeline_ != pipeline->vk_pipeline()) {
        vk_.vkCmdBindPipeline(commands, point, pipeline->vk_pipeline());
        bound_pipeline_ = pipeline->vk_pipeline();
        state_dirty_ = true;
    }
    if (!compute && state_dirty_) {
        VkExtent2D extent{1, 1};
        if (!render_targets_.empty() && render_targets_[0]) {
            const TextureDesc& t = render_targets_[0]->GetTexture()->GetDesc();
            extent = {t.Width, t.Height};
        } else if (depth_stencil_) {
            extent = {depth_stencil_->GetTexture()->GetDesc().Width, depth_stencil_->GetTexture()->GetDesc().Height};
        }
        const std::uint32_t count = std::max<std::uint32_t>(pipeline->graphics().NumViewports, 1);
        std::vector<VkViewport> viewports;
        std::vector<VkRect2D> scissors;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Viewport v = i < viewports_.size()
                                   ? viewports_[i]
                                   : Viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
            // Height negative: NDC y +1 is the viewport's top edge, pixels count from the top-left.
            viewports.push_back({v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth});
            VkRect2D rect{{0, 0}, extent};
            if (pipeline->graphics().RasterizerDesc.ScissorEnable && i < scissors_.size()) {
                const Rect& r = scissors_[i];
                rect = {{std::max(r.left, 0), std::max(r.top, 0)},
                        {static_cast<std::uint32_t>(std::max(r.right - std::max(r.left, 0), 0)),
                         static_cast<std::uint32_t>(std::max(r.bottom - std::max(r.top, 0), 0))}};
            }
            scissors.push_back(rect);
        }
        vk_.vkCmdSetViewport(commands, 0, count, viewports.data());
        vk_.vkCmdSetScissor(commands, 0, count, scissors.data());
        vk_.vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref_);
        vk_.vkCmdSetBlendConstants(commands, blend_factors_);
        std::vector<VkBuffer> handles;
        std::vector<VkDeviceSize> offsets;
        for (std::uint32_t slot = 0; slot < pipeline->vertex_strides().size(); ++slot) {
            const VertexBinding* vb = slot < vertex_buffers_.size() ? &vertex_buffers_[slot] : nullptr;
            if (!vb || !vb->buffer || !vb->buffer->GetVkBuffer()) {
                if (pipeline->FirstError("vertex buffer")) {
                    GFX_ERROR("pipeline \"{}\": no vertex buffer in slot {}; draw skipped", pipeline->name(), slot);
                }
                return false;
            }
            handles.push_back(vb->buffer->GetVkBuffer());
            offsets.push_back(vb->buffer->GetVkOffset() + vb->offset);
        }
        if (!handles.empty()) {
            vk_.vkCmdBindVertexBuffers(commands, 0, static_cast<std::uint32_t>(handles.size()), handles.data(),
                                       offsets.data());
        }
    }
    if (commit) {
        if (commit->frame != frame_ && !WriteCommit(*commit)) return false;  // the old frame's pool is gone
        std::vector<std::uint32_t> dynamic_offsets;
        dynamic_offsets.reserve(commit->dynamic_buffers.size());
        for (Buffer* buffer : commit->dynamic_buffers) {
            dynamic_offsets.push_back(buffer ? static_cast<std::uint32_t>(buffer->dynamic().Offset) : 0);
        }
        vk_.vkCmdBindDescriptorSets(commands, point, signature.layout(), 0, 1, &commit->set,
                                    static_cast<std::uint32_t>(dynamic_offsets.size()), dynamic_offsets.data());
        if (signature.push_constant_bytes()) {
            // The binding's constants as they are now: what was set before this draw.
            for (std::size_t i = 0; i < signature.entries().size(); ++i) {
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
    if (a.NumVertices == 0 || !PrepareDraw(false)) return;
    vk_.vkCmdDraw(recording_.buffer, a.NumVertices, a.NumInstances, a.StartVertexLocation, a.FirstInstanceLocation);
}

void DeviceContext::DrawIndexed(const DrawIndexedAttribs& a) {
    if (a.NumIndices == 0) return;
    Buffer* buffer = index_buffer_.buffer.get();
    const std::uint64_t size = a.IndexType == 4 ? 4 : 2;
    if (!buffer) {
        GFX_ERROR("DrawIndexed without an index buffer was skipped");
        return;
    }
    if (index_buffer_.offset % size != 0) {
        if (FirstTime(warned_index_offset_)) {
            GFX_ERROR("DrawIndexed: index offset {} is not a multiple of the index size; draw skipped",
                      index_buffer_.offset);
        }
        return;
    }
    const std::uint64_t end = index_buffer_.offset + (std::uint64_t{a.FirstIndexLocation} + a.NumIndices) * size;
    if (end > buffer->GetDesc().Size) {
        if (FirstTime(warned_index_range_)) {
            GFX_ERROR("DrawIndexed: indices up to byte {} lie past the end of \"{}\" ({} bytes); draw skipped", end,
                      buffer->GetDesc().Name, buffer->GetDesc().Size);
        }
        return;
    }
    if (!PrepareDraw(false)) return;
    vk_.vkCmdBindIndexBuffer(recording_.buffer, buffer->GetVkBuffer(), buffer->GetVkOffset() + index_buffer_.offset,
                             size == 4 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    vk_.vkCmdDrawIndexed(recording_.buffer, a.NumIndices, a.NumInstances, a.FirstIndexLocation, a.BaseVertex,
                         a.FirstInstanceLocation);
}

void DeviceContext::DispatchCompute(const DispatchComputeAttribs& a) {
    if (!PrepareDraw(true)) return;
    vk_.vkCmdDispatch(recording_.buffer, a.ThreadGroupCountX, a.ThreadGroupCountY, a.ThreadGroupCountZ);
}

}  // namespace gfx

namespace gfx {

void DeviceContext::BeginQuery(Query* query) {
    if (!query) return;
    EndRendering();
    FlushBarriers();
    VkCommandBuffer commands = Commands();
    const bool duration = query->GetDesc().Type == QUERY_TYPE_DURATION;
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
    if (!query || !query->begun()) {
        GFX_ERROR("EndQuery of a query that was not begun");
        return;
    }
    EndRendering();
    FlushBarriers();
    VkCommandBuffer commands = Commands();
    if (query->GetDesc().Type == QUERY_TYPE_DURATION) {
        vk_.vkCmdWriteTimestamp2(commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, query->pool(), query->first() + 1);
    } else {
        vk_.vkCmdEndQuery(commands, query->pool(), query->first());
    }
    // The submission that will carry the end: its data are there once it completed.
    query->Ended(device().queue().GetNextFenceValue());
}

}  // namespace gfx
