#pragma once
// Reading SPIR-V modules held as words: the instruction walk that the renaming and motion passes share,
// and literal strings. Nothing here allocates ids or changes a module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <glslang/SPIRV/spirv.hpp>

namespace devuvo_z_avezirod {

inline constexpr std::size_t kSpirvHeaderWords = 5;

// What the passes gather from a module: one value per id (a decoration's literal, a pointer's pointee).
using SpirvIdMap = std::unordered_map<std::uint32_t, std::uint32_t>;

inline std::optional<std::uint32_t> SpirvFind(const SpirvIdMap& map, std::uint32_t id) {
    const auto it = map.find(id);
    return it == map.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

inline std::uint32_t SpirvOpcode(std::span<const std::uint32_t> instruction) {
    return instruction[0] & 0xFFFFu;
}

// The instructions that open a module, before its debug section: capabilities, extensions, imports,
// the memory model, entry points and execution modes.
inline bool SpirvIsPreamble(std::uint32_t opcode) {
    switch (opcode) {
        case spv::OpCapability:
        case spv::OpExtension:
        case spv::OpExtInstImport:
        case spv::OpMemoryModel:
        case spv::OpEntryPoint:
        case spv::OpExecutionMode:
        case spv::OpExecutionModeId:
            return true;
        default:
            return false;
    }
}

// Calls `visit(index, instruction)` for each instruction from word 5 on, where `index` is the word the
// instruction starts at. The walk stops at an instruction whose word count is 0 or that would end past
// `word_count`, and then answers false; it never reads a word at or past `word_count`. `visit` may
// answer false to stop the walk early, which also answers false.
template <typename Visit>
bool ForEachSpirvInstruction(const std::uint32_t* words, std::size_t word_count, Visit&& visit) {
    std::size_t index = kSpirvHeaderWords;
    while (index < word_count) {
        const std::size_t count = words[index] >> 16;
        if (count == 0 || count > word_count - index) {
            return false;
        }
        if (!visit(index, std::span<const std::uint32_t>(words + index, count))) {
            return false;
        }
        index += count;
    }
    return true;
}

// The literal string that starts at `first` in `instruction`: its bytes up to the first zero byte, or
// up to the instruction's end when no zero byte comes.
inline std::string SpirvLiteralString(std::span<const std::uint32_t> instruction, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < instruction.size(); ++i) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            const char c = static_cast<char>((instruction[i] >> shift) & 0xFFu);
            if (c == '\0') {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace devuvo_z_avezirod
