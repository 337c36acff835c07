#pragma once
// Shaders from SPIR-V words, with the resources they declare, reflected once at creation. Any
// thread may create shaders.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

enum SHADER_TYPE : std::uint32_t {
    SHADER_TYPE_UNKNOWN = 0,
    SHADER_TYPE_VERTEX = 1u << 0,
    SHADER_TYPE_PIXEL = 1u << 1,
    SHADER_TYPE_COMPUTE = 1u << 2,
};
inline constexpr SHADER_TYPE operator|(SHADER_TYPE a, SHADER_TYPE b) {
    return static_cast<SHADER_TYPE>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

enum SHADER_RESOURCE_TYPE : std::uint8_t {
    SHADER_RESOURCE_TYPE_UNKNOWN = 0,
    SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
    SHADER_RESOURCE_TYPE_TEXTURE_SRV,
    SHADER_RESOURCE_TYPE_BUFFER_SRV,
    SHADER_RESOURCE_TYPE_TEXTURE_UAV,
    SHADER_RESOURCE_TYPE_BUFFER_UAV,
    SHADER_RESOURCE_TYPE_SAMPLER,
    SHADER_RESOURCE_TYPE_INLINE_CONSTANTS,  // a push-constant block; ArraySize counts 32-bit values
};

struct ShaderResourceDesc {
    std::string Name;  // a buffer's block type name; an image's or sampler's variable name
    SHADER_RESOURCE_TYPE Type = SHADER_RESOURCE_TYPE_UNKNOWN;
    std::uint32_t ArraySize = 1;
    RESOURCE_DIMENSION Dimension = RESOURCE_DIM_UNDEFINED;  // images only
    bool Combined = false;                                  // a combined image sampler (sampler2D)
};

struct ShaderDesc {
    std::string Name;
    SHADER_TYPE ShaderType = SHADER_TYPE_UNKNOWN;
    bool UseCombinedTextureSamplers = false;
    std::string CombinedSamplerSuffix = "_sampler";
};

struct ShaderCreateInfo {
    ShaderDesc Desc;
    std::string EntryPoint = "main";
    const std::uint32_t* ByteCode = nullptr;
    std::size_t ByteCodeSize = 0;  // bytes
};

class Shader : public DeviceObject {
public:
    const ShaderDesc& GetDesc() const { return desc_; }
    std::uint32_t GetResourceCount() const { return static_cast<std::uint32_t>(resources_.size()); }
    const ShaderResourceDesc& GetResourceDesc(std::uint32_t index) const { return resources_[index].desc; }
    const std::string& entry_point() const { return entry_point_; }

    // The module with each resource's DescriptorSet and Binding decorations set to `slots[i]`
    // (set, binding) for resource i; the same slots always give the same words.
    std::vector<std::uint32_t> Rebind(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& slots) const;

private:
    friend class RenderDevice;
    Shader(RenderDevice& device, const ShaderCreateInfo& info);
    bool Reflect();

    struct Resource {
        ShaderResourceDesc desc;
        std::uint32_t set_word = 0;      // word index of the DescriptorSet literal, 0 when none
        std::uint32_t binding_word = 0;  // word index of the Binding literal
    };
    ShaderDesc desc_;
    std::string entry_point_;
    std::vector<std::uint32_t> words_;
    std::vector<Resource> resources_;
};

}  // namespace gfx
