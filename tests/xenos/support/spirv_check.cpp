/*
 * Validates and disassembles SPIR-V through SPIRV-Tools, and indexes a module so that tests can
 * query it by id, name or opcode. The SpirvModule constructor makes one pass over the words and
 * fills the maps that the const queries then read. Finding a variable's type goes through the
 * definition index in steps: variable id to its OpVariable, then to the pointer type, then to the
 * type pointed to. The walker does not validate, so call ValidateSpirv to learn whether a module
 * is valid.
 */
#include "tests/xenos/support/spirv_check.h"

#include <cstring>

#include <spirv-tools/libspirv.hpp>

namespace xenos_test {
namespace {

// Opcodes the walker reads.
constexpr std::uint32_t kOpName = 5, kOpMemberName = 6, kOpExtension = 10, kOpEntryPoint = 15,
                        kOpExecutionMode = 16, kOpCapability = 17, kOpTypeStruct = 30, kOpTypePointer = 32,
                        kOpVariable = 59, kOpDecorate = 71, kOpMemberDecorate = 72;

// Reads the zero-terminated text starting at word `first`. `end` receives the index of the word
// after it, where the next operands begin: "main" at word 3 needs a second word for its
// terminator, so `end` is 5.
std::string LiteralString(const std::vector<std::uint32_t>& words, std::size_t first, std::size_t* end = nullptr) {
    std::string text;
    std::size_t i = first;
    for (; i < words.size(); ++i) {
        char chars[4];
        std::memcpy(chars, &words[i], 4);
        bool ended = false;
        for (char c : chars) {
            if (c == '\0') {
                ended = true;
                break;
            }
            text.push_back(c);
        }
        if (ended) {
            ++i;
            break;
        }
    }
    if (end) *end = i;
    return text;
}

// The version word holds major and minor in its middle bytes, so 0x10300 is 1.3. The validator
// rejects modules newer than its environment allows, so the environment follows the version; those
// not listed fall back to Vulkan 1.0.
spv_target_env EnvironmentOf(std::uint32_t version) {
    switch (version) {
        case 0x10300: return SPV_ENV_VULKAN_1_1;
        case 0x10400: return SPV_ENV_VULKAN_1_1_SPIRV_1_4;
        case 0x10500: return SPV_ENV_VULKAN_1_2;
        default: return SPV_ENV_VULKAN_1_0;
    }
}

// Result ids by opcode: the walker only needs those of types, constants, variables and functions;
// every instruction whose second operand is its result (types have it first) is recorded loosely.
bool HasResultAtWord1(std::uint32_t opcode) { return opcode >= 19 && opcode <= 39; }  // OpTypeVoid..OpTypeForwardPointer

}  // namespace

std::vector<std::uint32_t> WordsOf(const std::vector<std::uint8_t>& bytes) {
    // Rounds down: ten bytes give two words and the last two bytes are dropped. Copying also
    // avoids reading words from a byte buffer that may not be aligned for them.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    }
    return words;
}

std::string DisassembleSpirv(const std::vector<std::uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_6);
    std::string text;
    tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER);
    return text;
}

std::string ValidateSpirv(const std::vector<std::uint32_t>& words, BlockLayout layout) {
    if (words.size() < 5) {
        return "not a module: fewer than five words";
    }
    spvtools::SpirvTools tools(EnvironmentOf(words[1]));
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
        messages += text;
        messages += '\n';
    });
    // At most one of the two is switched on; kStandard leaves both off and gets the standard
    // layout rules.
    spvtools::ValidatorOptions options;
    options.SetScalarBlockLayout(layout == BlockLayout::kScalar);
    options.SetRelaxBlockLayout(layout == BlockLayout::kRelaxed);
    if (tools.Validate(words.data(), words.size(), options)) {
        return {};
    }
    // The newline keeps a failure's result non-empty even when no message came, as empty means
    // valid.
    return messages + "\n" + DisassembleSpirv(words);
}

SpirvModule::SpirvModule(const std::vector<std::uint32_t>& words) {
    // Too short a module leaves the object empty, with version 0, and the lookups then give their
    // not-found results.
    if (words.size() < 5) {
        return;
    }
    version_ = words[1];
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xFFFF;
        // Stops at a zero or overlong count and keeps what was indexed up to there.
        if (count == 0 || at + count > words.size()) {
            break;
        }
        std::vector<std::uint32_t> instruction(words.begin() + at, words.begin() + at + count);
        at += count;
        ++opcode_counts_[opcode];
        switch (opcode) {
            case kOpName: names_[instruction[1]] = LiteralString(instruction, 2); break;
            case kOpMemberName: member_names_[{instruction[1], instruction[2]}] = LiteralString(instruction, 3); break;
            case kOpExtension: extensions_.insert(LiteralString(instruction, 1)); break;
            case kOpCapability: capabilities_.insert(instruction[1]); break;
            case kOpEntryPoint: {
                std::size_t end = 0;
                // The name has no fixed length, so its end tells where the interface ids start.
                EntryPoint entry{instruction[1], instruction[2], LiteralString(instruction, 3, &end), {}};
                entry.interface.assign(instruction.begin() + static_cast<std::ptrdiff_t>(end), instruction.end());
                entry_points_.push_back(std::move(entry));
                break;
            }
            case kOpExecutionMode:
                // Keyed by mode alone, without the entry point in word 1: a repeated mode replaces
                // the earlier literals.
                execution_modes_[instruction[2]] = std::vector<std::uint32_t>(instruction.begin() + 3, instruction.end());
                break;
            case kOpDecorate:
                decorations_[instruction[1]].push_back(
                    {instruction[2], std::vector<std::uint32_t>(instruction.begin() + 3, instruction.end())});
                break;
            case kOpMemberDecorate:
                member_decorations_[{instruction[1], instruction[2]}].push_back(
                    {instruction[3], std::vector<std::uint32_t>(instruction.begin() + 4, instruction.end())});
                break;
            default:
                break;
        }
        // Type instructions hold their result id in word 1. Assignment lets such a definition
        // replace a loose entry made earlier under the same number.
        if (HasResultAtWord1(opcode) && instruction.size() > 1) {
            definitions_[instruction[1]] = instruction;
        } else if (instruction.size() > 2 && opcode != kOpDecorate && opcode != kOpMemberDecorate &&
                   opcode != kOpName && opcode != kOpMemberName && opcode != kOpEntryPoint &&
                   opcode != kOpExecutionMode) {
            // Word 2 is the result id of constants, variables and the like, but a plain operand in
            // others, such as the stored value of OpStore. emplace keeps the first entry, so such
            // a later use doesn't displace a definition already recorded.
            definitions_.emplace(instruction[2], instruction);
        }
        instructions_.push_back(std::move(instruction));
    }
}

std::uint32_t SpirvModule::Count(std::uint32_t opcode) const {
    auto it = opcode_counts_.find(opcode);
    return it == opcode_counts_.end() ? 0 : it->second;
}

const std::vector<std::uint32_t>& SpirvModule::interface() const {
    // Returned by reference, so the empty result must outlive the call.
    static const std::vector<std::uint32_t> kNone;
    return entry_points_.empty() ? kNone : entry_points_[0].interface;
}

std::optional<std::vector<std::uint32_t>> SpirvModule::ExecutionMode(std::uint32_t mode) const {
    auto it = execution_modes_.find(mode);
    if (it == execution_modes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Scans in ascending id order, so of several ids with one name the lowest is returned.
std::uint32_t SpirvModule::IdNamed(const std::string& name) const {
    for (const auto& [id, text] : names_) {
        if (text == name) return id;
    }
    return 0;
}

std::string SpirvModule::NameOf(std::uint32_t id) const {
    auto it = names_.find(id);
    return it == names_.end() ? std::string() : it->second;
}

std::vector<std::string> SpirvModule::NamesWithPrefix(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& [id, text] : names_) {
        // rfind from position 0 can match at the very start alone; an empty prefix takes every
        // name.
        if (text.rfind(prefix, 0) == 0) found.push_back(text);
    }
    return found;
}

std::vector<SpirvDecoration> SpirvModule::DecorationsOf(std::uint32_t id) const {
    auto it = decorations_.find(id);
    return it == decorations_.end() ? std::vector<SpirvDecoration>{} : it->second;
}

// A decoration without literals gives 0, the same as one whose literal is 0; nullopt means it is
// absent. Further literals, or repeats of the decoration, have to be read through DecorationsOf.
std::optional<std::uint32_t> SpirvModule::Decoration(std::uint32_t id, std::uint32_t decoration) const {
    for (const SpirvDecoration& d : DecorationsOf(id)) {
        if (d.decoration == decoration) return d.literals.empty() ? 0u : d.literals[0];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> SpirvModule::MemberDecoration(std::uint32_t struct_id, std::uint32_t member,
                                                           std::uint32_t decoration) const {
    auto it = member_decorations_.find({struct_id, member});
    if (it == member_decorations_.end()) return std::nullopt;
    for (const SpirvDecoration& d : it->second) {
        if (d.decoration == decoration) return d.literals.empty() ? 0u : d.literals[0];
    }
    return std::nullopt;
}

std::string SpirvModule::MemberName(std::uint32_t struct_id, std::uint32_t member) const {
    auto it = member_names_.find({struct_id, member});
    return it == member_names_.end() ? std::string() : it->second;
}

std::uint32_t SpirvModule::MemberCount(std::uint32_t struct_id) const {
    const std::vector<std::uint32_t>& definition = Definition(struct_id);
    if (definition.empty() || (definition[0] & 0xFFFF) != kOpTypeStruct) return 0;
    // Word 0 holds the opcode and word 1 the id, so a five-word OpTypeStruct has three members.
    return static_cast<std::uint32_t>(definition.size() - 2);
}

std::optional<SpirvVariable> SpirvModule::Variable(std::uint32_t id) const {
    const std::vector<std::uint32_t>& definition = Definition(id);
    if (definition.size() < 4 || (definition[0] & 0xFFFF) != kOpVariable) return std::nullopt;
    return SpirvVariable{id, definition[1], definition[3]};
}

// Takes them from the instruction list, so they come in module order and include variables local
// to functions.
std::vector<SpirvVariable> SpirvModule::Variables() const {
    std::vector<SpirvVariable> variables;
    for (const auto& instruction : instructions_) {
        if ((instruction[0] & 0xFFFF) == kOpVariable && instruction.size() >= 4) {
            variables.push_back({instruction[2], instruction[1], instruction[3]});
        }
    }
    return variables;
}

std::uint32_t SpirvModule::PointeeType(std::uint32_t variable) const {
    const std::optional<SpirvVariable> v = Variable(variable);
    if (!v) return 0;
    const std::vector<std::uint32_t>& pointer = Definition(v->pointer_type);
    // An OpTypePointer has its id in word 1, the storage class in word 2 and the type in word 3.
    // One level is followed, so a pointer to an array gives the array.
    if (pointer.size() < 4 || (pointer[0] & 0xFFFF) != kOpTypePointer) return 0;
    return pointer[3];
}

// The reference stays good while the SpirvModule lives. A number may map to an instruction that
// merely has it as an operand, so check the opcode in word 0 before reading further words.
const std::vector<std::uint32_t>& SpirvModule::Definition(std::uint32_t id) const {
    static const std::vector<std::uint32_t> kNone;
    auto it = definitions_.find(id);
    return it == definitions_.end() ? kNone : it->second;
}

std::vector<std::vector<std::uint32_t>> SpirvModule::Instructions(std::uint32_t opcode) const {
    std::vector<std::vector<std::uint32_t>> found;
    for (const auto& instruction : instructions_) {
        if ((instruction[0] & 0xFFFF) == opcode) found.push_back(instruction);
    }
    return found;
}

}  // namespace xenos_test
