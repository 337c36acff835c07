/*
 * Builds the translator settings the tests start from and runs one translation, returning its
 * outcome and a word copy of the binary. Callers adjust the returned features and parameters
 * before they construct a translator.
 */
#include "tests/xenos/support/spirv_translate.h"

#include "tests/xenos/support/spirv_check.h"

namespace xenos_test {

SpirvShaderTranslator::HostFeatures CacheFeatures(std::uint32_t version_word, std::uint32_t range) {
    SpirvShaderTranslator::HostFeatures features(false);
    features.version_word = version_word;
    features.storage_buffer_range_limit = range;
    features.host_full_indices = 1;
    return features;
}

SpirvShaderTranslator::Parameters CacheParameters(bool scale_in_constants) {
    SpirvShaderTranslator::Parameters parameters;
    parameters.scale_in_constants = scale_in_constants ? 1 : 0;
    return parameters;
}

Translated Translate(SpirvShaderTranslator& translator, rex::graphics::Shader& shader, std::uint64_t modification) {
    rex::graphics::Shader::Translation& translation = shader.FindOrAddTranslation(modification);
    Translated result;
    // The translation must run before its binary is read. The words are taken even when it fails,
    // so check valid first.
    result.valid = translator.TranslateAnalyzedShader(translation);
    result.words = WordsOf(translation.translated_binary());
    return result;
}

}  // namespace xenos_test
