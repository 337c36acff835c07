// Vertex fetches of translated shaders: each case runs in the compute harness on lavapipe and in the
// reference interpreter, which must agree bit for bit, and is checked against the values the guest
// gives; the modules are checked for the guest-memory words they load.

#include <bit>
#include <cmath>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

std::uint32_t B(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

constexpr std::uint32_t kBufferBytes = 0x1000;  // the vertex buffer's guest address

// Vertex fetch constant `constant` naming the buffer at `base` with byte order `endian`; the words
// of the buffer from its start.
void SetBuffer(GuestState& state, std::uint32_t constant, std::uint32_t base, std::uint32_t endian,
               const std::vector<std::uint32_t>& words = {}) {
    state.fetch_constants[2 * constant] = base | 3;  // the low bits are the constant's type
    state.fetch_constants[2 * constant + 1] = endian;
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        state.memory[(base & 0x1FFFFFFF) / 4 + i] = words[i];
    }
}

// The fetches in execs of at most six, after `setup` (ALU instructions); r0.x is the vertex index.
std::vector<std::uint32_t> FetchProgram(const std::vector<VertexFetch>& fetches, const std::vector<Alu>& setup = {}) {
    UcodeAssembler a;
    std::vector<ClauseInstruction> clause;
    for (const Alu& alu : setup) {
        clause.push_back(InClause(alu));
    }
    if (!clause.empty()) {
        a.Exec(clause);
        clause.clear();
    }
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        clause.push_back(InClause(fetches[i]));
        if (clause.size() == 6 && i + 1 < fetches.size()) {
            a.Exec(clause);
            clause.clear();
        }
    }
    a.ExecEnd(clause);
    return a.Words();
}

VertexFetch Fetch(std::uint32_t format, std::uint32_t dest = 1, std::uint32_t stride = 1) {
    VertexFetch fetch;
    fetch.dest = dest;
    fetch.data_format = format;
    fetch.stride = stride;
    return fetch;
}

VertexFetch Signed(VertexFetch fetch, bool rf_mode = false) {
    fetch.is_signed = true;
    fetch.signed_rf_mode = rf_mode;
    return fetch;
}

VertexFetch Integer(VertexFetch fetch) {
    fetch.is_integer = true;
    return fetch;
}

class XenosVertexFetch : public XenosGpuTest {
protected:
    static std::array<float, 4> R(const ShaderRun& run, std::uint32_t invocation, std::uint32_t reg) {
        return {Register(run, invocation, reg, 0), Register(run, invocation, reg, 1), Register(run, invocation, reg, 2),
                Register(run, invocation, reg, 3)};
    }
    static void ExpectNear(const std::array<float, 4>& got, const std::array<float, 4>& expected) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(got[c], expected[c]) << "component " << c;
        }
    }
};

struct FormatCase {
    const char* what;
    VertexFetch fetch;
    std::vector<std::uint32_t> words;  // one element per invocation
    std::uint32_t endian;
    std::vector<std::array<float, 4>> expected;  // r1 of each invocation
};

TEST_F(XenosVertexFetch, FormatsConvertAsTheGuestDoes) {
    const std::uint32_t bytes = 0x7F8000FF;  // FF 00 80 7F from the lowest
    const FormatCase cases[] = {
        {"k_8_8_8_8 unsigned", Fetch(6), {bytes}, 0, {{1.0f, 0.0f, 128.0f / 255.0f, 127.0f / 255.0f}}},
        {"k_8_8_8_8 signed, RF 0", Signed(Fetch(6)), {bytes}, 0, {{-1.0f / 127.0f, 0.0f, -1.0f, 1.0f}}},
        {"k_8_8_8_8 signed, RF 1", Signed(Fetch(6), true), {bytes}, 0, {{-0.5f / 127.5f, 0.5f / 127.5f, -1.0f, 1.0f}}},
        {"k_2_10_10_10 signed w of -2, -1 and 1",
         Signed(Fetch(7)),
         {2u << 30, 3u << 30, 1u << 30},
         0,
         {{0, 0, 0, -1.0f}, {0, 0, 0, -1.0f}, {0, 0, 0, 1.0f}}},
        {"k_16_16 written xyzw pads z and w", Integer(Fetch(25)), {0x00020001}, 0, {{1.0f, 2.0f, 0.0f, 0.0f}}},
        {"k_16_16_16_16 signed integers",
         Integer(Signed(Fetch(26, 1, 2))),
         {0x8000FFFF, 0x7FFF0003},
         0,
         {{-1.0f, -32768.0f, 3.0f, 32767.0f}}},
        {"k_10_11_11 unsigned integers",
         Integer(Fetch(16)),
         {(1023u << 22) | (2u << 11) | 1u},
         0,
         {{1.0f, 2.0f, 1023.0f, 0.0f}}},
        {"k_11_11_10 unsigned integers",
         Integer(Fetch(17)),
         {(2047u << 21) | (5u << 10) | 1023u},
         0,
         {{1023.0f, 5.0f, 2047.0f, 0.0f}}},
        {"k_16_16_FLOAT", Fetch(31), {0xC0003C00}, 0, {{1.0f, -2.0f, 0.0f, 0.0f}}},
        {"k_16_16_16_16_FLOAT", Fetch(32, 1, 2), {0x38003C00, 0x7BFFC400}, 0, {{1.0f, 0.5f, -4.0f, 65504.0f}}},
        {"k_32_32 signed RF 0", Signed(Fetch(34, 1, 2)), {0x80000000, 0x40000000}, 0, {{-1.0f, 0.5f, 0, 0}}},
        {"k_32_32_32_32 signed RF 1 adds 2^-32",
         Signed(Fetch(35, 1, 4), true),
         {0, 0x40000000, 1, 2},
         0,
         {{0x1p-32f, 0.5f + 0x1p-32f, 0x1p-31f + 0x1p-32f, 0x1p-30f + 0x1p-32f}}},
        {"k_32 unsigned scales by 2^-32", Fetch(33), {0x80000000}, 0, {{0.5f, 0, 0, 0}}},
        {"k_32_32_32_FLOAT, mode 2",
         Fetch(57, 1, 3),
         {0x0000803F, 0x00000040, 0x000080BF},
         2,
         {{1.0f, 2.0f, -1.0f, 0.0f}}},
        {"k_32_FLOAT, mode 1", Fetch(36), {0x803F0000}, 1, {{1.0f, 0, 0, 0}}},
        {"k_32_FLOAT, mode 3", Fetch(36), {0x00003F80}, 3, {{1.0f, 0, 0, 0}}},
        {"exponent adjust -8 on integers",
         [] {
             VertexFetch fetch = Integer(Fetch(6));
             fetch.exp_adjust = -8;
             return fetch;
         }(),
         {0xFF800100},
         0,
         {{0.0f, 1.0f / 256.0f, 0.5f, 255.0f / 256.0f}}},
        {"a format outside the table gives constants", Fetch(2), {0xFFFFFFFF}, 0, {{0, 0, 0, 0}}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        SetBuffer(state, 0, kBufferBytes, c.endian, c.words);
        const auto invocations = static_cast<std::uint32_t>(c.expected.size());
        const ShaderRun run = RunBoth(FetchProgram({c.fetch}), state, invocations);
        for (std::uint32_t i = 0; i < invocations; ++i) {
            ExpectNear(R(run, i, 1), c.expected[i]);
        }
    }
    // The unsigned scale of an 8-bit field is 1/255 as the guest rounds it.
    GuestState state;
    SetBuffer(state, 0, kBufferBytes, 0, {1});
    EXPECT_EQ(B(R(RunBoth(FetchProgram({Fetch(6)}), state), 0, 1)[0]), 0x3B808081u);
}

// Random words of a format's element that every conversion turns into normal floats: half and
// 32-bit floats keep clear of denormals, infinities and NaN, which hosts flush or quiet their own way.
std::uint32_t RandomWord(std::mt19937& random, std::uint32_t format) {
    std::uniform_int_distribution<std::uint32_t> bits;
    const std::uint32_t word = bits(random);
    if (format == 31 || format == 32) {
        auto half = [&](std::uint32_t h) { return (h & 0x83FF) | ((1 + h % 29) << 10); };
        return half(word & 0xFFFF) | (half(word >> 16) << 16);
    }
    if (format == 36 || format == 37 || format == 38 || format == 57) {
        return (word & 0x807FFFFF) | ((32 + word % 190) << 23);
    }
    return word;
}

TEST_F(XenosVertexFetch, EveryFormatAndSettingRunsAsInterpreted) {
    const std::uint32_t formats[] = {6, 7, 16, 17, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 57};
    std::mt19937 random(46);
    for (const std::uint32_t format : formats) {
        SCOPED_TRACE(fmt::format("format {}", format));
        // Signed x integer x RF mode x endian mode, each through a fetch constant of its own.
        std::vector<VertexFetch> fetches;
        GuestState state;
        for (std::uint32_t setting = 0; setting < 32; ++setting) {
            VertexFetch fetch = Fetch(format, 1 + setting, 4);
            fetch.is_signed = setting & 1;
            fetch.is_integer = setting & 2;
            fetch.signed_rf_mode = setting & 4;
            fetch.exp_adjust = static_cast<std::int32_t>(random() % 9) - 4;
            fetch.Constant(setting);
            fetches.push_back(fetch);
            SetBuffer(state, setting, kBufferBytes, setting >> 3);
        }
        for (std::uint32_t word = 0; word < 4 * 3; ++word) {
            state.memory[kBufferBytes / 4 + word] = RandomWord(random, format);
        }
        RunBoth(FetchProgram(fetches), state, 3);
    }
}

// Loads of guest memory in a module: OpLoad through an access chain into "xe_shared_memory".
std::uint32_t GuestMemoryLoads(const std::vector<std::uint32_t>& words) {
    const SpirvModule module(words);
    const std::uint32_t memory = module.IdNamed("xe_shared_memory");
    std::uint32_t loads = 0;
    for (const auto& load : module.Instructions(spv::OpLoad)) {
        const auto& chain = module.Definition(load[3]);
        loads += !chain.empty() && (chain[0] & 0xFFFF) == spv::OpAccessChain && chain[3] == memory;
    }
    return loads;
}

Translated TranslateFetches(const std::vector<VertexFetch>& fetches, const std::vector<Alu>& setup = {}) {
    SpirvShaderTranslator translator(CacheFeatures(0x10500, 0xFFFFFFFF), CacheParameters());
    const auto shader = AnalyzedShader(ShaderType::kVertex, FetchProgram(fetches, setup));
    return Translate(translator, *shader,
                     translator.DefaultVertexModification(8, SpirvShaderTranslator::kHostStageMemExportCompute));
}

TEST_F(XenosVertexFetch, OnlyTheWordsOfTheWrittenComponentsAreLoaded) {
    VertexFetch w_only = Integer(Fetch(26, 1, 2));
    w_only.dest_swizzle = "___w";
    w_only.offset = 2;
    VertexFetch y_only = Fetch(38, 1, 4);
    y_only.dest_swizzle = "_y__";
    VertexFetch constants_only = Fetch(5);
    constants_only.dest_swizzle = "01xy";
    const struct {
        const char* what;
        VertexFetch fetch;
        std::uint32_t loads;
    } cases[] = {{"k_16_16_16_16 w", w_only, 1},
                 {"k_32_32_32_32_FLOAT y", y_only, 1},
                 {"a format outside the table", constants_only, 0}};
    // The compute form's entry loads guest memory too (the vertex indices it may fetch).
    const std::uint32_t entry_loads = GuestMemoryLoads(
        TranslateFetches({}, {Alu().Vector("max").VectorDest(1).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))})
            .words);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Translated translated = TranslateFetches({c.fetch});
        ASSERT_TRUE(translated.valid);
        EXPECT_EQ(ValidateSpirv(translated.words), "");
        EXPECT_EQ(GuestMemoryLoads(translated.words), entry_loads + c.loads);
    }
    EXPECT_EQ(SpirvShaderTranslator::NeededVertexWords(26, 0x8), 0x2u);
    EXPECT_EQ(SpirvShaderTranslator::NeededVertexWords(26, 0x3), 0x1u);
    EXPECT_EQ(SpirvShaderTranslator::NeededVertexWords(57, 0xF), 0x7u);
    EXPECT_EQ(SpirvShaderTranslator::NeededVertexWords(16, 0x8), 0x0u) << "w lies past the format";
    EXPECT_EQ(SpirvShaderTranslator::NeededVertexWords(6, 0x0), 0x0u);

    // What they read: w from word base + offset + 1; y of the float vector as it is.
    GuestState state;
    SetBuffer(state, 0, kBufferBytes, 0, {0xAAAAAAAA, 0xBBBBBBBB, 0x11112222, 0x00070000, 0xCCCCCCCC});
    ShaderRun run = RunBoth(FetchProgram({w_only}), state);
    EXPECT_EQ(R(run, 0, 1)[3], 7.0f);
    SetBuffer(state, 0, kBufferBytes, 0, {B(1.0f), B(2.5f), B(3.0f), B(4.0f)});
    run = RunBoth(FetchProgram({y_only}), state);
    EXPECT_EQ(R(run, 0, 1)[1], 2.5f);
    run = RunBoth(FetchProgram({constants_only}), state);
    EXPECT_EQ(R(run, 0, 1), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
}

TEST_F(XenosVertexFetch, ElementAddressesFollowIndexStrideAndOffset) {
    GuestState state;
    std::vector<std::uint32_t> elements;
    for (std::uint32_t e = 0; e < 16; ++e) {
        elements.push_back(B(static_cast<float>(100 + e)));
    }
    SetBuffer(state, 0, kBufferBytes, 0, elements);
    state.SetFloat(0, 2.5f, -0.5f, 0.0f, 0.0f);
    const Alu r0_from_c0 = Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0));
    auto with_index = [](VertexFetch fetch, char component, bool rounded) {
        fetch.index_component = component;
        fetch.index_rounded = rounded;
        return fetch;
    };
    // From r0 = (2.5, -0.5): rounded 2.5 is element 3, truncated element 2, rounded -0.5 element 0.
    const ShaderRun indices =
        RunBoth(FetchProgram({with_index(Fetch(36, 1), 'x', true), with_index(Fetch(36, 2), 'x', false),
                              with_index(Fetch(36, 3), 'y', true)},
                             {r0_from_c0}),
                state);
    EXPECT_EQ(R(indices, 0, 1)[0], 103.0f);
    EXPECT_EQ(R(indices, 0, 2)[0], 102.0f);
    EXPECT_EQ(R(indices, 0, 3)[0], 100.0f);

    // Stride 0: every vertex reads the element at the base plus the offset.
    VertexFetch fixed = Fetch(36, 1, 0);
    fixed.offset = 5;
    ShaderRun run = RunBoth(FetchProgram({fixed}), state, 3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(R(run, i, 1)[0], 105.0f);
    }

    // A mini fetch reads further words of the full fetch's element; one with nothing to load
    // writes its constants.
    VertexFetch full = Fetch(36, 1, 4);
    VertexFetch mini = Fetch(37, 2, 0);
    mini.mini = true;
    mini.offset = 2;
    VertexFetch mini_constants = Fetch(36, 3, 0);
    mini_constants.mini = true;
    mini_constants.dest_swizzle = "0101";
    run = RunBoth(FetchProgram({full, mini, mini_constants}), state, 3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(R(run, i, 1)[0], 100.0f + 4 * i);
        EXPECT_EQ(R(run, i, 2)[0], 102.0f + 4 * i);
        EXPECT_EQ(R(run, i, 2)[1], 103.0f + 4 * i);
        EXPECT_EQ(R(run, i, 3), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
    }
}

TEST_F(XenosVertexFetch, AddressesStayInsideGuestMemory) {
    // A base past the 512 MiB of guest memory reads what its address within them holds.
    for (const std::uint32_t range : {0xFFFFFFFFu, 0x10000000u, 0x08000000u}) {
        SCOPED_TRACE(fmt::format("range {:#x}", range));
        GuestState state;
        SetBuffer(state, 0, kBufferBytes, 0, {B(7.0f), B(8.0f)});
        state.fetch_constants[0] = (0x20000000u + kBufferBytes) | 3;
        ComputeOptions options;
        options.range = range;
        const ShaderRun run = RunBoth(FetchProgram({Fetch(36)}), state, 2, options);
        EXPECT_EQ(R(run, 0, 1)[0], 7.0f);
        EXPECT_EQ(R(run, 1, 1)[0], 8.0f);
    }
    // A NaN index has no defined element, but whatever it becomes stays a guest address.
    GuestState state;
    SetBuffer(state, 0, kBufferBytes, 0, {B(7.0f)});
    state.float_constants[0] = {0x7FC00000, 0, 0, 0};
    const ShaderRun run = RunOnGpu(
        device(),
        FetchProgram({Fetch(36, 1, 255)},
                     {Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0))}),
        state, 1, ComputeOptions{.feature_flags = 0x041});
    EXPECT_TRUE(run.ok) << run.error;
}

}  // namespace
