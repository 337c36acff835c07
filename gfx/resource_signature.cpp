/*
 * Describes the resources a pipeline's shaders read, turns them into Vulkan descriptor-set and
 * pipeline layouts, and stores the objects bound to them. Initialize builds the layouts and one
 * entry per resource, and an entry's index is used throughout: as binding number, as position in
 * the bound storage and as a variable's link to its description. Static variables write into the
 * signature's own storage, which a new binding copies on request, while mutable and dynamic
 * variables write into the binding. Setting objects advances a version counter belonging to
 * whichever of the two owns the storage.
 */
#include "resource_signature.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "buffer.h"
#include "messages.h"
#include "texture.h"

namespace gfx {
namespace {

// Maps the vertex, pixel and compute bits; other bits add nothing to the result.
VkShaderStageFlags StagesOf(SHADER_TYPE stages) {
    VkShaderStageFlags flags = 0;
    if (stages & SHADER_TYPE_VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (stages & SHADER_TYPE_PIXEL) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (stages & SHADER_TYPE_COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    return flags;
}

const char* KindName(SHADER_RESOURCE_TYPE type) {
    switch (type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return "a uniform buffer";
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV: return "a texture shader-resource view";
        case SHADER_RESOURCE_TYPE_BUFFER_SRV: return "a buffer shader-resource view";
        case SHADER_RESOURCE_TYPE_TEXTURE_UAV: return "a texture unordered-access view";
        case SHADER_RESOURCE_TYPE_BUFFER_UAV: return "a buffer unordered-access view";
        case SHADER_RESOURCE_TYPE_SAMPLER: return "a sampler";
        default: return "inline constants";
    }
}

}  // namespace

Ref<PipelineResourceSignature> RenderDevice::CreatePipelineResourceSignature(const PipelineResourceSignatureDesc& desc) {
    // When Initialize fails, dropping this reference runs the destructor, which releases whatever
    // layout had already been made.
    Ref<PipelineResourceSignature> signature(new PipelineResourceSignature(*this, desc));
    if (!signature->Initialize()) return nullptr;
    return signature;
}

PipelineResourceSignature::PipelineResourceSignature(RenderDevice& device, const PipelineResourceSignatureDesc& desc)
    : DeviceObject(device, desc.Name), desc_(desc), serial_(device.NextSignatureSerial()) {}

namespace {
// The test seam's state: whether freed memory is kept, and the block kept.
std::mutex g_reuse_mutex;
bool g_reuse = false;
void* g_kept = nullptr;
}  // namespace

// While on, the next signature allocated after one is freed gets the same address, which lets a
// test check that nothing tells signatures apart by pointer. Turning it off also frees the block
// still held.
void PipelineResourceSignature::ReuseFreedMemory(bool on) {
    std::lock_guard lock(g_reuse_mutex);
    g_reuse = on;
    if (!on && g_kept) {
        ::operator delete(g_kept);
        g_kept = nullptr;
    }
}

void* PipelineResourceSignature::operator new(std::size_t size) {
    {
        std::lock_guard lock(g_reuse_mutex);
        // Hands the kept block out and empties the slot in one step under the lock, so two
        // allocations cannot receive the same memory.
        if (g_reuse && g_kept) return std::exchange(g_kept, nullptr);
    }
    return ::operator new(size);
}

void PipelineResourceSignature::operator delete(void* memory, std::size_t) {
    {
        std::lock_guard lock(g_reuse_mutex);
        // Only one block is kept. If the slot is already full, further memory goes back to the
        // heap as usual.
        if (g_reuse && !g_kept) {
            g_kept = memory;
            return;
        }
    }
    ::operator delete(memory);
}

// Both layouts wait for the GPU, since submitted work may still use them. DeferDestroy skips null
// handles, so this also works after an Initialize that stopped halfway.
PipelineResourceSignature::~PipelineResourceSignature() {
    device().DeferDestroy(layout_, device().vk().vkDestroyPipelineLayout);
    device().DeferDestroy(set_layout_, device().vk().vkDestroyDescriptorSetLayout);
}

bool PipelineResourceSignature::Initialize() {
    RenderDevice& dev = device();
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // Holds the sampler handles that the bindings point to through pImmutableSamplers, so it must
    // live until vkCreateDescriptorSetLayout has read them.
    std::vector<std::vector<VkSampler>> immutable_handles(desc_.Resources.size());
    for (std::uint32_t i = 0; i < desc_.Resources.size(); ++i) {
        auto entry = std::make_unique<Entry>();
        entry->desc = desc_.Resources[i];
        PipelineResourceDesc& r = entry->desc;
        // The entry's copy of the description is normalized here and desc_ keeps what the caller
        // gave. Later code must read the entry: an array size of 0 has become 1, and the
        // inline-constants flag has replaced the declared type.
        if (r.ArraySize == 0) r.ArraySize = 1;
        if (r.Flags & PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS) r.ResourceType = SHADER_RESOURCE_TYPE_INLINE_CONSTANTS;
        const bool combined = desc_.UseCombinedTextureSamplers && r.ResourceType == SHADER_RESOURCE_TYPE_TEXTURE_SRV;
        switch (r.ResourceType) {
            case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: entry->type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC; break;
            case SHADER_RESOURCE_TYPE_BUFFER_SRV:
            case SHADER_RESOURCE_TYPE_BUFFER_UAV: entry->type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER; break;
            case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
                entry->type = combined ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                break;
            case SHADER_RESOURCE_TYPE_TEXTURE_UAV: entry->type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE; break;
            case SHADER_RESOURCE_TYPE_SAMPLER: entry->type = VK_DESCRIPTOR_TYPE_SAMPLER; break;
            case SHADER_RESOURCE_TYPE_INLINE_CONSTANTS:
                // All inline constants share one push-constant range starting at byte 0, so the
                // largest sets its size instead of the sum. Resources of 4 and 16 constants give
                // max(16, 64) = 64 bytes, visible to the stages of both.
                push_bytes_ = std::max(push_bytes_, r.ArraySize * 4);
                push_stages_ |= StagesOf(r.ShaderStages);
                break;
            default:
                GFX_ERROR("signature \"{}\": resource \"{}\" has no kind", desc_.Name, r.Name);
                return false;
        }
        // A combined texture takes the immutable sampler of its own name or of its name with the
        // suffix; a separate sampler the one of its own name.
        if (combined || r.ResourceType == SHADER_RESOURCE_TYPE_SAMPLER) {
            for (const ImmutableSamplerDesc& s : desc_.ImmutableSamplers) {
                const bool named = s.SamplerOrTextureName == r.Name ||
                                   (combined && s.SamplerOrTextureName == r.Name + desc_.CombinedSamplerSuffix);
                // Overlapping in one stage is enough for a match. The loop does not stop at the
                // first match, so when several fit, the last one is used.
                if (named && (s.ShaderStages & r.ShaderStages)) {
                    entry->immutable = dev.CreateSampler(s.Desc);
                    if (!entry->immutable) return false;
                }
            }
            if (combined && !entry->immutable) {
                GFX_WARNING("signature \"{}\": combined texture \"{}\" has no immutable sampler; it samples linearly",
                            desc_.Name, r.Name);
                entry->immutable = dev.CreateSampler(SamplerDesc{});
            }
        }
        // Inline constants never set a descriptor type, so they are left out of the set layout and
        // travel as push constants instead.
        if (entry->type != VK_DESCRIPTOR_TYPE_MAX_ENUM) {
            VkDescriptorSetLayoutBinding b{};
            // The binding number is the resource's index, so inline constants leave a gap. A
            // uniform buffer, inline constants and a texture, in that order, give bindings 0 and
            // 2.
            b.binding = i;
            b.descriptorType = entry->type;
            b.descriptorCount = r.ArraySize;
            b.stageFlags = StagesOf(r.ShaderStages);
            if (entry->immutable) {
                // Vulkan expects one immutable sampler for each array element, so the same handle
                // is repeated ArraySize times.
                immutable_handles[i].assign(r.ArraySize, entry->immutable->GetVkSampler());
                b.pImmutableSamplers = immutable_handles[i].data();
            }
            // Vulkan wants one dynamic offset per descriptor when the set is bound, not one per
            // binding. Uniform buffers with array sizes 3 and 1 therefore need 4 offsets.
            if (entry->type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) dynamic_offsets_ += r.ArraySize;
            bindings.push_back(b);
        }
        entries_.push_back(std::move(entry));
    }
    auto set_info = VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    set_info.pBindings = bindings.data();
    if (dev.vk().vkCreateDescriptorSetLayout(dev.GetVkDevice(), &set_info, nullptr, &set_layout_) != VK_SUCCESS) {
        // Reset so that the destructor sees no handle to destroy. The object is counted only after
        // success, which matches the decrement made by DeferDestroy.
        set_layout_ = VK_NULL_HANDLE;
        GFX_ERROR("signature \"{}\": vkCreateDescriptorSetLayout failed", desc_.Name);
        return false;
    }
    dev.CountObject(1);
    const VkPushConstantRange push{push_stages_, 0, push_bytes_};
    auto layout_info = VkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &set_layout_;
    // Vulkan does not allow a push-constant range of size zero, so without inline constants the
    // range is not passed at all.
    layout_info.pushConstantRangeCount = push_bytes_ ? 1 : 0;
    layout_info.pPushConstantRanges = &push;
    if (dev.vk().vkCreatePipelineLayout(dev.GetVkDevice(), &layout_info, nullptr, &layout_) != VK_SUCCESS) {
        layout_ = VK_NULL_HANDLE;
        GFX_ERROR("signature \"{}\": vkCreatePipelineLayout failed", desc_.Name);
        return false;
    }
    dev.CountObject(1);
    // Sized once, before any variable is made, because the variables refer to elements of this
    // storage and growing it later would leave them dangling.
    statics_.resize(entries_.size());
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        statics_[i].objects.resize(entries_[i]->desc.ArraySize);
        has_dynamic_ |= entries_[i]->desc.VarType == SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
        compute_ |= (entries_[i]->desc.ShaderStages & SHADER_TYPE_COMPUTE) != 0;
        if (entries_[i]->desc.ResourceType == SHADER_RESOURCE_TYPE_INLINE_CONSTANTS) {
            statics_[i].constants.assign(entries_[i]->desc.ArraySize, 0);
        }
        if (entries_[i]->desc.VarType == SHADER_RESOURCE_VARIABLE_TYPE_STATIC) {
            // Static variables are numbered in one sequence over all stages, unlike those of a
            // binding, whose index depends on the stage asked for.
            static_variables_.push_back(ShaderResourceVariable(*this, statics_[i], i, index++, &statics_version_));
        }
    }
    return true;
}

// Returns the index of the first resource with this name that is visible in at least one of the
// given stages, or -1. The index is also its descriptor binding number.
int PipelineResourceSignature::Find(SHADER_TYPE stage, const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if ((entries_[i]->desc.ShaderStages & stage) && entries_[i]->desc.Name == name) return static_cast<int>(i);
    }
    return -1;
}

ShaderResourceVariable* PipelineResourceSignature::GetStaticVariableByName(SHADER_TYPE stage, const std::string& name) {
    for (ShaderResourceVariable& v : static_variables_) {
        const PipelineResourceDesc& d = entries_[v.resource_]->desc;
        if ((d.ShaderStages & stage) && d.Name == name) return &v;
    }
    return nullptr;
}

Ref<ShaderResourceBinding> PipelineResourceSignature::CreateShaderResourceBinding(bool init_statics) {
    return Ref<ShaderResourceBinding>(new ShaderResourceBinding(*this, init_statics));
}

ShaderResourceBinding::ShaderResourceBinding(PipelineResourceSignature& signature, bool init_statics)
    : DeviceObject(signature.device(), signature.GetDesc().Name + " binding"), signature_(&signature) {
    const auto& entries = signature.entries();
    // The statics are copied as they are now, so setting a static variable on the signature
    // afterwards does not change this binding. Without init_statics, static resources start out
    // empty and get no variable here through which to fill them.
    bound_ = init_statics ? signature.statics() : std::vector<BoundResource>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PipelineResourceDesc& d = entries[i]->desc;
        if (!init_statics || d.VarType != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) {
            // Everything not taken from the statics gets null objects and zeroed constants, sized
            // to the resource's array, so that variables can write elements by index.
            bound_[i].objects.assign(d.ArraySize, nullptr);
            bound_[i].constants.assign(d.ResourceType == SHADER_RESOURCE_TYPE_INLINE_CONSTANTS ? d.ArraySize : 0, 0);
        }
    }
    // Variables of a binding: its mutable and dynamic resources, numbered per stage.
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->desc.VarType == SHADER_RESOURCE_VARIABLE_TYPE_STATIC) continue;
        // The index 0 is a placeholder: the lookups below fill it in, since it depends on the
        // stage.
        variables_.push_back(ShaderResourceVariable(signature, bound_[i], i, 0, &version_));
    }
}

ShaderResourceVariable* ShaderResourceBinding::GetVariableByName(SHADER_TYPE stage, const std::string& name) {
    for (ShaderResourceVariable& v : variables_) {
        const PipelineResourceDesc& d = signature_->entries()[v.resource_]->desc;
        if ((d.ShaderStages & stage) && d.Name == name) {
            // Counts the earlier variables visible in the requested stage. If two vertex-only
            // variables precede one used by vertex and pixel, that one has index 2 for vertex and
            // 0 for pixel. The number is stored in the shared variable, so it reflects the latest
            // lookup.
            v.index_ = 0;
            for (const ShaderResourceVariable& other : variables_) {
                if (&other == &v) break;
                v.index_ += (signature_->entries()[other.resource_]->desc.ShaderStages & stage) != 0;
            }
            return &v;
        }
    }
    return nullptr;
}

ShaderResourceVariable* ShaderResourceBinding::GetVariableByIndex(SHADER_TYPE stage, std::uint32_t index) {
    std::uint32_t n = 0;
    for (ShaderResourceVariable& v : variables_) {
        if (!(signature_->entries()[v.resource_]->desc.ShaderStages & stage)) continue;
        // Counts only variables visible in the stage, which gives the same numbering as
        // GetVariableByName.
        if (n++ == index) {
            v.index_ = index;
            return &v;
        }
    }
    return nullptr;
}

SHADER_RESOURCE_VARIABLE_TYPE ShaderResourceVariable::GetType() const { return GetResourceDesc().VarType; }

const PipelineResourceDesc& ShaderResourceVariable::GetResourceDesc() const {
    return signature_->entries()[resource_]->desc;
}

// Null means either an empty element or one past the end of the array.
DeviceObject* ShaderResourceVariable::Get(std::uint32_t element) const {
    return element < bound_->objects.size() ? bound_->objects[element].get() : nullptr;
}

// Checks each object against the resource's kind before binding it. A null object clears its
// element. A refused one is reported and skipped, leaving what was bound there before, while the
// rest of the array is still applied.
void ShaderResourceVariable::SetArray(DeviceObject* const* objects, std::uint32_t first, std::uint32_t count) {
    const PipelineResourceSignature::Entry& entry = *signature_->entries()[resource_];
    const PipelineResourceDesc& d = entry.desc;
    // A range that does not fit is refused as a whole: first 2 with count 3 reaches 5, so an array
    // of 4 keeps all its elements.
    if (first + count > d.ArraySize) {
        GFX_ERROR("variable \"{}\": elements {} to {} exceed its array of {}", d.Name, first, first + count - 1, d.ArraySize);
        return;
    }
    const std::uint64_t range = signature_->device().GetAdapterInfo().MaxStorageBufferRange;
    for (std::uint32_t i = 0; i < count; ++i) {
        DeviceObject* object = objects[i];
        const char* refusal = nullptr;
        if (object) {
            switch (d.ResourceType) {
                case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: {
                    auto* buffer = dynamic_cast<Buffer*>(object);
                    if (!buffer || !(buffer->GetDesc().BindFlags & BIND_UNIFORM_BUFFER)) refusal = "is not a uniform buffer";
                    break;
                }
                case SHADER_RESOURCE_TYPE_BUFFER_SRV:
                case SHADER_RESOURCE_TYPE_BUFFER_UAV: {
                    auto* view = dynamic_cast<BufferView*>(object);
                    const BUFFER_VIEW_TYPE wanted = d.ResourceType == SHADER_RESOURCE_TYPE_BUFFER_SRV
                                                        ? BUFFER_VIEW_SHADER_RESOURCE
                                                        : BUFFER_VIEW_UNORDERED_ACCESS;
                    if (!view || view->GetDesc().ViewType != wanted) {
                        refusal = "is not a buffer view of the kind";
                    } else if (view->GetDesc().ByteWidth > range) {
                        refusal = "is a buffer view larger than the device's maxStorageBufferRange";
                    }
                    break;
                }
                case SHADER_RESOURCE_TYPE_TEXTURE_SRV:
                case SHADER_RESOURCE_TYPE_TEXTURE_UAV: {
                    auto* view = dynamic_cast<TextureView*>(object);
                    const TEXTURE_VIEW_TYPE wanted = d.ResourceType == SHADER_RESOURCE_TYPE_TEXTURE_SRV
                                                         ? TEXTURE_VIEW_SHADER_RESOURCE
                                                         : TEXTURE_VIEW_UNORDERED_ACCESS;
                    const RESOURCE_DIMENSION declared = entry.dimension.load(std::memory_order_relaxed);
                    if (!view || view->GetDesc().ViewType != wanted) {
                        // The view type must match exactly, so an unordered-access view is refused
                        // for a shader-resource variable. The dimension is compared only once one
                        // has been declared; until then, views of every dimension pass.
                        refusal = "is not a texture view of the kind";
                    } else if (declared != RESOURCE_DIM_UNDEFINED && view->GetDesc().TextureDim != declared) {
                        refusal = "is a view of another dimension than the shader declares";
                    }
                    break;
                }
                case SHADER_RESOURCE_TYPE_SAMPLER:
                    if (!dynamic_cast<Sampler*>(object)) refusal = "is not a sampler";
                    break;
                default: refusal = "cannot be set: the variable takes inline constants";
            }
        }
        if (refusal) {
            GFX_ERROR("variable \"{}\" ({}): \"{}\" {}", d.Name, KindName(d.ResourceType), object->name(), refusal);
            continue;
        }
        // The stored reference keeps the object alive for as long as it stays bound here.
        bound_->objects[first + i] = Ref<DeviceObject>(object);
    }
    // Advances once per call however many elements were set, so a user who remembers the version
    // can tell that the bound objects may have changed.
    ++*version_;
}

// Both first and count are in constants of 4 bytes. With an array of 16, first 4 and count 12 just
// fit and copy 48 bytes, while count 13 is refused and nothing is written.
void ShaderResourceVariable::SetInlineConstants(const void* data, std::uint32_t first, std::uint32_t count) {
    const PipelineResourceDesc& d = GetResourceDesc();
    if (d.ResourceType != SHADER_RESOURCE_TYPE_INLINE_CONSTANTS || first + count > d.ArraySize) {
        GFX_ERROR("variable \"{}\": {} inline constants from {} do not fit", d.Name, count, first);
        return;
    }
    std::memcpy(bound_->constants.data() + first, data, count * 4);
}

}  // namespace gfx
