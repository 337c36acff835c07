// The texture and sampler bindings that fetches declare, the errors of fetches the host cannot do as
// the guest does, and what the emitted code holds back from (views, layers, components).

#include <algorithm>
#include <optional>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// The tests build small shaders around a few texture fetches, translate them to SPIR-V and inspect
// the module. Fetch gives a basic record that a test alters; TranslateFetches then assembles,
// analyses, translates and validates, and returns words, errors and the shader together. From
// these the tests check names, binding numbers, error texts and instruction counts, so they depend
// on what is emitted and not on sampled values.
TextureFetch Fetch(std::uint32_t g, std::uint32_t dimension) {
    TextureFetch fetch;
    fetch.constant = g;
    fetch.dimension = dimension;
    // One coordinate for dimension 0, two for 1, and three for 2 and 3.
    fetch.coord_swizzle = dimension == 0 ? "x" : dimension == 1 ? "xy" : "xyz";
    // Register 1 is the one that the closing instruction in TranslateFetches exports.
    fetch.dest = 1;
    return fetch;
}

// The analysis turns away unknown fetch opcodes; this translator hands one to the emitter.
class OpcodeReplacingTranslator : public SpirvShaderTranslator {
public:
    OpcodeReplacingTranslator(std::uint32_t version, std::optional<std::uint32_t> opcode)
        : SpirvShaderTranslator(CacheFeatures(version), CacheParameters()), opcode_(opcode) {}

protected:
    // Changes a copy, so the analysed record keeps its opcode. With no replacement set, the fetch
    // goes through as it is.
    void EmitTextureFetch(const UcodeTextureFetch& fetch) override {
        UcodeTextureFetch replaced = fetch;
        replaced.opcode = opcode_.value_or(fetch.opcode);
        SpirvShaderTranslator::EmitTextureFetch(replaced);
    }

private:
    std::optional<std::uint32_t> opcode_;
};

// Owns the shader because the tests read its binding lists and texture mask after the translator
// is gone.
struct TranslatedFetches {
    std::unique_ptr<SpirvShader> shader;
    bool valid = false;
    std::vector<std::uint32_t> words;
    std::vector<TranslationError> errors;
    std::string validation;
};

// `fetches` in one clause, then r1 to colour 0 (pixel) or the position (vertex).
TranslatedFetches TranslateFetches(ShaderType type, const std::vector<TextureFetch>& fetches,
                                   std::uint32_t host_stage = 0, std::uint32_t version = 0x10500,
                                   std::optional<std::uint32_t> emitted_opcode = std::nullopt) {
    UcodeAssembler a;
    std::vector<ClauseInstruction> clause;
    for (const TextureFetch& fetch : fetches) {
        clause.push_back(InClause(fetch));
    }
    a.Exec(clause);
    // The maximum of r1 with itself is a plain move, so all four components of the fetch result
    // reach the output.
    a.ExecEnd({InClause(Alu().Vector("max").Export(type == ShaderType::kPixel ? 0 : 62).VectorMask(0xF)
                            .Source(1, Reg(1)).Source(2, Reg(1)))});
    TranslatedFetches result;
    result.shader = AnalyzedShader(type, a.Words());
    OpcodeReplacingTranslator translator(version, emitted_opcode);
    const std::uint64_t modification = type == ShaderType::kPixel
                                           ? translator.DefaultPixelModification(64)
                                           : translator.DefaultVertexModification(64, host_stage);
    const Translated translated = Translate(translator, *result.shader, modification);
    result.valid = translated.valid;
    result.words = translated.words;
    // The lookup uses the same modification as the translation above, so it finds that one and its
    // errors. They are copied out because the translator ends with this function.
    result.errors = result.shader->FindOrAddTranslation(modification).errors();
    result.validation = ValidateSpirv(translated.words);
    return result;
}

// Sorting makes the comparison independent of the order of declaration, so expected lists have to
// be in alphabetical order. The order itself is checked through the binding numbers in
// BindingsFollowFirstUseAndSamplersFollowTextures.
std::vector<std::string> Names(const TranslatedFetches& t, const std::string& prefix) {
    std::vector<std::string> names = SpirvModule(t.words).NamesWithPrefix(prefix);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(XenosTextureBindings, SamplersAndViewsAreSharedAndNamed) {
    struct Case {
        const char* what;
        ShaderType type;
        std::vector<TextureFetch> fetches;
        std::vector<std::string> samplers;
        std::vector<std::string> textures;
    };
    // The expected sampler names spell the magnification, minification and mip filters in this
    // order, with p for 0, l for 1, b for 2 and f for 3. Filters 1, 1 and 0 thus give llp.
    auto filtered = [](std::uint32_t g, std::uint32_t dimension, std::uint32_t mag, std::uint32_t min, std::uint32_t mip,
                       std::uint32_t aniso) {
        TextureFetch fetch = Fetch(g, dimension);
        fetch.mag_filter = mag;
        fetch.min_filter = min;
        fetch.mip_filter = mip;
        fetch.aniso_filter = aniso;
        return fetch;
    };
    const Case cases[] = {
        {"two fetches with the same filters share a sampler", ShaderType::kPixel,
         {filtered(3, 1, 1, 1, 0, 0), filtered(3, 1, 1, 1, 0, 0)},
         {"xe_sampler3_llp_a0"},
         {"xe_texture3_2d_s", "xe_texture3_2d_u"}},
        {"another mip filter makes a second", ShaderType::kPixel,
         {filtered(3, 1, 1, 1, 0, 0), filtered(3, 1, 1, 1, 1, 0)},
         {"xe_sampler3_lll_a0", "xe_sampler3_llp_a0"},
         {"xe_texture3_2d_s", "xe_texture3_2d_u"}},
        {"1D and 2D share the 2D views", ShaderType::kPixel,
         {filtered(7, 0, 0, 0, 0, 0), filtered(7, 1, 0, 0, 0, 0)},
         {"xe_sampler7_ppp_a0"},
         {"xe_texture7_2d_s", "xe_texture7_2d_u"}},
        {"aniso 5 and 6 are 16:1", ShaderType::kPixel,
         {filtered(0, 1, 1, 1, 3, 5), filtered(0, 1, 1, 1, 3, 6)},
         {"xe_sampler0_llf_a16"},
         {"xe_texture0_2d_s", "xe_texture0_2d_u"}},
        {"aniso 7 is left unnamed", ShaderType::kPixel, {filtered(2, 3, 3, 3, 2, 7)}, {"xe_sampler2_ffb"},
         {"xe_texture2_cube_s", "xe_texture2_cube_u"}},
        {"without computed LOD aniso is off", ShaderType::kVertex, {filtered(4, 1, 1, 1, 1, 4)}, {"xe_sampler4_lll_a0"},
         {"xe_texture4_2d_s", "xe_texture4_2d_u"}},
        {"dimension 2 declares the 2D and the 3D views", ShaderType::kVertex, {filtered(5, 2, 0, 0, 0, 0)},
         {"xe_sampler5_ppp_a0"},
         {"xe_texture5_2d_s", "xe_texture5_2d_u", "xe_texture5_3d_s", "xe_texture5_3d_u"}},
        {"getWeights binds nothing", ShaderType::kVertex,
         {[] {
             // A lambda, because the opcode has to be changed after Fetch has built the record and
             // the table needs an expression.
             TextureFetch fetch = Fetch(6, 1);
             fetch.opcode = UcodeFetchOpcode::kGetWeights;
             return fetch;
         }()},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TranslatedFetches t = TranslateFetches(c.type, c.fetches);
        // Stops this test on a failed translation, as the name checks below would say nothing
        // useful about it.
        ASSERT_TRUE(t.valid);
        EXPECT_EQ(t.validation, "");
        EXPECT_EQ(Names(t, "xe_sampler"), c.samplers);
        EXPECT_EQ(Names(t, "xe_texture"), c.textures);
    }
}

// Runs both shader types with a SPIR-V version on either side of 1.4, where the rule for the entry
// point's interface changes.
TEST(XenosTextureBindings, BindingsFollowFirstUseAndSamplersFollowTextures) {
    for (ShaderType type : {ShaderType::kPixel, ShaderType::kVertex}) {
        for (std::uint32_t version : {0x10300u, 0x10500u}) {
            SCOPED_TRACE(testing::Message() << (type == ShaderType::kPixel ? "pixel" : "vertex") << ", version "
                                            << std::hex << version);
            TextureFetch cube = Fetch(9, 3);
            cube.mag_filter = 0;
            cube.aniso_filter = 0;
            TextureFetch flat = Fetch(1, 1);
            flat.mag_filter = 1;
            flat.aniso_filter = 0;
            // The cube is fetched first although its constant is the higher one, which tells order
            // of use from order of constants. Its second fetch shows that a repeat adds no
            // binding.
            const TranslatedFetches t = TranslateFetches(type, {cube, flat, cube}, 0, version);
            ASSERT_TRUE(t.valid);
            EXPECT_EQ(t.validation, "");
            const SpirvModule module(t.words);
            const std::uint32_t set = type == ShaderType::kPixel ? 3 : 2;
            // Position in this list is the expected binding number: the unsigned view before the
            // signed one, and the samplers after the textures, so their numbers start at 4 here.
            const char* in_order[] = {"xe_texture9_cube_u", "xe_texture9_cube_s", "xe_texture1_2d_u",
                                      "xe_texture1_2d_s",   "xe_sampler9_pff_a0", "xe_sampler1_lff_a0"};
            const std::vector<std::uint32_t>& interface = module.interface();
            for (std::uint32_t binding = 0; binding < std::size(in_order); ++binding) {
                SCOPED_TRACE(in_order[binding]);
                const std::uint32_t id = module.IdNamed(in_order[binding]);
                // An id of 0 is not valid in SPIR-V, so it stands for a name that was not found;
                // the decoration checks need a real id.
                ASSERT_NE(id, 0u);
                EXPECT_EQ(module.Decoration(id, spv::DecorationDescriptorSet), set);
                EXPECT_EQ(module.Decoration(id, spv::DecorationBinding), binding);
                // From SPIR-V 1.4 on, the entry point has to list all global variables it uses;
                // before that it lists just inputs and outputs, so the bindings must be absent.
                EXPECT_EQ(std::count(interface.begin(), interface.end(), id), version > 0x103FF ? 1 : 0);
            }
            // The words the host binds by: fetch constant, dimension and sign; then the filters.
            const SpirvShader& shader = *t.shader;
            // The constant takes the low five bits, the dimension starts at bit 5 and the sign is
            // bit 7. For the cube on constant 9 this is 9 + 96 = 105 unsigned and 233 signed; for
            // the 2D texture on constant 1 it is 33 and 161.
            EXPECT_EQ(shader.texture_bindings_for_host(),
                      (std::vector<std::uint32_t>{9 | 3 << 5, 9 | 3 << 5 | 1 << 7, 1 | 1 << 5, 1 | 1 << 5 | 1 << 7}));
            // The filters follow the constant at bits 5, 7 and 9. The cube's sampler is 9 + 0 +
            // 384 + 1536 = 1929, and the flat one, with magnification 1, is 1953. Anisotropy 0
            // adds nothing.
            EXPECT_EQ(shader.sampler_bindings_for_host(),
                      (std::vector<std::uint32_t>{9 | 0 << 5 | 3 << 7 | 3 << 9, 1 | 1 << 5 | 3 << 7 | 3 << 9}));
            EXPECT_EQ(shader.used_texture_mask(), (1u << 9) | (1u << 1));
        }
    }
}

// Expects exactly one error per case. A fatal one makes the translation invalid, while after the
// others the module must still validate and declare no texture view.
TEST(XenosTextureErrors, FetchesTheHostCannotDoAsTheGuest) {
    struct Case {
        const char* what;
        ShaderType type;
        std::uint32_t host_stage;
        UcodeFetchOpcode opcode;
        std::string message;
        bool fatal;
    };
    const auto kUnknown = static_cast<UcodeFetchOpcode>(5);
    const Case cases[] = {
        {"getBCF", ShaderType::kPixel, 0, UcodeFetchOpcode::kGetBorderColorFraction, "getBCF is unimplemented", false},
        {"an unknown opcode", ShaderType::kPixel, 0, kUnknown, "Unknown texture fetch operation", true},
        {"getCompTexLOD in a vertex shader", ShaderType::kVertex, 0, UcodeFetchOpcode::kGetComputedTexLod,
         "getCompTexLOD used with explicit LOD or gradients - contradicts MSDN", false},
        {"getGradients in a vertex shader", ShaderType::kVertex, 0, UcodeFetchOpcode::kGetGradients,
         "getGradients used outside a pixel shader", false},
        {"getGradients in the compute form", ShaderType::kVertex, 8, UcodeFetchOpcode::kGetGradients,
         "getGradients used outside a pixel shader", false},
        {"getGradients in a tessellation form", ShaderType::kVertex, 3, UcodeFetchOpcode::kGetGradients,
         "getGradients used outside a pixel shader", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureFetch fetch = Fetch(2, 1);
        fetch.opcode = c.opcode;
        const bool unknown = c.opcode == kUnknown;
        if (unknown) {
            // The shader is assembled with an ordinary fetch so that it gets through the analysis;
            // opcode 5 is put in later, by the translator's override.
            fetch.opcode = UcodeFetchOpcode::kTextureFetch;
        }
        const TranslatedFetches t =
            TranslateFetches(c.type, {fetch}, c.host_stage, 0x10500, unknown ? std::optional<std::uint32_t>(5) : std::nullopt);
        ASSERT_EQ(t.errors.size(), 1u);
        EXPECT_EQ(t.errors[0].message, c.message);
        EXPECT_EQ(t.errors[0].is_fatal, c.fatal);
        EXPECT_EQ(t.valid, !c.fatal);
        // A fatal error leaves no valid module to inspect, so the checks on its contents apply to
        // the other cases.
        if (!c.fatal) {
            EXPECT_EQ(t.validation, "");
            const SpirvModule module(t.words);
            // With the fetch turned down, neither derivative instructions nor the capability they
            // need may be left behind.
            EXPECT_EQ(module.Count(spv::OpDPdxCoarse) + module.Count(spv::OpDPdyCoarse), 0u);
            EXPECT_FALSE(module.HasCapability(spv::CapabilityDerivativeControl));
            EXPECT_TRUE(module.NamesWithPrefix("xe_texture").empty());
        }
    }
}

TEST(XenosTextureErrors, PixelShaderLevelQueriesAndGradientsValidate) {
    for (std::uint32_t dimension = 0; dimension < 4; ++dimension) {
        SCOPED_TRACE(dimension);
        TextureFetch lod = Fetch(4, dimension);
        lod.opcode = UcodeFetchOpcode::kGetComputedTexLod;
        TextureFetch gradients = Fetch(4, dimension);
        gradients.opcode = UcodeFetchOpcode::kGetGradients;
        // Two coordinates for all four dimensions, in place of the dimension's own swizzle from
        // Fetch.
        gradients.coord_swizzle = "xy";
        // A register of its own, so that the gradients do not overwrite the level query's result
        // in r1.
        gradients.dest = 2;
        const TranslatedFetches t = TranslateFetches(ShaderType::kPixel, {lod, gradients});
        EXPECT_TRUE(t.valid);
        EXPECT_TRUE(t.errors.empty());
        EXPECT_EQ(t.validation, "");
        const SpirvModule module(t.words);
        EXPECT_TRUE(module.HasCapability(spv::CapabilityImageQuery));
        EXPECT_TRUE(module.HasCapability(spv::CapabilityDerivativeControl));
        // Dimension 2 has 3D views beside the 2D ones, and both come signed and unsigned, so it
        // takes four queries where the others take two.
        EXPECT_EQ(module.Count(spv::OpImageQueryLod), dimension == 2 ? 4u : 2u);
        EXPECT_EQ(module.Count(spv::OpDPdxCoarse), 2u);
    }
}

TEST(XenosTextureEconomy, ViewsLayersAndComponentsAreSampledOnlyWhenNeeded) {
    struct Case {
        const char* what;
        std::uint32_t dimension;
        std::uint32_t vol_mag, vol_min;
        const char* dest_swizzle;
        std::uint32_t samples;   // each in a selection of its own
        std::uint32_t switches;  // one sign conversion per used component
    };
    // The sample counts come from views times signs. Point layers need a 2D and a 3D sample for
    // both signs, so 4; linear layers add the next layer for both signs, so 6. A run-time choice
    // has to contain the linear path too and also gives 6. A swizzle of constants needs no sample
    // at all.
    const Case cases[] = {
        {"2D, four components", 1, 0, 0, "xyzw", 2, 4},
        {"2D, two components", 1, 0, 0, "x_y_", 2, 2},
        {"2D, constants only", 1, 0, 0, "0101", 0, 0},
        {"stacked, point layers", 2, 0, 0, "xyzw", 4, 4},
        {"stacked, linear layers", 2, 1, 1, "xyzw", 6, 4},
        {"stacked, layers decided at run time", 2, 3, 3, "x___", 6, 1},
        {"cube", 3, 0, 0, "xyzw", 2, 5},  // and the switch on the major axis
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureFetch fetch = Fetch(3, c.dimension);
        fetch.vol_mag_filter = c.vol_mag;
        fetch.vol_min_filter = c.vol_min;
        fetch.dest_swizzle = c.dest_swizzle;
        // A vertex shader has no implicit derivatives, so its samples use the explicit-LOD
        // instruction that is counted below.
        const TranslatedFetches t = TranslateFetches(ShaderType::kVertex, {fetch});
        ASSERT_TRUE(t.valid);
        EXPECT_EQ(t.validation, "");
        const SpirvModule module(t.words);
        EXPECT_EQ(module.Count(spv::OpImageSampleExplicitLod), c.samples);
        EXPECT_EQ(module.Count(spv::OpSwitch), c.switches);
        // A selection for each sample: the view's own, plus those of the volume and the next layer.
        EXPECT_GE(module.Count(spv::OpSelectionMerge), c.samples);
    }
}

}  // namespace
