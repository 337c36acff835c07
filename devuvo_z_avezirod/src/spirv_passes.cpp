/*
 * Emits single SPIR-V instructions as words and gives a module's resources new debug names. Both
 * naming functions walk the module once, noting where its OpNames lie and at which set and binding
 * each variable sits, and hand the new names to NameEdits, which builds the result in one forward
 * copy. The word indices from the walk refer to the unedited module, so nothing is written before
 * the names are settled. One function names resources from a given list, the other from their
 * binding numbers, refusing a module whose bindings do not fit its scheme.
 */
#include "spirv_passes.h"

#include <glslang/SPIRV/spirv.hpp>

#include <map>
#include <optional>
#include <unordered_map>

#include "spirv_words.h"

namespace devuvo_z_avezirod {
namespace {

// Larger than any real word index, so it can stand for "not found yet".
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The debug instructions that must precede every OpName.
bool IsSourceInstruction(std::uint32_t opcode) {
    return opcode == spv::OpString || opcode == spv::OpSourceExtension || opcode == spv::OpSource ||
           opcode == spv::OpSourceContinued;
}

// DescriptorSet and Binding decorations by target; the last one seen for a target counts.
struct DescriptorPlaces {
    SpirvIdMap set;
    SpirvIdMap binding;

    void Gather(std::span<const std::uint32_t> decorate) {
        // A decoration without a number, such as Block, has three words and is dropped here,
        // before word 3 is read.
        if (decorate.size() < 4)
            return;
        if (decorate[2] == spv::DecorationDescriptorSet)
            set[decorate[1]] = decorate[3];
        if (decorate[2] == spv::DecorationBinding)
            binding[decorate[1]] = decorate[3];
    }
    std::optional<std::uint32_t> SetOf(std::uint32_t id) const { return SpirvFind(set, id); }
    std::optional<std::uint32_t> BindingOf(std::uint32_t id) const { return SpirvFind(binding, id); }
};

// New names for a module: those of ids that already have an OpName replace it in place, because readers
// of names keep the last OpName of an id and would never see a second one; the others form a block
// that goes in at one place.
class NameEdits {
public:
    explicit NameEdits(std::unordered_map<std::uint32_t, std::size_t> existing) : existing_(std::move(existing)) {}

    // Naming the same id twice leaves the later name in force: it overwrites the entry in
    // renamed_, or follows the earlier OpName in the block, and readers keep the last.
    void Name(std::uint32_t id, const std::string& name) {
        const auto existing = existing_.find(id);
        if (existing != existing_.end()) {
            renamed_[existing->second] = {id, name};
        } else {
            SpirvEmitName(block_, id, name);
        }
    }

    // The module with `source` inserted at word `source_at`, the block of new names at `names_at` (not
    // before `source_at`, and not after any OpName) and the renamed OpNames rewritten.
    std::vector<std::uint32_t> Apply(const std::uint32_t* words, std::size_t word_count, std::size_t source_at,
                                     std::span<const std::uint32_t> source, std::size_t names_at) const {
        std::vector<std::uint32_t> result(words, words + kSpirvHeaderWords);
        result.reserve(word_count + source.size() + block_.size());
        std::size_t copied = kSpirvHeaderWords;
        // Copies from where the last copy stopped up to `end`, so the stops have to come in
        // ascending order.
        const auto copy_to = [&](std::size_t end) {
            result.insert(result.end(), words + copied, words + end);
            copied = end;
        };
        copy_to(source_at);
        result.insert(result.end(), source.begin(), source.end());
        copy_to(names_at);
        result.insert(result.end(), block_.begin(), block_.end());
        for (const auto& [index, target_and_name] : renamed_) {
            copy_to(index);
            SpirvEmitName(result, target_and_name.first, target_and_name.second);
            // The upper half of an instruction's first word is its length. An OpName of 5 words at
            // index 40 resumes the copy at 45, however long the new name is.
            copied = index + (words[index] >> 16);
        }
        copy_to(word_count);
        return result;
    }

private:
    std::unordered_map<std::uint32_t, std::size_t> existing_;  // id -> word index of its last OpName
    std::vector<std::uint32_t> block_;
    // An ordered map, because Apply copies forwards and has to meet the renamed OpNames by rising
    // index.
    std::map<std::size_t, std::pair<std::uint32_t, std::string>> renamed_;  // word index of an OpName
};
}  // namespace

void SpirvEmitInstruction(std::vector<std::uint32_t>& words, std::uint32_t opcode,
                          std::span<const std::uint32_t> operands) {
    // The length in the upper 16 bits counts the opcode word itself: two operands give 3. More
    // than 65534 operands would not fit.
    words.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
    words.insert(words.end(), operands.begin(), operands.end());
}

void SpirvEmitName(std::vector<std::uint32_t>& words, std::uint32_t target, std::string_view name) {
    // The string needs room for a closing zero byte: 3 characters fit in one word, 4 take two.
    const std::size_t string_words = name.size() / 4 + 1;
    words.push_back(static_cast<std::uint32_t>((string_words + 2) << 16) | spv::OpName);
    words.push_back(target);
    const std::size_t first = words.size();
    // The zero fill supplies both the closing byte and the padding after it.
    words.resize(first + string_words, 0);
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The first character goes into the lowest byte of a word. The cast to unsigned char keeps
        // a character above 127 from spreading sign bits over its neighbours.
        words[first + i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])) << (8 * (i % 4));
    }
}

std::vector<std::uint32_t> SpirvNameResources(const std::uint32_t* words, std::size_t word_count,
                                              const std::vector<SpirvResourceName>& names) {
    // Too short to hold a header, so there is nothing to name; the words are returned as they
    // came.
    if (word_count < kSpirvHeaderWords) {
        return std::vector<std::uint32_t>(words, words + word_count);
    }

    // The OpSource goes where the debug section begins; the names go after the source instructions
    // that may open that section, because every OpName has to follow them.
    std::size_t source_at = kNone;
    std::size_t names_at = kNone;
    bool has_source = false;
    std::unordered_map<std::uint32_t, std::size_t> name_instruction;  // target -> word index of its OpName
    DescriptorPlaces places;
    SpirvIdMap pointees;
    struct Variable {
        std::uint32_t id;
        std::uint32_t type;
        std::uint32_t storage;
    };
    std::vector<Variable> variables;
    ForEachSpirvInstruction(words, word_count, [&](std::size_t index, std::span<const std::uint32_t> in) {
        const std::uint32_t opcode = SpirvOpcode(in);
        if (source_at == kNone && !SpirvIsPreamble(opcode)) {
            source_at = index;
            names_at = index;
        }
        // Moves on only while source instructions follow one another without a gap. An OpString of
        // 4 words at 30 moves the place to 34; an OpName at 34 leaves it there.
        if (index == names_at && IsSourceInstruction(opcode)) {
            names_at = index + in.size();
        }
        if (opcode == spv::OpSource) {
            has_source = true;
        } else if (opcode == spv::OpName && in.size() >= 3) {
            name_instruction[in[1]] = index;
        } else if (opcode == spv::OpDecorate) {
            places.Gather(in);
        } else if (opcode == spv::OpTypePointer && in.size() >= 4) {
            pointees[in[1]] = in[3];
        } else if (opcode == spv::OpVariable && in.size() >= 4) {
            variables.push_back({in[2], in[1], in[3]});
        }
        return true;
    });
    // With nothing after the preamble, the new words go at the module's end.
    if (source_at == kNone) {
        source_at = names_at = word_count;
    }

    NameEdits edits(std::move(name_instruction));
    for (const SpirvResourceName& entry : names) {
        for (const Variable& variable : variables) {
            // Push constants have no set or binding, so they are matched by storage class alone.
            // The loop does not stop at a match: several variables at one place get the same name.
            const bool matches =
                entry.kind == kSpirvResourcePushConstants
                    ? variable.storage == spv::StorageClassPushConstant
                    : places.SetOf(variable.id) == entry.set && places.BindingOf(variable.id) == entry.binding;
            if (!matches)
                continue;
            edits.Name(variable.id, entry.name);
            // The type behind the pointer, for a buffer its block struct, gets the name too, since
            // readers may look at either.
            if (const std::optional<std::uint32_t> pointee = SpirvFind(pointees, variable.type)) {
                edits.Name(*pointee, entry.name);
            }
        }
    }
    std::vector<std::uint32_t> source;
    // A module that has an OpSource keeps its own and gets no second one.
    if (!has_source) {
        SpirvEmitInstruction(source, spv::OpSource, {spv::SourceLanguageUnknown, 0});
    }
    return edits.Apply(words, word_count, source_at, source, names_at);
}

bool SpirvNameBindingsByPlace(std::vector<std::uint32_t>& module, std::uint32_t set, std::string_view prefix,
                              std::uint32_t most_textures, std::uint32_t most_samplers) {
    if (module.size() < kSpirvHeaderWords) {
        return false;
    }
    enum class Kind { kTexture, kSampler };
    std::unordered_map<std::uint32_t, std::size_t> name_instruction;  // target -> word index of its OpName
    std::size_t first_name = kNone;
    DescriptorPlaces places;
    SpirvIdMap pointees;
    std::unordered_map<std::uint32_t, Kind> kinds;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // id, type
    const bool read = ForEachSpirvInstruction(
        module.data(), module.size(), [&](std::size_t index, std::span<const std::uint32_t> in) {
            const std::uint32_t opcode = SpirvOpcode(in);
            if (opcode == spv::OpName && in.size() >= 3) {
                name_instruction[in[1]] = index;
                if (first_name == kNone)
                    first_name = index;
            } else if (opcode == spv::OpDecorate) {
                places.Gather(in);
            } else if (opcode == spv::OpTypePointer && in.size() >= 4) {
                pointees[in[1]] = in[3];
            } else if ((opcode == spv::OpTypeImage || opcode == spv::OpTypeSampler) && in.size() > 1) {
                // Only these two types are noted. A combined image sampler points to an
                // OpTypeSampledImage, so it finds no kind below and the module is refused.
                kinds[in[1]] = opcode == spv::OpTypeImage ? Kind::kTexture : Kind::kSampler;
            } else if (opcode == spv::OpVariable && in.size() >= 4) {
                variables.emplace_back(in[2], in[1]);
            }
            return true;
        });
    if (!read) {
        return false;
    }

    struct Resource {
        std::uint32_t id;
        std::uint32_t binding;
        bool is_texture;
    };
    std::vector<Resource> resources;
    std::uint32_t textures = 0;
    std::uint32_t samplers = 0;
    for (const auto& [id, type] : variables) {
        const std::optional<std::uint32_t> binding = places.BindingOf(id);
        const std::optional<std::uint32_t> pointee = SpirvFind(pointees, type);
        // Variables of other sets or without a binding keep their names and are no reason to
        // refuse.
        if (places.SetOf(id) != set || !binding || !pointee)
            continue;
        const auto kind = kinds.find(*pointee);
        if (kind == kinds.end()) {
            return false;  // a buffer, an array of textures or anything else the shared signature lacks
        }
        const bool is_texture = kind->second == Kind::kTexture;
        resources.push_back({id, *binding, is_texture});
        ++(is_texture ? textures : samplers);
    }
    if (textures > most_textures || samplers > most_samplers) {
        return false;
    }

    if (first_name == kNone) {
        return false;  // no name section to put the new names in
    }
    NameEdits edits(std::move(name_instruction));
    for (const Resource& resource : resources) {
        // Textures must fill the bindings from 0 and samplers follow: with 3 textures and 2
        // samplers, 0 to 2 are textures, and the sampler at 4 gets the suffix s1. This needs the
        // final counts, hence the second loop. Testing binding >= textures first keeps the
        // unsigned subtraction from wrapping.
        const bool in_place = resource.is_texture
                                  ? resource.binding < textures
                                  : resource.binding >= textures && resource.binding - textures < samplers;
        if (!in_place) {
            // The names so far exist only in `edits`, so a refusal halfway leaves the module as it
            // was.
            return false;
        }
        std::string name(prefix);
        name += resource.is_texture ? "t" : "s";
        name += std::to_string(resource.is_texture ? resource.binding : resource.binding - textures);
        edits.Name(resource.id, name);
    }
    // The first OpName is a valid place for the block, because the source instructions already
    // precede it. Apply returns a new vector, so the old words stay readable until the assignment.
    module = edits.Apply(module.data(), module.size(), first_name, {}, first_name);
    return true;
}

}  // namespace devuvo_z_avezirod
