/*
 * Assembles small guest shaders and crosses them with translator settings to make the list of
 * cases the conformance tests run. The fixture functions each build one program with a
 * UcodeAssembler, creating labels first so that jumps and loops can name addresses that are bound
 * later. TranslatorFixtures gathers the programs under a name and a shader type, and
 * ConformanceMatrix pairs each with host features, parameters and a modification. Matrix entries
 * point into the fixture vector, so that vector must outlive them and must not be resized.
 */
#include "tests/xenos/support/translator_matrix.h"

#include <fmt/format.h>

#include "tests/xenos/support/alu_program_generator.h"

namespace xenos_test {

using namespace rex::graphics;

using Features = SpirvShaderTranslator::HostFeatures;
extern std::uint8_t Features::* const kFeatureFlags[12];
// Pointers to members let a loop switch a feature on by its index. The order matters:
// ConformanceMatrix uses indices 5 to 8, which are host_texture_swizzle through fp32_round_even
// here, so inserting an entry shifts what it tests.
std::uint8_t Features::* const kFeatureFlags[12] = {
    &Features::host_full_indices, &Features::vs_memory_export,      &Features::ps_memory_export,
    &Features::flag_3,            &Features::flag_4,                &Features::host_texture_swizzle,
    &Features::fp32_preserve_special, &Features::fp32_flush_denormals, &Features::fp32_round_even,
    &Features::interlock_per_sample,  &Features::kill_by_demote,       &Features::coverage_output};

namespace {

// Adds a constant to a register in place, on all four components. With c0 = 1 it counts how often
// the instruction ran.
ClauseInstruction Count(std::uint32_t reg, std::uint32_t step_constant) {
    return InClause(Alu().Vector("add").VectorDest(reg).VectorMask(0xF).Source(1, Reg(reg)).Source(2, Const(step_constant)));
}
// The maximum of a value and itself is that value, so this is a plain move. With loop_relative the
// destination index has aL added to it, while the source index stays fixed.
ClauseInstruction Copy(std::uint32_t to, std::uint32_t from, bool loop_relative = false) {
    return InClause(Alu().Vector("max").VectorDest(to, loop_relative).VectorMask(0xF).Source(1, Reg(from)).Source(2, Reg(from)));
}
// The same move by max, reading a float constant in place of a register.
ClauseInstruction CopyConstant(std::uint32_t to, std::uint32_t constant) {
    return InClause(Alu().Vector("max").VectorDest(to).VectorMask(0xF).Source(1, Const(constant)).Source(2, Const(constant)));
}

}  // namespace

// With the state below, aL takes the values 2, 1 and 0. If r0 starts at 0, the passes write 1 to
// r3, 2 to r2 and 3 to r1, so the order of the results shows both the start and the negative step.
std::vector<std::uint32_t> LoopFixture() {
    UcodeAssembler a;
    const auto body = a.NewLabel();
    const auto skip = a.NewLabel();
    a.LoopStart(skip, 0);
    // The body label sits behind the loop start, so the jump back from the loop end does not enter
    // the loop anew.
    a.Bind(body);
    a.Exec({Count(0, 0), Copy(1, 0, true)});
    a.LoopEnd(body, 0);
    a.Bind(skip);
    a.ExecEnd({CopyConstant(5, 1)});
    return a.Words();
}

GuestState LoopFixtureState() {
    GuestState state;
    // The arguments are the constant's index, then count, start and step.
    state.SetLoop(0, 3, 2, -1);
    state.SetFloat(0, 1.0f, 1.0f, 1.0f, 1.0f);
    state.SetFloat(1, 7.0f, 7.0f, 7.0f, 7.0f);
    return state;
}

// The inner copy goes to r[aL] without an offset. When aL is 0 it writes r0 onto itself and leaves
// the count as it was; other values of aL put the count in another register.
std::vector<std::uint32_t> NestedRepeatLoopFixture() {
    UcodeAssembler a;
    const auto outer_body = a.NewLabel();
    const auto outer_skip = a.NewLabel();
    const auto inner_body = a.NewLabel();
    const auto inner_skip = a.NewLabel();
    a.LoopStart(outer_skip, 1);
    a.Bind(outer_body);
    // The last argument selects the repeat form, which the outer loop start leaves at its default.
    a.LoopStart(inner_skip, 2, true);
    a.Bind(inner_body);
    a.Exec({Count(0, 0), Copy(0, 0, true)});
    a.LoopEnd(inner_body, 2);
    // The inner skip address is the outer loop end, so leaving or skipping the inner loop still
    // finishes the outer pass.
    a.Bind(inner_skip);
    a.LoopEnd(outer_body, 1);
    a.Bind(outer_skip);
    a.ExecEnd({});
    return a.Words();
}

// Take c2.x = 2, c3.x = -1 and a loop count of at least 2. r1.x is 1 after the first pass and 0
// after the second, so p0 is false and then true. With condition true the loop breaks after two
// passes and r0 has been stepped twice; with condition false it breaks after one.
std::vector<std::uint32_t> PredicatedBreakFixture(bool condition) {
    UcodeAssembler a;
    const auto body = a.NewLabel();
    const auto skip = a.NewLabel();
    a.Exec({CopyConstant(1, 2)});
    a.LoopStart(skip, 3);
    a.Bind(body);
    // The order counts: r1 is stepped before setp_eq reads it, so the loop end tests the value of
    // this pass and not of the one before.
    a.Exec({Count(0, 0), Count(1, 3), InClause(Alu().Scalar("setp_eq").ScalarSource(Reg(1, "x")))});
    a.LoopEnd(body, 3, true, condition);
    a.Bind(skip);
    a.ExecEnd({});
    return a.Words();
}

// Only the steps of r1 and r2 run. r0 and r3 keep their values, so a change in either shows that
// the skipped exec was executed.
std::vector<std::uint32_t> DeadJumpFixture() {
    UcodeAssembler a;
    const auto over = a.NewLabel();
    const auto end = a.NewLabel();
    a.Jump(over);
    // Its first instruction loads nothing before it stores the previous scalar.
    a.Exec({InClause(Alu().Scalar("retain_prev").ScalarDest(3).ScalarMask(1)), Count(0, 0)});
    // This jump is never reached, yet it names end as a target. The label therefore has a dead
    // edge as well as the live path that falls through from over.
    a.Jump(end);
    a.Bind(over);
    a.Exec({Count(1, 0)});
    a.Bind(end);
    a.ExecEnd({Count(2, 0)});
    return a.Words();
}

// Only the last exec runs, stepping r1. A changed r0 would show that the predicated instruction or
// the loop body had been executed.
std::vector<std::uint32_t> DeadLoopFixture() {
    UcodeAssembler a;
    const auto over = a.NewLabel();
    const auto body = a.NewLabel();
    const auto skip = a.NewLabel();
    a.Jump(over);
    ExecOptions predicated;
    // The clause asks for p0 true while its one instruction asks for p0 false, so the dead code
    // holds two differing predicate conditions.
    predicated.condition = true;
    a.Exec(UcodeCfOpcode::kPredExec, {InClause(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Predicated(false))},
           predicated);
    a.LoopStart(skip, 0);
    a.Bind(body);
    a.Exec({Count(0, 0)});
    a.LoopEnd(body, 0, true, true);
    // Both labels get the same address, so the exit of the dead loop and the target of the live
    // jump meet at one point.
    a.Bind(skip);
    a.Bind(over);
    a.ExecEnd({Count(1, 0)});
    return a.Words();
}

// Loads r0 to r2 from c0 to c2, then computes on registers, since one instruction can then mix
// sources freely. The nine instructions are split as 6 and 3 because an exec holds at most 7.
std::vector<std::uint32_t> AluTableFixture() {
    UcodeAssembler a;
    auto copy = [](std::uint32_t r) {
        return InClause(Alu().Vector("max").VectorDest(r).VectorMask(0xF).Source(1, Const(r)).Source(2, Const(r)));
    };
    // Scalar results share r4, one component each: mask 1 is x, 2 is y and 4 is z. For the cube,
    // r2 = (0.5, -2, 1) is swizzled to (1, 1, 0.5, -2) and (-2, 0.5, 1, 1); y has the largest
    // magnitude and is negative, which gives face 3 and twice the major axis, -4. setp_pop must
    // come before the predicated write in the next exec.
    a.Exec({copy(0), copy(1), copy(2),
            InClause(Alu().Vector("mul").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1))
                         .Scalar("rcpc").ScalarDest(4).ScalarMask(1).ScalarSource(Reg(0, "x"))),
            InClause(Alu().Vector("cube").VectorDest(5).VectorMask(0xF).Source(1, Reg(2, "zzxy")).Source(2, Reg(2, "yxzz"))
                         .Scalar("setp_pop").ScalarDest(4).ScalarMask(2).ScalarSource(Reg(2, "z"))),
            InClause(Alu().Vector("maxa").Source(1, Reg(2, "wwww")).Source(2, Reg(2, "wwww")))});
    // The maxa in the exec above has to come first, as it sets a0. In the second instruction the
    // scalar half must read r0 before the vector half overwrites it: the old values give 0 + 2 =
    // 2, while the new ones would give infinity + 5.
    a.Exec({InClause(Alu().Vector("max").VectorDest(7).VectorMask(1).Source(1, Const(0).RelA0()).Source(2, Const(0).RelA0())),
            InClause(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1))
                         .Scalar("adds").ScalarDest(4).ScalarMask(4).ScalarSource(Reg(0, "xw"))),
            InClause(Alu().Vector("max").VectorDest(6).VectorMask(1).Source(1, Const(3)).Source(2, Const(3)).Predicated(true))});
    a.ExecEnd({});
    return a.Words();
}

// Each line is a float constant's index and its four components. Hexadecimal entries are raw bits,
// which fixes the sign of -0, infinity and the exact NaN pattern. c255 holds its own index, so
// reading it back proves which constant a relative access reached.
const char kAluTableFixtureState[] =
    "float 0 0 0 0x80000000 2\n"
    "float 1 0x7F800000 0x7FC00000 5 3\n"
    "float 2 0.5 -2 1 300.7\n"
    "float 3 7 0 0 0\n"
    "float 255 255 0 0 0\n";

// Each block below assembles one program in its own scope, so labels and clauses do not leak into
// the next. A name given here becomes the start of the descriptions in ConformanceMatrix.
std::vector<TranslatorFixture> TranslatorFixtures() {
    std::vector<TranslatorFixture> fixtures;
    // These two have no words at all, not even an exec end, so the translator sees a shader
    // without control flow.
    fixtures.push_back({"empty vertex", ShaderType::kVertex, {}});
    fixtures.push_back({"empty pixel", ShaderType::kPixel, {}});
    {
        UcodeAssembler a;
        VertexFetch fetch;
        fetch.Constant(3);
        fetch.dest = 1;
        a.Exec({InClause(fetch), InClause(Alu().Vector("mul").VectorDest(2).VectorMask(0xF).Source(1, Reg(1)).Source(2, Const(0)))});
        // Exports 62, the position, and interpolators 0 and 2. Interpolator 1 is left out and
        // interpolator 2 gets only x and y, so both a gap and a partly written output occur.
        a.ExecEnd({InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Reg(2))),
                   InClause(Alu().Vector("mul").Export(0).VectorMask(0xF).Source(1, Reg(1))),
                   InClause(Alu().Vector("max").Export(2).VectorMask(0x3).Source(1, Const(1)).Source(2, Const(2)))});
        fixtures.push_back({"vertex exporting position and interpolators", ShaderType::kVertex, a.Words()});
    }
    {
        UcodeAssembler a;
        // Mask 0x7 writes x, y and z of export 63, which hold the point size, the edge flag and
        // the kill value.
        a.ExecEnd({InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))),
                   InClause(Alu().Vector("max").Export(63).VectorMask(0x7).Source(1, Const(0)).Source(2, Const(0))),
                   InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
        fixtures.push_back({"vertex writing point size, edge flag and kill", ShaderType::kVertex, a.Words()});
    }
    {
        UcodeAssembler a;
        const auto body = a.NewLabel();
        const auto skip = a.NewLabel();
        const auto after = a.NewLabel();
        a.LoopStart(skip, 1);
        a.Bind(body);
        a.Exec({InClause(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Const(4)))});
        a.LoopEnd(body, 1);
        a.Bind(skip);
        // The jump depends on bool constant 5 and passes over the squaring of r0, so r0 reaches
        // the final exec by two paths with different values.
        CallOptions conditional;
        conditional.kind = UcodeExecKind::kConditional;
        conditional.bool_constant = 5;
        a.Jump(after, conditional);
        a.Exec({InClause(Alu().Vector("mul").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
        a.Bind(after);
        a.ExecEnd({InClause(Alu().Vector("add").Export(62).VectorMask(0xF))});
        fixtures.push_back({"vertex with a loop and a jump", ShaderType::kVertex, a.Words()});
    }
    {
        UcodeAssembler a;
        // No loop surrounds these instructions, and maxa comes after the constant that a0 indexes.
        // The first instruction thus uses aL and a0 before the program has set either.
        a.ExecEnd({InClause(Alu().Vector("add").VectorDest(3, true).VectorMask(0xF).Source(1, Reg(1).RelLoop())
                                .Source(2, Const(7).RelA0())),
                   InClause(Alu().Vector("maxa").Source(1, Reg(5)).Source(2, Reg(6))),
                   InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Reg(3)))});
        fixtures.push_back({"vertex with relative registers and constants", ShaderType::kVertex, a.Words()});
    }
    {
        UcodeAssembler a;
        // The mad into export 32 forms the address eA, and 33 and 35 are eM0 and eM2. eM1 stays
        // unwritten and eM2 gets only x and y, so the translator has to keep track of which data
        // was written.
        a.Exec({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1)).Source(3, Const(8))),
                InClause(Alu().Vector("add").Export(33).VectorMask(0xF).Source(1, Reg(2))),
                InClause(Alu().Vector("add").Export(35).VectorMask(0x3).Source(1, Reg(3)))});
        a.Alloc(UcodeAllocKind::kMemory, 1);
        a.ExecEnd({InClause(Alu().Vector("add").Export(62).VectorMask(0xF))});
        fixtures.push_back({"vertex writing eA, eM0 and eM2", ShaderType::kVertex, a.Words()});
    }
    {
        UcodeAssembler a;
        TextureFetch texture;
        texture.constant = 2;
        texture.dest = 4;
        texture.coord_swizzle = "xy";
        a.Exec({InClause(texture)});
        // Uses the fetched r4 for the first colour. Depth, export 61, comes from the scalar unit
        // as r0.z + r0.w, so this clause exports from both units.
        a.ExecEnd({InClause(Alu().Vector("mul").Export(0).VectorMask(0xF).Source(1, Reg(4)).Source(2, Reg(0))),
                   InClause(Alu().Vector("add").Export(1).VectorMask(0xF).Source(1, Reg(1))),
                   InClause(Alu().Vector("add").Export(2).VectorMask(0xF).Source(1, Reg(2))),
                   InClause(Alu().Vector("add").Export(3).VectorMask(0xF).Source(1, Reg(3))),
                   InClause(Alu().Scalar("adds").ScalarSource(Reg(0, "zw")).Export(61).ScalarMask(1))});
        fixtures.push_back({"pixel writing oC0-oC3 and oDepth", ShaderType::kPixel, a.Words()});
    }
    {
        UcodeAssembler a;
        // The kill stands before the colour export, so there is still code to translate after it.
        a.ExecEnd({InClause(Alu().Vector("kill_gt").Source(1, Reg(0)).Source(2, Const(0))),
                   InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)))});
        fixtures.push_back({"pixel that kills", ShaderType::kPixel, a.Words()});
    }
    {
        UcodeAssembler a;
        // Export 34 is eM1, written here without eM0 before it.
        a.Exec({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1)).Source(3, Const(9))),
                InClause(Alu().Vector("add").Export(34).VectorMask(0xF).Source(1, Reg(2)))});
        a.Alloc(UcodeAllocKind::kMemory, 1);
        a.ExecEnd({InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)))});
        fixtures.push_back({"pixel with eM writes", ShaderType::kPixel, a.Words()});
    }
    {
        // Full and mini fetches of every vertex format and a few outside the table, with their settings.
        UcodeAssembler a;
        const std::uint32_t formats[] = {6, 7, 16, 17, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 57, 2, 63};
        std::vector<ClauseInstruction> clause;
        // The settings cycle with different periods, so neighbouring fetches differ in several at
        // once. For i = 3, format 17 goes to r4 with swizzle xyzw as a mini fetch, with stride 0,
        // offset -1, signed and integer set, exponent adjustment 0 and fetch constant 3.
        for (std::uint32_t i = 0; i < std::size(formats); ++i) {
            VertexFetch fetch;
            fetch.dest = 1 + (i % 8);
            fetch.dest_swizzle = i % 3 == 0 ? "xyzw" : i % 3 == 1 ? "_y0w" : "z1x_";
            fetch.data_format = formats[i];
            // Mini fetches fall on i = 3, 7, 11 and 15. Each follows a full fetch in the same
            // clause, which matters because a mini fetch reuses the address of the full one before
            // it. Changing this period or the clause size can break that.
            fetch.mini = i % 4 == 3;
            fetch.stride = fetch.mini ? 0 : i % 5;
            // The casts keep the subtraction signed. In unsigned arithmetic 0 - 1 would wrap; here
            // offsets run from -1 to 1 and exponent adjustments from -3 to 3.
            fetch.offset = static_cast<std::int32_t>(i % 3) - 1;
            fetch.is_signed = i & 1;
            fetch.is_integer = i & 2;
            fetch.signed_rf_mode = i & 4;
            fetch.index_rounded = i & 8;
            fetch.exp_adjust = static_cast<std::int32_t>(i % 7) - 3;
            fetch.Constant(i % 6);
            // Picks i = 4, 9 and 14, predicated on true, false and true.
            if (i % 5 == 4) {
                fetch.predicate = i % 2 == 0;
            }
            clause.push_back(InClause(fetch));
            // Six stays below the limit of seven per exec. The 17 fetches make two full clauses
            // and leave five, which share the final exec with the position export.
            if (clause.size() == 6) {
                a.Exec(clause);
                clause.clear();
            }
        }
        clause.push_back(InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(2))));
        a.ExecEnd(clause);
        fixtures.push_back({"vertex fetching every format", ShaderType::kVertex, a.Words()});
    }
    {
        // Every eM register, exported by an alloc, at a kill and at the end.
        UcodeAssembler a;
        // Entry 0 writes eA and entries 1 to 5 write eM0 to eM4. The vertex fixture below picks
        // from this list by index, so the order must hold.
        std::vector<ClauseInstruction> clause = {InClause(
            Alu().Vector("mad").Export(32).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1)).Source(3, Const(4)))};
        for (std::uint32_t k = 0; k < 5; ++k) {
            clause.push_back(InClause(Alu().Vector("add").Export(33 + k).VectorMask(0xF).Source(1, Reg(k))));
        }
        a.Exec(clause);
        a.Alloc(UcodeAllocKind::kMemory, 1);
        // After the alloc, eM1 is written again with mask 0x5, x and z only. That leaves a partial
        // write outstanding when the kill is reached.
        a.ExecEnd({InClause(Alu().Vector("add").Export(34).VectorMask(0x5).Source(1, Reg(2))),
                   InClause(Alu().Vector("kill_gt").Source(1, Reg(0)).Source(2, Const(0))),
                   InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Reg(0)))});
        fixtures.push_back({"pixel exporting every eM register and killing", ShaderType::kPixel, a.Words()});
        UcodeAssembler v;
        // Takes eA, eM0 and eM4, leaving a gap of three registers between the data. There is no
        // alloc, so the writes are still outstanding at the end of the program.
        v.Exec({clause[0], clause[1], clause[5]});
        v.ExecEnd({InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Reg(1)))});
        fixtures.push_back({"vertex exporting eM0 and eM4 at its end", ShaderType::kVertex, v.Words()});
    }
    // Texture fetches: every operation, a sample of every dimension, offsets, filters, both LOD
    // sources. The vertex form, translated across every host stage, keeps the fewer fetches whose
    // code differs by stage.
    for (ShaderType type : {ShaderType::kVertex, ShaderType::kPixel}) {
        const bool pixel = type == ShaderType::kPixel;
        UcodeAssembler a;
        std::vector<ClauseInstruction> clause;
        // Adds one fetch with shared defaults, then lets the caller change it. Each dimension gets
        // its own fetch constant, 3 to 6, and its own destination, r2 to r5, so one constant is
        // not used with two dimensions. All read coordinates from r1.
        auto add = [&](UcodeFetchOpcode opcode, std::uint32_t dimension, auto&& change) {
            TextureFetch fetch;
            fetch.opcode = opcode;
            fetch.dimension = dimension;
            fetch.constant = 3 + dimension;
            fetch.coord_register = 1;
            fetch.dest = 2 + dimension;
            change(fetch);
            clause.push_back(InClause(fetch));
        };
        // These three set the LOD and the gradients that the later fetches with use_register_lod
        // and use_register_gradients read, so they must stay in front.
        add(UcodeFetchOpcode::kSetTexLod, 1, [](TextureFetch& f) { f.coord_swizzle = "x"; });
        add(UcodeFetchOpcode::kSetGradientsH, 1, [](TextureFetch&) {});
        add(UcodeFetchOpcode::kSetGradientsV, 1, [](TextureFetch&) {});
        // Pixel shaders sample dimensions 0 to 3, vertex shaders only 2 and 3.
        for (std::uint32_t dimension = pixel ? 0 : 2; dimension < 4; ++dimension) {
            add(UcodeFetchOpcode::kTextureFetch, dimension, [](TextureFetch& f) {
                f.offset_x = -2.5f;
                f.offset_z = 1.0f;
                f.vol_mag_filter = 1;
                f.vol_min_filter = 3;
            });
        }
        // The other paths where their code differs most: stacks and volumes, cubes.
        for (std::uint32_t dimension : pixel ? std::vector<std::uint32_t>{2, 3} : std::vector<std::uint32_t>{3}) {
            add(UcodeFetchOpcode::kTextureFetch, dimension, [](TextureFetch& f) {
                f.unnormalized = true;
                f.use_register_lod = true;
                f.use_register_gradients = true;
                f.lod_bias = 0.5f;
                f.dest_swizzle = "y0w_";
            });
            if (pixel) {
                // Coordinates are unnormalized only for dimension 3, so the two weight fetches
                // take different paths.
                add(UcodeFetchOpcode::kGetWeights, dimension, [](TextureFetch& f) { f.unnormalized = f.dimension == 3; });
                add(UcodeFetchOpcode::kGetComputedTexLod, dimension, [](TextureFetch&) {});
            }
        }
        if (pixel) {
            add(UcodeFetchOpcode::kGetBorderColorFraction, 1, [](TextureFetch&) {});
        }
        add(UcodeFetchOpcode::kGetGradients, 1, [](TextureFetch& f) { f.coord_swizzle = "xy"; });
        // The pixel form has 15 fetches, cut into 6, 6 and 3; the vertex form has 7, cut into 6
        // and 1. The min keeps the last slice inside the vector.
        for (std::size_t first = 0; first < clause.size(); first += 6) {  // an exec holds at most 7
            a.Exec({clause.begin() + first, clause.begin() + std::min(first + 6, clause.size())});
        }
        // Exports to colour 0 in a pixel shader and to the position, 62, in a vertex shader.
        a.ExecEnd({InClause(Alu().Vector("add").Export(pixel ? 0 : 62).VectorMask(0xF).Source(1, Reg(2)).Source(2, Reg(5)))});
        fixtures.push_back({pixel ? "pixel with texture fetches" : "vertex with texture fetches", type, a.Words()});
    }
    fixtures.push_back({"vertex with a counted loop", ShaderType::kVertex, LoopFixture()});
    fixtures.push_back({"vertex with a repeat loop in a loop", ShaderType::kVertex, NestedRepeatLoopFixture()});
    fixtures.push_back({"vertex with a predicated break", ShaderType::kVertex, PredicatedBreakFixture(true)});
    fixtures.push_back({"vertex with a jump from dead code", ShaderType::kVertex, DeadJumpFixture()});
    fixtures.push_back({"vertex with a loop in dead code", ShaderType::kVertex, DeadLoopFixture()});
    fixtures.push_back({"vertex with the ALU table's rows", ShaderType::kVertex, AluTableFixture()});
    {
        // Random ALU programs: every operation, its modifiers, masks, clamps and predication.
        AluProgramOptions options;
        options.instructions = 16;
        options.transcendentals = true;
        fixtures.push_back({"vertex with random ALU operations", ShaderType::kVertex, AluProgramGenerator(7, options).Generate()});
        fixtures.push_back({"pixel with random ALU operations", ShaderType::kPixel, AluProgramGenerator(11, options).Generate()});
    }
    return fixtures;
}

// Stores the address of each fixture rather than a copy. Passing a temporary vector would leave
// the pointers dangling once the calling expression ends, so keep the fixtures in a variable of
// their own.
std::vector<MatrixEntry> ConformanceMatrix(const std::vector<TranslatorFixture>& fixtures) {
    std::vector<MatrixEntry> entries;
    // The fixture has to come in by reference, since its address goes into the entry. A by-value
    // parameter would leave a pointer to a dead local.
    auto add = [&](const TranslatorFixture& fixture, std::string what, SpirvShaderTranslator::HostFeatures features,
                   SpirvShaderTranslator::Parameters parameters, ShaderModification modification) {
        entries.push_back({fmt::format("{}: {}", fixture.name, what), &fixture, features, parameters,
                           modification.value()});
    };
    // The reference matters here too. A vertex fixture yields 298 entries and a pixel fixture 65,
    // so one more fixture or axis value adds noticeably to the run time of the tests.
    for (const TranslatorFixture& fixture : fixtures) {
        const bool vertex = fixture.type == ShaderType::kVertex;
        // Host stages, versions and ranges.
        for (std::uint32_t version : kVersions) {
            for (std::uint32_t range : kRanges) {
                if (vertex) {
                    for (std::uint32_t stage : kHostStages) {
                        add(fixture, fmt::format("stage {}, version {:#x}, range {:#x}", stage, version, range),
                            CacheFeatures(version, range), CacheParameters(),
                            ShaderModification().set_vs_host_stage(stage).set_vs_interpolators(0x8005));
                    }
                } else {
                    add(fixture, fmt::format("version {:#x}, range {:#x}", version, range),
                        CacheFeatures(version, range), CacheParameters(),
                        ShaderModification().set_ps_interpolators(0x3));
                }
            }
        }
        // Features and parameters, at two versions.
        for (std::uint32_t version : {0x10300u, 0x10500u}) {
            // Sets one flag at a time on fresh features, so a failure points to that flag. Memory
            // export, coverage and the interlock follow separately, as they are combined with each
            // other or with other settings.
            for (unsigned flag = 5; flag <= 8; ++flag) {
                auto features = CacheFeatures(version);
                features.*kFeatureFlags[flag] = 1;
                add(fixture, fmt::format("flag {}, version {:#x}", flag, version), features, CacheParameters(), {});
            }
            auto coverage = CacheFeatures(version);
            coverage.coverage_output = 1;
            add(fixture, "coverage_output", coverage, CacheParameters(), ShaderModification().set_ps_depth_mode(1));
            // Both stage flags are set, so the same features serve vertex and pixel fixtures. The
            // target scale entry below reuses them to combine scaling with memory export.
            auto memory = CacheFeatures(version);
            memory.vs_memory_export = 1;
            memory.ps_memory_export = 1;
            add(fixture, "memory export on", memory, CacheParameters(), {});
            add(fixture, "scale not in constants", CacheFeatures(version), CacheParameters(false), {});
            auto scaled = CacheParameters();
            scaled.target_scale_x = scaled.target_scale_y = 2;
            add(fixture, "target scale 2", memory, scaled, {});
            if (!vertex) {
                // The parameter edram_interlock_path selects the path and stays on for both
                // values; only the feature changes. Parameter generation writes r0, which is
                // within the register count of 4.
                for (std::uint8_t per_sample : {0, 1}) {
                    auto interlock_features = CacheFeatures(version);
                    interlock_features.interlock_per_sample = per_sample;
                    auto interlock = CacheParameters();
                    interlock.edram_interlock_path = 1;
                    add(fixture, fmt::format("interlock, per sample {}", per_sample), interlock_features, interlock,
                        ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(0).set_ps_register_count(4));
                }
            }
        }
        // Modifications.
        const auto features = CacheFeatures();
        const auto parameters = CacheParameters();
        if (vertex) {
            // Covers no interpolators, a sparse mask and all 16.
            for (std::uint32_t interpolators : {0u, 0x8005u, 0xFFFFu}) {
                add(fixture, fmt::format("interpolators {:#x}", interpolators), features, parameters,
                    ShaderModification().set_vs_interpolators(interpolators));
            }
            for (std::uint32_t stage : {0u, 9u}) {
                add(fixture, fmt::format("point size, stage {}", stage), features, parameters,
                    ShaderModification().set_vs_point_size_output(true).set_vs_host_stage(stage));
            }
            // Stage and plane count stay fixed, so only the clip mode differs between these four
            // entries.
            for (std::uint32_t mode = 0; mode < 4; ++mode) {
                add(fixture, fmt::format("point clip mode {} with 2 planes", mode), features, parameters,
                    ShaderModification().set_vs_host_stage(9).set_vs_clip_planes(2).set_vs_point_clip_mode(mode));
            }
            // Makes 4 x 2 x 2 x 2 = 32 entries. Zero planes are crossed with the cull settings as
            // well, so kill as cull is also tested without any clip plane.
            for (std::uint32_t planes : {0u, 2u, 6u, 7u}) {
                for (bool as_cull : {false, true}) {
                    for (bool kill_as_cull : {false, true}) {
                        for (std::uint32_t stage : {0u, 10u}) {
                            add(fixture,
                                fmt::format("{} planes, as cull {}, kill as cull {}, stage {}", planes, as_cull,
                                            kill_as_cull, stage),
                                features, parameters,
                                ShaderModification()
                                    .set_vs_clip_planes(planes)
                                    .set_vs_clip_planes_as_cull(as_cull)
                                    .set_vs_kill_as_cull(kill_as_cull)
                                    .set_vs_host_stage(stage)
                                    .set_vs_interpolators(0x3));
                        }
                    }
                }
            }
            add(fixture, "register count 64, tessellation spacing", features, parameters,
                ShaderModification().set_vs_register_count(64).set_vs_host_stage(3).set_vs_tess_spacing(1));
        } else {
            // Mask 0xA5F3 has gaps, which separates an interpolator's number from its position
            // among those in use. The centroid mask selects 1 and 13, and both are present in it.
            add(fixture, "interpolators and centroid", features, parameters,
                ShaderModification().set_ps_interpolators(0xA5F3).set_ps_centroid(0x2002));
            // With a register count of 4, r0 and r3 are the first and last registers counted and
            // r15 lies beyond them, so the generated value also lands outside that range.
            for (std::uint32_t reg : {0u, 3u, 15u}) {
                for (bool points : {false, true}) {
                    for (bool on : {false, true}) {
                        add(fixture, fmt::format("parameter generation {} in r{}, points {}", on, reg, points),
                            features, parameters,
                            ShaderModification()
                                .set_ps_param_gen(on)
                                .set_ps_param_gen_register(reg)
                                .set_ps_param_gen_points(points)
                                .set_ps_register_count(4)
                                .set_ps_interpolators(0x1));
                    }
                }
            }
            for (std::uint32_t mode = 0; mode < 4; ++mode) {
                add(fixture, fmt::format("depth mode {}", mode), features, parameters,
                    ShaderModification().set_ps_depth_mode(mode));
                // Copies the features because the shared value must stay without coverage for the
                // other entries. Each depth mode thus appears once with coverage output and once
                // without.
                auto coverage = features;
                coverage.coverage_output = 1;
                add(fixture, fmt::format("depth mode {} with coverage", mode), coverage, parameters,
                    ShaderModification().set_ps_depth_mode(mode));
            }
        }
    }
    return entries;
}

}  // namespace xenos_test
