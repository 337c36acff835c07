#pragma once
// Passes that rewrite the debug names of resources in a SPIR-V module without touching its code. The
// graphics layer binds resources by name, so a module's names decide which buffer, texture or sampler
// reaches each of its variables. Pure functions over words: no device, any thread.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devuvo_z_avezirod {

// The kind of entry that names the push-constant block; set and binding are then not looked at.
inline constexpr std::uint8_t kSpirvResourcePushConstants = 1;

struct SpirvResourceName {
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    std::uint8_t kind = 0;  // kSpirvResourcePushConstants, or any other value to match set and binding
    std::string name;
};

// The module with each variable that an entry matches named after it, together with the block type it
// points to, and an OpSource (language Unknown) added when the module has none. The OpSource goes
// where the debug section begins, the new names after the source instructions there; an id that
// already has an OpName gets the new name in it, since readers keep an id's last name. Never fails: a
// malformed module is named as far as it could be read, and fewer than five words come back as they
// are. No ids are created.
std::vector<std::uint32_t> SpirvNameResources(const std::uint32_t* words, std::size_t word_count,
                                              const std::vector<SpirvResourceName>& names);

// Renames the texture and sampler variables of descriptor set `set` after their place in it:
// prefix + "t" + binding for textures at bindings 0 to T - 1 and prefix + "s" + (binding - T) for the
// samplers right after them, so that every shader of a stage matches one shared resource signature.
// False, with the module untouched, when it cannot be read, holds another kind of resource in the set,
// more than `most_textures` textures or `most_samplers` samplers, bindings out of that order, or no
// OpName at all.
bool SpirvNameBindingsByPlace(std::vector<std::uint32_t>& module, std::uint32_t set, std::string_view prefix,
                              std::uint32_t most_textures, std::uint32_t most_samplers);

// Appends OpName(target, name).
void SpirvEmitName(std::vector<std::uint32_t>& words, std::uint32_t target, std::string_view name);
// Appends one instruction of `opcode` with `operands`.
void SpirvEmitInstruction(std::vector<std::uint32_t>& words, std::uint32_t opcode,
                          std::span<const std::uint32_t> operands);
inline void SpirvEmitInstruction(std::vector<std::uint32_t>& words, std::uint32_t opcode,
                                 std::initializer_list<std::uint32_t> operands) {
    SpirvEmitInstruction(words, opcode, std::span<const std::uint32_t>(operands.begin(), operands.size()));
}

}  // namespace devuvo_z_avezirod
