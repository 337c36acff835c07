#pragma once
// The SPIR-V module builder of the shader translator: glslang's builder with a four-operand
// instruction, NoContraction arithmetic, GLSL.std.450 calls and two structured constructs.
// glslang's static libraries are built without RTTI, so the class lives in a -fno-rtti file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glslang/SPIRV/SpvBuilder.h>

namespace rex::graphics {

// Storage for the instructions the builder makes itself (about 15 thousand in a translation of 400
// guest instructions), given back all at once with the builder.
class SpirvInstructionArena {
public:
    void* Allocate(std::size_t size);

private:
    static constexpr std::size_t kSlabBytes = 128 * 1024;
    std::vector<std::unique_ptr<std::max_align_t[]>> slabs_;
    std::size_t used_ = 0;
};

// The arena is the first base, so that it is destroyed after glslang's builder has deleted every
// instruction.
class SpirvBuilder : private SpirvInstructionArena, public spv::Builder {
public:
    SpirvBuilder(unsigned int spirv_version, unsigned int user_number, spv::SpvBuildLogger* logger);
    ~SpirvBuilder() override;

    // glslang's own forms grow an instruction's operands one at a time, a new allocation for each of
    // the first few; these make the same instructions with room for their operands from the start.
    // The spec-constant mode and memory-access operands go to glslang's forms.
    spv::Id createUnaryOp(spv::Op opcode, spv::Id type, spv::Id operand);
    spv::Id createBinOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2);
    spv::Id createTriOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2, spv::Id operand3);
    spv::Id createLoad(spv::Id pointer, spv::Decoration precision,
                       spv::MemoryAccessMask access = spv::MemoryAccessMaskNone, spv::Scope scope = spv::ScopeMax,
                       unsigned int alignment = 0);
    void createStore(spv::Id value, spv::Id pointer, spv::MemoryAccessMask access = spv::MemoryAccessMaskNone,
                     spv::Scope scope = spv::ScopeMax, unsigned int alignment = 0);
    using spv::Builder::createCompositeExtract;
    spv::Id createCompositeExtract(spv::Id composite, spv::Id type, unsigned int index);
    using spv::Builder::createCompositeInsert;
    spv::Id createCompositeInsert(spv::Id object, spv::Id composite, spv::Id type, unsigned int index);
    spv::Id createCompositeConstruct(spv::Id type, const std::vector<spv::Id>& constituents);

    spv::Id MakeFourOperandOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2, spv::Id operand3,
                              spv::Id operand4);
    // Arithmetic on guest values: decorated NoContraction, so that no consumer fuses or reorders it.
    spv::Id MakeNoContractionOp(spv::Op opcode, spv::Id type, spv::Id operand);
    spv::Id MakeNoContractionOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2);
    spv::Id MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction, spv::Id operand);
    spv::Id MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction, spv::Id operand1,
                            spv::Id operand2);
    spv::Id MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction, spv::Id operand1,
                            spv::Id operand2, spv::Id operand3);

    // glslang shares array types of equal element and length and writes no ArrayStride; these make a
    // type of the caller's own, to decorate with a layout or to leave without one.
    spv::Id MakeUniqueArrayType(spv::Id element, std::uint32_t length);
    spv::Id MakeUniqueRuntimeArrayType(spv::Id element);

    // OpSelectionMerge into the current block.
    void MakeSelectionMerge(spv::Block* merge_block, unsigned int selection_control) {
        createSelectionMerge(merge_block, selection_control);
    }

    // The last instruction of the current block ends it (OpBranch .. OpUnreachable).
    bool IsCurrentBlockTerminated() const;

    // OpBranchConditional from the current block, with branch weights when either is not 0.
    void MakeBranchConditional(spv::Id condition, spv::Block* true_block, spv::Block* false_block,
                               std::uint32_t true_weight = 0, std::uint32_t false_weight = 0);

    // glslang finds an existing constant, vector or pointer type by scanning all of its kind, and a
    // translation asks for the same few thousands of times: these keep what it answered, so each asks
    // it once. The answer is the same, since glslang returns the first match and never drops one.
    spv::Id makeIntConstant(int value, bool spec_constant = false);
    spv::Id makeUintConstant(unsigned int value, bool spec_constant = false);
    spv::Id makePointer(spv::StorageClass storage, spv::Id pointee);
    spv::Id makeFloatConstant(float value, bool spec_constant = false);
    spv::Id makeVectorType(spv::Id component, int count);

    // OpAccessChain into `base` (a pointer); struct members are indexed by int constants.
    spv::Id MakeAccessChain(spv::StorageClass storage, spv::Id base, const std::vector<spv::Id>& indices);

    // The access chain made by this call earlier in the current block to the same element, which
    // dominates the rest of the block, or a new one: guest registers and constants are addressed
    // again by almost every instruction.
    spv::Id ReuseAccessChain(spv::StorageClass storage, spv::Id base, const std::vector<spv::Id>& indices);

    // OpVectorShuffle of `first` and `second` (the components of `second` numbered after those of `first`).
    spv::Id MakeVectorShuffle(spv::Id type, spv::Id first, spv::Id second, const std::vector<unsigned int>& components);

    // The blocks of a function that serialisation writes, by their ids.
    class WrittenBlockSet {
    public:
        bool Contains(spv::Block& block) const {
            const spv::Id id = block.getId();
            return id < by_id_.size() && (by_id_[id] & kWritten) != 0;
        }

    private:
        friend SpirvBuilder;
        std::vector<std::uint8_t> by_id_;  // kWritten and the walk's own flags
    };

    // The blocks of `function` that serialisation writes: the others are dropped with their ids.
    static WrittenBlockSet WrittenBlocks(spv::Function& function);

    // The module's words. Names and decorations of ids that only unreachable blocks define are left
    // out, since those blocks are not written.
    std::vector<unsigned int> Serialize();

    class IfElseBlock {
    public:
        IfElseBlock(spv::Id condition, unsigned int selection_control, SpirvBuilder& builder,
                    std::uint32_t then_weight = 0, std::uint32_t else_weight = 0);
        void BeginElse(bool branch_to_merge = true);
        void End(bool branch_to_merge = true);
        spv::Id MakeMergePhi(spv::Id then_value, spv::Id else_value) const;

    private:
        SpirvBuilder& builder_;
        spv::Id condition_;
        unsigned int selection_control_;
        std::uint32_t then_weight_;
        std::uint32_t else_weight_;
        spv::Function* function_;
        spv::Block* header_;
        spv::Block* then_block_;
        spv::Block* else_block_ = nullptr;
        spv::Block* merge_block_;
        spv::Id then_phi_parent_;
        spv::Id else_phi_parent_;
    };

    class SwitchBlock {
    public:
        SwitchBlock(spv::Id selector, unsigned int selection_control, SpirvBuilder& builder);
        void BeginDefault();
        void EndSegment();
        void BeginCase(std::uint32_t literal);
        // One more literal for the case begun last.
        void AddCaseLiteral(std::uint32_t literal);
        void End();
        spv::Id default_phi_parent() const { return default_phi_parent_; }

    private:
        enum class Segment { kNone, kDefault, kCase, kEnded };
        void CloseSegment();

        SpirvBuilder& builder_;
        spv::Id selector_;
        unsigned int selection_control_;
        spv::Function* function_;
        spv::Block* header_;
        spv::Block* merge_block_;
        spv::Block* default_block_ = nullptr;
        std::vector<std::pair<std::uint32_t, spv::Id>> cases_;
        spv::Id default_phi_parent_;
        Segment segment_ = Segment::kNone;
    };

private:
    class ReadableOrderWalk;
    SpirvInstructionArena& arena() { return *this; }
    std::unique_ptr<spv::Instruction> NewInstruction(spv::Id result, spv::Id type, spv::Op opcode,
                                                     std::size_t operand_count);
    static constexpr std::uint8_t kWritten = 1;

    // OpDecorate of `result` with NoContraction, as glslang's addDecoration writes it.
    void DecorateNoContraction(spv::Id result);

    // OpExtInst, never in spec-constant form.
    spv::Id MakeExtInst(spv::Id type, spv::Id instruction_set, unsigned int instruction,
                        std::initializer_list<spv::Id> operands);

    std::unordered_map<std::uint32_t, spv::Id> int_constants_;
    std::unordered_map<std::uint32_t, spv::Id> uint_constants_;
    std::unordered_map<std::uint64_t, spv::Id> pointer_types_;  // storage class << 32 | pointee
    struct BlockAccessChain {
        spv::Id base;
        std::array<spv::Id, 3> indices;
        std::size_t index_count;
        spv::Id chain;
    };
    spv::Block* access_chain_block_ = nullptr;
    std::vector<BlockAccessChain> block_access_chains_;           // made by ReuseAccessChain in that block
    std::unordered_map<std::uint32_t, spv::Id> float_constants_;  // by bits
    std::unordered_map<std::uint64_t, spv::Id> vector_types_;     // component << 32 | count
};

}  // namespace rex::graphics
