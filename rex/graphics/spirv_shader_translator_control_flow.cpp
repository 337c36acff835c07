// The guest's control-flow program on the dispatch loop of main: exec conditions and instruction
// predicates as selections kept open while consecutive instructions share them, loops over the loop
// constants, and jumps that record the target as the next label and go round the loop.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

// Emits SPIR-V for the guest's execs, loops, jumps, labels and allocs at the builder's current
// block. A transfer of control is recorded as a target label paired with its source block,
// followed by a branch to the main loop's continue block; EmitLabel adds the matching case to the
// dispatch switch. Two selections can be open at once, the instruction predicate inside the exec
// condition, and ids_ holds their pending merge blocks. Labels and loops close both before they
// build blocks of their own. Since a jump leaves the current block terminated, emitters that carry
// on in place start a fresh one first.
void SpirvShaderTranslator::StartBlockIfTerminated() {
    SpirvBuilder& b = *builder_;
    if (b.IsCurrentBlockTerminated()) {
        spv::Block& block = b.makeNewBlock();
        block.setUnreachable();
        b.setBuildPoint(&block);
    }
}

void SpirvShaderTranslator::OpenSelection(spv::Id test, bool condition, unsigned int control, spv::Block*& merge) {
    SpirvBuilder& b = *builder_;
    // The header must name the merge block, so its id is taken now, but the block joins the
    // function in CloseSelection, after the blocks of the body. An open selection must therefore
    // be closed, or its merge would be a branch target outside the function.
    merge = new spv::Block(b.getUniqueId(), *ids_->function_main);
    b.MakeSelectionMerge(merge, control);
    spv::Block& body = b.makeNewBlock();
    // The body runs when test equals condition; for false the two targets are swapped, which needs
    // no extra negation.
    if (condition) {
        b.MakeBranchConditional(test, &body, merge);
    } else {
        b.MakeBranchConditional(test, merge, &body);
    }
    b.setBuildPoint(&body);
}

void SpirvShaderTranslator::CloseSelection(spv::Block*& merge) {
    if (merge == nullptr) {
        return;
    }
    SpirvBuilder& b = *builder_;
    // A body that ended in a jump already has its terminator and must not get a second one. The
    // merge is still reached from the header's other edge, so emission can go on there.
    if (!b.IsCurrentBlockTerminated()) {
        b.createBranch(merge);
    }
    ids_->function_main->addBlock(merge);
    b.setBuildPoint(merge);
    merge = nullptr;
}

void SpirvShaderTranslator::CloseInstructionPredicate() { CloseSelection(ids_->instruction_predicate_merge); }

void SpirvShaderTranslator::CloseAllConditions() {
    // The instruction predicate is nested in the exec condition, so its merge has to be placed
    // first.
    CloseInstructionPredicate();
    CloseSelection(ids_->exec_condition_merge);
    // The next predicated selection loads the predicate again, so earlier writes no longer matter.
    ids_->predicate_written = false;
}

// Keeps the open selection if the new exec has the same test, otherwise closes it and opens
// another. An unconditional exec just closes what is open.
void SpirvShaderTranslator::OpenExecCondition(UcodeExecKind kind, std::uint32_t bool_constant_index, bool condition) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const bool open = ids.exec_condition_merge != nullptr;
    if (kind == UcodeExecKind::kConditional) {
        if (open && ids.exec_condition_bool_constant == static_cast<int>(bool_constant_index) &&
            ids.exec_condition == condition) {
            return;
        }
    } else if (kind == UcodeExecKind::kPredicated) {
        // A negative constant index marks a selection on the predicate. Once the predicate has
        // been written, the open selection rests on an old value and can't be shared.
        if (open && ids.exec_condition_bool_constant < 0 && ids.exec_condition == condition &&
            !ids.predicate_written) {
            return;
        }
    } else {
        if (open) {
            CloseAllConditions();
        }
        return;
    }
    CloseAllConditions();
    StartBlockIfTerminated();
    spv::Id test;
    if (kind == UcodeExecKind::kConditional) {
        // The bool constants are 32-bit words in four-component vectors. Index 200 gives vector
        // 200 >> 7 = 1, component (200 >> 5) & 3 = 2 and bit 200 & 31 = 8.
        const spv::Id pointer = b.MakeAccessChain(
            spv::StorageClassUniform, ids.uniform_bool_loop_constants,
            {ids.const_int_0, b.makeIntConstant(static_cast<int>(bool_constant_index >> 7)),
             b.makeIntConstant(static_cast<int>((bool_constant_index >> 5) & 3))});
        const spv::Id word = b.createLoad(pointer, spv::NoPrecision);
        const spv::Id bit = b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, word,
                                          b.makeUintConstant(1u << (bool_constant_index & 31)));
        test = b.createBinOp(spv::OpINotEqual, ids.type_bool, bit, ids.const_uint_0);
        ids.exec_condition_bool_constant = static_cast<int>(bool_constant_index);
    } else {
        test = b.createLoad(ids.var_predicate, spv::NoPrecision);
        ids.exec_condition_bool_constant = -1;
    }
    ids.exec_condition = condition;
    OpenSelection(test, condition, spv::SelectionControlDontFlattenMask, ids.exec_condition_merge);
}

void SpirvShaderTranslator::OpenInstructionPredicate(bool predicated, bool condition) {
    Ids& ids = *ids_;
    if (!predicated) {
        CloseInstructionPredicate();
        return;
    }
    if (ids.instruction_predicate_merge != nullptr) {
        if (ids.instruction_predicate_condition == condition) {
            return;
        }
        CloseInstructionPredicate();
    }
    // If the predicate was written inside the exec, this shortcut is refused and the instruction
    // gets a selection on the new value.
    if (ids.exec_condition_merge != nullptr && ids.exec_condition_bool_constant < 0 &&
        ids.exec_condition == condition && !ids.predicate_written) {
        return;  // the exec's selection already tests the same predicate value
    }
    ids.instruction_predicate_condition = condition;
    StartBlockIfTerminated();
    const spv::Id test = builder_->createLoad(ids.var_predicate, spv::NoPrecision);
    OpenSelection(test, condition, spv::SelectionControlMaskNone, ids.instruction_predicate_merge);
}

// Loop constants are member 1 of the block, four to a vector: index 13 is vector 3, component 1.
// The masks keep the index within 0 to 31.
spv::Id SpirvShaderTranslator::LoadLoopConstant(std::uint32_t index) {
    SpirvBuilder& b = *builder_;
    return b.createLoad(b.MakeAccessChain(spv::StorageClassUniform, ids_->uniform_bool_loop_constants,
                                          {b.makeIntConstant(1), b.makeIntConstant(static_cast<int>((index >> 2) & 7)),
                                           b.makeIntConstant(static_cast<int>(index & 3))}),
                        spv::NoPrecision);
}

// Records the label with the block it comes from, the pairing an OpPhi needs, so the build point
// must still be the block that branches. The block is terminated afterwards, and the caller has to
// move to another one.
void SpirvShaderTranslator::StoreNextLabel(std::uint32_t cf_index) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    ids.next_label_pairs.emplace_back(b.makeIntConstant(static_cast<int>(cf_index)), b.getBuildPoint());
    b.createBranch(ids.main_loop_continue);
}

void SpirvShaderTranslator::EmitLabel(std::uint32_t cf_index) {
    if (cf_index == 0) {
        return;  // its case exists since BeginShader
    }
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // A label is entered straight from the dispatch switch, so its block can't lie inside an open
    // selection.
    CloseAllConditions();
    auto* block = new spv::Block(b.getUniqueId(), *ids.function_main);
    // OpSwitch takes the literal first and then the block id. The operands are added by hand, so
    // the edge from the dispatch block is recorded by hand too.
    ids.main_switch_pending->addImmediateOperand(cf_index);
    ids.main_switch_pending->addIdOperand(block->getId());
    block->addPredecessor(ids.main_dispatch);
    if (!b.IsCurrentBlockTerminated()) {
        b.createBranch(block);  // the guest program falls through into the label
    }
    ids.function_main->addBlock(block);
    b.setBuildPoint(block);
}

void SpirvShaderTranslator::EmitExecBegin(const UcodeExec& exec) {
    OpenExecCondition(exec.kind, exec.bool_constant_index, exec.condition);
}

void SpirvShaderTranslator::EmitExecEnd(const UcodeExec& exec) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (exec.is_end) {
        CloseInstructionPredicate();
        if (!b.IsCurrentBlockTerminated()) {
            // With labels the body sits in the dispatch switch and leaves through its merge;
            // without them it goes directly to the exit block.
            b.createBranch(HasLabels() ? ids.main_dispatch_merge : ids.main_body_exit);
        }
    }
    OpenExecCondition(exec.kind, exec.bool_constant_index, exec.condition);
}

void SpirvShaderTranslator::EmitLoopStart(const UcodeLoopStart& loop) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    CloseAllConditions();
    StartBlockIfTerminated();
    // The constant packs the count in bits 0 to 7, the start address in bits 8 to 15 and a signed
    // step in bits 16 to 23. For 0x00FF0A03 that is 3 passes with addresses 10, 9 and 8.
    const spv::Id constant = LoadLoopConstant(loop.loop_constant_index);
    const spv::Id count = b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, constant, ids.const_int_0,
                                        b.makeIntConstant(8));

    const spv::Id counts = b.createLoad(ids.var_loop_count, spv::NoPrecision);
    // The vector is a stack with its top in x. Pushing 7 on (5, 2, 0, 0) gives (5, 2, 0, 7) and
    // then (7, 5, 2, 0); the old w is lost, so four nested loops fit.
    b.createStore(b.createRvalueSwizzle(spv::NoPrecision, ids.type_uint4,
                                        b.createCompositeInsert(count, counts, ids.type_uint4, 3), {3, 0, 1, 2}),
                  ids.var_loop_count);
    const spv::Id addresses = b.createLoad(ids.var_loop_address, spv::NoPrecision);
    spv::Id start;
    if (loop.is_repeat) {
        // A repeat carries on with the address of the enclosing loop, the current top of the
        // stack.
        start = b.createCompositeExtract(addresses, ids.type_int, 0);
    } else {
        start = b.createUnaryOp(spv::OpBitcast, ids.type_int,
                                b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, constant, b.makeIntConstant(8),
                                              b.makeIntConstant(8)));
    }
    b.createStore(b.createRvalueSwizzle(spv::NoPrecision, ids.type_int4,
                                        b.createCompositeInsert(start, addresses, ids.type_int4, 3), {3, 0, 1, 2}),
                  ids.var_loop_address);

    // EmitLoopEnd decrements before it tests, so a count of 0 would wrap to 0xFFFFFFFF and keep
    // looping. It has to be caught here, before the body.
    const spv::Id skip_test = b.createBinOp(spv::OpIEqual, ids.type_bool, count, ids.const_uint_0);
    auto* body = new spv::Block(b.getUniqueId(), *ids.function_main);
    spv::Block& skip = b.makeNewBlock();
    b.MakeSelectionMerge(body, spv::SelectionControlMaskNone);
    b.MakeBranchConditional(skip_test, &skip, body, 1, 2);
    b.setBuildPoint(&skip);
    StoreNextLabel(loop.skip_address);
    ids.function_main->addBlock(body);
    b.setBuildPoint(body);
}

// Emits the test at the bottom of the loop. The back edge stores the lowered count and the stepped
// address, then goes to the body's label through the dispatch loop; the exit pops both stacks.
void SpirvShaderTranslator::EmitLoopEnd(const UcodeLoopEnd& loop) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    CloseAllConditions();
    StartBlockIfTerminated();
    const spv::Id counts = b.createLoad(ids.var_loop_count, spv::NoPrecision);
    const spv::Id addresses = b.createLoad(ids.var_loop_address, spv::NoPrecision);
    const spv::Id left = b.createBinOp(spv::OpISub, ids.type_uint, b.createCompositeExtract(counts, ids.type_uint, 0),
                                       b.makeUintConstant(1));
    const spv::Id constant = LoadLoopConstant(loop.loop_constant_index);

    auto* exit = new spv::Block(b.getUniqueId(), *ids.function_main);
    spv::Block& back = b.makeNewBlock();
    const spv::Id left_nonzero = b.createBinOp(spv::OpINotEqual, ids.type_bool, left, ids.const_uint_0);
    if (loop.is_predicated_break) {
        const spv::Id predicate = b.createLoad(ids.var_predicate, spv::NoPrecision);
        // The loop is left when the predicate equals the condition or no passes remain. For a
        // false condition this is written the other way round: go again while passes remain and
        // the predicate is true.
        if (loop.condition) {
            const spv::Id leave = b.createBinOp(spv::OpLogicalOr, ids.type_bool,
                                                b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, left_nonzero),
                                                predicate);
            b.MakeSelectionMerge(exit, spv::SelectionControlMaskNone);
            b.MakeBranchConditional(leave, exit, &back, 1, 2);
        } else {
            const spv::Id again = b.createBinOp(spv::OpLogicalAnd, ids.type_bool, left_nonzero, predicate);
            b.MakeSelectionMerge(exit, spv::SelectionControlMaskNone);
            b.MakeBranchConditional(again, &back, exit, 2, 1);
        }
    } else {
        b.MakeSelectionMerge(exit, spv::SelectionControlMaskNone);
        b.MakeBranchConditional(left_nonzero, &back, exit, 2, 1);
    }

    b.setBuildPoint(&back);
    b.createStore(b.createCompositeInsert(left, counts, ids.type_uint4, 0), ids.var_loop_count);
    // The sign-extending extract lets the address count down: 0xFF is a step of -1.
    const spv::Id step = b.createTriOp(spv::OpBitFieldSExtract, ids.type_int,
                                       b.createUnaryOp(spv::OpBitcast, ids.type_int, constant),
                                       b.makeIntConstant(16), b.makeIntConstant(8));
    const spv::Id stepped =
        b.createBinOp(spv::OpIAdd, ids.type_int, b.createCompositeExtract(addresses, ids.type_int, 0), step);
    b.createStore(b.createCompositeInsert(stepped, addresses, ids.type_int4, 0), ids.var_loop_address);
    StoreNextLabel(loop.body_address);

    ids.function_main->addBlock(exit);
    b.setBuildPoint(exit);
    // Pops by shifting the rest towards x and filling w with 0: (7, 5, 2, 0) becomes (5, 2, 0, 0).
    // The undecremented value will do, since its x is dropped.
    b.createStore(b.MakeVectorShuffle(ids.type_uint4, counts, ids.const_uint4_0, {1, 2, 3, 4}),
                  ids.var_loop_count);
    b.createStore(b.MakeVectorShuffle(ids.type_int4, addresses, ids.const_int4_0, {1, 2, 3, 4}),
                  ids.var_loop_address);
}

void SpirvShaderTranslator::EmitJump(const UcodeJump& jump) {
    OpenExecCondition(jump.kind, jump.bool_constant_index, jump.condition);
    // A reused exec selection may still hold an instruction predicate, which must not decide
    // whether the jump is taken.
    CloseInstructionPredicate();
    if (builder_->IsCurrentBlockTerminated()) {
        return;
    }
    StoreNextLabel(jump.target_address);
}

void SpirvShaderTranslator::EmitAlloc(const UcodeAlloc& alloc, std::uint8_t export_data_written_before) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const bool memory_export = alloc.kind == UcodeAllocKind::kMemory && ids.var_memexport_address != 0;
    const std::uint8_t mask = ids.var_memexport_data_written != 0 ? export_data_written_before : 0;
    if (mask == 0 && !memory_export) {
        return;
    }
    // The export and the resets must run whatever the last exec's condition was.
    CloseAllConditions();
    StartBlockIfTerminated();
    if (mask != 0) {
        // Pending data is exported before the variables are cleared, otherwise it would be lost.
        ExportToMemory(mask);
        b.createStore(ids.const_uint_0, ids.var_memexport_data_written);
        // The mask is known at translation time, so a mask of 5 clears elements 0 and 2 and emits
        // nothing for the others.
        for (std::uint32_t n = 0; n < ids.var_memexport_data.size(); ++n) {
            if ((mask & (1u << n)) && ids.var_memexport_data[n] != 0) {
                b.createStore(ids.const_float4_0, ids.var_memexport_data[n]);
            }
        }
    }
    if (memory_export) {
        b.createStore(ids.const_float4_0, ids.var_memexport_address);
    }
}

}  // namespace rex::graphics
