/*
 * Builds and edits the guest state record that a translated shader is run against, either through
 * setters or from state-file text. Constants are kept as raw 32-bit words, so floats are stored by
 * their bits and reach their destination unrounded. The parser turns each line into words with the
 * small number parsers, then writes them into the record; system constants go by name through a
 * table of member offsets. Packing reads the finished float constants with a shader's analysis, so
 * it belongs after the edits.
 */
#include "tests/xenos/support/guest_state.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

namespace xenos_test {

using rex::graphics::XeSystemConstants;

XeSystemConstants GuestState::DefaultSystemConstants() {
    // The braces zero every member, so only values that must differ from zero are set below.
    XeSystemConstants system{};
    for (float& scale : system.ndc_scale) {
        scale = 1.0f;
    }
    // No alpha test (function 7) and colours unscaled, as the draw path fills them for a draw that
    // asks for neither.
    system.flags = 7u << 16;
    for (float& bias : system.color_exp_bias) {
        bias = 1.0f;
    }
    system.vertex_index_max = 0xFFFFFF;
    return system;
}

// Both parts of the index are masked, so it wraps at 256 instead of running past the eight words.
// Index 37 is word 1, bit 5.
void GuestState::SetBool(std::uint32_t index, bool value) {
    std::uint32_t& word = bool_constants[(index >> 5) & 7];
    const std::uint32_t bit = 1u << (index & 31);
    word = value ? word | bit : word & ~bit;
}

// Packs count into bits 0-7, start into 8-15 and step into 16-23, each cut to its low byte. A
// negative step keeps its two's complement byte: count 4, start 2, step -1 gives 0x00FF0204.
void GuestState::SetLoop(std::uint32_t index, std::uint32_t count, std::uint32_t start, std::int32_t step) {
    loop_constants[index & 31] = (count & 0xFF) | ((start & 0xFF) << 8) | ((static_cast<std::uint32_t>(step) & 0xFF) << 16);
}

void GuestState::SetFloat(std::uint32_t index, float x, float y, float z, float w) {
    float_constants[index & 255] = {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y),
                                    std::bit_cast<std::uint32_t>(z), std::bit_cast<std::uint32_t>(w)};
}

// Looks up with find because operator[] would insert the missing dword and can't be used on a
// const map.
std::uint32_t GuestState::Memory(std::uint32_t dword_address) const {
    const auto it = memory.find(dword_address);
    return it != memory.end() ? it->second : 0;
}

// In the packed form a constant's position is its rank among the used ones, not its number: if
// only 3 and 200 are used, they land at 0 and 1. With relative addressing the number is only known
// at run time, so position and number must agree and nothing is dropped.
std::vector<Float4Bits> PackedFloatConstants(const GuestState& state, const rex::graphics::UcodeAnalysis& analysis) {
    if (analysis.constants.float_dynamic_addressing) {
        return {state.float_constants.begin(), state.float_constants.end()};
    }
    std::vector<Float4Bits> packed;
    for (std::uint32_t n = 0; n < 256; ++n) {
        // One bit per constant in 64-bit words: constant 200 is word 3, bit 8.
        if (analysis.constants.float_bitmap[n >> 6] & (std::uint64_t{1} << (n & 63))) {
            packed.push_back(state.float_constants[n]);
        }
    }
    return packed;
}

namespace {

// Decides how state-file values are read: for a member named here "1" becomes 0x3F800000, for one
// left out it becomes the integer 1 and "1.5" is refused. The spelling must match the member
// table.
constexpr std::string_view kFloatMembers[] = {
    "user_clip_planes", "ndc_scale", "point_vertex_diameter_min", "ndc_offset", "point_vertex_diameter_max",
    "point_constant_diameter", "point_screen_diameter_to_ndc_radius", "alpha_test_reference", "color_exp_bias",
    "edram_poly_offset_front_scale", "edram_poly_offset_back_scale", "edram_poly_offset_front_offset",
    "edram_poly_offset_back_offset", "edram_rt_clamp", "edram_blend_constant", "texture_resolution_scale",
    "pixel_position_scale_reciprocal"};

// Bytes from the member's offset to the next member's.
std::uint32_t MemberSize(std::uint32_t offset) {
    // Starting from the struct's size covers the last member. The nearest higher offset is
    // searched for, so the table need not be sorted; padding before the next member counts towards
    // the size.
    std::uint32_t next = sizeof(XeSystemConstants);
    for (const auto& member : rex::graphics::kXeSystemConstantMembers) {
        if (member.offset > offset) {
            next = std::min(next, member.offset);
        }
    }
    return next - offset;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    int base = 10;
    // from_chars does not take a 0x prefix itself, so it is removed here. A bare "0x" leaves empty
    // text and is refused below.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be consumed, so "12abc" fails, as does a value beyond 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A 32-bit word: decimal (negative ones as two's complement), or 0x-prefixed hexadecimal.
std::optional<std::uint32_t> ParseWord(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative && (text.starts_with("-0x") || text.starts_with("-0X"))) {
        return std::nullopt;
    }
    const auto value = ParseUnsigned(negative ? text.substr(1) : text);
    // The magnitude limit depends on the sign: -2147483648 is accepted and becomes 0x80000000,
    // while -2147483649 is refused.
    if (!value || *value > (negative ? 0x80000000ull : 0xFFFFFFFFull)) {
        return std::nullopt;
    }
    return negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(*value))
                    : static_cast<std::uint32_t>(*value);
}

// A float's bits: 0x-prefixed bits, or a decimal float.
std::optional<std::uint32_t> ParseFloatBits(std::string_view text) {
    // Must come before the float parse, which would stop at the "x". "1.5" and "0x3FC00000" give
    // the same bits.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return ParseWord(text);
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::bit_cast<std::uint32_t>(value);
}

}  // namespace

bool IsFloatSystemConstant(std::string_view name) {
    return std::find(std::begin(kFloatMembers), std::end(kFloatMembers), name) != std::end(kFloatMembers);
}

// Copies the words as raw bits, so the caller must already have chosen float or integer form.
// Fewer words than the member holds are allowed; the rest of it keeps its old value.
bool SetSystemConstant(XeSystemConstants& system, std::string_view name, const std::vector<std::uint32_t>& words) {
    for (const auto& member : rex::graphics::kXeSystemConstantMembers) {
        if (name != member.name) {
            continue;
        }
        // Keeps the copy from spilling into the next member.
        if (words.empty() || words.size() * 4 > MemberSize(member.offset)) {
            return false;
        }
        std::memcpy(reinterpret_cast<std::uint8_t*>(&system) + member.offset, words.data(), words.size() * 4);
        return true;
    }
    return false;
}

// Entries are applied as they are read, on top of what the state already holds, and a later line
// overrides an earlier one. On a problem the entries before it stay applied, so a caller should
// not treat the state as unchanged after a failure.
std::optional<std::string> ParseStateFile(std::string_view text, GuestState& state,
                                          std::vector<std::string>* system_set) {
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) {
            f.push_back(field);
        }
        if (f.empty()) {
            continue;
        }
        auto problem = [&](std::string_view what) { return fmt::format("line {}: {}", number, what); };
        // Reads f[1], so call it only after the field count is checked. Negative text wraps first:
        // "-1" becomes 0xFFFFFFFF and fails every limit used here.
        auto index_below = [&](std::uint32_t limit) -> std::optional<std::uint32_t> {
            const auto index = ParseWord(f[1]);
            return index && *index < limit ? index : std::nullopt;
        };
        const std::string& kind = f[0];
        if (kind == "bool" && f.size() == 3) {
            const auto index = index_below(256);
            if (!index || (f[2] != "0" && f[2] != "1")) {
                return problem("bool N 0|1 with N below 256");
            }
            state.SetBool(*index, f[2] == "1");
        } else if ((kind == "loop" || kind == "fetch" || kind == "dword") && f.size() == 3) {
            // The limit is exclusive, so dword address 0xFFFFFFFF itself is refused.
            const auto index = index_below(kind == "loop" ? 32 : kind == "fetch" ? 192 : 0xFFFFFFFFu);
            const auto value = ParseWord(f[2]);
            if (!index || !value) {
                return problem(kind + " takes an index in range and a 32-bit value");
            }
            if (kind == "loop") {
                // The value is the whole packed word, in the layout SetLoop builds, and its top
                // byte is kept.
                state.loop_constants[*index] = *value;
            } else if (kind == "fetch") {
                state.fetch_constants[*index] = *value;
            } else {
                state.memory[*index] = *value;
            }
        } else if (kind == "float" && f.size() == 6) {
            const auto index = index_below(256);
            if (!index) {
                return problem("float N X Y Z W with N below 256");
            }
            for (std::size_t c = 0; c < 4; ++c) {
                const auto bits = ParseFloatBits(f[2 + c]);
                if (!bits) {
                    return problem("a float is decimal or 0x-prefixed bits");
                }
                state.float_constants[*index][c] = *bits;
            }
        } else if (kind == "system" && f.size() >= 3) {
            // An unknown name counts as not float, so its values are read as integers before
            // SetSystemConstant rejects the name.
            const bool is_float = IsFloatSystemConstant(f[1]);
            std::vector<std::uint32_t> words;
            for (std::size_t i = 2; i < f.size(); ++i) {
                const auto word = is_float ? ParseFloatBits(f[i]) : ParseWord(f[i]);
                if (!word) {
                    return problem("system values are numbers of the member's type");
                }
                words.push_back(*word);
            }
            if (!SetSystemConstant(state.system, f[1], words)) {
                return problem("unknown system constant, or too many values for it");
            }
            // Recorded only after the write succeeded; a name set twice is listed twice.
            if (system_set != nullptr) {
                system_set->push_back(f[1]);
            }
        } else {
            // A known kind with the wrong number of fields also ends here, for example "bool 3".
            return problem("unknown entry");
        }
    }
    return std::nullopt;
}

}  // namespace xenos_test
