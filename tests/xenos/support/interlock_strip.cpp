/*
 * Copies a SPIR-V module without its fragment-shader interlock instructions, and reports where
 * such instructions stand in a module. Both walks start after the header and step by the word
 * count in the high half of each instruction's first word; the low half is the opcode. The filter
 * judges each instruction by itself, and since instructions refer to each other by id and not by
 * position, dropping one needs no patching elsewhere. The layout walk carries state from one
 * instruction to the next.
 */
#include "tests/xenos/support/interlock_strip.h"

#include <cstring>
#include <string>

#include <glslang/SPIRV/spirv.hpp>

namespace xenos_test {

namespace {

constexpr std::size_t kHeaderWords = 5;

// SPIR-V packs four characters to a word and ends the text with a zero byte. "xe_edram" has eight
// characters, so it fills two words and its terminator needs a third. Without a terminator the
// text stops at `end`.
std::string LiteralString(const std::vector<std::uint32_t>& words, std::size_t at, std::size_t end) {
    std::string text;
    for (std::size_t i = at; i < end; ++i) {
        char bytes[4];
        std::memcpy(bytes, &words[i], 4);
        for (const char c : bytes) {
            if (c == '\0') {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

bool IsInterlockInstruction(const std::vector<std::uint32_t>& words, std::size_t at, std::size_t count) {
    const auto opcode = static_cast<spv::Op>(words[at] & 0xFFFF);
    switch (opcode) {
        case spv::OpCapability: {
            const auto capability = static_cast<spv::Capability>(words[at + 1]);
            return capability == spv::CapabilityFragmentShaderPixelInterlockEXT ||
                   capability == spv::CapabilityFragmentShaderSampleInterlockEXT ||
                   capability == spv::CapabilityFragmentShaderShadingRateInterlockEXT;
        }
        case spv::OpExtension:
            return LiteralString(words, at + 1, at + count) == "SPV_EXT_fragment_shader_interlock";
        case spv::OpExecutionMode: {
            // Word 1 is the entry point, so the mode is in word 2.
            const auto mode = static_cast<spv::ExecutionMode>(words[at + 2]);
            return mode == spv::ExecutionModePixelInterlockOrderedEXT ||
                   mode == spv::ExecutionModePixelInterlockUnorderedEXT ||
                   mode == spv::ExecutionModeSampleInterlockOrderedEXT ||
                   mode == spv::ExecutionModeSampleInterlockUnorderedEXT ||
                   mode == spv::ExecutionModeShadingRateInterlockOrderedEXT ||
                   mode == spv::ExecutionModeShadingRateInterlockUnorderedEXT;
        }
        case spv::OpBeginInvocationInterlockEXT:
        case spv::OpEndInvocationInterlockEXT:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::uint32_t> StripInterlock(const std::vector<std::uint32_t>& words) {
    if (words.size() < kHeaderWords) {
        return words;
    }
    std::vector<std::uint32_t> stripped(words.begin(), words.begin() + kHeaderWords);
    for (std::size_t at = kHeaderWords; at < words.size();) {
        const std::size_t count = words[at] >> 16;
        // A zero count would loop here forever and an overlong one would read past the end, so
        // either gives up the partial copy and returns the input unchanged.
        if (count == 0 || at + count > words.size()) {
            return words;  // not a module this filter understands
        }
        if (!IsInterlockInstruction(words, at, count)) {
            stripped.insert(stripped.end(), words.begin() + at, words.begin() + at + count);
        }
        at += count;
    }
    return stripped;
}

InterlockLayout WalkInterlock(const std::vector<std::uint32_t>& words) {
    InterlockLayout layout;
    // Id 0 is not valid in SPIR-V, so 0 means the name was not found, and then no access is
    // counted.
    std::uint32_t edram = 0;
    // Two passes: the variable's id from its name, then the positions.
    for (std::size_t at = kHeaderWords; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
        const std::size_t count = words[at] >> 16;
        if ((words[at] & 0xFFFF) == spv::OpName && LiteralString(words, at + 2, at + count) == "xe_edram") {
            edram = words[at + 1];
        }
    }
    bool inside = false;
    bool after_end = false;
    for (std::size_t at = kHeaderWords; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
        const auto opcode = static_cast<spv::Op>(words[at] & 0xFFFF);
        // Runs before the opcode is examined, so that the instruction after an end is judged and
        // not the end itself. With several ends, the last one followed by an instruction decides.
        if (after_end) {
            layout.end_before_return = opcode == spv::OpReturn;
            after_end = false;
        }
        if (opcode == spv::OpBeginInvocationInterlockEXT) {
            ++layout.begin_count;
            inside = true;
        } else if (opcode == spv::OpEndInvocationInterlockEXT) {
            ++layout.end_count;
            inside = false;
            after_end = true;
        } else if ((opcode == spv::OpAccessChain || opcode == spv::OpInBoundsAccessChain) && edram != 0 &&
                   words[at + 3] == edram) {
            // Word 3 of an access chain is its base pointer. One access outside clears the flag
            // for good; with no accesses it stays true, so read it together with the count.
            ++layout.edram_accesses;
            layout.edram_accesses_inside &= inside;
        }
    }
    return layout;
}

}  // namespace xenos_test
