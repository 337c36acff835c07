// Control flow of translated shaders run in the compute harness on lavapipe, against the reference
// interpreter and the values the guest program must produce: loops, exec conditions and predicates,
// jumps, dead code, and seeded random programs.

#include <random>
#include <stdexcept>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/translator_matrix.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

class XenosControlFlow : public XenosGpuTest {};

// With c0 at 1.0 from CountingState, the register ends up holding how many times this instruction
// ran: 0.0 if it was skipped, 1.0 after one pass. The tests below read control flow from these
// counts.
ClauseInstruction Count(std::uint32_t reg, std::uint32_t constant = 0) {
    return InClause(Alu().Vector("add").VectorDest(reg).VectorMask(0xF).Source(1, Reg(reg)).Source(2, Const(constant)));
}

// c0 is the default increment of Count. c0.x and c1.x are also the nonzero and zero operands of
// setp: setp_eq on c1 sets p0, on c0 it clears it. A change to either breaks the expected counts
// or predicates.
GuestState CountingState() {
    GuestState state;
    state.SetFloat(0, 1.0f, 1.0f, 1.0f, 1.0f);
    state.SetFloat(1, 0.0f, 0.0f, 0.0f, 0.0f);
    state.SetFloat(2, 2.0f, 2.0f, 2.0f, 2.0f);
    state.SetFloat(3, -1.0f, -1.0f, -1.0f, -1.0f);
    return state;
}

// Exec selections (DontFlatten) in the module.
std::size_t ExecSelections(const std::vector<std::uint32_t>& words) {
    std::size_t count = 0;
    // The third word of OpSelectionMerge is the selection control. The comparison is exact and
    // adds 1 or 0, so merges without the hint stay out of the count.
    for (const auto& merge : SpirvModule(words).Instructions(spv::OpSelectionMerge)) {
        count += merge[2] == spv::SelectionControlDontFlattenMask;
    }
    return count;
}

std::vector<std::uint32_t> ComputeModule(const std::vector<std::uint32_t>& microcode) {
    const auto shader = AnalyzedShader(ShaderType::kVertex, microcode);
    SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
    const Translated translated =
        Translate(translator, *shader, translator.DefaultVertexModification(64, SpirvShaderTranslator::kHostStageMemExportCompute));
    EXPECT_TRUE(translated.valid);
    EXPECT_EQ(ValidateSpirv(translated.words), "");
    return translated.words;
}

TEST_F(XenosControlFlow, LoopsCountStepAndSkip) {
    struct Case {
        const char* what;
        std::uint32_t count, start;
        std::int32_t step;
        std::array<float, 4> r0_to_r3;  // x components
    };
    // In the first case r0 ends at 3.0 for three passes. The other registers fit a store of the
    // pass number to r(1 + aL): aL 2 puts 1.0 in r3, aL 1 puts 2.0 in r2 and aL 0 puts 3.0 in r1.
    // A wrong start or step would move these values to other registers.
    const Case cases[] = {
        {"count 3, start 2, step -1: aL 2, 1, 0", 3, 2, -1, {3.0f, 3.0f, 2.0f, 1.0f}},
        {"count 1, start 0, step 1", 1, 0, 1, {1.0f, 1.0f, 0.0f, 0.0f}},
        {"count 0 jumps to the skip address", 0, 2, -1, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state = LoopFixtureState();
        state.SetLoop(0, c.count, c.start, c.step);
        const ShaderRun run = RunBoth(LoopFixture(), state);
        for (std::uint32_t r = 0; r < 4; ++r) {
            EXPECT_EQ(Register(run, 0, r), c.r0_to_r3[r]) << "r" << r;
        }
        EXPECT_EQ(Register(run, 0, 5), 7.0f) << "the program goes on after the loop";
    }
}

TEST_F(XenosControlFlow, RepeatLoopStartsWithTheOuterLoopIndex) {
    GuestState state = CountingState();
    state.SetLoop(1, 2, 5, 1);  // outer: aL 5, 6
    state.SetLoop(2, 1, 0, 0);  // inner, repeat: keeps the outer aL
    // The inner loop runs once per outer pass, so r0 ends at 2 * 1 = 2. r5 holds 1.0 from the pass
    // with aL 5 and r6 holds 2.0 from the pass with aL 6, which needs the inner loop to ignore its
    // own start of 0.
    const ShaderRun run = RunBoth(NestedRepeatLoopFixture(), state);
    EXPECT_EQ(Register(run, 0, 5), 1.0f);
    EXPECT_EQ(Register(run, 0, 6), 2.0f);
    EXPECT_EQ(Register(run, 0, 0), 2.0f) << "r0 holds the count";
}

TEST_F(XenosControlFlow, PredicatedBreakOnTrueAndOnFalse) {
    GuestState state = CountingState();
    // Four passes are allowed, more than either expected count, so 2.0 and 1.0 can come from the
    // break but not from the loop running out.
    state.SetLoop(3, 4, 0, 1);
    // r1.x counts 1, 0, -1, ...: p0 is set in the second pass.
    EXPECT_EQ(Register(RunBoth(PredicatedBreakFixture(true), state), 0, 0), 2.0f) << "leaves once p0 is set";
    EXPECT_EQ(Register(RunBoth(PredicatedBreakFixture(false), state), 0, 0), 1.0f) << "leaves while p0 is clear";
}

TEST_F(XenosControlFlow, ExecConditionsShareOneSelectionPerCondition) {
    UcodeAssembler a;
    ExecOptions on_true;
    on_true.bool_constant = 3;
    on_true.condition = true;
    ExecOptions on_false = on_true;
    on_false.condition = false;
    a.Exec(UcodeCfOpcode::kCondExec, {Count(0)}, on_true);
    a.Exec(UcodeCfOpcode::kCondExec, {Count(1)}, on_true);
    a.Exec(UcodeCfOpcode::kCondExec, {Count(2)}, on_false);
    a.ExecEnd({});
    // The first two execs test the same constant for the same value and follow each other, so they
    // share one selection. The third tests for the opposite value and opens the second one. A
    // count of 3 would mean that the sharing is gone.
    EXPECT_EQ(ExecSelections(ComputeModule(a.Words())), 2u);
    for (bool value : {false, true}) {
        SCOPED_TRACE(value);
        GuestState state = CountingState();
        state.SetBool(3, value);
        const ShaderRun run = RunBoth(a.Words(), state);
        EXPECT_EQ(Register(run, 0, 0), value ? 1.0f : 0.0f);
        EXPECT_EQ(Register(run, 0, 1), value ? 1.0f : 0.0f);
        EXPECT_EQ(Register(run, 0, 2), value ? 0.0f : 1.0f);
    }
}

TEST_F(XenosControlFlow, PredicatedExecAfterAPredicateWriteReadsItAgain) {
    UcodeAssembler a;
    ExecOptions on_true;
    on_true.condition = true;
    a.Exec({InClause(Alu().Scalar("setp_eq").ScalarSource(Const(1, "x")))});  // p0 = (0 == 0)
    // Count(0) stands before the setp in the clause, so it runs under the old p0, and the clause
    // then clears p0.
    a.Exec(UcodeCfOpcode::kPredExec, {Count(0), InClause(Alu().Scalar("setp_eq").ScalarSource(Const(0, "x")))},
           on_true);  // p0 = (1 == 0)
    // This exec has the opcode and condition of the one before. Joining the two by condition alone
    // would run Count(1) on the stale predicate and leave r1 at 1.0.
    a.Exec(UcodeCfOpcode::kPredExec, {Count(1)}, on_true);
    a.ExecEnd({});
    const ShaderRun run = RunBoth(a.Words(), CountingState());
    EXPECT_EQ(Register(run, 0, 0), 1.0f);
    EXPECT_EQ(Register(run, 0, 1), 0.0f) << "the second exec saw the cleared predicate";
}

TEST_F(XenosControlFlow, PredicatedInstructionInAnExecOnTheSamePredicateOpensNoSelection) {
    // Builds one program with different instruction predicates and counts its selection merges,
    // whatever their control. nullopt leaves the instruction unpredicated and gives the baseline,
    // so the test does not depend on how many merges the rest of the module has.
    auto module_with = [](std::optional<bool> instruction_predicate) {
        UcodeAssembler a;
        ExecOptions on_true;
        on_true.condition = true;
        Alu alu = Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Const(0));
        if (instruction_predicate) {
            alu.Predicated(*instruction_predicate);
        }
        a.Exec(UcodeCfOpcode::kPredExec, {InClause(alu)}, on_true);
        a.ExecEnd({});
        return SpirvModule(ComputeModule(a.Words())).Count(spv::OpSelectionMerge);
    };
    EXPECT_EQ(module_with(true), module_with(std::nullopt));
    // Inside an exec that runs on p0 set, an instruction that wants p0 clear still needs a check
    // of its own, hence one merge more.
    EXPECT_EQ(module_with(false), module_with(std::nullopt) + 1);
}

TEST_F(XenosControlFlow, ConditionalJumpsOnBoolConstantsAndThePredicate) {
    for (UcodeExecKind kind : {UcodeExecKind::kConditional, UcodeExecKind::kPredicated}) {
        for (bool value : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", value " << value);
            UcodeAssembler a;
            const auto over = a.NewLabel();
            // c1.x is 0, so setp_eq sets p0 and setp_ne clears it. p0 thus equals `value`, as bool
            // constant 9 does below, and both jump kinds can share the expected results.
            a.Exec({InClause(Alu().Scalar(value ? "setp_eq" : "setp_ne").ScalarSource(Const(1, "x")))});
            CallOptions jump;
            jump.kind = kind;
            jump.bool_constant = 9;
            jump.condition = true;
            a.Jump(over, jump);
            a.Exec({Count(0)});
            a.Bind(over);
            a.ExecEnd({Count(1)});
            GuestState state = CountingState();
            state.SetBool(9, value);
            const ShaderRun run = RunBoth(a.Words(), state);
            EXPECT_EQ(Register(run, 0, 0), value ? 0.0f : 1.0f) << "skipped only when the jump is taken";
            EXPECT_EQ(Register(run, 0, 1), 1.0f);
        }
    }
}

TEST_F(XenosControlFlow, CallsAndReturnsChangeNothingThatRuns) {
    UcodeAssembler a;
    const auto sub = a.NewLabel();
    a.Call(sub);
    a.Exec({Count(0)});
    // Ends the program ahead of the subroutine, so Count(1) could run only if the call were
    // followed. The expected 0.0 in r1 pins that control falls through the call to the next exec.
    a.ExecEnd({});
    a.Bind(sub);
    a.Exec({Count(1)});
    a.Return();
    const ShaderRun run = RunBoth(a.Words(), CountingState());
    EXPECT_EQ(Register(run, 0, 0), 1.0f);
    EXPECT_EQ(Register(run, 0, 1), 0.0f);
}

TEST_F(XenosControlFlow, JumpsAndLoopsInDeadCodeValidateAndRun) {
    for (const auto& [name, words] : {std::pair{"jump over an exec ending in a jump", DeadJumpFixture()},
                                      std::pair{"predicated instruction and loop in dead code", DeadLoopFixture()}}) {
        SCOPED_TRACE(name);
        const auto shader = AnalyzedShader(ShaderType::kVertex, words);
        for (std::uint32_t version : kVersions) {
            for (std::uint32_t range : kRanges) {
                SpirvShaderTranslator translator(CacheFeatures(version, range), CacheParameters());
                const Translated translated = Translate(translator, *shader, translator.DefaultVertexModification(64, 8));
                EXPECT_TRUE(translated.valid);
                EXPECT_EQ(ValidateSpirv(translated.words), "") << "version " << std::hex << version << " range " << range;
            }
        }
        GuestState state = CountingState();
        // With a count of 2, a loop reached by mistake would run its body; a count of 0 would skip
        // it and hide the mistake.
        state.SetLoop(0, 2, 0, 1);
        const ShaderRun run = RunBoth(words, state);
        EXPECT_EQ(Register(run, 0, 0), 0.0f) << "dead code ran";
        EXPECT_EQ(Register(run, 0, 1), 1.0f);
    }
}

// Random programs: execs on bool constants and p0, loops over the loop constants, forward jumps and
// labels, and the ALU operations emitted so far. Jumps stay within their loop level and go forward,
// so that every run ends.
class ProgramGenerator {
public:
    explicit ProgramGenerator(std::uint32_t seed) : random_(seed) {}

    std::vector<std::uint32_t> Generate() {
        Block(0);
        a_.ExecEnd({RandomAlu()});
        return a_.Words();
    }

    // Draws from the engine that Generate has already advanced, so the two calls must keep their
    // order for a seed to give the same pair of program and state.
    GuestState State() {
        GuestState state;
        const float values[] = {-2.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
        for (std::uint32_t c = 0; c < 256; ++c) {
            state.SetFloat(c, values[Pick(8)], values[Pick(8)], values[Pick(8)], values[Pick(8)]);
        }
        for (std::uint32_t b = 0; b < 8; ++b) {
            state.SetBool(b, Pick(2) != 0);
        }
        for (std::uint32_t l = 0; l < 4; ++l) {
            // Counts are 0 to 3 and loops nest two deep, so an innermost body runs at most 3 * 3 =
            // 9 times. The cast comes before the subtraction, so a draw of 0 gives step -1 and not
            // an unsigned wrap. A loop that starts from its own constant keeps aL between -2
            // (start 0, step -1, third pass) and 5 (start 3, step 1, third pass).
            state.SetLoop(l, Pick(4), Pick(4), static_cast<std::int32_t>(Pick(3)) - 1);
        }
        return state;
    }

private:
    std::uint32_t Pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }

    AluSource RandomSource(bool scalar) {
        static const char* const kSwizzles[] = {"xyzw", "yyyy", "wzyx", "xxzz", "zwxy"};
        static const char* const kPairs[] = {"xy", "zz", "wx", "yz"};
        const char* swizzle = scalar ? kPairs[Pick(4)] : kSwizzles[Pick(5)];
        AluSource source = Pick(2) ? Reg(Pick(4), swizzle) : Const(Pick(8), swizzle);
        if (Pick(4) == 0) {
            source.Neg();
        }
        if (Pick(6) == 0) {
            source.Abs();
        }
        if (Pick(8) == 0) {
            source.is_register ? source.RelLoop() : (Pick(2) ? source.RelA0() : source.RelLoop());
        }
        return source;
    }

    // Draws until the encoding takes the operands (constants of one instruction share some bits).
    ClauseInstruction RandomAlu() {
        // Nothing reaches the assembler until an instruction is whole, so a rejected draw leaves
        // no trace in the program. It has still advanced the engine, so the next attempt differs
        // and the loop can end.
        for (;;) {
            try {
                return InClause(DrawAlu());
            } catch (const std::out_of_range&) {
            }
        }
    }

    Alu DrawAlu() {
        static const char* const kScalar[] = {"adds", "maxas", "setp_eq", "setp_ne", "retain_prev"};
        Alu alu;
        alu.Vector(Pick(2) ? "add" : "max").VectorDest(Pick(4), Pick(8) == 0).VectorMask(Pick(16));
        alu.Source(1, RandomSource(false)).Source(2, RandomSource(false));
        const char* scalar = kScalar[Pick(5)];
        alu.Scalar(scalar).ScalarDest(Pick(4)).ScalarMask(Pick(16));
        if (std::string_view(scalar) == "setp_eq" || std::string_view(scalar) == "setp_ne") {
            AluSource source = RandomSource(true);
            // setp takes one component, so the drawn pair is cut to its first letter: "wx" becomes
            // "w". retain_prev gets no scalar source at all.
            source.swizzle = source.swizzle.substr(0, 1);
            alu.ScalarSource(source);
        } else if (std::string_view(scalar) != "retain_prev") {
            alu.ScalarSource(RandomSource(true));
        }
        if (Pick(4) == 0) {
            alu.Predicated(Pick(2) != 0);
        }
        return alu;
    }

    void Exec() {
        std::vector<ClauseInstruction> clause;
        for (std::uint32_t i = 0, n = 1 + Pick(3); i < n; ++i) {
            clause.push_back(RandomAlu());
        }
        const UcodeCfOpcode opcodes[] = {UcodeCfOpcode::kExec, UcodeCfOpcode::kCondExec, UcodeCfOpcode::kPredExec};
        const UcodeCfOpcode opcode = opcodes[Pick(3)];
        ExecOptions options;
        if (opcode != UcodeCfOpcode::kExec) {
            options.condition = Pick(2) != 0;
        }
        if (opcode == UcodeCfOpcode::kCondExec) {
            options.bool_constant = Pick(8);
        }
        a_.Exec(opcode, std::move(clause), options);
    }

    void Block(std::uint32_t depth) {
        // Each recursion has its own list, which is what keeps a jump from crossing into or out of
        // a loop body.
        std::vector<UcodeAssembler::Label> pending;  // forward jumps of this level not bound yet
        for (std::uint32_t step = 0, steps = 2 + Pick(4); step < steps; ++step) {
            // The newest label is bound first, so jump ranges can nest. A label made in the step
            // before may be bound at once, and its jump then passes over nothing.
            if (!pending.empty() && Pick(3) == 0) {
                a_.Bind(pending.back());
                pending.pop_back();
            }
            const std::uint32_t what = Pick(6);
            if (what == 0) {
                pending.push_back(a_.NewLabel());
                CallOptions jump;
                jump.kind = static_cast<UcodeExecKind>(Pick(3));
                if (jump.kind != UcodeExecKind::kUnconditional) {
                    jump.condition = Pick(2) != 0;
                }
                if (jump.kind == UcodeExecKind::kConditional) {
                    jump.bool_constant = Pick(8);
                }
                a_.Jump(pending.back(), jump);
            } else if (what == 1 && depth < 2) {
                const auto body = a_.NewLabel();
                const auto skip = a_.NewLabel();
                const std::uint32_t constant = Pick(4);
                // The skip label is used here before its address is known; the Bind after the loop
                // end settles it. Start and end get the same loop constant, which is why it is
                // drawn once.
                a_.LoopStart(skip, constant, Pick(3) == 0);
                a_.Bind(body);
                // At depth 2 the loop branch is closed and a draw of 1 falls to the plain exec,
                // which bounds the recursion.
                Block(depth + 1);
                a_.LoopEnd(body, constant, Pick(3) == 0, Pick(2) != 0);
                a_.Bind(skip);
                Exec();  // a skip label names the instruction after the loop
            } else {
                Exec();
            }
        }
        for (const auto label : pending) {
            a_.Bind(label);
        }
        if (!pending.empty()) {
            // Gives the labels just bound an instruction of this level to land on. Without it they
            // would name what the caller emits next, the loop end or the closing exec.
            Exec();
        }
    }

    std::mt19937 random_;
    UcodeAssembler a_;
};

TEST_F(XenosControlFlow, RandomProgramsValidateAndRunAsInterpreted) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        ProgramGenerator generator(seed);
        const std::vector<std::uint32_t> words = generator.Generate();
        const GuestState state = generator.State();
        const auto shader = AnalyzedShader(ShaderType::kVertex, words);
        ASSERT_TRUE(shader->is_ucode_analyzed()) << "seed " << seed << ": " << shader->analysis_error();
        const std::string trace = fmt::format("seed {}:\n{}", seed, shader->ucode_disassembly());
        SCOPED_TRACE(trace);
        // The seeds take the versions and ranges in turn (validation is what takes the time here).
        {
            const std::uint32_t version = kVersions[seed % std::size(kVersions)];
            const std::uint32_t range = kRanges[seed % std::size(kRanges)];
            SpirvShaderTranslator translator(CacheFeatures(version, range), CacheParameters());
            const Translated translated = Translate(translator, *shader, translator.DefaultVertexModification(8, 8));
            ASSERT_TRUE(translated.valid);
            ASSERT_EQ(ValidateSpirv(translated.words), "") << "version " << std::hex << version << " range " << range;
        }
        // Few registers for relative addressing: lavapipe compiles big register arrays slowly.
        ComputeOptions options;
        options.register_count = 8;
        ComputeOptions four_bindings = options;
        four_bindings.range = 0x08000000;
        // The initialiser list is evaluated before the loop variable comes into scope, so the
        // `options` in it is the outer one with eight registers.
        for (const ComputeOptions& options : {options, four_bindings}) {
            const ShaderRun gpu = RunOnGpu(device(), words, state, 2, options);
            const ShaderRun reference = RunOnInterpreter(words, state, 2, options);
            ASSERT_TRUE(gpu.ok) << gpu.error;
            ASSERT_TRUE(reference.ok) << reference.error;
            ASSERT_EQ(Differences(gpu, reference), "");
        }
    }
}

}  // namespace
