// Memory export of translated shaders: the compute form writes eA with the mad that adds the stream
// constant and the eM registers from constants, runs on lavapipe and in the reference interpreter,
// and the whole guest-memory range a case can touch is read back, so that a store that damages a
// neighbour byte or word is seen as well as the word expected.

#include <bit>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include "rex/graphics/shader_modification.h"
#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

using Bits4 = std::array<std::uint32_t, 4>;

// Builds small shaders that export to a stream in guest memory, runs them and compares the memory
// afterwards. ExportProgram makes the microcode and ExportState the constants and the pre-filled
// memory; ExpectMemory runs them on the GPU and in the interpreter and checks a window around the
// stream. Tests of the pixel and vertex stages draw through the graphics harness instead, and
// ExpectElements checks the same window. The parts agree on fixed constants: c0 is the stream, c1
// places the vertex index and the data starts at c2.
std::uint32_t B(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
Bits4 F(float x, float y = 0.0f, float z = 0.0f, float w = 0.0f) {
    return {B(x), B(y), B(z), B(w)};
}

// The stream: base dword 0x100 (byte 0x400), a word of 0x4B000000 | field for y, z and w.
constexpr std::uint32_t kBaseDword = 0x100;
// As a float this is 2^23, where neighbouring floats differ by exactly 1. A field OR-ed into the
// low bits is therefore also added to the value, and the mad can add a vertex index to it without
// rounding: 0x4B000002 + 3.0 is 0x4B000005.
constexpr std::uint32_t kMarkers = 0x4B000000;  // 150 << 23
// The window is half-open, dwords 0xFC to 0x117: four before the base and 24 from it on.
// kLastChecked itself is neither pre-filled nor checked.
constexpr std::uint32_t kFirstChecked = kBaseDword - 4, kLastChecked = kBaseDword + 24;

// Builds the z word of a stream from its fields: endian mode in the lowest bits, format from bit
// 8, signed at 16, integer at 17, red and blue swap at 19. Z(6) is 0x4B000600 and Z(24, true) is
// 0x4B011800.
std::uint32_t Z(std::uint32_t format, bool is_signed = false, bool is_integer = false, bool swap = false,
                std::uint32_t endian = 0) {
    return kMarkers | endian | (format << 8) | (is_signed ? 1u << 16 : 0) | (is_integer ? 1u << 17 : 0) |
           (swap ? 1u << 19 : 0);
}
// By default the stream starts at element 2 of 8, so a store that ignores the index lands on a
// dword that should have kept its pre-fill.
Bits4 Stream(std::uint32_t z, std::uint32_t index = 2, std::uint32_t count = 8) {
    return {0x40000000u | kBaseDword, kMarkers | index, z, kMarkers | count};
}
// Each dword of the window gets its own value, 0xA5A50102 at 0x102, so a word copied from a
// neighbour is noticed as well. The address has to stay below 0x10000 to keep out of the upper
// half.
std::uint32_t Prefill(std::uint32_t dword) {
    return 0xA5A50000u | dword;
}

// eA = r0.xxxx * c1 + c0 with c1 = (0, 1, 0, 0): the stream of c0 at element index + vertex index.
Alu StreamAddress(std::uint32_t stream_constant = 0) {
    // c1 is zero except in y, so the vertex index is added to the element index alone, while base,
    // format word and count pass through the mad unchanged. Tests that need a second stream name
    // another constant here.
    return Alu()
        .Vector("mad")
        .Export(32)
        .VectorMask(0xF)
        .Source(1, Reg(0, "xxxx"))
        .Source(2, Const(1))
        .Source(3, Const(stream_constant));
}
// eM`k` = c(2 + k).
Alu ExportData(std::uint32_t k) {
    // 33 is eM0, directly after eA at 32. The max of a constant with itself is a plain copy.
    return Alu().Vector("max").Export(33 + k).VectorMask(0xF).Source(1, Const(2 + k)).Source(2, Const(2 + k));
}

// Writes eA first and then the given number of eM registers, all in the final exec, so the stores
// happen at the end of the shader.
std::vector<std::uint32_t> ExportProgram(std::uint32_t registers) {
    UcodeAssembler a;
    std::vector<ClauseInstruction> clause = {InClause(StreamAddress())};
    for (std::uint32_t k = 0; k < registers; ++k) {
        clause.push_back(InClause(ExportData(k)));
    }
    a.ExecEnd(clause);
    return a.Words();
}

GuestState ExportState(const Bits4& stream, const std::vector<Bits4>& data) {
    GuestState state;
    state.float_constants[0] = stream;
    // Only y is 1: this is the multiplier that StreamAddress puts on the vertex index.
    state.float_constants[1] = F(0.0f, 1.0f);
    for (std::size_t k = 0; k < data.size(); ++k) {
        // The data takes c2 onwards. Tests that need constants of their own use c6 to c8, so more
        // than four data entries would share registers with them.
        state.float_constants[2 + k] = data[k];
    }
    for (std::uint32_t d = kFirstChecked; d < kLastChecked; ++d) {
        // Filling the whole window beforehand lets ExpectMemory tell an untouched dword from one
        // that was written with 0.
        state.memory[d] = Prefill(d);
    }
    return state;
}

struct ExportCase {
    // Only the pointer is kept, so a name built at run time has to outlive the case.
    const char* what;
    Bits4 stream;
    std::vector<Bits4> data;                         // eM0, eM1, ...
    // An empty map says that nothing may be stored at all.
    std::map<std::uint32_t, std::uint32_t> changed;  // dword -> value; the rest keeps its pre-fill
};

// Holds the checks shared by the compute tests here and, through the class derived from it, by the
// tests that draw.
class XenosMemoryExport : public XenosGpuTest {
protected:
    static ComputeOptions Options() {
        ComputeOptions options;
        options.feature_flags = 0x041;  // NaN payloads kept
        return options;
    }

    // Runs on the GPU and on the interpreter; both must leave the checked range as `changed` says.
    static void ExpectMemory(const std::vector<std::uint32_t>& program, const GuestState& state,
                             std::uint32_t invocations, const std::map<std::uint32_t, std::uint32_t>& changed,
                             const ComputeOptions& options = Options()) {
        // Program, state, invocation count and options are the same for both runs, so any
        // difference between them comes from the translation or from the interpreter.
        const ShaderRun gpu = RunOnGpu(device(), program, state, invocations, options);
        const ShaderRun reference = RunOnInterpreter(program, state, invocations, options);
        ASSERT_TRUE(gpu.ok) << gpu.error;
        ASSERT_TRUE(reference.ok) << reference.error;
        // Comparing the two runs is not enough, as both could be wrong in the same way; the loop
        // below therefore holds each of them to the expected memory.
        EXPECT_EQ(Differences(gpu, reference), "");
        std::vector<std::uint32_t> checked;
        for (std::uint32_t d = kFirstChecked; d < kLastChecked; ++d) {
            checked.push_back(d);
        }
        for (const auto& [d, value] : changed) {
            // An expected store outside the window is added to the list, as for dword 0x400 in the
            // test with bases past guest memory. Only that dword is checked there, not its
            // neighbours.
            if (d < kFirstChecked || d >= kLastChecked) {
                checked.push_back(d);
            }
        }
        for (const std::uint32_t d : checked) {
            const auto it = changed.find(d);
            // A dword that is not listed must still have its pre-fill, which is how damage to a
            // neighbour is found.
            const std::uint32_t expected = it != changed.end() ? it->second : Prefill(d);
            const auto interpreted = reference.memory.find(d);
            EXPECT_EQ(gpu.gpu.Memory(d), expected) << fmt::format("dword {:#x} on the GPU", d);
            // A dword the interpreter has no entry for counts as 0.
            EXPECT_EQ(interpreted != reference.memory.end() ? interpreted->second : 0u, expected)
                << fmt::format("dword {:#x} interpreted", d);
        }
    }

    static void RunCases(const std::vector<ExportCase>& cases) {
        for (const ExportCase& c : cases) {
            SCOPED_TRACE(c.what);
            // The number of data entries decides how many eM registers the program writes, and a
            // single invocation with vertex index 0 leaves the element index as the stream gives
            // it.
            ExpectMemory(ExportProgram(static_cast<std::uint32_t>(c.data.size())), ExportState(c.stream, c.data), 1,
                         c.changed);
        }
    }
};

TEST_F(XenosMemoryExport, ElementFormatsPackAsTheGuestStores) {
    // In k_8_8_8_8 red is the lowest byte: 1.0, 0, 0.5 and 1.0 become FF, 00, 80 (127.5 rounded
    // up) and FF, which read as 0xFF8000FF.
    const Bits4 rgba = F(1.0f, 0.0f, 0.5f, 1.0f);
    // A quiet NaN with a payload, so that the k_32_FLOAT case can tell whether the bits themselves
    // survive.
    const std::uint32_t nan = 0x7FC01234;
    // An element lies at byte 0x400 + index * size. Index 2 with 8 bytes and index 1 with 16 bytes
    // both give 0x410, dword 0x104, while index 1 with 2 bytes is the upper half of dword 0x100.
    // Formats smaller than a dword list the kept half from Prefill. In k_1_5_5_5 with the swap,
    // red fills bits 10 to 14 and blue, 15.5 rounded to 16, the lowest five: 0xFC10.
    RunCases({
        {"k_8_8_8_8: eM0 at element 2, eM1 after it",
         Stream(Z(6)),
         {rgba, F(0.0f, 1.0f)},
         {{0x102, 0xFF8000FF}, {0x103, 0x0000FF00}}},
        {"count 3 with index 2 stores eM0 only", Stream(Z(6), 2, 3), {rgba, F(0.0f, 1.0f)}, {{0x102, 0xFF8000FF}}},
        {"signed normalised k_16: -1 and +1 into the halves they own",
         Stream(Z(24, true), 1),
         {F(-1.0f), F(1.0f)},
         {{0x100, 0x80010000 | (Prefill(0x100) & 0xFFFF)}, {0x101, 0x00007FFF | (Prefill(0x101) & 0xFFFF0000)}}},
        {"NaN in k_8_8_8_8 is 0", Stream(Z(6)), {{nan, B(1.0f), nan, B(0.5f)}}, {{0x102, 0x8000FF00}}},
        {"NaN in k_32_FLOAT keeps its bits", Stream(Z(36)), {{nan, 0, 0, 0}}, {{0x102, nan}}},
        {"k_1_5_5_5 with red and blue swapped",
         Stream(Z(3, false, false, true)),
         {rgba},
         {{0x101, 0xFC10 | (Prefill(0x101) & 0xFFFF0000)}}},
        {"k_2_10_10_10 unsigned", Stream(Z(7)), {rgba}, {{0x102, 0xE00003FF}}},
        {"k_16_16_16_16 signed integers",
         Stream(Z(26, true, true)),
         {F(-1.0f, 2.0f, -3.0f, 4.0f)},
         {{0x104, 0x0002FFFF}, {0x105, 0x0004FFFD}}},
        {"k_16_FLOAT", Stream(Z(30), 3), {F(-2.0f)}, {{0x101, 0xC0000000 | (Prefill(0x101) & 0xFFFF)}}},
        {"k_16_16_FLOAT", Stream(Z(31)), {F(1.0f, 0.5f)}, {{0x102, 0x38003C00}}},
        {"k_16_16_16_16_FLOAT",
         Stream(Z(32)),
         {F(1.0f, -2.0f, 0.5f, 65504.0f)},
         {{0x104, 0xC0003C00}, {0x105, 0x7BFF3800}}},
        {"k_32_32_FLOAT: 8-byte elements",
         Stream(Z(37)),
         {F(1.0f, 2.0f), F(3.0f, 4.0f)},
         {{0x104, B(1.0f)}, {0x105, B(2.0f)}, {0x106, B(3.0f)}, {0x107, B(4.0f)}}},
        {"k_32_32_32_32_FLOAT: 16-byte elements",
         Stream(Z(38), 1),
         {F(1.0f, 2.0f, 3.0f, 4.0f), F(5.0f, 6.0f, 7.0f, 8.0f)},
         {{0x104, B(1.0f)},
          {0x105, B(2.0f)},
          {0x106, B(3.0f)},
          {0x107, B(4.0f)},
          {0x108, B(5.0f)},
          {0x109, B(6.0f)},
          {0x10A, B(7.0f)},
          {0x10B, B(8.0f)}}},
    });
}

TEST_F(XenosMemoryExport, ElementsTakeTheirByteOrder) {
    // The sixteen bytes all differ, so any wrong order shows. Read as floats the four words are
    // ordinary numbers, neither NaN nor denormal, so they pass through the shader's max without a
    // change of bits.
    const Bits4 words = {0x11223344, 0x55667788, 0x19AABBCC, 0x3DDEEFF0};
    // Swaps the two bytes in each half: 0x11223344 becomes 0x22114433.
    auto in_halves = [](std::uint32_t v) { return ((v & 0x00FF00FF) << 8) | ((v >> 8) & 0x00FF00FF); };
    auto reversed = [](std::uint32_t v) { return __builtin_bswap32(v); };
    // Swaps the halves and keeps the bytes in them: 0x11223344 becomes 0x33441122.
    auto halves = [](std::uint32_t v) { return (v << 16) | (v >> 16); };
    // Indexed by endian mode. Modes 1 to 3 stay within a dword; mode 4 reverses the bytes of each
    // pair of dwords and mode 5 those of all sixteen bytes, so there the dwords change places too.
    const std::array<Bits4, 6> expected = {{
        words,
        {in_halves(words[0]), in_halves(words[1]), in_halves(words[2]), in_halves(words[3])},
        {reversed(words[0]), reversed(words[1]), reversed(words[2]), reversed(words[3])},
        {halves(words[0]), halves(words[1]), halves(words[2]), halves(words[3])},
        {reversed(words[1]), reversed(words[0]), reversed(words[3]), reversed(words[2])},
        {reversed(words[3]), reversed(words[2]), reversed(words[1]), reversed(words[0])},
    }};
    std::vector<ExportCase> cases;
    std::vector<std::string> names;
    for (std::uint32_t mode = 0; mode < 6; ++mode) {
        // All names are made before the first c_str is taken. A vector that grows moves its
        // strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle.
        names.push_back(fmt::format("endian mode {}", mode));
    }
    for (std::uint32_t mode = 0; mode < 6; ++mode) {
        std::map<std::uint32_t, std::uint32_t> changed;
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Element 1 of 16 bytes starts at byte 0x410, which is dword 0x104.
            changed[0x104 + i] = expected[mode][i];
        }
        cases.push_back({names[mode].c_str(), Stream(Z(38, false, false, false, mode), 1), {words}, changed});
    }
    // A 16-bit element swaps within its own half.
    cases.push_back({"k_16 in mode 1",
                     Stream(Z(24, false, true, false, 1), 2),
                     {F(0x1234)},
                     {{0x101, 0x3412 | (Prefill(0x101) & 0xFFFF0000)}}});
    // In the k_16 case F(0x1234) is the number 4660, stored as an integer. With its bytes swapped
    // it is 0x3412, in the lower half of dword 0x101 only.
    RunCases(cases);
}

TEST_F(XenosMemoryExport, PartialStoresKeepTheirNeighboursAndBadStreamsStoreNothing) {
    // As k_8 from element 1 on, these become FF, 80, 00 and 40 (63.75 rounded up) at bytes 0x401
    // to 0x404. The run crosses into dword 0x101, so both dwords keep some of their own bytes.
    const std::vector<Bits4> bytes = {F(1.0f), F(0.5f), F(0.0f), F(0.25f)};
    // Four copies of a valid stream, each then damaged in one component, so that only that marker
    // can be the reason when nothing is stored.
    Bits4 wrong_x = Stream(Z(6)), wrong_y = wrong_x, wrong_z = wrong_x, wrong_w = wrong_x;
    wrong_x[0] = 0x80000000 | kBaseDword;
    // The exponent field is 149 here where the marker has 150; the index in the low bits is still
    // 2.
    wrong_y[1] = 0x4A800002;
    wrong_z[2] = 0x4A800600;
    // Here the exponent field is 151, one too high, so both sides of the marker value are tried.
    wrong_w[3] = 0x4B800004;
    // The rejected streams list no change, so the whole window has to keep its pre-fill. In the
    // last case the index 4 equals the count 4, which is already outside.
    RunCases({
        {"k_8 bytes 0x401 to 0x404",
         Stream(Z(2), 1),
         bytes,
         {{0x100, 0x0080FF00 | (Prefill(0x100) & 0xFF)}, {0x101, 0x40 | (Prefill(0x101) & 0xFFFFFF00)}}},
        {"k_8_8 half-words 0x402 and 0x404",
         Stream(Z(10), 1),
         {F(1.0f, 0.0f), F(0.0f, 1.0f)},
         {{0x100, 0x00FF0000 | (Prefill(0x100) & 0xFFFF)}, {0x101, 0xFF00 | (Prefill(0x101) & 0xFFFF0000)}}},
        {"a wrong x marker", wrong_x, {F(1.0f)}, {}},
        {"a wrong y marker", wrong_y, {F(1.0f)}, {}},
        {"a wrong z marker", wrong_z, {F(1.0f)}, {}},
        {"a wrong w marker", wrong_w, {F(1.0f)}, {}},
        {"a format outside the table", Stream(Z(63)), {F(1.0f)}, {}},
        {"an index at the count", Stream(Z(6), 4, 4), {F(1.0f)}, {}},
    });
}

TEST_F(XenosMemoryExport, AllocsStoreAndClearAndKillsStore) {
    // eA and eM0 are exported by the first alloc; after it eA names element 3 and nothing new is
    // written, so the second alloc and the shader's end store nothing.
    UcodeAssembler a;
    // eA and eM0 are written before the alloc that follows, so it is this alloc that stores them,
    // to element 2.
    a.Exec({InClause(StreamAddress()), InClause(ExportData(0))});
    a.Alloc(UcodeAllocKind::kMemory, 1);
    // Moves eA to the stream in c6 without writing any eM. If the first alloc left eM0 pending,
    // element 3 would now receive it.
    a.Exec({InClause(StreamAddress(6))});
    a.Alloc(UcodeAllocKind::kMemory, 1);
    // Writes a temporary register only, so the end of the shader has no new export either.
    a.ExecEnd({InClause(Alu().Vector("max").VectorDest(1).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
    GuestState state = ExportState(Stream(Z(6)), {F(1.0f, 0.0f, 0.5f, 1.0f)});
    // The same stream at element 3, which separates a repeated store at dword 0x103 from the first
    // one at 0x102.
    state.float_constants[6] = Stream(Z(6), 3);
    // c7 is 1 and c8 is 0 in all components, so kill_gt in the loop below finds 1 > 0 and its
    // condition holds.
    state.float_constants[7] = F(1.0f, 1.0f, 1.0f, 1.0f);
    state.float_constants[8] = F(0.0f, 0.0f, 0.0f, 0.0f);
    // Dword 0x103 is not listed, so a second store of eM0 would be reported there.
    ExpectMemory(a.Words(), state, 1, {{0x102, 0xFF8000FF}});

    // A kill (which kills nothing in the compute form) stores what is pending without clearing it:
    // eM0 goes to element 2 at the kill and to element 3 at the end.
    for (const Alu& kill : {Alu().Vector("kill_gt").Source(1, Const(7)).Source(2, Const(8)),
                            Alu().Scalar("kills_one").ScalarSource(Const(7, "x"))}) {
        UcodeAssembler k;
        // The kill comes after eA and eM0 in the same exec, so both are pending when it is
        // reached.
        k.Exec({InClause(StreamAddress()), InClause(ExportData(0)), InClause(kill)});
        k.ExecEnd({InClause(StreamAddress(6))});
        // The same value in both elements shows that eM0 was still pending after the kill and was
        // stored again under the new eA.
        ExpectMemory(k.Words(), state, 1, {{0x102, 0xFF8000FF}, {0x103, 0xFF8000FF}});
    }
}

TEST_F(XenosMemoryExport, OnlyInvocationsOfTheDrawStore) {
    // One element per invocation at its vertex index.
    GuestState state = ExportState(Stream(Z(6), 0), {F(1.0f, 0.0f, 0.5f, 1.0f)});
    // Five invocations run but the draw has three vertices. The stream has room for eight
    // elements, so only this count can stop invocations 3 and 4.
    state.system.compute_memexport_vertex_count = 3;
    ExpectMemory(ExportProgram(1), state, 5, {{0x100, 0xFF8000FF}, {0x101, 0xFF8000FF}, {0x102, 0xFF8000FF}});

    // With primitive reset on, the vertex whose index is the reset index stores nothing.
    state.system.compute_memexport_vertex_count = 0;
    state.system.flags |= 1u << 3;
    state.system.vertex_index_reset = 1;
    // Vertex 1 is the reset index, so dword 0x101 between the two stores keeps its pre-fill.
    ExpectMemory(ExportProgram(1), state, 3, {{0x100, 0xFF8000FF}, {0x102, 0xFF8000FF}});
}

TEST_F(XenosMemoryExport, BasesPastGuestMemoryStoreWhereTheirAddressFalls) {
    // eA bases have 30 bits: 0x20001000 is byte 0x1000 of the 512 MiB, in every binding form.
    for (const std::uint32_t range : {0xFFFFFFFFu, 0x10000000u, 0x08000000u}) {
        SCOPED_TRACE(fmt::format("range {:#x}", range));
        Bits4 stream = Stream(Z(6), 0);
        // The base field counts dwords: 0x20001000 >> 2 is 0x08000400, which fits the 30 bits
        // below the marker. Byte 0x1000 is dword 0x400.
        stream[0] = 0x40000000u | ((0x20000000u + 0x400 * 4) >> 2);
        ComputeOptions options = Options();
        // The range chooses how guest memory is bound; the expected address is the same for all
        // three.
        options.range = range;
        // Dword 0x400 lies outside the window, so ExpectMemory adds it to its list, and the window
        // has to stay untouched.
        ExpectMemory(ExportProgram(1), ExportState(stream, {F(1.0f, 0.0f, 0.5f, 1.0f)}), 1, {{0x400, 0xFF8000FF}},
                     options);
    }
}

// Stores into guest memory in a module: OpStore and atomics through an access chain into it.
std::uint32_t GuestMemoryStores(const std::vector<std::uint32_t>& words) {
    const SpirvModule module(words);
    // The buffer is found by its debug name, so renaming it in the translator would break this
    // count.
    const std::uint32_t memory = module.IdNamed("xe_shared_memory");
    std::uint32_t stores = 0;
    for (const spv::Op op : {spv::OpStore, spv::OpAtomicOr}) {
        for (const auto& store : module.Instructions(op)) {
            // Word 1 of an OpStore is its pointer. An OpAtomicOr has its result type and result id
            // first, so its pointer is word 3.
            const auto& chain = module.Definition(store[op == spv::OpStore ? 1 : 3]);
            // The low 16 bits of an instruction's first word are its opcode, and word 3 of an
            // access chain is the variable it starts from. A pointer without a definition gives an
            // empty chain, which is tested before it is indexed.
            stores += !chain.empty() && (chain[0] & 0xFFFF) == spv::OpAccessChain && chain[3] == memory;
        }
    }
    return stores;
}

TEST_F(XenosMemoryExport, StagesThatCannotStoreEmitNoStores) {
    // Memory export and colour export together, so the module is a complete pixel shader whether
    // or not the stores are emitted.
    UcodeAssembler pixel;
    pixel.Exec({InClause(StreamAddress()), InClause(ExportData(0))});
    pixel.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
    // Names a stream but writes no data, so there is nothing to store even where the stage could.
    UcodeAssembler address_only;
    address_only.ExecEnd({InClause(StreamAddress())});
    const struct {
        const char* what;
        ShaderType type;
        std::vector<std::uint32_t> words;
        // Used for the vertex entries only; a pixel shader's modification has no host stage.
        std::uint32_t host_stage;
        bool features_on;
        bool stores;
    } cases[] = {
        {"pixel shader without ps_memory_export", ShaderType::kPixel, pixel.Words(), 0, false, false},
        {"pixel shader with ps_memory_export", ShaderType::kPixel, pixel.Words(), 0, true, true},
        {"vertex stage 0 without vs_memory_export", ShaderType::kVertex, ExportProgram(1), 0, false, false},
        {"vertex stage 0 with vs_memory_export", ShaderType::kVertex, ExportProgram(1), 0, true, true},
        {"the compute form, whatever the features", ShaderType::kVertex, ExportProgram(1), 8, false, true},
        {"eA without eM", ShaderType::kVertex, address_only.Words(), 8, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto features = CacheFeatures(0x10500, 0xFFFFFFFF);
        // Both features are set together, so for the compute entry with the features off only its
        // host stage can be the reason for the stores.
        features.vs_memory_export = c.features_on;
        features.ps_memory_export = c.features_on;
        SpirvShaderTranslator translator(features, CacheParameters());
        const auto shader = AnalyzedShader(c.type, c.words);
        const std::uint64_t modification = c.type == ShaderType::kPixel
                                               ? translator.DefaultPixelModification(8)
                                               : translator.DefaultVertexModification(8, c.host_stage);
        const Translated translated = Translate(translator, *shader, modification);
        ASSERT_TRUE(translated.valid);
        EXPECT_EQ(ValidateSpirv(translated.words), "");
        // The modules are inspected, not run. Only the presence of stores is compared, as their
        // number depends on the code the translator chooses.
        EXPECT_EQ(GuestMemoryStores(translated.words) != 0, c.stores);
    }
}

// Pixel shaders in the graphics harness (4 x 4 pixels): each pixel exports eM0 = c2 as k_8_8_8_8
// to element x + 4y, its position from parameter generation in r2.
struct PixelExport {
    // Copied into the translator as they stand, so a test can change a single parameter such as
    // the scale.
    SpirvShaderTranslator::Parameters parameters = CacheParameters();
    // The parameter generation fields are set later by ExpectPixelStores; other fields chosen here
    // are kept.
    ShaderModification modification;
    std::vector<ClauseInstruction> after;  // after the eM0 write
    std::uint32_t flags = 0;               // of the system constants
};

std::vector<std::uint32_t> Elements(std::initializer_list<std::uint32_t> elements) {
    return elements;
}

// Adds the drawing tests. They check the window against a list of elements, without a run in the
// interpreter.
class XenosPixelMemoryExport : public XenosMemoryExport {
protected:
    static void ExpectPixelStores(const PixelExport& c, const std::vector<std::uint32_t>& stored,
                                  std::uint32_t value = 0xFF8000FF) {
        UcodeAssembler a;
        // With c6 = 4 the first mad gives r3 = 4y + x, the element of the pixel, and the second
        // one adds it to the stream's index just as the compute programs add the vertex index.
        std::vector<ClauseInstruction> clause = {InClause(Alu()
                                                              .Vector("mad")
                                                              .VectorDest(3)
                                                              .VectorMask(0xF)
                                                              .Source(1, Reg(2, "yyyy"))
                                                              .Source(2, Const(6))
                                                              .Source(3, Reg(2, "xxxx"))),
                                                 InClause(Alu()
                                                              .Vector("mad")
                                                              .Export(32)
                                                              .VectorMask(0xF)
                                                              .Source(1, Reg(3, "xxxx"))
                                                              .Source(2, Const(1))
                                                              .Source(3, Const(0))),
                                                 InClause(ExportData(0))};
        // The extra instructions share the exec with the exports and follow them, so a kill among
        // them finds eA and eM0 already written.
        clause.insert(clause.end(), c.after.begin(), c.after.end());
        a.Exec(clause);
        a.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
        const auto shader = AnalyzedShader(ShaderType::kPixel, a.Words());
        auto features = device().Features();
        features.ps_memory_export = 1;
        SpirvShaderTranslator translator(features, c.parameters);
        // Works on a copy of the case's modification. Register 2 has to match the r2 the address
        // is computed from.
        const ShaderModification modification = ShaderModification(c.modification)
                                                    .set_ps_param_gen(true)
                                                    .set_ps_param_gen_register(2)
                                                    .set_ps_interpolators(1);
        const Translated translated = Translate(translator, *shader, modification.value());
        ASSERT_TRUE(translated.valid);
        ASSERT_EQ(ValidateSpirv(translated.words), "");

        // Sixteen elements from index 0 on, one per pixel. The second entry is c3, which the
        // killed-pixel test writes after its kill.
        GuestState state = ExportState(Stream(Z(6), 0, 16), {F(1.0f, 0.0f, 0.5f, 1.0f), F(0.0f, 1.0f, 0.0f, 0.0f)});
        // The row length of the 4 x 4 target, used as the factor of y.
        state.float_constants[6] = F(4.0f, 4.0f, 4.0f, 4.0f);
        state.float_constants[7] = F(1.0f, 1.0f, 1.0f, 1.0f);
        state.float_constants[8] = F(0.0f, 0.0f, 0.0f, 0.0f);
        // A reciprocal of 1 leaves the generated position in host pixels, also when a test raises
        // the target scale.
        state.system.pixel_position_scale_reciprocal[0] = 1.0f;
        state.system.pixel_position_scale_reciprocal[1] = 1.0f;
        state.system.flags = c.flags;
        PixelRun run;
        std::string error;
        ASSERT_TRUE(DrawPixelShader(device(), translated.words, translator.declared_shared_memory_form(), state,
                                    shader->analysis(), {}, run, error))
            << error;
        std::map<std::uint32_t, std::uint32_t> elements;
        for (const std::uint32_t element : stored) {
            elements[element] = value;
        }
        ExpectElements(run.memory, elements);
    }

    // The checked range after a draw: `elements` (element -> dword) stored from the base, the rest
    // as pre-filled.
    static void ExpectElements(const ComputeRun& memory, const std::map<std::uint32_t, std::uint32_t>& elements) {
        for (std::uint32_t d = kFirstChecked; d < kLastChecked; ++d) {
            // Dwords in front of the base belong to no element, and the subtraction would wrap
            // around for them. An element is taken as one dword, which fits the 4-byte formats
            // drawn here; entries past the window are not looked at.
            const auto it = d >= kBaseDword ? elements.find(d - kBaseDword) : elements.end();
            EXPECT_EQ(memory.Memory(d), it != elements.end() ? it->second : Prefill(d))
                << fmt::format("dword {:#x}", d);
        }
    }
};

TEST_F(XenosPixelMemoryExport, PixelsStoreUnderTheirConditions) {
    {
        SCOPED_TRACE("every pixel");
        ExpectPixelStores({}, Elements({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    }
    {
        // Three host pixels per guest pixel: the middle one exports.
        SCOPED_TRACE("target_scale_x 3");
        PixelExport c;
        c.parameters.target_scale_x = 3;
        // Host columns 0 to 2 form one guest pixel and column 1 is its middle, which gives x = 1
        // in each row. Column 3 begins the next guest pixel, whose middle lies outside the target.
        ExpectPixelStores(c, Elements({1, 5, 9, 13}));
    }
    {
        // A shader run per sample exports from sample k of the sample count: sample 0 of one
        // sample, sample 3 of four.
        SCOPED_TRACE("per-sample shading");
        PixelExport c;
        c.modification.set_ps_depth_mode(2);
        ExpectPixelStores(c, Elements({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
        // The flags now announce four samples, so sample 3 would have to export. The draw has no
        // such sample and nothing is stored.
        c.flags = 2u << 13;
        ExpectPixelStores(c, Elements({}));
    }
    {
        // The kill exports what was written before it; the pixel then stores nothing more, though
        // it goes on to write eM0 = c3.
        SCOPED_TRACE("a killed pixel");
        PixelExport c;
        // c7 > c8 holds for each pixel, so all are killed. What follows writes c3 = (0, 1, 0, 0)
        // to eM1 and eM0; if it were stored, the elements would read 0x0000FF00 and not
        // 0xFF8000FF.
        c.after = {InClause(Alu().Vector("kill_gt").Source(1, Const(7)).Source(2, Const(8))), InClause(ExportData(1)),
                   InClause(Alu().Vector("max").Export(33).VectorMask(0xF).Source(1, Const(3)).Source(2, Const(3)))};
        ExpectPixelStores(c, Elements({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    }
}

TEST_F(XenosPixelMemoryExport, VertexShadersStoreTheirFetchedAttributes) {
    // Stage 0 with vs_memory_export: vertex i fetches the float at element i of the buffer at byte
    // 0x1000 and exports it as k_32_FLOAT to element i of the stream.
    UcodeAssembler a;
    // Fetches into r1, which the second exec exports to eM0. Format 36 is the k_32_FLOAT the
    // stream uses as well, so the value passes through without conversion.
    VertexFetch fetch;
    fetch.dest = 1;
    fetch.data_format = 36;
    fetch.stride = 1;
    fetch.Constant(0);
    a.Exec({InClause(fetch)});
    a.ExecEnd({InClause(StreamAddress()),
               InClause(Alu().Vector("max").Export(33).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1))),
               InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Const(8)).Source(2, Const(8))),
               InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1)))});
    const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
    auto features = device().Features();
    features.vs_memory_export = 1;
    SpirvShaderTranslator translator(features, CacheParameters());
    // One interpolator is declared, to match the single one the shader exports at index 0.
    const Translated translated = Translate(translator, *shader, ShaderModification().set_vs_interpolators(1).value());
    ASSERT_TRUE(translated.valid);
    ASSERT_EQ(ValidateSpirv(translated.words), "");
    GuestState state = ExportState(Stream(Z(36), 0), {});
    state.float_constants[8] = F(0.0f, 0.0f, 0.0f, 1.0f);
    // The buffer's byte address with the vertex-fetch type 3 in its low two bits.
    state.fetch_constants[0] = 0x1000 | 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Byte 0x1000 is dword 0x400, well clear of the stream at dword 0x100. The values 10, 11
        // and 12 differ from the vertex indices, so exporting the index instead of the attribute
        // would fail.
        state.memory[0x400 + i] = B(10.0f + static_cast<float>(i));
    }
    PixelRun run;
    std::string error;
    ASSERT_TRUE(DrawVertexShader(device(), translated.words, translator.declared_shared_memory_form(), state,
                                 shader->analysis(), {}, run, error))
        << error;
    ExpectElements(run.memory, {{0, B(10.0f)}, {1, B(11.0f)}, {2, B(12.0f)}});
}

TEST_F(XenosPixelMemoryExport, RectanglesExportEveryPass) {
    // Host stage 10: each of the three passes of a rectangle exports its guest vertex index to that
    // element, from corner 0 of the four host vertices; rectangles 0 and 1 are guest vertices 0-5.
    UcodeAssembler a;
    a.ExecEnd({InClause(StreamAddress()),
               InClause(Alu().Vector("max").Export(33).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))),
               InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Const(8)).Source(2, Const(8)))});
    auto features = device().Features();
    features.vs_memory_export = 1;
    GuestState state = ExportState(Stream(Z(36), 0), {});
    // The position of all vertices is (0, 0, 0, 1), so the rectangles have no area; the memory is
    // the only result checked.
    state.float_constants[8] = F(0.0f, 0.0f, 0.0f, 1.0f);
    DrawOptions options;
    // Four host vertices per rectangle, separated by the restart index. The numbering goes on with
    // 4 for the second one, although a rectangle has only three guest vertices.
    options.strip_indices = {0, 1, 2, 3, kStripRestart, 4, 5, 6, 7};
    const ShaderModification modification =
        ShaderModification().set_vs_host_stage(SpirvShaderTranslator::kHostStageRectangleExpansion).set_vs_interpolators(1);
    const TranslatedDraw draw = TranslateAndDraw(device(), ShaderType::kVertex, a.Words(), modification.value(), state,
                                                 features, CacheParameters(), options);
    ASSERT_TRUE(draw.ok) << draw.error;
    std::map<std::uint32_t, std::uint32_t> elements;
    for (std::uint32_t k = 0; k < 6; ++k) {
        // Two rectangles with three guest vertices each give elements 0 to 5, each holding its own
        // index as a float. Element 0 becomes 0, which still differs from its pre-fill, so that
        // store is seen as well.
        elements[k] = B(static_cast<float>(k));
    }
    ExpectElements(draw.run.memory, elements);
}

}  // namespace
