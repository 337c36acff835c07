/*
 * Keeps a guest shader's words, analyses them and writes dumps of them and of their translations.
 * The constructor copies the words into host order, and AnalyzeUcode turns them into the results
 * that PixelInputMask and the text dump read, so it has to run first. Translations are made on
 * request and kept by modification word. Nothing here locks a shader's state, so callers must not
 * change one shader from several threads at once.
 */
#include "rex/graphics/shader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/gpu_log.h"
#include "rex/graphics/shader_analysis.h"
#include "runtime/copy_and_swap.h"
#include "runtime/file_open.h"

namespace rex::graphics {
namespace {

std::string_view StageExtension(ShaderType type) { return type == ShaderType::kVertex ? "vert" : "frag"; }

bool IsAligned32(const void* pointer) { return (reinterpret_cast<std::uintptr_t>(pointer) & 31) == 0; }

// An empty folder is returned as it is, which makes the dump names relative to the current
// directory.
std::filesystem::path PrepareDumpFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return folder;
    }
    std::filesystem::path absolute = std::filesystem::absolute(folder);
    std::filesystem::create_directories(absolute);
    return absolute;
}

void WriteFile(const std::filesystem::path& path, const char* mode, const void* data, std::size_t size) {
    std::FILE* file = rex::filesystem::OpenFile(path, mode);
    if (file == nullptr) {
        return;
    }
    if (size != 0) {
        std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
}

}  // namespace

// The product is computed in size_t, so a large index cannot wrap back into range. Seven words
// hold slots 0 and 1; index 2 would need words 6 to 8 and fails, leaving `slot` untouched.
bool ReadUcodeSlot(const std::vector<std::uint32_t>& microcode, std::uint32_t index, UcodeSlot& slot) {
    const std::size_t first = 3 * std::size_t{index};
    if (first + 3 > microcode.size()) {
        return false;
    }
    slot = {microcode[first], microcode[first + 1], microcode[first + 2]};
    return true;
}

Shader::Shader(ShaderType type, std::uint64_t hash, const std::uint32_t* microcode, std::size_t word_count,
               bool byte_swap)
    : type_(type), hash_(hash), microcode_(word_count) {
    // Returns before `microcode` is touched, so an empty shader needs no valid pointer.
    if (word_count == 0) {
        return;
    }
    if (!byte_swap) {
        std::copy_n(microcode, word_count, microcode_.begin());
    } else if (IsAligned32(microcode) && IsAligned32(microcode_.data())) {
        rex::memory::copy_and_swap_32_aligned(microcode_.data(), microcode, word_count);
    } else {
        rex::memory::copy_and_swap_32_unaligned(microcode_.data(), microcode, word_count);
    }
}

void Shader::AnalyzeUcode(rex::string::StringBuffer& scratch) {
    if (analysis_attempted_) {
        return;
    }
    // Set before the analysis runs, so a failed one is not repeated on the next call.
    analysis_attempted_ = true;
    // Filled locally and moved in only on success, so a failure leaves no partial results in
    // `analysis_`.
    UcodeAnalysis analysis;
    std::string error = AnalyzeMicrocode(type_, microcode_, scratch, analysis);
    if (!error.empty()) {
        analysis_error_ = std::move(error);
        return;
    }
    analysis_ = std::move(analysis);
    // Has to precede the dump, which writes the disassembly only when this is set.
    is_ucode_analyzed_ = true;

    // A dump is a debugging aid: a folder that cannot be made must not make the shader unusable.
    const std::string dump_folder = CvarDumpShaders();
    if (!dump_folder.empty() && !microcode_.empty()) {
        try {
            WriteUcodeDump(std::filesystem::path(dump_folder));
        } catch (const std::filesystem::filesystem_error& e) {
            static std::atomic<bool> logged{false};
            // The flag is shared by all shaders, so the failure is logged once per process, even
            // with several threads failing together.
            if (!logged.exchange(true)) {
                GpuLogError("Shader dump failed: {}", e.what());
            }
        }
    }
}

// Gives one bit per register below the bound, up to 16. With a bound of 3 the mask is 0x7; if bit
// 18 of `sq_program_cntl` is set and bits 8-15 of `sq_context_misc` hold 2, interpolator 2 is
// reported apart and the mask becomes 0x3.
std::uint32_t Shader::PixelInputMask(std::uint32_t sq_program_cntl, std::uint32_t sq_context_misc,
                                     std::uint32_t& param_gen_interpolator) const {
    std::uint32_t count = analysis_.register_bound;
    // The field holds the count minus one. It matters only with dynamic addressing, where the
    // highest static register says too little, and it can only raise the bound.
    const std::uint32_t program_count = ((sq_program_cntl >> 8) & 0x3F) + 1;
    if (analysis_.register_dynamic_addressing && program_count > count) {
        count = program_count;
    }
    const std::uint32_t n = std::min(count, 16u);
    const std::uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    const std::uint32_t param_gen = (sq_context_misc >> 8) & 0xFF;
    // A parameter-generation index at or past the bound is treated as none, as the shader does not
    // read that register.
    if ((sq_program_cntl & (1u << 18)) && param_gen < n) {
        param_gen_interpolator = param_gen;
        return mask & ~(1u << param_gen);
    }
    param_gen_interpolator = 0xFFFFFFFFu;
    return mask;
}

Shader::Translation& Shader::FindOrAddTranslation(std::uint64_t modification, bool* created) {
    auto it = translations_.find(modification);
    if (it != translations_.end()) {
        if (created) {
            *created = false;
        }
        return *it->second;
    }
    // The map owns the translation through a pointer, so a rehash does not move the object and
    // earlier references stay good.
    Translation& translation = *translations_.emplace(modification, NewTranslation(modification)).first->second;
    if (created) {
        *created = true;
    }
    return translation;
}

// Virtual, so a derived shader can supply its own translation type; FindOrAddTranslation creates
// them only through here.
std::unique_ptr<Shader::Translation> Shader::NewTranslation(std::uint64_t modification) {
    return std::make_unique<Translation>(*this, modification);
}

// The second path is empty before a successful analysis. The first is returned even if its file
// could not be opened.
std::pair<std::filesystem::path, std::filesystem::path> Shader::WriteUcodeDump(
    const std::filesystem::path& folder) const {
    const std::filesystem::path base = PrepareDumpFolder(folder);
    const std::filesystem::path binary_path =
        base / fmt::format("shader_{:016X}.ucode.bin.{}", hash_, StageExtension(type_));
    WriteFile(binary_path, "wb", microcode_.data(), microcode_.size() * sizeof(std::uint32_t));
    std::filesystem::path text_path;
    if (is_ucode_analyzed_) {
        text_path = base / fmt::format("shader_{:016X}.ucode.{}", hash_, StageExtension(type_));
        WriteFile(text_path, "w", analysis_.disassembly.data(), analysis_.disassembly.size());
    }
    return {binary_path, text_path};
}

std::pair<std::filesystem::path, std::filesystem::path> Shader::Translation::WriteDump(
    const std::filesystem::path& folder, std::string_view prefix) const {
    if (!is_valid_) {
        return {};
    }
    const std::filesystem::path base = PrepareDumpFolder(folder);
    const std::string_view extension = StageExtension(shader_.type());
    const std::filesystem::path binary_path = base / fmt::format("shader_{:016X}_{:016X}.{}.bin.{}", shader_.hash(),
                                                                 modification_, prefix, extension);
    // Binary mode keeps the bytes as they are, while the disassembly is written in text mode,
    // where the platform may convert line ends.
    WriteFile(binary_path, "wb", translated_binary_.data(), translated_binary_.size());
    std::filesystem::path text_path;
    if (!host_disassembly_.empty()) {
        text_path =
            base / fmt::format("shader_{:016X}_{:016X}.{}.{}", shader_.hash(), modification_, prefix, extension);
        WriteFile(text_path, "w", host_disassembly_.data(), host_disassembly_.size());
    }
    return {binary_path, text_path};
}

}  // namespace rex::graphics
