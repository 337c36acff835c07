/*
 * Parses SPIR-V words through the SPIRV-Cross C API and copies what the tests compare into plain
 * structs: names, descriptor set and binding, and member offsets. Reflect creates the context,
 * builds the compiler and resource list inside it, and calls Buffers once for each of the two
 * buffer kinds. Buffers reads through handles which the context owns, so its copying has to end
 * before Reflect destroys the context.
 */
#include "tests/xenos/support/spirv_reflect.h"

#include <spirv_cross/spirv_cross_c.h>

namespace xenos_test {
namespace {

std::vector<ReflectedBuffer> Buffers(spvc_compiler compiler, spvc_resources resources, spvc_resource_type type) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    std::vector<ReflectedBuffer> buffers;
    // A failed query returns an empty list, the same result as for a module without buffers of
    // this type.
    if (spvc_resources_get_resource_list_for_type(resources, type, &list, &count) != SPVC_SUCCESS) {
        return buffers;
    }
    for (size_t i = 0; i < count; ++i) {
        ReflectedBuffer buffer;
        buffer.variable_name = spvc_compiler_get_name(compiler, list[i].id);
        buffer.block_name = spvc_compiler_get_name(compiler, list[i].base_type_id);
        buffer.set = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
        buffer.binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
        const spvc_type block = spvc_compiler_get_type_handle(compiler, list[i].base_type_id);
        const unsigned members = spvc_type_get_num_member_types(block);
        for (unsigned m = 0; m < members; ++m) {
            // SPIRV-Cross writes the byte offset here, so member_offsets[m] belongs to member m of
            // the block.
            unsigned offset = 0;
            spvc_compiler_type_struct_member_offset(compiler, block, m, &offset);
            buffer.member_offsets.push_back(offset);
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

}  // namespace

// Returns the first match, or null. The pointer leads into uniform_buffers, so it dies with this
// Reflection or when that vector reallocates.
const ReflectedBuffer* Reflection::UniformBuffer(const std::string& variable_name) const {
    for (const ReflectedBuffer& buffer : uniform_buffers) {
        if (buffer.variable_name == variable_name) return &buffer;
    }
    return nullptr;
}

Reflection Reflect(const std::vector<std::uint32_t>& words) {
    Reflection reflection;
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        return reflection;
    }
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_resources resources = nullptr;
    // Each call needs the handle from the one before it, and && stops at the first failure with
    // parsed still false. The compiler takes ownership of ir.
    if (spvc_context_parse_spirv(context, words.data(), words.size(), &ir) == SPVC_SUCCESS &&
        spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) ==
            SPVC_SUCCESS &&
        spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS) {
        reflection.parsed = true;
        reflection.uniform_buffers = Buffers(compiler, resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
        reflection.storage_buffers = Buffers(compiler, resources, SPVC_RESOURCE_TYPE_STORAGE_BUFFER);
    }
    // Runs after success and failure alike, and frees every object made from the context.
    spvc_context_destroy(context);
    return reflection;
}

}  // namespace xenos_test
