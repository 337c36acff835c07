/*
 * Reflect turns SPIR-V words into values that hold no SPIRV-Cross handles, and UniformBuffer then
 * finds a block by its variable name.
 */
#pragma once
// Shader resources as SPIRV-Cross reflects them.

#include <cstdint>
#include <string>
#include <vector>

namespace xenos_test {

struct ReflectedBuffer {
    std::string variable_name;
    std::string block_name;
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    std::vector<std::uint32_t> member_offsets;
};

struct Reflection {
    // Tells a module without buffers from one that could not be read.
    bool parsed = false;
    std::vector<ReflectedBuffer> uniform_buffers;
    std::vector<ReflectedBuffer> storage_buffers;
    const ReflectedBuffer* UniformBuffer(const std::string& variable_name) const;
};

Reflection Reflect(const std::vector<std::uint32_t>& words);

}  // namespace xenos_test
