#pragma once
// Checks of translated modules: in-process validation (scalar block layout, the Vulkan environment of
// the module's version) and a small walker over the words for what tests look at.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace xenos_test {

std::vector<std::uint32_t> WordsOf(const std::vector<std::uint8_t>& bytes);

enum class BlockLayout { kScalar, kRelaxed, kStandard };

// Empty when the module validates; else the validator's message and the disassembly. Scalar block
// layout is what the translated modules need.
std::string ValidateSpirv(const std::vector<std::uint32_t>& words, BlockLayout layout = BlockLayout::kScalar);
std::string DisassembleSpirv(const std::vector<std::uint32_t>& words);

struct SpirvDecoration {
    std::uint32_t decoration;
    std::vector<std::uint32_t> literals;
};

struct SpirvVariable {
    std::uint32_t id;
    std::uint32_t pointer_type;
    std::uint32_t storage_class;
};

class SpirvModule {
public:
    explicit SpirvModule(const std::vector<std::uint32_t>& words);

    std::uint32_t version() const { return version_; }
    std::uint32_t Count(std::uint32_t opcode) const;
    bool HasCapability(std::uint32_t capability) const { return capabilities_.count(capability) != 0; }
    bool HasExtension(const std::string& name) const { return extensions_.count(name) != 0; }
    const std::set<std::uint32_t>& capabilities() const { return capabilities_; }

    std::uint32_t entry_point_count() const { return static_cast<std::uint32_t>(entry_points_.size()); }
    std::uint32_t execution_model() const { return entry_points_.empty() ? ~0u : entry_points_[0].model; }
    std::string entry_point_name() const { return entry_points_.empty() ? "" : entry_points_[0].name; }
    const std::vector<std::uint32_t>& interface() const;
    // The literals of an execution mode, or nothing when the module lacks it.
    std::optional<std::vector<std::uint32_t>> ExecutionMode(std::uint32_t mode) const;

    // The id named `name` (OpName), 0 when none.
    std::uint32_t IdNamed(const std::string& name) const;
    std::string NameOf(std::uint32_t id) const;
    std::vector<std::string> NamesWithPrefix(const std::string& prefix) const;
    std::vector<SpirvDecoration> DecorationsOf(std::uint32_t id) const;
    std::optional<std::uint32_t> Decoration(std::uint32_t id, std::uint32_t decoration) const;
    bool HasDecoration(std::uint32_t id, std::uint32_t decoration) const {
        return Decoration(id, decoration).has_value();
    }
    std::optional<std::uint32_t> MemberDecoration(std::uint32_t struct_id, std::uint32_t member,
                                                  std::uint32_t decoration) const;
    std::string MemberName(std::uint32_t struct_id, std::uint32_t member) const;
    std::uint32_t MemberCount(std::uint32_t struct_id) const;

    std::optional<SpirvVariable> Variable(std::uint32_t id) const;
    std::vector<SpirvVariable> Variables() const;
    // The type a variable points to, following OpTypePointer.
    std::uint32_t PointeeType(std::uint32_t variable) const;
    // The words of the instruction defining `id` (opcode first), empty when none.
    const std::vector<std::uint32_t>& Definition(std::uint32_t id) const;
    // Every instruction with this opcode, words as they stand.
    std::vector<std::vector<std::uint32_t>> Instructions(std::uint32_t opcode) const;

private:
    struct EntryPoint {
        std::uint32_t model;
        std::uint32_t function;
        std::string name;
        std::vector<std::uint32_t> interface;
    };
    std::uint32_t version_ = 0;
    std::vector<std::vector<std::uint32_t>> instructions_;
    std::map<std::uint32_t, std::uint32_t> opcode_counts_;
    std::set<std::uint32_t> capabilities_;
    std::set<std::string> extensions_;
    std::vector<EntryPoint> entry_points_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> execution_modes_;
    std::map<std::uint32_t, std::string> names_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> member_names_;
    std::map<std::uint32_t, std::vector<SpirvDecoration>> decorations_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<SpirvDecoration>> member_decorations_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> definitions_;
};

}  // namespace xenos_test
