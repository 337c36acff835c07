// Compiled with -fno-rtti: glslang's libraries carry no type information for spv::Builder.

#include "rex/graphics/spirv_builder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <unordered_set>

namespace rex::graphics {
namespace {

// An instruction with room for its operands from the start: grown one operand at a time, each
// instruction's operands would be allocated up to three times. Its storage comes from the builder's
// arena, which outlives every instruction of the module (the builder's module owns them all), so a
// deleted one gives nothing back by itself.
class SizedInstruction : public spv::Instruction {
public:
    // Reserves both vectors that the base class fills in step, the operand words and the flags
    // telling ids from literals. The count is a hint, not a limit.
    SizedInstruction(spv::Id result, spv::Id type, spv::Op opcode, std::size_t operand_count)
        : spv::Instruction(result, type, opcode) {
        operands.reserve(operand_count);
        idOperand.reserve(operand_count);
    }

    // Declaring this form hides plain new, so creating one without an arena does not compile.
    static void* operator new(std::size_t size, SpirvInstructionArena& arena) { return arena.Allocate(size); }
    static void operator delete(void*, SpirvInstructionArena&) {}
    // Deleting through a spv::Instruction pointer ends here, because the base's virtual destructor
    // selects the dynamic type's deallocation. The operand vectors are still freed by the
    // destructor.
    static void operator delete(void*) {}
};

bool IsTerminated(const spv::Block& block) {
    const auto& instructions = block.getInstructions();
    if (instructions.empty()) {
        return false;
    }
    const unsigned int opcode = instructions.back()->getOpCode();
    // The core terminators have consecutive opcodes, 249 to 255, so a range test on the last
    // instruction is enough.
    return opcode >= spv::OpBranch && opcode <= spv::OpUnreachable;
}

}  // namespace

void* SpirvInstructionArena::Allocate(std::size_t size) {
    // Rounding every size up keeps the next address aligned for any type; with 16-byte alignment,
    // 120 becomes 128.
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    // A slab's unused tail is given up when the next request does not fit. A request must not
    // exceed kSlabBytes, the size of each slab. Growing the vector leaves the slabs in place, so
    // instructions keep their addresses.
    if (slabs_.empty() || used_ + size > kSlabBytes) {
        slabs_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(kSlabBytes / sizeof(std::max_align_t)));
        used_ = 0;
    }
    void* storage = reinterpret_cast<std::byte*>(slabs_.back().get()) + used_;
    used_ += size;
    return storage;
}

std::unique_ptr<spv::Instruction> SpirvBuilder::NewInstruction(spv::Id result, spv::Id type, spv::Op opcode,
                                                               std::size_t operand_count) {
    return std::unique_ptr<spv::Instruction>(new (arena()) SizedInstruction(result, type, opcode, operand_count));
}

SpirvBuilder::SpirvBuilder(unsigned int spirv_version, unsigned int user_number, spv::SpvBuildLogger* logger)
    : spv::Builder(spirv_version, user_number, logger) {}

SpirvBuilder::~SpirvBuilder() = default;

// This sets the pattern for the arithmetic and composite methods below: while specialization
// constants are generated, glslang's version takes over, since such results are constants and do
// not belong in a block. Otherwise the instruction is built at its exact size and appended at the
// build point.
spv::Id SpirvBuilder::createUnaryOp(spv::Op opcode, spv::Id type, spv::Id operand) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createUnaryOp(opcode, type, operand);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, opcode, 1);
    instruction->addIdOperand(operand);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::createBinOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createBinOp(opcode, type, operand1, operand2);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, opcode, 2);
    instruction->addIdOperand(operand1);
    instruction->addIdOperand(operand2);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::createTriOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2, spv::Id operand3) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createTriOp(opcode, type, operand1, operand2, operand3);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, opcode, 3);
    instruction->addIdOperand(operand1);
    instruction->addIdOperand(operand2);
    instruction->addIdOperand(operand3);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::createLoad(spv::Id pointer, spv::Decoration precision, spv::MemoryAccessMask access,
                                 spv::Scope scope, unsigned int alignment) {
    // Only the plain load is built here. Scope and alignment can be ignored then, since without an
    // access mask OpLoad has no operands for them.
    if (precision != spv::NoPrecision || access != spv::MemoryAccessMaskNone) {
        return spv::Builder::createLoad(pointer, precision, access, scope, alignment);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, getDerefTypeId(pointer), spv::OpLoad, 1);
    instruction->addIdOperand(pointer);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

void SpirvBuilder::createStore(spv::Id value, spv::Id pointer, spv::MemoryAccessMask access, spv::Scope scope,
                               unsigned int alignment) {
    if (access != spv::MemoryAccessMaskNone) {
        spv::Builder::createStore(value, pointer, access, scope, alignment);
        return;
    }
    auto instruction = NewInstruction(spv::NoResult, spv::NoType, spv::OpStore, 2);
    // OpStore takes the pointer first, the reverse of this method's parameters.
    instruction->addIdOperand(pointer);
    instruction->addIdOperand(value);
    getBuildPoint()->addInstruction(std::move(instruction));
}

spv::Id SpirvBuilder::createCompositeExtract(spv::Id composite, spv::Id type, unsigned int index) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createCompositeExtract(composite, type, index);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, spv::OpCompositeExtract, 2);
    instruction->addIdOperand(composite);
    // The index is a literal word, not the id of a constant, and reaches one level deep.
    instruction->addImmediateOperand(index);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::createCompositeInsert(spv::Id object, spv::Id composite, spv::Id type, unsigned int index) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createCompositeInsert(object, composite, type, index);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, spv::OpCompositeInsert, 3);
    // The new part precedes the composite it goes into; `composite` itself stays unchanged, and
    // the result is a modified copy.
    instruction->addIdOperand(object);
    instruction->addIdOperand(composite);
    instruction->addImmediateOperand(index);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::createCompositeConstruct(spv::Id type, const std::vector<spv::Id>& constituents) {
    if (isInSpecConstCodeGenMode()) {
        return spv::Builder::createCompositeConstruct(type, constituents);
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, spv::OpCompositeConstruct, constituents.size());
    for (spv::Id constituent : constituents) {
        instruction->addIdOperand(constituent);
    }
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

spv::Id SpirvBuilder::MakeFourOperandOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2,
                                        spv::Id operand3, spv::Id operand4) {
    if (isInSpecConstCodeGenMode()) {
        // All four operands are ids, so the list of literals is empty.
        return createSpecConstantOp(opcode, type, {operand1, operand2, operand3, operand4}, {});
    }
    const spv::Id result = getUniqueId();
    auto instruction = NewInstruction(result, type, opcode, 4);
    instruction->addIdOperand(operand1);
    instruction->addIdOperand(operand2);
    instruction->addIdOperand(operand3);
    instruction->addIdOperand(operand4);
    getBuildPoint()->addInstruction(std::move(instruction));
    return result;
}

// NoContraction keeps the driver from fusing this operation with another, such as a multiply and
// an add into one step that rounds only once.
spv::Id SpirvBuilder::MakeNoContractionOp(spv::Op opcode, spv::Id type, spv::Id operand) {
    const spv::Id result = createUnaryOp(opcode, type, operand);
    DecorateNoContraction(result);
    return result;
}

spv::Id SpirvBuilder::MakeNoContractionOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2) {
    const spv::Id result = createBinOp(opcode, type, operand1, operand2);
    DecorateNoContraction(result);
    return result;
}

void SpirvBuilder::DecorateNoContraction(spv::Id result) {
    auto decoration = NewInstruction(spv::NoResult, spv::NoType, spv::OpDecorate, 2);
    decoration->addIdOperand(result);
    decoration->addImmediateOperand(spv::DecorationNoContraction);
    // SPIR-V places decorations ahead of all functions, so this one goes to the module-wide list
    // and not to the current block.
    decorations.push_back(std::move(decoration));
}

spv::Id SpirvBuilder::MakeExtInst(spv::Id type, spv::Id instruction_set, unsigned int instruction,
                                  std::initializer_list<spv::Id> operands) {
    const spv::Id result = getUniqueId();
    // The two extra operands are the set's id and the instruction number, a literal; three
    // arguments reserve five.
    auto call = NewInstruction(result, type, spv::OpExtInst, 2 + operands.size());
    call->addIdOperand(instruction_set);
    call->addImmediateOperand(instruction);
    for (spv::Id operand : operands) {
        call->addIdOperand(operand);
    }
    getBuildPoint()->addInstruction(std::move(call));
    return result;
}

spv::Id SpirvBuilder::MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction,
                                      spv::Id operand) {
    return MakeExtInst(type, instruction_set, instruction, {operand});
}

spv::Id SpirvBuilder::MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction,
                                      spv::Id operand1, spv::Id operand2) {
    return MakeExtInst(type, instruction_set, instruction, {operand1, operand2});
}

spv::Id SpirvBuilder::MakeBuiltinCall(spv::Id type, spv::Id instruction_set, unsigned int instruction,
                                      spv::Id operand1, spv::Id operand2, spv::Id operand3) {
    return MakeExtInst(type, instruction_set, instruction, {operand1, operand2, operand3});
}

// Equal types are not looked up, so two calls with the same element and length give two ids, and
// each can carry its own decorations, such as a different ArrayStride.
spv::Id SpirvBuilder::MakeUniqueArrayType(spv::Id element, std::uint32_t length) {
    // Made first because SPIR-V needs the length defined ahead of the type that uses it.
    const spv::Id length_id = makeUintConstant(length);
    const spv::Id result = getUniqueId();
    auto type = NewInstruction(result, spv::NoType, spv::OpTypeArray, 2);
    type->addIdOperand(element);
    type->addIdOperand(length_id);
    // A block registers the instructions added to it, but this list does not, so without the
    // mapping later lookups by id would miss the type. The move passes ownership only, and the
    // mapped address stays valid.
    module.mapInstruction(type.get());
    constantsTypesGlobals.push_back(std::move(type));
    return result;
}

spv::Id SpirvBuilder::MakeUniqueRuntimeArrayType(spv::Id element) {
    const spv::Id result = getUniqueId();
    auto type = NewInstruction(result, spv::NoType, spv::OpTypeRuntimeArray, 1);
    type->addIdOperand(element);
    module.mapInstruction(type.get());
    constantsTypesGlobals.push_back(std::move(type));
    return result;
}

bool SpirvBuilder::IsCurrentBlockTerminated() const { return IsTerminated(*getBuildPoint()); }

// Writes no merge instruction; for a structured selection the caller puts one into the block
// directly before this call.
void SpirvBuilder::MakeBranchConditional(spv::Id condition, spv::Block* true_block, spv::Block* false_block,
                                         std::uint32_t true_weight, std::uint32_t false_weight) {
    spv::Block* header = getBuildPoint();
    auto branch = NewInstruction(spv::NoResult, spv::NoType, spv::OpBranchConditional, 5);
    branch->addIdOperand(condition);
    branch->addIdOperand(true_block->getId());
    branch->addIdOperand(false_block->getId());
    // Branch weights come as a pair or not at all: 0 and 1 write both, making five operands, while
    // 0 and 0 leave three.
    if (true_weight != 0 || false_weight != 0) {
        branch->addImmediateOperand(true_weight);
        branch->addImmediateOperand(false_weight);
    }
    header->addInstruction(std::move(branch));
    // addPredecessor also adds the target to the header's successors, which ReadableOrderWalk
    // follows. Without these edges, blocks reached only from here would count as unreachable.
    true_block->addPredecessor(header);
    false_block->addPredecessor(header);
}

spv::Id SpirvBuilder::makeIntConstant(int value, bool spec_constant) {
    // Specialization constants bypass the cache: two with the same default are still separate
    // constants, each open to its own value.
    if (spec_constant) return spv::Builder::makeIntConstant(value, true);
    // The NoResult placeholder is replaced at once if the key is new. Signed and unsigned
    // constants need separate maps, since -1 and 0xFFFFFFFF share a key but not a type.
    const auto [entry, added] = int_constants_.try_emplace(static_cast<std::uint32_t>(value), spv::NoResult);
    if (added) entry->second = spv::Builder::makeIntConstant(value);
    return entry->second;
}

spv::Id SpirvBuilder::makeUintConstant(unsigned int value, bool spec_constant) {
    if (spec_constant) return spv::Builder::makeUintConstant(value, true);
    const auto [entry, added] = uint_constants_.try_emplace(value, spv::NoResult);
    if (added) entry->second = spv::Builder::makeUintConstant(value);
    return entry->second;
}

spv::Id SpirvBuilder::makePointer(spv::StorageClass storage, spv::Id pointee) {
    // Storage class in the high half, pointee id in the low half: class 7 and pointee 20 give
    // 0x700000014, so different pairs cannot collide.
    const std::uint64_t key = std::uint64_t{static_cast<std::uint32_t>(storage)} << 32 | pointee;
    const auto [entry, added] = pointer_types_.try_emplace(key, spv::NoResult);
    if (added) entry->second = spv::Builder::makePointer(storage, pointee);
    return entry->second;
}

spv::Id SpirvBuilder::makeFloatConstant(float value, bool spec_constant) {
    if (spec_constant) {
        return spv::Builder::makeFloatConstant(value, true);
    }
    // Keyed by bits, not by value: 0.0 and -0.0 compare equal but need separate constants, and a
    // NaN would never match itself.
    const auto [entry, added] = float_constants_.try_emplace(std::bit_cast<std::uint32_t>(value), spv::NoResult);
    if (added) {
        entry->second = spv::Builder::makeFloatConstant(value);
    }
    return entry->second;
}

spv::Id SpirvBuilder::makeVectorType(spv::Id component, int count) {
    const std::uint64_t key = std::uint64_t{component} << 32 | static_cast<std::uint32_t>(count);
    const auto [entry, added] = vector_types_.try_emplace(key, spv::NoResult);
    if (added) {
        entry->second = spv::Builder::makeVectorType(component, count);
    }
    return entry->second;
}

spv::Id SpirvBuilder::MakeAccessChain(spv::StorageClass storage, spv::Id base, const std::vector<spv::Id>& indices) {
    // `base` is a pointer, so this is the type it points to. Each index goes one level deeper: for
    // a struct of a vec4 and a float array, constant 1 leads to the array and the next index to
    // float.
    spv::Id type = getContainedTypeId(getTypeId(base));
    for (spv::Id index : indices) {
        // Struct members differ in type, so their index must be a constant that can be read here.
        // Other composites have a single element type, and 0 serves even for a dynamic index.
        const int member = getTypeClass(type) == spv::OpTypeStruct ? static_cast<int>(getConstantScalar(index)) : 0;
        type = getContainedTypeId(type, member);
    }
    // The pointer type first: when it is new, it takes the id before the chain's.
    const spv::Id pointer = makePointer(storage, type);
    if (isInSpecConstCodeGenMode()) {
        std::vector<spv::Id> operands = {base};
        operands.insert(operands.end(), indices.begin(), indices.end());
        return createOp(spv::OpAccessChain, pointer, operands);
    }
    const spv::Id result = getUniqueId();
    auto chain = NewInstruction(result, pointer, spv::OpAccessChain, 1 + indices.size());
    chain->addIdOperand(base);
    for (spv::Id index : indices) {
        chain->addIdOperand(index);
    }
    getBuildPoint()->addInstruction(std::move(chain));
    return result;
}

spv::Id SpirvBuilder::ReuseAccessChain(spv::StorageClass storage, spv::Id base, const std::vector<spv::Id>& indices) {
    if (indices.size() > 3 || isInSpecConstCodeGenMode()) {
        return MakeAccessChain(storage, base, indices);
    }
    // Reuse stays within the block at the build point: an earlier instruction there precedes every
    // later use, while a chain from another block might not dominate it. Any change of block, even
    // back to an earlier one, starts with an empty list.
    if (access_chain_block_ != getBuildPoint()) {
        access_chain_block_ = getBuildPoint();
        block_access_chains_.clear();
    }
    for (const BlockAccessChain& made : block_access_chains_) {
        // The storage class is not compared, since a base pointer has just one. Indices match by
        // id, which works for equal constants because the caches return the same id.
        if (made.base == base && made.index_count == indices.size() &&
            std::equal(indices.begin(), indices.end(), made.indices.begin())) {
            return made.chain;
        }
    }
    BlockAccessChain made{base, {}, indices.size(), MakeAccessChain(storage, base, indices)};
    std::copy(indices.begin(), indices.end(), made.indices.begin());
    block_access_chains_.push_back(made);
    return made.chain;
}

// Components are literals that count through both inputs: for two vec4, 0 to 3 select from `first`
// and 4 to 7 from `second`, so {0, 1, 4, 5} joins their first halves.
spv::Id SpirvBuilder::MakeVectorShuffle(spv::Id type, spv::Id first, spv::Id second,
                                        const std::vector<unsigned int>& components) {
    const spv::Id result = getUniqueId();
    auto shuffle = NewInstruction(result, type, spv::OpVectorShuffle, 2 + components.size());
    shuffle->addIdOperand(first);
    shuffle->addIdOperand(second);
    for (unsigned int component : components) {
        shuffle->addImmediateOperand(component);
    }
    getBuildPoint()->addInstruction(std::move(shuffle));
    return result;
}

// glslang's readable-order walk, which its dump writes the blocks in, with flags by block id in place
// of its hash sets: a merge block or continue target waits until its header's successors are walked,
// and a block that no branch reaches is written without walking its own successors.
class SpirvBuilder::ReadableOrderWalk {
public:
    explicit ReadableOrderWalk(const spv::Module& module, std::vector<std::uint8_t>& flags)
        : module_(module), flags_(flags) {}

    void Visit(spv::Block* block, bool via_branch) {
        const spv::Id id = block->getId();
        // Recorded even if the block is being held back, because its release further down asks
        // whether a branch came here.
        if (via_branch) {
            Flags(id) |= kReached;
        }
        if (Flags(id) & (kWritten | kDelayed)) {
            return;
        }
        Flags(id) |= kWritten;
        spv::Block* merge = nullptr;
        spv::Block* continue_target = nullptr;
        if (const spv::Instruction* instruction = block->getMergeInstruction()) {
            // Held back before any successor is walked; otherwise a branch from inside the
            // construct would write the merge block too early.
            merge = Delay(instruction->getIdOperand(0));
            if (instruction->getOpCode() == spv::OpLoopMerge) {
                continue_target = Delay(instruction->getIdOperand(1));
            }
        }
        if (via_branch) {
            for (spv::Block* successor : block->getSuccessors()) {
                Visit(successor, true);
            }
        }
        // The continue target goes first, so that it stands before the loop's merge block. Both
        // are visited even if no branch reached them, since the merge instruction still names
        // their labels.
        for (spv::Block* waiting : {continue_target, merge}) {
            if (waiting) {
                std::uint8_t& flags = Flags(waiting->getId());
                flags &= ~kDelayed;
                // The argument is evaluated before the call, and `flags` is not used after it: the
                // nested walk may resize the vector and leave the reference dangling.
                Visit(waiting, (flags & kReached) != 0);
            }
        }
    }

private:
    static constexpr std::uint8_t kDelayed = 2;
    static constexpr std::uint8_t kReached = 4;

    std::uint8_t& Flags(spv::Id id) {
        if (id >= flags_.size()) {
            // At least doubles the vector; new entries are zero, which means not visited. From
            // size 6, id 6 gives max(7, 12) = 12.
            flags_.resize(std::max<std::size_t>(id + 1, 2 * flags_.size()));
        }
        return flags_[id];
    }
    spv::Block* Delay(spv::Id label) {
        spv::Block* block = module_.getInstruction(label)->getBlock();
        Flags(block->getId()) |= kDelayed;
        return block;
    }

    const spv::Module& module_;
    std::vector<std::uint8_t>& flags_;
};

SpirvBuilder::WrittenBlockSet SpirvBuilder::WrittenBlocks(spv::Function& function) {
    WrittenBlockSet written;
    if (!function.getBlocks().empty()) {
        ReadableOrderWalk(function.getParent(), written.by_id_).Visit(function.getEntryBlock(), true);
    }
    return written;
}

std::vector<unsigned int> SpirvBuilder::Serialize() {
    // Ids defined only in blocks that the dump leaves out (the same walk the dump makes).
    std::unordered_set<spv::Id> dropped;
    for (spv::Function* function : module.getFunctions()) {
        const WrittenBlockSet written = WrittenBlocks(*function);
        for (spv::Block* block : function->getBlocks()) {
            if (written.Contains(*block)) {
                continue;
            }
            for (const auto& instruction : block->getInstructions()) {
                // Stores and branches define no id. Labels do, and glslang keeps each as its
                // block's first instruction, so they are covered too.
                if (instruction->getResultId() != spv::NoResult) {
                    dropped.insert(instruction->getResultId());
                }
            }
        }
    }
    // A decoration or name aimed at an id that the dump never defines would make the module
    // invalid. Both name their target in the first operand.
    if (!dropped.empty()) {
        auto names_dropped = [&dropped](const std::unique_ptr<spv::Instruction>& instruction) {
            return instruction->getNumOperands() > 0 && dropped.count(instruction->getIdOperand(0)) != 0;
        };
        std::erase_if(decorations, names_dropped);
        std::erase_if(names, names_dropped);
    }
    // Grown word by word, the module would be copied a dozen times; an instruction takes about five
    // words per id.
    std::vector<unsigned int> words;
    words.reserve(std::size_t{uniqueId} * 6);
    dump(words);
    return words;
}

// The header gets its branch only in End, when it is known whether an else block exists; until
// then nothing else may be added to it.
SpirvBuilder::IfElseBlock::IfElseBlock(spv::Id condition, unsigned int selection_control, SpirvBuilder& builder,
                                       std::uint32_t then_weight, std::uint32_t else_weight)
    : builder_(builder),
      condition_(condition),
      selection_control_(selection_control),
      then_weight_(then_weight),
      else_weight_(else_weight),
      function_(&builder.getBuildPoint()->getParent()),
      header_(builder.getBuildPoint()),
      then_block_(new spv::Block(builder.getUniqueId(), *function_)),
      merge_block_(new spv::Block(builder.getUniqueId(), *function_)),
      then_phi_parent_(header_->getId()),
      else_phi_parent_(header_->getId()) {
    // The function owns a block once it is added. The merge block is added only in End, so every
    // construct has to reach End.
    function_->addBlock(then_block_);
    builder_.setBuildPoint(then_block_);
}

void SpirvBuilder::IfElseBlock::BeginElse(bool branch_to_merge) {
    if (branch_to_merge && !builder_.IsCurrentBlockTerminated()) {
        // Nested constructs may have moved the build point past then_block_, and OpPhi must name
        // the block that really branches to the merge block.
        then_phi_parent_ = builder_.getBuildPoint()->getId();
        builder_.createBranch(merge_block_);
    }
    else_block_ = new spv::Block(builder_.getUniqueId(), *function_);
    function_->addBlock(else_block_);
    builder_.setBuildPoint(else_block_);
}

void SpirvBuilder::IfElseBlock::End(bool branch_to_merge) {
    // Without an else block this closes the then side, and else_phi_parent_ stays the header,
    // whose false edge leads straight to the merge block.
    if (branch_to_merge && !builder_.IsCurrentBlockTerminated()) {
        (else_block_ ? else_phi_parent_ : then_phi_parent_) = builder_.getBuildPoint()->getId();
        builder_.createBranch(merge_block_);
    }
    builder_.setBuildPoint(header_);
    // The merge instruction must stand immediately before the branch, at the end of the header.
    builder_.createSelectionMerge(merge_block_, selection_control_);
    builder_.MakeBranchConditional(condition_, then_block_, else_block_ ? else_block_ : merge_block_, then_weight_,
                                   else_weight_);
    function_->addBlock(merge_block_);
    builder_.setBuildPoint(merge_block_);
}

// Call it right after End, while the merge block is empty, since OpPhi must precede other
// instructions. Each side that was begun must have branched to the merge block, or its recorded
// parent would not be a predecessor. Without an else block, else_value is taken on the header's
// edge.
spv::Id SpirvBuilder::IfElseBlock::MakeMergePhi(spv::Id then_value, spv::Id else_value) const {
    return builder_.MakeFourOperandOp(spv::OpPhi, builder_.getTypeId(then_value), then_value, then_phi_parent_,
                                      else_value, else_phi_parent_);
}

SpirvBuilder::SwitchBlock::SwitchBlock(spv::Id selector, unsigned int selection_control, SpirvBuilder& builder)
    : builder_(builder),
      selector_(selector),
      selection_control_(selection_control),
      function_(&builder.getBuildPoint()->getParent()),
      header_(builder.getBuildPoint()),
      merge_block_(new spv::Block(builder.getUniqueId(), *function_)),
      default_phi_parent_(header_->getId()) {}

void SpirvBuilder::SwitchBlock::CloseSegment() {
    // Cases do not fall through: an open segment ends in a branch to the merge block unless it
    // already has a terminator. In kNone nothing is open, so closing twice is harmless.
    if ((segment_ == Segment::kDefault || segment_ == Segment::kCase) && !builder_.IsCurrentBlockTerminated()) {
        if (segment_ == Segment::kDefault) {
            default_phi_parent_ = builder_.getBuildPoint()->getId();
        }
        builder_.createBranch(merge_block_);
    }
    segment_ = Segment::kNone;
}

void SpirvBuilder::SwitchBlock::BeginDefault() {
    CloseSegment();
    default_block_ = new spv::Block(builder_.getUniqueId(), *function_);
    function_->addBlock(default_block_);
    // The edge is recorded now, although End writes the OpSwitch that makes it.
    default_block_->addPredecessor(header_);
    builder_.setBuildPoint(default_block_);
    segment_ = Segment::kDefault;
}

void SpirvBuilder::SwitchBlock::EndSegment() { CloseSegment(); }

void SpirvBuilder::SwitchBlock::BeginCase(std::uint32_t literal) {
    CloseSegment();
    auto* block = new spv::Block(builder_.getUniqueId(), *function_);
    function_->addBlock(block);
    cases_.emplace_back(literal, block->getId());
    block->addPredecessor(header_);
    builder_.setBuildPoint(block);
    segment_ = Segment::kCase;
}

// Gives the latest case one more value: BeginCase(3) and AddCaseLiteral(4) store two pairs with
// the same label. No second edge is needed, as the block already follows the header. Before the
// first case there is no label to share, and the call does nothing.
void SpirvBuilder::SwitchBlock::AddCaseLiteral(std::uint32_t literal) {
    if (!cases_.empty()) {
        cases_.emplace_back(literal, cases_.back().second);
    }
}

void SpirvBuilder::SwitchBlock::End() {
    CloseSegment();
    builder_.setBuildPoint(header_);
    builder_.createSelectionMerge(merge_block_, selection_control_);
    // Selector and default label, then a literal and a label per case: with literals 3 and 4 that
    // makes 2 + 2 * 2 = 6 operands.
    auto instruction = builder_.NewInstruction(spv::NoResult, spv::NoType, spv::OpSwitch, 2 + 2 * cases_.size());
    instruction->addIdOperand(selector_);
    // OpSwitch must have a default target, so without a default block unmatched values go to the
    // merge block, which then needs the header as a predecessor.
    if (default_block_) {
        instruction->addIdOperand(default_block_->getId());
    } else {
        instruction->addIdOperand(merge_block_->getId());
        merge_block_->addPredecessor(header_);
    }
    for (const auto& [literal, label] : cases_) {
        instruction->addImmediateOperand(literal);
        instruction->addIdOperand(label);
    }
    header_->addInstruction(std::move(instruction));
    function_->addBlock(merge_block_);
    builder_.setBuildPoint(merge_block_);
    segment_ = Segment::kEnded;
}

}  // namespace rex::graphics
