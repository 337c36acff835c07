// The builder's constructs inside small fragment-stage modules that must validate.

#include <glslang/SPIRV/GLSL.std.450.h>
#include <glslang/SPIRV/spirv.hpp>
#include <glslang/SPIRV/spvIR.h>
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>

#include "rex/graphics/spirv_builder.h"
#include "tests/xenos/support/spirv_check.h"

namespace {

using rex::graphics::SpirvBuilder;
using namespace xenos_test;

// main() of a fragment shader reading one float input; `condition` is (input > 0).
struct Fragment {
    SpirvBuilder b{0x10000, 0x001A0001, nullptr};
    spv::Function* main = nullptr;
    // 0 is never a valid SPIR-V id; the constructor replaces these with real ones.
    spv::Id type_float = 0, type_int = 0, type_bool = 0, input = 0, value = 0, condition = 0, glsl = 0;

    // Leaves the build point in the entry block after the load and the comparison. A test can
    // append code at once, and value and condition dominate whatever blocks it adds.
    Fragment() {
        b.addCapability(spv::CapabilityShader);
        glsl = b.import("GLSL.std.450");
        b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
        type_float = b.makeFloatType(32);
        type_int = b.makeIntType(32);
        type_bool = b.makeBoolType();
        input = b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float, "x");
        b.addDecoration(input, spv::DecorationLocation, 0);
        spv::Block* entry = nullptr;
        main = b.makeFunctionEntry(spv::NoPrecision, b.makeVoidType(), "main", {}, {}, {}, &entry);
        value = b.createLoad(input, spv::NoPrecision);
        condition = b.createBinOp(spv::OpFOrdGreaterThan, type_bool, value, b.makeFloatConstant(0.0f));
    }

    // Completes the module and returns its words. Call it last and once, because it adds the entry
    // point and execution mode to the builder's state.
    std::vector<std::uint32_t> Finish() {
        // A test may have ended the current block itself, with OpKill or OpReturn. A block may
        // hold just one terminator, so a second one would make the module invalid.
        if (!b.IsCurrentBlockTerminated()) {
            b.createNoResultOp(spv::OpReturn);
        }
        spv::Instruction* entry = b.addEntryPoint(spv::ExecutionModelFragment, main, "main");
        // SPIR-V requires an entry point to list the input variables it uses in its interface.
        entry->addIdOperand(input);
        // A fragment entry point must declare where its origin lies, or validation fails.
        b.addExecutionMode(main, spv::ExecutionModeOriginUpperLeft);
        const std::vector<unsigned int> words = b.Serialize();
        return std::vector<std::uint32_t>(words.begin(), words.end());
    }
};

TEST(XenosSpirvBuilder, IfElseWeightsAndTerminators) {
    struct Case {
        std::uint32_t then_weight, else_weight, word_count;
    };
    // OpBranchConditional takes four words: the opcode word, the condition and two labels. Branch
    // weights come as a pair or not at all, so one non-zero weight already adds both: 4 + 2 = 6.
    for (const Case& c : {Case{0, 0, 4}, Case{1, 0, 6}, Case{0, 1, 6}}) {
        SCOPED_TRACE(testing::Message() << c.then_weight << ", " << c.else_weight);
        Fragment f;
        SpirvBuilder::IfElseBlock branch(f.condition, spv::SelectionControlMaskNone, f.b, c.then_weight, c.else_weight);
        branch.End();
        const std::vector<std::uint32_t> words = f.Finish();
        ASSERT_EQ(ValidateSpirv(words), "");
        const auto conditionals = SpirvModule(words).Instructions(spv::OpBranchConditional);
        ASSERT_EQ(conditionals.size(), 1u);
        EXPECT_EQ(conditionals[0].size(), c.word_count);
    }

    // A then side ending in OpKill: no second branch; the conditional targets then and merge.
    Fragment f;
    spv::Block* header = f.b.getBuildPoint();
    SpirvBuilder::IfElseBlock branch(f.condition, spv::SelectionControlMaskNone, f.b);
    // The constructor has already moved the build point into the then block, so this reads the
    // label of that block and not of the header.
    const spv::Id then_label = f.b.getBuildPoint()->getId();
    // The then side is now terminated, so End must not append its usual branch to the merge block.
    // The false edge of the conditional is what still reaches the merge block.
    f.b.createNoResultOp(spv::OpKill);
    branch.End();
    const spv::Id merge_label = f.b.getBuildPoint()->getId();
    EXPECT_NE(f.b.getBuildPoint(), header);
    const std::vector<std::uint32_t> words = f.Finish();
    ASSERT_EQ(ValidateSpirv(words), "");
    const SpirvModule module(words);
    EXPECT_EQ(module.Count(spv::OpBranch), 0u);
    // Word 0 holds length and opcode and word 1 the condition, so the true target is word 2 and
    // the false target word 3.
    const auto conditional = module.Instructions(spv::OpBranchConditional).at(0);
    EXPECT_EQ(conditional[2], then_label);
    EXPECT_EQ(conditional[3], merge_label);
    const auto merge = module.Instructions(spv::OpSelectionMerge).at(0);
    EXPECT_EQ(merge[1], merge_label);
}

TEST(XenosSpirvBuilder, MergePhi) {
    for (bool with_else : {false, true}) {
        SCOPED_TRACE(with_else);
        Fragment f;
        // Without an else side the false edge runs straight from the header to the merge block, so
        // the phi takes a value that exists before the branch and names the header as its parent.
        const spv::Id before = f.b.makeFloatConstant(2.0f);
        // Read before the IfElseBlock is made, because its constructor moves the build point away
        // from the header.
        const spv::Id header = f.b.getBuildPoint()->getId();
        SpirvBuilder::IfElseBlock branch(f.condition, spv::SelectionControlMaskNone, f.b);
        const spv::Id then_value = f.b.MakeNoContractionOp(spv::OpFAdd, f.type_float, f.value, f.value);
        // A phi names the block from which control arrives, so the parent is read where the side
        // ends, before BeginElse or End moves the build point.
        const spv::Id then_parent = f.b.getBuildPoint()->getId();
        spv::Id else_value = before;
        spv::Id else_parent = header;
        if (with_else) {
            branch.BeginElse();
            else_value = f.b.MakeNoContractionOp(spv::OpFNegate, f.type_float, f.value);
            else_parent = f.b.getBuildPoint()->getId();
        }
        branch.End();
        // MakeMergePhi is given the values alone and finds the parent blocks itself. It comes
        // right after End, because a phi must precede the other instructions of the merge block.
        const spv::Id phi = branch.MakeMergePhi(then_value, else_value);
        // A Function variable is declared in the entry block, wherever the build point is, so
        // making it here puts nothing in front of the phi.
        f.b.createStore(phi, f.b.createVariable(spv::NoPrecision, spv::StorageClassFunction, f.type_float, "y"));
        const std::vector<std::uint32_t> words = f.Finish();
        ASSERT_EQ(ValidateSpirv(words), "");
        const SpirvModule module(words);
        const auto phis = module.Instructions(spv::OpPhi);
        ASSERT_EQ(phis.size(), 1u);
        // Word 0 is compared with itself and so left unchecked. Then come type, result and two
        // value and parent pairs, seven words in all.
        EXPECT_EQ(phis[0], (std::vector<std::uint32_t>{phis[0][0], f.type_float, phi, then_value, then_parent,
                                                        else_value, else_parent}));
        EXPECT_TRUE(module.HasDecoration(then_value, spv::DecorationNoContraction));
    }
}

TEST(XenosSpirvBuilder, Switch) {
    struct Case {
        const char* what;
        bool with_default;
    };
    for (const Case& c : {Case{"no default", false}, Case{"default", true}}) {
        SCOPED_TRACE(c.what);
        Fragment f;
        // OpSwitch needs an integer selector, and the fixture's input is a float.
        const spv::Id selector = f.b.createUnaryOp(spv::OpConvertFToS, f.type_int, f.value);
        SpirvBuilder::SwitchBlock block(selector, spv::SelectionControlMaskNone, f.b);
        block.BeginCase(5);
        const spv::Id case_label = f.b.getBuildPoint()->getId();
        // Adds a second literal to the open case instead of a new block, so 5 and 7 both lead to
        // case_label.
        block.AddCaseLiteral(7);
        // No EndSegment comes before this, so BeginCase has to close the block of case 5 itself;
        // otherwise that block would lack a terminator and the module would not validate.
        block.BeginCase(9);
        const spv::Id second_label = f.b.getBuildPoint()->getId();
        // This segment ends with its own terminator, so BeginDefault or End, whichever follows,
        // must not add a branch to it.
        f.b.createNoResultOp(spv::OpKill);
        spv::Id default_label = 0;
        if (c.with_default) {
            block.BeginDefault();
            default_label = f.b.getBuildPoint()->getId();
            block.EndSegment();
        }
        block.End();
        const spv::Id merge_label = f.b.getBuildPoint()->getId();
        const std::vector<std::uint32_t> words = f.Finish();
        ASSERT_EQ(ValidateSpirv(words), "");
        const auto switches = SpirvModule(words).Instructions(spv::OpSwitch);
        ASSERT_EQ(switches.size(), 1u);
        // After the selector comes the default target, then literal and label pairs in the order
        // they were added. Without a default segment, values other than 5, 7 and 9 go straight to
        // the merge block.
        EXPECT_EQ(switches[0], (std::vector<std::uint32_t>{switches[0][0], selector,
                                                            c.with_default ? default_label : merge_label, 5,
                                                            case_label, 7, case_label, 9, second_label}));
        if (c.with_default) {
            // The default segment opens no further blocks, so the block it ends in, which a phi at
            // the merge would name, is the one it began with.
            EXPECT_EQ(block.default_phi_parent(), default_label);
        }
    }
}

TEST(XenosSpirvBuilder, OperationsAndSpecConstantMode) {
    Fragment f;
    const spv::Id a = f.b.MakeBuiltinCall(f.type_float, f.glsl, GLSLstd450FAbs, f.value);
    const spv::Id b = f.b.MakeBuiltinCall(f.type_float, f.glsl, GLSLstd450FMax, a, f.value);
    const spv::Id c = f.b.MakeBuiltinCall(f.type_float, f.glsl, GLSLstd450FClamp, b, a, f.value);
    f.b.createStore(c, f.b.createVariable(spv::NoPrecision, spv::StorageClassFunction, f.type_float, "z"));
    const std::vector<std::uint32_t> words = f.Finish();
    ASSERT_EQ(ValidateSpirv(words), "");
    const auto calls = SpirvModule(words).Instructions(spv::OpExtInst);
    ASSERT_EQ(calls.size(), 3u);
    // The first word packs the word count above the opcode. OpExtInst has five fixed words (this
    // one, type, result, instruction set, instruction number), so one operand gives 6 and the
    // three of FClamp give the 8 checked below.
    EXPECT_EQ(calls[0], (std::vector<std::uint32_t>{(6u << 16) | spv::OpExtInst, f.type_float, a, f.glsl, GLSLstd450FAbs,
                                                     f.value}));
    EXPECT_EQ(calls[2].size(), 8u);
    // Builtin calls carry no NoContraction decoration, unlike the results of MakeNoContractionOp.
    EXPECT_FALSE(SpirvModule(words).HasDecoration(a, spv::DecorationNoContraction));

    // In spec-constant mode the four-operand instruction becomes OpSpecConstantOp, opcode first.
    SpirvBuilder spec(0x10000, 0x001A0001, nullptr);
    const spv::Id type = spec.makeUintType(32);
    const spv::Id x = spec.makeUintConstant(1, true), y = spec.makeUintConstant(2, true);
    // The mode stays set in the builder until it is switched back, so it encloses just the one
    // operation under test.
    spec.setToSpecConstCodeGenMode();
    const spv::Id result = spec.MakeFourOperandOp(spv::OpBitFieldInsert, type, x, y, x, y);
    spec.setToNormalCodeGenMode();
    std::vector<unsigned int> spec_words;
    spec.dump(spec_words);
    const auto ops = SpirvModule(std::vector<std::uint32_t>(spec_words.begin(), spec_words.end()))
                         .Instructions(spv::OpSpecConstantOp);
    ASSERT_EQ(ops.size(), 1u);
    // Eight words: length and opcode, type, result, the wrapped opcode and the four operands.
    EXPECT_EQ(ops[0], (std::vector<std::uint32_t>{(8u << 16) | spv::OpSpecConstantOp, type, result,
                                                   spv::OpBitFieldInsert, x, y, x, y}));
}

TEST(XenosSpirvBuilder, KeptConstantsAndPointerTypesAreGlslangsOwn) {
    Fragment f;
    // The same object seen as its base class. Calls through this reference run glslang's own
    // functions even where SpirvBuilder has one of the same name, while both work on one module.
    spv::Builder& glslang = f.b;
    // Made by glslang first, asked of the builder later, and the other way round.
    const spv::Id seven = glslang.makeUintConstant(7);
    EXPECT_EQ(f.b.makeUintConstant(7), seven);
    const spv::Id eight = f.b.makeUintConstant(8);
    EXPECT_EQ(glslang.makeUintConstant(8), eight);
    // Asked again now that both sides have handled the value: 7 was made by glslang first, 8 by
    // the builder first, and neither order may give a second id.
    EXPECT_EQ(f.b.makeUintConstant(8), eight);
    // The same bits as a signed constant, and a spec constant, are ids of their own.
    const spv::Id signed_seven = f.b.makeIntConstant(7);
    EXPECT_NE(signed_seven, seven);
    EXPECT_EQ(glslang.makeIntConstant(7), signed_seven);
    EXPECT_EQ(f.b.makeIntConstant(-1), glslang.makeIntConstant(-1));
    const spv::Id spec = f.b.makeUintConstant(7, true);
    EXPECT_NE(spec, seven);
    // Spec constants are not shared even when their values are equal, since each can be
    // specialised on its own.
    EXPECT_NE(f.b.makeUintConstant(7, true), spec);
    // The input variable's pointer type was made by glslang.
    const spv::Id input_pointer = glslang.getTypeId(f.input);
    EXPECT_EQ(f.b.makePointer(spv::StorageClassInput, f.type_float), input_pointer);
    const spv::Id function_pointer = f.b.makePointer(spv::StorageClassFunction, f.type_float);
    EXPECT_NE(function_pointer, input_pointer);
    EXPECT_EQ(glslang.makePointer(spv::StorageClassFunction, f.type_float), function_pointer);
    EXPECT_EQ(f.b.makePointer(spv::StorageClassFunction, f.type_int),
              glslang.makePointer(spv::StorageClassFunction, f.type_int));
    ASSERT_EQ(ValidateSpirv(f.Finish()), "");
}

TEST(XenosSpirvBuilder, AccessChainsAreGlslangsOwn) {
    // The builder makes its access chains itself; each must be the instruction glslang's own op makes
    // for the pointer to the member indexed, whichever of the two made that pointer type first.
    Fragment f;
    spv::Builder& glslang = f.b;
    const spv::Id vec4 = f.b.makeVectorType(f.type_float, 4);
    const spv::Id array = f.b.makeArrayType(vec4, f.b.makeUintConstant(2), 0);
    // The layout is { float, vec4[2] }: index 0 picks the float, index 1 the array, and a second
    // index an element of that array.
    const spv::Id block = f.b.makeStructType({f.type_float, array}, "S");
    const spv::Id variable = f.b.createVariable(spv::NoPrecision, spv::StorageClassFunction, block, "s");
    const spv::Id zero = f.b.makeIntConstant(0), one = f.b.makeIntConstant(1);
    struct Case {
        std::vector<spv::Id> indices;
        spv::Id member_type;
    };
    // The last two cases share vec4, so case 3 finds its pointer type already made by case 2,
    // while cases 0 to 2 each need a new one.
    const Case cases[] = {{{zero}, f.type_float}, {{one}, array}, {{one, one}, vec4}, {{one, zero}, vec4}};
    std::vector<std::pair<spv::Id, spv::Id>> pairs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<spv::Id> operands = {variable};
        operands.insert(operands.end(), cases[i].indices.begin(), cases[i].indices.end());
        // Kept as a lambda so that glslang's chain can be made after the builder's or before it.
        // The operands start with the variable, the base that MakeAccessChain takes as a separate
        // argument.
        auto glslangs = [&] {
            return glslang.createOp(spv::OpAccessChain,
                                    glslang.makePointer(spv::StorageClassFunction, cases[i].member_type), operands);
        };
        if (i % 2 == 0) {
            // The local fixes the order. As two arguments of one call, the chains could be made in
            // either order, because C++ leaves argument evaluation order open.
            const spv::Id ours = f.b.MakeAccessChain(spv::StorageClassFunction, variable, cases[i].indices);
            pairs.emplace_back(ours, glslangs());
        } else {
            const spv::Id theirs = glslangs();
            pairs.emplace_back(f.b.MakeAccessChain(spv::StorageClassFunction, variable, cases[i].indices), theirs);
        }
    }
    const std::vector<std::uint32_t> words = f.Finish();
    ASSERT_EQ(ValidateSpirv(words), "");
    std::map<spv::Id, std::vector<std::uint32_t>> chains;
    // Taken by value because the result id is blanked below. Two equal chains must still differ in
    // that word, so it becomes the map key and the remaining words can be compared directly.
    for (std::vector<std::uint32_t> chain : SpirvModule(words).Instructions(spv::OpAccessChain)) {
        const spv::Id result = chain[2];
        chain[2] = 0;
        chains[result] = chain;
    }
    // Four cases made by two sides give 8 chains; fewer would mean that a chain was reused or not
    // written.
    ASSERT_EQ(chains.size(), 2 * std::size(cases));
    for (const auto& [ours, theirs] : pairs) {
        EXPECT_EQ(chains[ours], chains[theirs]) << ours << " against " << theirs;
    }
}

TEST(XenosSpirvBuilder, NoDecorationOfAnIdThatIsNotWritten) {
    // After an unconditional branch, arithmetic goes into a block nothing branches to; that block is
    // not written, and neither may its ids' decorations and names be.
    Fragment f;
    const spv::Id kept = f.b.MakeNoContractionOp(spv::OpFMul, f.type_float, f.value, f.value);
    f.b.addName(kept, "kept");
    spv::Block& exit = f.b.makeNewBlock();
    // Ends the entry block. The build point then moves to dead, which has a branch out to exit but
    // none coming in.
    f.b.createBranch(&exit);
    spv::Block& dead = f.b.makeNewBlock();
    f.b.setBuildPoint(&dead);
    const spv::Id dropped = f.b.MakeNoContractionOp(spv::OpFAdd, f.type_float, f.value, f.value);
    f.b.addName(dropped, "dropped");
    f.b.createBranch(&exit);
    f.b.setBuildPoint(&exit);
    const std::vector<std::uint32_t> words = f.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    const SpirvModule module(words);
    EXPECT_TRUE(module.HasDecoration(kept, spv::DecorationNoContraction));
    EXPECT_EQ(module.IdNamed("kept"), kept);
    EXPECT_TRUE(module.DecorationsOf(dropped).empty());
    // IdNamed gives 0 when no id has the name, so the name must have gone along with the block.
    EXPECT_EQ(module.IdNamed("dropped"), 0u);
}

TEST(XenosSpirvBuilder, WrittenBlocksAreTheBlocksOfTheReadableOrderWalk) {
    // Shapes with blocks that no branch reaches: some are still written (a merge block or continue
    // target of a construct whose paths all return), some are not (code after a terminator, and what
    // only it reaches). The set must be the one glslang's dump walks, or names and decorations of
    // written ids are dropped, or those of dropped ids kept.
    struct Shape {
        const char* name;
        // Builds the shape and must leave the build point in an unterminated block, because the
        // loop below adds the final OpReturn there. The lambdas capture nothing, which lets them
        // convert to this pointer type.
        void (*build)(Fragment&);
        // How many of the function's blocks are left out of the module.
        std::size_t unwritten;
        bool valid = true;  // false: the module names a block it does not write
    };
    const Shape shapes[] = {
        {"straight", [](Fragment&) {}, 0},
        {"dead code and what only it reaches",
         [](Fragment& f) {
             spv::Block& exit = f.b.makeNewBlock();
             f.b.createBranch(&exit);
             spv::Block& dead = f.b.makeNewBlock();
             spv::Block& dead_next = f.b.makeNewBlock();
             f.b.setBuildPoint(&dead);
             // dead_next has an incoming branch, but from a dead block. Being a branch target is
             // therefore not enough to be written, and both blocks count: 2.
             f.b.createBranch(&dead_next);
             f.b.setBuildPoint(&dead_next);
             f.b.createBranch(&exit);
             f.b.setBuildPoint(&exit);
         },
         2},
        {"selection whose arms both return",
         [](Fragment& f) {
             SpirvBuilder::IfElseBlock selection(f.condition, spv::SelectionControlMaskNone, f.b);
             f.b.createNoResultOp(spv::OpReturn);
             selection.BeginElse();
             f.b.createNoResultOp(spv::OpReturn);
             // Neither arm reaches the merge block, yet it is written because OpSelectionMerge
             // names it.
             selection.End();
             // Only the dead merge block reaches this one, and the walk does not follow a dead block.
             spv::Block& after = f.b.makeNewBlock();
             // The written merge block now branches to a block that is left out. That is the 1
             // unwritten block, and the missing label is why this shape is expected to fail
             // validation.
             f.b.createBranch(&after);
             f.b.setBuildPoint(&after);
         },
         1, false},
        {"loop whose body returns",
         [](Fragment& f) {
             spv::Builder::LoopBlocks& loop = f.b.makeNewLoop();
             f.b.createBranch(&loop.head);
             f.b.setBuildPoint(&loop.head);
             // Names merge and continue target, which keeps both in the module although the body
             // returns and never branches to either.
             f.b.createLoopMerge(&loop.merge, &loop.continue_target, spv::LoopControlMaskNone, {});
             f.b.createBranch(&loop.body);
             f.b.setBuildPoint(&loop.body);
             f.b.createNoResultOp(spv::OpReturn);
             f.b.setBuildPoint(&loop.continue_target);
             // The back edge to the loop head, which a structured loop needs even when its
             // continue target cannot be reached.
             f.b.createBranch(&loop.head);
             // Takes the loop off the stack that makeNewLoop put it on.
             f.b.closeLoop();
             // Dead code after the loop body's return, and the merge nothing branches to.
             spv::Block& dead = f.b.makeNewBlock();
             f.b.setBuildPoint(&dead);
             // This branch does not make the merge block reachable, as it starts in a dead block.
             // Head, body, continue target and merge are written and dead is not, hence 1.
             f.b.createBranch(&loop.merge);
             f.b.setBuildPoint(&loop.merge);
         },
         1},
    };
    for (const Shape& shape : shapes) {
        Fragment f;
        shape.build(f);
        // Added here and not left to Finish, so the function is complete before the two walks
        // below. Finish then finds the block terminated and adds nothing.
        f.b.createNoResultOp(spv::OpReturn);
        std::set<spv::Id> walked;
        // The callback also receives merge blocks and continue targets that no branch reaches, so
        // walked holds what glslang's dump would write.
        spv::inReadableOrder(f.main->getEntryBlock(),
                             [&walked](spv::Block* block, spv::ReachReason, spv::Block*) { walked.insert(block->getId()); });
        const SpirvBuilder::WrittenBlockSet written = SpirvBuilder::WrittenBlocks(*f.main);
        std::size_t unwritten = 0;
        // getBlocks includes the dead blocks too, so the comparison catches a block wrongly left
        // out as well as one wrongly included.
        for (spv::Block* block : f.main->getBlocks()) {
            EXPECT_EQ(written.Contains(*block), walked.count(block->getId()) == 1) << shape.name << ": block " << block->getId();
            unwritten += written.Contains(*block) ? 0 : 1;
        }
        EXPECT_EQ(unwritten, shape.unwritten) << shape.name;
        const std::string validation = ValidateSpirv(f.Finish());
        EXPECT_EQ(validation.empty(), shape.valid) << shape.name << ": " << validation;
    }
}

}  // namespace
