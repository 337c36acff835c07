// Built without the sanitizer's vptr check: glslang's static libraries carry no type information for
// the shader, program and includer objects called here.
#include "glsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

// Values other than 0 and 2 fall to fragment, the same split CreateGlslShader uses for ShaderType;
// the two have to stay in step.
EShLanguage LanguageOf(std::uint32_t stage) {
    switch (stage) {
        case 0:
            return EShLangVertex;
        case 2:
            return EShLangCompute;
        default:
            return EShLangFragment;
    }
}

}  // namespace

// Parses the source, links it as the sole shader of a program and translates the linked
// intermediate into SPIR-V words. CreateGlslShader takes an empty result for failure and creates
// nothing from it.
std::vector<std::uint32_t> CompileGlsl(std::uint32_t stage, std::string_view source, std::string_view name) {
    // glslang's process state is set up once and never torn down: callers on other threads may still be
    // compiling when the program ends.
    static std::once_flag initialised;
    // Concurrent first callers wait here until glslang is set up.
    std::call_once(initialised, [] { glslang::InitializeProcess(); });

    const EShLanguage language = LanguageOf(stage);
    constexpr auto kMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    glslang::TShader shader(language);
    const char* text = source.data();
    // Passed along with the pointer because a string_view need not end in a zero byte.
    const int length = static_cast<int>(source.size());
    shader.setStringsWithLengths(&text, &length, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    glslang::TShader::ForbidIncluder includer;
    if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, kMessages, includer)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] GLSL {}: {}", name, shader.getInfoLog());
        return {};
    }

    // Declared after shader so that it is destroyed first: glslang wants a program gone before the
    // shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(kMessages)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] GLSL {} (link): {}", name, program.getInfoLog());
        return {};
    }
    std::vector<unsigned int> spirv;
    // Has to follow the link, which builds the intermediate for this stage; before it there is
    // none to translate.
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv);
    return std::vector<std::uint32_t>(spirv.begin(), spirv.end());
}

gfx::Ref<gfx::Shader> CreateGlslShader(gfx::RenderDevice& device, std::uint32_t stage, std::string_view source,
                                       std::string_view log_name, const std::string& name) {
    const std::vector<std::uint32_t> words = CompileGlsl(stage, source, log_name);
    if (words.empty()) return {};
    gfx::ShaderCreateInfo info;
    info.Desc.Name = name;
    info.Desc.ShaderType = stage == 0   ? gfx::SHADER_TYPE_VERTEX
                           : stage == 2 ? gfx::SHADER_TYPE_COMPUTE
                                        : gfx::SHADER_TYPE_PIXEL;
    info.Desc.UseCombinedTextureSamplers = stage != 2;
    info.Desc.CombinedSamplerSuffix = "_sampler";
    info.EntryPoint = "main";
    // Points into words, which therefore has to outlive the CreateShader call. The size is in
    // bytes, so 200 words give 800.
    info.ByteCode = words.data();
    info.ByteCodeSize = words.size() * sizeof(std::uint32_t);
    return device.CreateShader(info);
}

}  // namespace devuvo_z_avezirod
