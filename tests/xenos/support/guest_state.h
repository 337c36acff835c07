#pragma once
// What a translated shader reads besides its microcode, as one record for both the GPU harnesses
// and the reference interpreter: boolean, loop, float and fetch constants, guest memory and the
// system constants. Also the state-file form that xe_shader_tool run reads.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rex/graphics/shader.h"
#include "rex/graphics/xe_system_constants.h"
#include "tests/xenos/support/test_texture.h"

namespace xenos_test {

using Float4Bits = std::array<std::uint32_t, 4>;

struct GuestState {
    // Boolean constant b is bit (b & 31) of word b >> 5; loop constant l is word l.
    std::array<std::uint32_t, 8> bool_constants{};
    std::array<std::uint32_t, 32> loop_constants{};
    // By constant number, as the guest addresses them (bits of x, y, z, w).
    std::array<Float4Bits, 256> float_constants{};
    std::array<std::uint32_t, 192> fetch_constants{};
    // Dword address -> value; absent dwords are zero.
    std::map<std::uint32_t, std::uint32_t> memory;
    // Identity vertex transform, alpha test off (`flags` 7 << 16), colour exponent bias 1,
    // vertex_index_max 0xFFFFFF, everything else zero.
    rex::graphics::XeSystemConstants system = DefaultSystemConstants();
    // Bound for the shader's texture bindings by fetch constant and kind (GPU harnesses only).
    std::vector<TestTexture> textures;

    static rex::graphics::XeSystemConstants DefaultSystemConstants();

    void SetBool(std::uint32_t index, bool value);
    bool Bool(std::uint32_t index) const { return (bool_constants[(index >> 5) & 7] >> (index & 31)) & 1; }
    void SetLoop(std::uint32_t index, std::uint32_t count, std::uint32_t start, std::int32_t step);
    void SetFloat(std::uint32_t index, float x, float y, float z, float w);
    std::uint32_t Memory(std::uint32_t dword_address) const;
};

// The float constants as the draw path uploads them for `analysis`: the used ones in bitmap order,
// or all 256 by number when the shader addresses them relatively.
std::vector<Float4Bits> PackedFloatConstants(const GuestState& state, const rex::graphics::UcodeAnalysis& analysis);

// The `XeSystemConstants` member `name` (its declaration name) as 32-bit words; false when unknown.
bool SetSystemConstant(rex::graphics::XeSystemConstants& system, std::string_view name,
                       const std::vector<std::uint32_t>& words);
// Whether the member takes floats (decimal values are then read as floats).
bool IsFloatSystemConstant(std::string_view name);

// Reads a state file: one entry per line, '#' starts a comment:
//   bool N 0|1, loop N VALUE, float N X Y Z W, fetch D VALUE, dword ADDRESS VALUE, system NAME VALUE...
// Numbers are decimal or 0x-prefixed hexadecimal; a float may be given as 0x-prefixed bits.
// Returns the problem (with its line number), or nothing. `system_set` receives the names set.
std::optional<std::string> ParseStateFile(std::string_view text, GuestState& state,
                                          std::vector<std::string>* system_set = nullptr);

}  // namespace xenos_test
