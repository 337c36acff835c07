// The analysis of assembled shaders: bounds, labels, constants, bindings, exports and the spreading
// of export-data writes over the control flow (checked against a plain reachability model).

#include <bit>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/xenos/support/shader_fixtures.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// The opcode goes into the top four bits of a 48-bit control-flow instruction and the other fields
// stay zero, so a caller ORs them in itself: the address from bit 0, as in Cf(8) | target, and
// further fields from bit 13 up.
constexpr UcodeCfInstruction Cf(std::uint32_t opcode) { return UcodeCfInstruction{opcode} << 44; }

// The stride follows from the constant, so fetches of one constant agree on it and those of
// different constants differ: constant 5 gives 9 words, constant 7 gives 11.
VertexFetch FetchOf(std::uint32_t constant, std::uint32_t dest, std::string_view swizzle = "xyzw") {
    VertexFetch fetch;
    fetch.Constant(constant);
    fetch.dest = dest;
    fetch.dest_swizzle = swizzle;
    fetch.stride = 4 + constant;
    return fetch;
}

TextureFetch TextureOf(std::uint32_t constant) {
    TextureFetch fetch;
    fetch.constant = constant;
    fetch.dest = 1;
    fetch.coord_swizzle = "xy";
    return fetch;
}

TEST(XenosShaderAnalysis, BoundsAndLabels) {
    // Fewer than three words: nothing decoded, still analysed.
    const auto tiny = AnalyzedShader(ShaderType::kVertex, std::vector<std::uint32_t>{0x12345678, 0x9ABCDEF0});
    EXPECT_TRUE(tiny->is_ucode_analyzed());
    EXPECT_EQ(tiny->analysis().cf_pair_count, 0u);
    EXPECT_EQ(tiny->ucode_disassembly(), "");

    // A first exec at address 0 ends the control-flow program before it starts.
    UcodeAssembler zero;
    // The address of the first exec bounds the control-flow program, which itself starts at
    // address 0. A value of 0 therefore leaves no room for even one pair.
    zero.RawCf(Cf(1) | 0);
    zero.ExecEnd({InClause(Alu())});
    const auto at_zero = AnalyzedShader(ShaderType::kVertex, zero);
    EXPECT_TRUE(at_zero->is_ucode_analyzed());
    EXPECT_EQ(at_zero->analysis().cf_pair_count, 0u);
    EXPECT_EQ(at_zero->ucode_disassembly(), "");

    // A jump to index 2 of a one-pair program: kept as a label, never printed. A loop to index 1 is
    // printed before that instruction.
    UcodeAssembler labels;
    const auto body = labels.NewLabel();
    const auto past = labels.NewLabel();
    // The jump is index 0 and the exec index 1, which fills the only pair, so past becomes 2. body
    // is bound at 1 but nothing targets it, and 1 must not turn up in the label set: labels come
    // from targets, not from bindings.
    labels.Jump(past);
    labels.Bind(body);
    labels.ExecEnd({InClause(Alu())});
    labels.Bind(past);
    const auto labelled = AnalyzedShader(ShaderType::kPixel, labels);
    EXPECT_EQ(labelled->analysis().cf_pair_count, 1u);
    EXPECT_EQ(labelled->analysis().labels, (std::set<std::uint32_t>{2}));
    EXPECT_EQ(labelled->ucode_disassembly().find("label"), std::string::npos);

    UcodeAssembler looped;
    const auto loop_body = looped.NewLabel();
    const auto loop_skip = looped.NewLabel();
    // LoopStart is index 0 and targets 3, LoopEnd is index 2 and targets 1. The disassembly
    // numbers an instruction as pair.half, so index 1 is printed as 0.1 and index 3 as 1.1. Both
    // loop instructions name loop constant 3, which sets a single bit.
    looped.LoopStart(loop_skip, 3);
    looped.Bind(loop_body);
    looped.Exec({InClause(Alu())});
    looped.LoopEnd(loop_body, 3);
    looped.Bind(loop_skip);
    looped.ExecEnd({});
    const auto loop = AnalyzedShader(ShaderType::kPixel, looped);
    EXPECT_EQ(loop->analysis().labels, (std::set<std::uint32_t>{1, 3}));
    EXPECT_NE(loop->ucode_disassembly().find("                label L1\n/*    0.1 */ "), std::string::npos);
    EXPECT_NE(loop->ucode_disassembly().find("                label L3\n/*    1.1 */ "), std::string::npos);
    EXPECT_EQ(loop->analysis().constants.loop_bitmap, 1u << 3);
}

TEST(XenosShaderAnalysis, Bindings) {
    UcodeAssembler vertex;
    // Vertex fetches are grouped by fetch constant in order of first use, so constants 5, 7, 5
    // make two bindings, the first with two attributes.
    vertex.ExecEnd({InClause(FetchOf(5, 1)), InClause(FetchOf(7, 2)), InClause(FetchOf(5, 3)),
                    // Writes only constants: raises the register bound, makes no binding.
                    InClause(FetchOf(9, 12, "01_0"))});
    const auto shader = AnalyzedShader(ShaderType::kVertex, vertex);
    const UcodeAnalysis& analysis = shader->analysis();
    ASSERT_EQ(analysis.vertex_bindings.size(), 2u);
    EXPECT_EQ(analysis.vertex_bindings[0].binding_index, 0);
    EXPECT_EQ(analysis.vertex_bindings[0].fetch_constant, 5u);
    EXPECT_EQ(analysis.vertex_bindings[0].stride_words, 9u);
    EXPECT_EQ(analysis.vertex_bindings[0].attributes.size(), 2u);
    EXPECT_EQ(analysis.vertex_bindings[1].binding_index, 1);
    EXPECT_EQ(analysis.vertex_bindings[1].fetch_constant, 7u);
    EXPECT_EQ(analysis.vertex_bindings[1].attributes.size(), 1u);
    // The bound is one more than the highest register named, here 12 from the last fetch. That
    // fetch's constant 9 also enters the bitmap, so the bitmap can hold more constants than there
    // are bindings.
    EXPECT_EQ(analysis.register_bound, 13u);
    EXPECT_EQ(analysis.constants.vertex_fetch_bitmap[0], (1u << 5) | (1u << 7) | (1u << 9));

    UcodeAssembler pixel;
    TextureFetch set_lod = TextureOf(6);
    set_lod.opcode = UcodeFetchOpcode::kSetTexLod;
    set_lod.coord_swizzle = "x";
    pixel.ExecEnd({InClause(TextureOf(3)), InClause(TextureOf(1)), InClause(set_lod), InClause(TextureOf(3))});
    const auto textured = AnalyzedShader(ShaderType::kPixel, pixel);
    const auto& textures = textured->analysis().texture_bindings;
    // Unlike vertex fetches, each texture fetch keeps its own entry, and binding_index numbers the
    // distinct constants by first use: constants 3, 1, 3 give indices 0, 1, 0. The set-LOD
    // instruction on constant 6 adds no entry, which is why four instructions leave three.
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(textures[0].binding_index, 0);
    EXPECT_EQ(textures[0].fetch_constant, 3u);
    EXPECT_EQ(textures[1].binding_index, 1);
    EXPECT_EQ(textures[1].fetch_constant, 1u);
    EXPECT_EQ(textures[2].binding_index, 0);
    EXPECT_TRUE(textured->analysis().uses_texture_fetch_results);

    // Overlapping execs: the shared slot is analysed and printed once per exec, its fetch bound twice.
    UcodeAssembler overlap;
    ExecOptions first;
    first.address = 2;
    ExecOptions second;
    second.address = 3;
    // The first exec covers slots 2 and 3, the second 3 and 4. Both clauses must supply the same
    // fetch for slot 3, since a slot holds one instruction. That fetch of constant 6 is met once
    // through each exec and so counts as two attributes of binding 1.
    overlap.Exec({InClause(FetchOf(4, 1)), InClause(FetchOf(6, 2))}, first);
    overlap.ExecEnd({InClause(FetchOf(6, 2)), InClause(Alu())}, second);
    const auto overlapped = AnalyzedShader(ShaderType::kVertex, overlap);
    ASSERT_TRUE(overlapped->is_ucode_analyzed());
    ASSERT_EQ(overlapped->analysis().vertex_bindings.size(), 2u);
    EXPECT_EQ(overlapped->analysis().vertex_bindings[1].attributes.size(), 2u);
    const std::string& text = overlapped->ucode_disassembly();
    std::size_t count = 0;
    for (std::size_t at = text.find("/*    3   */"); at != std::string::npos; at = text.find("/*    3   */", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

// One row is one ALU instruction, the shader type it is analysed under and a check on the result.
// The type matters because it decides what an export index means: export 2 in a pixel shader marks
// colour target 2, while export 3 in a vertex shader marks interpolator 3.
struct ResultCase {
    const char* what;
    ShaderType type;
    Alu alu;
    std::function<void(const UcodeAnalysis&)> check;
};

TEST(XenosShaderAnalysis, AluResultsAndConstants) {
    const ResultCase kCases[] = {
        {"interpolator 3", ShaderType::kVertex, Alu().Vector("add").Export(3).VectorMask(0xF),
         [](const UcodeAnalysis& a) { EXPECT_EQ(a.interpolators_written, 1u << 3); }},
        {"point size x and z", ShaderType::kVertex, Alu().Vector("add").Export(63).VectorMask(0b1101),
         [](const UcodeAnalysis& a) { EXPECT_EQ(a.point_size_edge_flag_kill_vertex_written, 0b0101u); }},
        {"colour 2", ShaderType::kPixel, Alu().Vector("add").Export(2).VectorMask(1),
         [](const UcodeAnalysis& a) { EXPECT_EQ(a.color_targets_written, 1u << 2); }},
        {"depth", ShaderType::kPixel, Alu().Scalar("adds").ScalarSource(Reg(1, "xy")).Export(61).ScalarMask(1),
         [](const UcodeAnalysis& a) { EXPECT_TRUE(a.writes_depth); }},
        {"no write, no record", ShaderType::kPixel, Alu().Vector("add").Export(2).VectorMask(0),
         [](const UcodeAnalysis& a) { EXPECT_EQ(a.color_targets_written, 0u); }},
        {"kill", ShaderType::kPixel, Alu().Vector("kill_ge"), [](const UcodeAnalysis& a) { EXPECT_TRUE(a.kills_pixels); }},
        {"scalar kill", ShaderType::kPixel, Alu().Scalar("kills_eq").ScalarSource(Reg(0, "x")),
         [](const UcodeAnalysis& a) { EXPECT_TRUE(a.kills_pixels); }},
        {"registers", ShaderType::kVertex,
         Alu().Vector("add").VectorDest(7).VectorMask(1).Source(1, Reg(9)).Source(2, Const(200)),
         [](const UcodeAnalysis& a) {
             EXPECT_EQ(a.register_bound, 10u);
             EXPECT_FALSE(a.register_dynamic_addressing);
             // The bitmap holds 64 constants per word: constant 200 falls in word 200 / 64 = 3,
             // whose first constant is 192, at bit 8.
             EXPECT_EQ(a.constants.float_bitmap[3], std::uint64_t{1} << (200 - 192));
             EXPECT_EQ(a.constants.float_count, 1u);
         }},
        {"aL-relative register", ShaderType::kVertex, Alu().Vector("add").Source(1, Reg(3).RelLoop()),
         [](const UcodeAnalysis& a) { EXPECT_TRUE(a.register_dynamic_addressing); }},
        {"a0-relative constant", ShaderType::kVertex, Alu().Vector("add").Source(1, Const(5).RelA0()).Source(2, Const(6)),
         [](const UcodeAnalysis& a) {
             EXPECT_TRUE(a.constants.float_dynamic_addressing);
             // A relative index is not known until the shader runs, so one a0-relative read marks
             // all 256 constants as used. The plain read of constant 6 beside it must not narrow
             // that down.
             EXPECT_EQ(a.constants.float_count, 256u);
             for (std::uint64_t bits : a.constants.float_bitmap) EXPECT_EQ(bits, ~std::uint64_t{0});
         }},
        {"stream constant", ShaderType::kVertex,
         Alu().Vector("mad").Export(32).VectorMask(0xF).Source(3, Const(12)),
         [](const UcodeAnalysis& a) { EXPECT_EQ(a.memexport_stream_constants, (std::set<std::uint32_t>{12})); }},
        {"eA without a stream constant", ShaderType::kVertex, Alu().Vector("add").Export(32).VectorMask(0xF),
         [](const UcodeAnalysis& a) { EXPECT_TRUE(a.memexport_stream_constants.empty()); }},
        {"eM1", ShaderType::kVertex, Alu().Vector("add").Export(34).VectorMask(1),
         [](const UcodeAnalysis& a) {
             EXPECT_EQ(a.export_data_written, 0b10u);
             // A failed ASSERT returns only from this lambda, which is enough to keep the lines
             // below from indexing a short vector. Two entries are expected for one instruction
             // because control flow is stored in pairs.
             ASSERT_EQ(a.cf_export_data.size(), 2u);
             EXPECT_EQ(a.cf_export_data[0].written_by, 0b10u);
             EXPECT_EQ(a.export_data_at_end, 0b10u);
         }},
    };
    for (const ResultCase& c : kCases) {
        SCOPED_TRACE(c.what);
        UcodeAssembler assembler;
        assembler.ExecEnd({InClause(c.alu)});
        const auto shader = AnalyzedShader(c.type, assembler);
        ASSERT_TRUE(shader->is_ucode_analyzed()) << shader->analysis_error();
        c.check(shader->analysis());
    }

    // Bool constants of conditional execs, calls and jumps; not of predicated ones.
    UcodeAssembler conditions;
    const auto target = conditions.NewLabel();
    ExecOptions conditional;
    conditional.bool_constant = 200;
    conditions.Exec(UcodeCfOpcode::kCondExec, {InClause(Alu())}, conditional);
    CallOptions call;
    call.kind = UcodeExecKind::kConditional;
    call.bool_constant = 33;
    conditions.Call(target, call);
    CallOptions predicated;
    predicated.kind = UcodeExecKind::kPredicated;
    conditions.Jump(target, predicated);
    conditions.Bind(target);
    conditions.ExecEnd({});
    const auto conditioned = AnalyzedShader(ShaderType::kPixel, conditions);
    const auto& bools = conditioned->analysis().constants.bool_bitmap;
    // The bitmap holds 32 constants per word: 200 lands in word 6 at bit 8, since 6 * 32 = 192,
    // and 33 in word 1 at bit 1. Word 0 stays empty, so the predicated jump has added nothing
    // there.
    EXPECT_EQ(bools[6], 1u << 8);
    EXPECT_EQ(bools[1], 1u << 1);
    EXPECT_EQ(bools[0], 0u);
}

TEST(XenosShaderAnalysis, ExportDataBeforeAnAlloc) {
    // The only eM write is followed by an alloc: the alloc is marked, the end is not reached through it.
    UcodeAssembler assembler;
    assembler.Exec({InClause(Alu().Vector("add").Export(35).VectorMask(1))});
    assembler.Alloc(UcodeAllocKind::kMemory, 1);
    assembler.ExecEnd({});
    const auto shader = AnalyzedShader(ShaderType::kVertex, assembler);
    const UcodeAnalysis& a = shader->analysis();
    // Three instructions are padded to two pairs, hence four entries. Export 35 is eM2 and sets
    // bit 2. The alloc has that bit before it but passes nothing on, so the exec_end behind it and
    // the end mask stay 0.
    ASSERT_EQ(a.cf_export_data.size(), 4u);
    EXPECT_EQ(a.cf_export_data[0].written_before, 0u);
    EXPECT_EQ(a.cf_export_data[1].written_before, 0b100u);
    EXPECT_EQ(a.cf_export_data[2].written_before, 0u);
    EXPECT_EQ(a.export_data_at_end, 0u);
}

TEST(XenosShaderAnalysis, PixelInputMask) {
    UcodeAssembler assembler;
    assembler.ExecEnd({InClause(Alu().Vector("add").Source(1, Reg(3)))});
    const auto shader = AnalyzedShader(ShaderType::kPixel, assembler);
    UcodeAssembler relative;
    relative.ExecEnd({InClause(Alu().Vector("add").Source(1, Reg(3)).Source(2, Reg(0).RelLoop()))});
    const auto dynamic = AnalyzedShader(ShaderType::kPixel, relative);
    struct Case {
        const char* what;
        const Shader* shader;
        std::uint32_t program_cntl, context_misc, mask, param_gen;
    };
    // Bit 18 of program_cntl turns parameter generation on, and context_misc gives its register
    // from bit 8 up. Register 2 is taken out of 0b1111, leaving 0b1011; register 5 lies past the
    // bound of 4, so 0xFFFFFFFF reports none. For the aL-relative shader, program_cntl holds the
    // register count less one from bit 8 up: 7 gives 8 registers and 0xFF, 1 gives 2 and loses to
    // the bound of 4, and 63 gives 64 and is cut to 16.
    const Case kCases[] = {
        {"parameter generation in 2", shader.get(), 1u << 18, 2u << 8, 0b1011, 2},
        {"parameter generation in 5, past the count", shader.get(), 1u << 18, 5u << 8, 0b1111, 0xFFFFFFFF},
        {"no parameter generation", shader.get(), 0, 2u << 8, 0b1111, 0xFFFFFFFF},
        {"dynamic: program count 8", dynamic.get(), 7u << 8, 0, 0xFF, 0xFFFFFFFF},
        {"dynamic: program count below the bound", dynamic.get(), 1u << 8, 0, 0b1111, 0xFFFFFFFF},
        {"dynamic: at most 16", dynamic.get(), 63u << 8, 0, 0xFFFF, 0xFFFFFFFF},
        {"static ignores the program count", shader.get(), 63u << 8, 0, 0b1111, 0xFFFFFFFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // No row expects 0, so a call that left this output untouched would fail the comparison.
        std::uint32_t param_gen = 0;
        EXPECT_EQ(c.shader->PixelInputMask(c.program_cntl, c.context_misc, param_gen), c.mask);
        EXPECT_EQ(param_gen, c.param_gen);
    }
}

// The model: with g the written-by mask of S (the whole shader's when S is a conditional call),
// h's written-before byte is the OR of g over every S that reaches h in one step or more; the end
// mask is the OR of g over every S that reaches an end opcode in zero steps or more, or an index
// past the last instruction in one or more.
std::vector<std::uint32_t> Successors(UcodeCfInstruction instruction, std::uint32_t h) {
    const std::uint32_t address = UcodeCfBits(instruction, 0, 13);
    switch (UcodeCfOpcodeOf(instruction)) {
        case UcodeCfOpcode::kExecEnd:
        case UcodeCfOpcode::kReturn:
        // An alloc receives the masks that reach it but stops them there. A return has no
        // successors either; what a callee wrote is accounted for by giving the call the whole
        // shader's mask.
        case UcodeCfOpcode::kAlloc:
            return {};
        case UcodeCfOpcode::kLoopStart:
        case UcodeCfOpcode::kLoopEnd:
        case UcodeCfOpcode::kCondCall:
            return {address, h + 1};
        case UcodeCfOpcode::kCondJump:
            if (UcodeCfBits(instruction, 13, 1)) {
                return {address};
            }
            return {address, h + 1};
        default:
            return {h + 1};
    }
}

bool IsEndOpcode(UcodeCfOpcode opcode) {
    // Of these four only kExecEnd has no successor. The others can fail their condition and let
    // the program go on, so they count as an end and also pass masks to the next instruction.
    return opcode == UcodeCfOpcode::kExecEnd || opcode == UcodeCfOpcode::kCondExecEnd ||
           opcode == UcodeCfOpcode::kPredExecEnd || opcode == UcodeCfOpcode::kCondExecPredCleanEnd;
}

TEST(XenosShaderAnalysis, SpreadingMatchesReachability) {
    constexpr std::uint32_t kSeed = 0x5EED0019;
    for (int iteration = 0; iteration < 300; ++iteration) {
        // Each iteration has its own seed, so a failing program can be rebuilt without running
        // those before it. The standard leaves the algorithm of uniform_int_distribution to the
        // library, so a seed can give another program elsewhere; the words in the trace identify
        // it regardless.
        std::mt19937 random(kSeed + iteration);
        auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
        const std::uint32_t count = 2 + below(11);
        UcodeAssembler assembler;
        std::vector<std::uint8_t> written(count, 0);
        for (std::uint32_t index = 0; index < count; ++index) {
            // An odd count is padded by one instruction, so a target equal to count may still
            // exist, but count + 1 and count + 2 are past the end for any count.
            const std::uint32_t target = below(count + 3);  // some past the end
            switch (below(11)) {
                case 0: assembler.RawCf(Cf(7) | target | (UcodeCfInstruction{below(32)} << 16)); break;
                case 1: assembler.RawCf(Cf(8) | target); break;
                case 2: assembler.RawCf(Cf(9) | target | (UcodeCfInstruction{below(3)} << 13)); break;
                // The draw puts 1 or 2 at bit 13: 1 sets the bit that Successors reads as
                // unconditional, 2 leaves it clear and sets bit 14. The next case leaves both
                // clear.
                case 3: assembler.RawCf(Cf(11) | target | (UcodeCfInstruction{1 + below(2)} << 13)); break;
                case 4: assembler.RawCf(Cf(11) | target); break;
                case 5: assembler.Return(); break;
                case 6: assembler.Alloc(UcodeAllocKind::kMemory, 0); break;
                default: {
                    constexpr UcodeCfOpcode kExecs[] = {UcodeCfOpcode::kExec,        UcodeCfOpcode::kExecEnd,
                                                        UcodeCfOpcode::kCondExecEnd, UcodeCfOpcode::kPredExecEnd,
                                                        UcodeCfOpcode::kCondExecPredCleanEnd, UcodeCfOpcode::kExec};
                    std::vector<ClauseInstruction> clause;
                    if (below(2)) {
                        const std::uint32_t em = below(5);
                        clause.push_back(InClause(Alu().Vector("add").Export(33 + em).VectorMask(1)));
                        // The model's input is noted while the program is built, not read back
                        // from the analysis, so the two sides stay independent. em runs from 0 to
                        // 4, giving exports 33 to 37 and bits 0 to 4.
                        written[index] = static_cast<std::uint8_t>(1u << em);
                    }
                    assembler.Exec(kExecs[below(6)], clause);
                }
            }
        }
        const std::vector<std::uint32_t> words = assembler.Words();
        std::string words_text;
        for (std::uint32_t word : words) words_text += fmt::format("{:08X} ", word);
        SCOPED_TRACE(fmt::format("seed {:#x}, words {}", kSeed + iteration, words_text));

        const auto shader = AnalyzedShader(ShaderType::kVertex, words);
        ASSERT_TRUE(shader->is_ucode_analyzed()) << shader->analysis_error();
        const UcodeAnalysis& a = shader->analysis();
        // The count is rounded up to whole pairs: 5 instructions take 3 pairs, and index 5 is
        // padding without an entry in written. This must hold before the loop below, which reads
        // three words per pair.
        ASSERT_EQ(a.cf_pair_count, (count + 1) / 2);
        const std::uint32_t cf_count = 2 * a.cf_pair_count;
        std::vector<UcodeCfInstruction> instructions;
        for (std::uint32_t i = 0; i < cf_count; ++i) {
            const UcodeSlot pair = {words[3 * (i / 2)], words[3 * (i / 2) + 1], words[3 * (i / 2) + 2]};
            instructions.push_back(UcodeCfInstructionOfPair(pair, i & 1));
        }
        std::uint8_t all = 0;
        for (std::uint8_t w : written) all |= w;
        if (all == 0) {
            EXPECT_TRUE(a.cf_export_data.empty());
            continue;
        }
        std::vector<std::uint8_t> before(cf_count, 0);
        std::uint8_t end = 0;
        for (std::uint32_t s = 0; s < cf_count; ++s) {
            // A return has no successors, so the walk cannot follow a callee's writes back to the
            // caller. The call itself stands in for them as a writer of everything the shader
            // writes.
            const std::uint8_t g = UcodeCfOpcodeOf(instructions[s]) == UcodeCfOpcode::kCondCall
                                       ? all
                                       : (s < count ? written[s] : 0);
            if (g == 0) continue;
            // The walk below starts at the successors, so an end opcode that writes has to be
            // counted here.
            if (IsEndOpcode(UcodeCfOpcodeOf(instructions[s]))) end |= g;
            // s starts out unseen and is marked only if the walk comes back to it. An exec inside
            // a loop therefore has its own write before it, and one outside any cycle does not.
            std::vector<bool> seen(cf_count, false);
            std::vector<std::uint32_t> frontier = Successors(instructions[s], s);
            while (!frontier.empty()) {
                const std::uint32_t h = frontier.back();
                frontier.pop_back();
                if (h >= cf_count) {
                    end |= g;
                    continue;
                }
                // Expanding an index once per source is also what ends the walk on cycles.
                if (seen[h]) continue;
                seen[h] = true;
                before[h] |= g;
                if (IsEndOpcode(UcodeCfOpcodeOf(instructions[h]))) end |= g;
                for (std::uint32_t next : Successors(instructions[h], h)) frontier.push_back(next);
            }
        }
        ASSERT_EQ(a.cf_export_data.size(), cf_count);
        for (std::uint32_t h = 0; h < cf_count; ++h) {
            EXPECT_EQ(a.cf_export_data[h].written_before, before[h]) << "instruction " << h;
            EXPECT_EQ(a.cf_export_data[h].written_by, h < count ? written[h] : 0) << "instruction " << h;
        }
        EXPECT_EQ(a.export_data_at_end, end);
        EXPECT_EQ(a.export_data_written, all);
    }
}

}  // namespace
