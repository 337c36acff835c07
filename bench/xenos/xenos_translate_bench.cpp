// Translation time of guest shaders, which runs at start-up for every stored shader and stalls first
// draws: seeded random ALU programs of 10, 100 and 400 instructions (with predication and loops)
// through TranslateAnalyzedShader, against glslang compiling a GLSL compute shader of as many
// arithmetic statements (the host compiler's own front end and builder). The counter "module_words"
// is the size of the translated module.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/glsl.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "tests/xenos/support/alu_program_generator.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// One statement per guest instruction, over eight vec4 registers, as a guest ALU pair would write.
std::string ArithmeticCompute(std::uint32_t statements) {
    std::string source =
        "#version 450\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Registers { vec4 r[8]; } b;\nvoid main() {\n";
    for (std::uint32_t r = 0; r < 8; ++r) {
        source += fmt::format("    vec4 r{0} = b.r[{0}];\n", r);
    }
    static const char* const kForms[] = {"r{0} = r{1} * r{2} + r{0};", "r{0} = max(r{1}, r{2});",
                                         "r{0}.x = dot(r{1}, r{2});", "r{0} = floor(r{1}) - r{2}.yzwx;"};
    for (std::uint32_t i = 0; i < statements; ++i) {
        source += "    " + fmt::format(fmt::runtime(kForms[i % 4]), i % 8, (i * 3 + 1) % 8, (i * 5 + 2) % 8) + "\n";
    }
    for (std::uint32_t r = 0; r < 8; ++r) {
        source += fmt::format("    b.r[{0}] = r{0};\n", r);
    }
    return source + "}\n";
}

void TranslateBaseline(benchmark::State& state) {
    const std::string source = ArithmeticCompute(static_cast<std::uint32_t>(state.range(0)));
    std::size_t words = 0;
    for (auto _ : state) {
        const auto spirv = devuvo_z_avezirod::CompileGlsl(2, source, "xenos_translate baseline");
        if (spirv.empty()) {
            return state.SkipWithError("the GLSL does not compile");
        }
        words = spirv.size();
        benchmark::DoNotOptimize(spirv.data());
    }
    state.counters["module_words"] = static_cast<double>(words);
}

void TranslateTranslator(benchmark::State& state) {
    AluProgramOptions options;
    options.instructions = static_cast<std::uint32_t>(state.range(0));
    options.transcendentals = true;
    const auto shader = AnalyzedShader(ShaderType::kVertex, AluProgramGenerator(1, options).Generate());
    if (!shader->is_ucode_analyzed()) {
        return state.SkipWithError("the program does not analyse");
    }
    SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
    Shader::Translation& translation = shader->FindOrAddTranslation(translator.DefaultVertexModification(64, 0));
    for (auto _ : state) {
        if (!translator.TranslateAnalyzedShader(translation)) {
            return state.SkipWithError("the translation is invalid");
        }
        benchmark::DoNotOptimize(translation.translated_binary().data());
    }
    state.counters["module_words"] = static_cast<double>(translation.translated_binary().size() / 4);
}

BENCHMARK(TranslateBaseline)->Name("xenos_translate/baseline")->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(TranslateTranslator)->Name("xenos_translate/translator")->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

const bool goals = (stagefire::bench::SetGoal("xenos_translate/translator", 1.0), true);

}  // namespace
