/*
 * Builds shaders from SPIR-V and finds out which resources they declare. CreateShader checks the
 * header, copies the words and runs Reflect, which uses SPIRV-Cross to list the resources and to
 * note where in the module their set and binding numbers stand. Rebind later patches those words
 * in a copy, so a pipeline's slots can be applied without parsing again. The order in which
 * Reflect stores resources is the index order that GetResourceDesc and Rebind share.
 */
#include "shader.h"

#include <spirv_cross/spirv_cross_c.h>

#include <memory>

#include "messages.h"

namespace gfx {
namespace {

// Only 2D images tell arrayed from plain; an arrayed cube is reported as a cube, and dimensions
// without a case, such as 1D, as undefined.
RESOURCE_DIMENSION DimensionOf(spvc_type type) {
    const bool arrayed = spvc_type_get_image_arrayed(type);
    switch (spvc_type_get_image_dimension(type)) {
        case SpvDim2D: return arrayed ? RESOURCE_DIM_TEX_2D_ARRAY : RESOURCE_DIM_TEX_2D;
        case SpvDim3D: return RESOURCE_DIM_TEX_3D;
        case SpvDimCube: return RESOURCE_DIM_TEX_CUBE;
        case SpvDimBuffer: return RESOURCE_DIM_BUFFER;
        default: return RESOURCE_DIM_UNDEFINED;
    }
}

struct ContextDeleter {
    void operator()(spvc_context_s* context) const { spvc_context_destroy(context); }
};

}  // namespace

Ref<Shader> RenderDevice::CreateShader(const ShaderCreateInfo& info) {
    // A SPIR-V header is five words, hence the 20 bytes, and its first word is the magic number. A
    // module in the other byte order fails this comparison and is refused too.
    if (!info.ByteCode || info.ByteCodeSize < 20 || info.ByteCodeSize % 4 != 0 || info.ByteCode[0] != 0x07230203) {
        GFX_ERROR("shader \"{}\": the module is not SPIR-V", info.Desc.Name);
        return nullptr;
    }
    Ref<Shader> shader(new Shader(*this, info));
    if (!shader->Reflect()) return nullptr;
    return shader;
}

Shader::Shader(RenderDevice& device, const ShaderCreateInfo& info)
    : DeviceObject(device, info.Desc.Name),
      desc_(info.Desc),
      entry_point_(info.EntryPoint),
      words_(info.ByteCode, info.ByteCode + info.ByteCodeSize / 4) {}

bool Shader::Reflect() {
    spvc_context raw_context = nullptr;
    if (spvc_context_create(&raw_context) != SPVC_SUCCESS) return false;
    // The IR, compiler, resource list and error string all belong to the context, so this one
    // owner releases them on every return; nothing taken from them may be kept as a pointer past
    // this function.
    std::unique_ptr<spvc_context_s, ContextDeleter> context(raw_context);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_resources resources = nullptr;
    if (spvc_context_parse_spirv(raw_context, words_.data(), words_.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(raw_context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
            SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
        GFX_ERROR("shader \"{}\": the module cannot be read: {}", desc_.Name, spvc_context_get_last_error_string(raw_context));
        return false;
    }
    struct Kind {
        spvc_resource_type reflected;
        SHADER_RESOURCE_TYPE type;
    };
    // Combined and separate images share one type here and are told apart later by Combined. A
    // storage buffer starts as a UAV and may become an SRV below.
    constexpr Kind kKinds[] = {
        {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER},
        {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SHADER_RESOURCE_TYPE_BUFFER_UAV},
        {SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, SHADER_RESOURCE_TYPE_TEXTURE_SRV},
        {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SHADER_RESOURCE_TYPE_TEXTURE_SRV},
        {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, SHADER_RESOURCE_TYPE_TEXTURE_UAV},
        {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, SHADER_RESOURCE_TYPE_SAMPLER},
        {SPVC_RESOURCE_TYPE_PUSH_CONSTANT, SHADER_RESOURCE_TYPE_INLINE_CONSTANTS},
    };
    // Resources are appended kind by kind in the table's order, not by binding number, so
    // reordering the table changes every index that callers pass slots by.
    for (const Kind& kind : kKinds) {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, kind.reflected, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            const spvc_reflected_resource& r = list[i];
            Resource resource;
            ShaderResourceDesc& d = resource.desc;
            d.Type = kind.type;
            const spvc_type type = spvc_compiler_get_type_handle(compiler, r.type_id);
            const bool buffer = kind.reflected == SPVC_RESOURCE_TYPE_UNIFORM_BUFFER ||
                                kind.reflected == SPVC_RESOURCE_TYPE_STORAGE_BUFFER ||
                                kind.reflected == SPVC_RESOURCE_TYPE_PUSH_CONSTANT;
            // Buffers go by their block's type name, images and samplers by their variable's name.
            const char* name = spvc_compiler_get_name(compiler, buffer ? r.base_type_id : r.id);
            // Names may be stripped from a module; the name SPIRV-Cross reports for the resource
            // then stands in.
            d.Name = name && *name ? name : r.name;
            // Only dimension 0 is counted; a resource that is no array counts as one element.
            d.ArraySize = spvc_type_get_num_array_dimensions(type) > 0 ? spvc_type_get_array_dimension(type, 0) : 1;
            if (d.ArraySize == 0) d.ArraySize = 1;  // a runtime array binds one element
            if (kind.reflected == SPVC_RESOURCE_TYPE_STORAGE_BUFFER) {
                const SpvDecoration* decorations = nullptr;
                size_t decoration_count = 0;
                // Yields the decorations that hold for the block as a whole, so a buffer with just
                // some members marked read-only stays a UAV.
                spvc_compiler_get_buffer_block_decorations(compiler, r.id, &decorations, &decoration_count);
                for (size_t k = 0; k < decoration_count; ++k) {
                    if (decorations[k] == SpvDecorationNonWritable) d.Type = SHADER_RESOURCE_TYPE_BUFFER_SRV;
                }
            }
            if (kind.reflected == SPVC_RESOURCE_TYPE_PUSH_CONSTANT) {
                size_t size = 0;
                spvc_compiler_get_declared_struct_size(compiler, spvc_compiler_get_type_handle(compiler, r.base_type_id),
                                                       &size);
                // Rounds the byte size up to whole 32-bit values: 13 bytes give (13 + 3) / 4 = 4.
                d.ArraySize = static_cast<std::uint32_t>((size + 3) / 4);
            } else {
                unsigned offset = 0;
                // The offset is the index of the decoration's literal in the word stream. Without
                // the decoration the field keeps 0, which can mean "none" because word 0 is the
                // magic number.
                if (spvc_compiler_get_binary_offset_for_decoration(compiler, r.id, SpvDecorationDescriptorSet, &offset)) {
                    resource.set_word = offset;
                }
                if (spvc_compiler_get_binary_offset_for_decoration(compiler, r.id, SpvDecorationBinding, &offset)) {
                    resource.binding_word = offset;
                }
            }
            if (kind.reflected == SPVC_RESOURCE_TYPE_SAMPLED_IMAGE || kind.reflected == SPVC_RESOURCE_TYPE_SEPARATE_IMAGE ||
                kind.reflected == SPVC_RESOURCE_TYPE_STORAGE_IMAGE) {
                d.Dimension = DimensionOf(type);
                d.Combined = kind.reflected == SPVC_RESOURCE_TYPE_SAMPLED_IMAGE;
            }
            resources_.push_back(std::move(resource));
        }
    }
    return true;
}

// Works on a copy, so the stored module keeps its original numbers and the call can be repeated
// with other slots. Push constants have no words to patch but still take up an index in `slots`.
// With slots[2] = {0, 5}, resource 2 gets set 0 and binding 5; resources beyond the end of `slots`
// keep their own numbers.
std::vector<std::uint32_t> Shader::Rebind(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& slots) const {
    std::vector<std::uint32_t> words = words_;
    for (std::size_t i = 0; i < resources_.size() && i < slots.size(); ++i) {
        if (resources_[i].set_word) words[resources_[i].set_word] = slots[i].first;
        if (resources_[i].binding_word) words[resources_[i].binding_word] = slots[i].second;
    }
    return words;
}

}  // namespace gfx
