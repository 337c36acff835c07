// The compute form's entry on lavapipe against the interpreter and the values the guest must see:
// the vertex index with its fetch, endian swap, base, mask and clamp, and the primitive grouping.

#include <functional>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

class XenosStageEntry : public XenosGpuTest {};

enum Flag : std::uint32_t {
    kIndexLoad = 1u << 1,
    kIndex32 = 1u << 2,
    kIndexNoLoad = 1u << 4,
    kIndexInRegister1 = 1u << 5,
    kThreeVertices = 1u << 6,
    kFourVertices = 1u << 7,
};

// A shader that keeps `registers` registers as the entry left them.
std::vector<std::uint32_t> Keeping(std::uint32_t registers) {
    UcodeAssembler a;
    const std::uint32_t last = registers - 1;
    a.ExecEnd({InClause(Alu().Vector("max").VectorDest(last).VectorMask(0xF).Source(1, Reg(last)).Source(2, Reg(last)))});
    return a.Words();
}

std::uint32_t ByteSwapped(std::uint32_t value) { return __builtin_bswap32(value); }

TEST_F(XenosStageEntry, VertexIndexFetchSwapBaseAndClamp) {
    struct Case {
        const char* what;
        std::function<void(GuestState&)> set;
        std::vector<float> r0x;  // by invocation
    };
    const Case cases[] = {
        {"16-bit element 3 at 0x1000 is the upper half of the dword at 0x1004",
         [](GuestState& s) {
             s.system.flags = kIndexLoad;
             s.system.vertex_index_load_address = 0x1000;
             s.memory[0x400] = 0x00210020;
             s.memory[0x401] = 0x00230022;
         },
         {32.0f, 33.0f, 34.0f, 35.0f}},
        {"32-bit indices swapped as mode 2",
         [](GuestState& s) {
             s.system.flags = kIndexLoad | kIndex32;
             s.system.vertex_index_load_address = 0x2000;
             s.system.vertex_index_endian = 2;
             for (std::uint32_t i = 0; i < 4; ++i) {
                 s.memory[0x800 + i] = ByteSwapped(100 + i);
             }
         },
         {100.0f, 101.0f, 102.0f, 103.0f}},
        {"a load flag with the no-load flag reads nothing",
         [](GuestState& s) {
             s.system.flags = kIndexLoad | kIndexNoLoad;
             s.memory[0] = 50;
         },
         {0.0f, 1.0f, 2.0f, 3.0f}},
        {"base 0xFFFFFF plus 1 wraps to 0 before the clamp",
         [](GuestState& s) { s.system.vertex_base_index = 0xFFFFFF; }, {16777215.0f, 0.0f, 1.0f, 2.0f}},
        {"clamped to min 1 and max 2", [](GuestState& s) {
             s.system.vertex_index_min = 1;
             s.system.vertex_index_max = 2;
         },
         {1.0f, 1.0f, 2.0f, 2.0f}},
        {"invocations past the vertex count and the closing index read as 0", [](GuestState& s) {
             s.system.compute_memexport_vertex_count = 3;
             s.system.line_loop_closing_index = 1;
         },
         {0.0f, 0.0f, 2.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        c.set(state);
        const ShaderRun run = RunBoth(Keeping(1), state, 4);
        for (std::uint32_t i = 0; i < c.r0x.size(); ++i) {
            EXPECT_EQ(Register(run, i, 0), c.r0x[i]) << "invocation " << i;
        }
    }
}

TEST_F(XenosStageEntry, PrimitiveGroupingFillsTwoRegisters) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::array<float, 3> r0, r1;  // of invocation 7
    };
    const Case cases[] = {
        {"three vertices: invocation 7 is the second of 6, 7, 8", kThreeVertices, {0.0f, 1.0f, 0.0f}, {16.0f, 17.0f, 18.0f}},
        {"four vertices: invocation 7 is the last of 4-7", kFourVertices, {0.0f, 1.0f, 14.0f}, {15.0f, 16.0f, 17.0f}},
        {"three vertices fetched", kThreeVertices | kIndexLoad | kIndex32, {0.0f, 1.0f, 0.0f}, {60.0f, 70.0f, 80.0f}},
        {"the index in register 1", kIndexInRegister1, {0.0f, 0.0f, 0.0f}, {17.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        state.system.flags = c.flags;
        state.system.vertex_base_index = 10;
        state.system.vertex_index_load_address = 0x100;
        for (std::uint32_t i = 0; i < 12; ++i) {
            state.memory[0x40 + i] = i * 10 - 10;  // +10 of the base gives i * 10
        }
        const ShaderRun run = RunBoth(Keeping(2), state, 9);
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(Register(run, 7, 0, k), c.r0[k]) << "r0." << "xyz"[k];
            EXPECT_EQ(Register(run, 7, 1, k), c.r1[k]) << "r1." << "xyz"[k];
        }
    }
}

TEST_F(XenosStageEntry, NoRegistersNoIndexCode) {
    for (const auto& [registers, loads] : {std::pair{0u, false}, std::pair{1u, true}}) {
        UcodeAssembler a;
        if (registers != 0) {
            a.ExecEnd({InClause(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)))});
        } else {
            a.ExecEnd({InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0)))});
        }
        const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
        SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
        const Translated translated = Translate(translator, *shader, translator.DefaultVertexModification(0, 8));
        ASSERT_EQ(ValidateSpirv(translated.words), "");
        const SpirvModule module(translated.words);
        const std::uint32_t invocation_id = module.IdNamed("gl_GlobalInvocationID");
        bool loaded = false;
        for (const auto& load : module.Instructions(spv::OpLoad)) {
            loaded |= load[3] == invocation_id;
        }
        EXPECT_EQ(loaded, loads) << registers << " registers";
    }
}

}  // namespace
