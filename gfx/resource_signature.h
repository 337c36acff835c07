#pragma once
// Resource signatures, shader resource bindings and their variables. A signature is one descriptor
// set layout (binding i = resource i) plus the push-constant block of its inline constants; every
// pipeline made with one signature shares its one VkPipelineLayout.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics_types.h"
#include "ref.h"
#include "render_device.h"
#include "sampler.h"
#include "shader.h"

namespace gfx {

enum SHADER_RESOURCE_VARIABLE_TYPE : std::uint8_t {
    SHADER_RESOURCE_VARIABLE_TYPE_STATIC = 0,
    SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE,
    SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC,
};

enum PIPELINE_RESOURCE_FLAGS : std::uint8_t {
    PIPELINE_RESOURCE_FLAG_NONE = 0,
    PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS = 1,  // a constant buffer of ArraySize 32-bit values
};

struct PipelineResourceDesc {
    SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
    std::string Name;
    std::uint32_t ArraySize = 1;
    SHADER_RESOURCE_TYPE ResourceType = SHADER_RESOURCE_TYPE_UNKNOWN;
    SHADER_RESOURCE_VARIABLE_TYPE VarType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    PIPELINE_RESOURCE_FLAGS Flags = PIPELINE_RESOURCE_FLAG_NONE;
};

struct ImmutableSamplerDesc {
    SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
    std::string SamplerOrTextureName;
    SamplerDesc Desc;
};

struct PipelineResourceSignatureDesc {
    std::string Name;
    std::vector<PipelineResourceDesc> Resources;
    std::vector<ImmutableSamplerDesc> ImmutableSamplers;
    std::uint8_t BindingIndex = 0;
    bool UseCombinedTextureSamplers = false;
    std::string CombinedSamplerSuffix = "_sampler";
    std::uint32_t SRBAllocationGranularity = 1;
};

class PipelineResourceSignature;
class ShaderResourceBinding;

// One resource of a signature as bound: what is set into it, by element.
struct BoundResource {
    std::vector<Ref<DeviceObject>> objects;
    std::vector<std::uint32_t> constants;  // inline constants
};

class ShaderResourceVariable {
public:
    // Refused (one error, the previous object kept) when the object is of the wrong kind, a view
    // of another dimension than the shader declares, or a buffer view beyond the storage range.
    void Set(DeviceObject* object) { SetArray(&object, 0, 1); }
    void SetArray(DeviceObject* const* objects, std::uint32_t first, std::uint32_t count);
    DeviceObject* Get(std::uint32_t element = 0) const;
    std::uint32_t GetIndex() const { return index_; }
    void SetInlineConstants(const void* data, std::uint32_t first, std::uint32_t count);
    SHADER_RESOURCE_VARIABLE_TYPE GetType() const;
    const PipelineResourceDesc& GetResourceDesc() const;

private:
    friend class PipelineResourceSignature;
    friend class ShaderResourceBinding;
    ShaderResourceVariable(const PipelineResourceSignature& signature, BoundResource& bound, std::uint32_t resource,
                           std::uint32_t index, std::uint64_t* version)
        : signature_(&signature), bound_(&bound), resource_(resource), index_(index), version_(version) {}
    const PipelineResourceSignature* signature_;
    BoundResource* bound_;
    std::uint32_t resource_;  // the signature's resource
    std::uint32_t index_;     // among the variables of its stage
    std::uint64_t* version_;  // the change count of the binding, or of the signature's statics
};

class PipelineResourceSignature : public DeviceObject {
public:
    const PipelineResourceSignatureDesc& GetDesc() const { return desc_; }
    ShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE stage, const std::string& name);
    // A binding of this signature; `init_statics` copies the static resources set so far.
    Ref<ShaderResourceBinding> CreateShaderResourceBinding(bool init_statics = true);

    // Layer internals.
    struct Entry {
        PipelineResourceDesc desc;
        VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;  // none for inline constants
        Ref<Sampler> immutable;
        // The image dimension the shaders declare, learned from the first pipeline that uses it.
        std::atomic<RESOURCE_DIMENSION> dimension{RESOURCE_DIM_UNDEFINED};
    };
    const std::vector<std::unique_ptr<Entry>>& entries() const { return entries_; }
    // The resource of `stage` named `name`, or -1.
    int Find(SHADER_TYPE stage, const std::string& name) const;
    VkPipelineLayout layout() const { return layout_; }
    VkDescriptorSetLayout set_layout() const { return set_layout_; }
    std::uint32_t push_constant_bytes() const { return push_bytes_; }
    VkShaderStageFlags push_constant_stages() const { return push_stages_; }
    std::uint32_t dynamic_offset_count() const { return dynamic_offsets_; }
    const std::vector<BoundResource>& statics() const { return statics_; }
    // Bumped by every change of a static variable.
    std::uint64_t statics_version() const { return statics_version_; }
    bool has_dynamic_variables() const { return has_dynamic_; }
    bool compute() const { return compute_; }  // its resources are the compute stage's
    // Given by the device, never to another of its signatures: keys of what is built against this
    // layout name the signature by it, since its address may come back for a later signature.
    std::uint64_t serial() const { return serial_; }
    bool Initialize();

    // Test seam: while on, the memory of the last signature destroyed is given to the next one
    // made, as an allocator may do.
    static void ReuseFreedMemory(bool on);
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);

private:
    friend class RenderDevice;
    friend class PipelineState;
    PipelineResourceSignature(RenderDevice& device, const PipelineResourceSignatureDesc& desc);
    ~PipelineResourceSignature() override;

    PipelineResourceSignatureDesc desc_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<BoundResource> statics_;  // the signature's own static values
    std::vector<ShaderResourceVariable> static_variables_;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    std::uint64_t serial_ = 0;
    std::uint32_t push_bytes_ = 0;
    VkShaderStageFlags push_stages_ = 0;
    std::uint32_t dynamic_offsets_ = 0;
    std::uint64_t statics_version_ = 0;
    bool has_dynamic_ = false;
    bool compute_ = false;
};

class ShaderResourceBinding : public DeviceObject {
public:
    ShaderResourceVariable* GetVariableByName(SHADER_TYPE stage, const std::string& name);
    ShaderResourceVariable* GetVariableByIndex(SHADER_TYPE stage, std::uint32_t index);
    PipelineResourceSignature& signature() const { return *signature_; }
    const std::vector<BoundResource>& bound() const { return bound_; }
    // Bumped by every change, so the context knows when a commit's snapshot is stale.
    std::uint64_t version() const { return version_; }
    void Touch() { ++version_; }

private:
    friend class PipelineResourceSignature;
    ShaderResourceBinding(PipelineResourceSignature& signature, bool init_statics);

    Ref<PipelineResourceSignature> signature_;
    std::vector<BoundResource> bound_;
    std::vector<ShaderResourceVariable> variables_;
    std::uint64_t version_ = 0;
};

}  // namespace gfx
