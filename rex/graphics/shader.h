#pragma once
// A guest shader: its microcode in host byte order, the results of its one analysis, and its
// translations, one per modification word.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rex/graphics/ucode.h"
#include "runtime/string_buffer.h"

namespace rex::graphics {

struct TranslationError {
    bool is_fatal = false;
    std::string message;
};

struct UcodeConstantUsage {
    std::array<std::uint64_t, 4> float_bitmap{};  // bit n of the 256: float constant n
    std::uint32_t loop_bitmap = 0;
    std::array<std::uint32_t, 8> bool_bitmap{};
    std::array<std::uint32_t, 3> vertex_fetch_bitmap{};  // 96 vertex fetch constants
    std::uint32_t float_count = 0;
    bool float_dynamic_addressing = false;
};

struct UcodeVertexBinding {
    std::int32_t binding_index = 0;
    std::uint32_t fetch_constant = 0;
    std::uint32_t stride_words = 0;  // of the fetch that created the binding
    std::vector<UcodeVertexFetch> attributes;
};

struct UcodeTextureBinding {
    // Equal for every binding of one fetch constant, numbered in order of first use.
    std::int32_t binding_index = 0;
    std::uint32_t fetch_constant = 0;
    UcodeTextureFetch fetch;
};

struct UcodeMemExportInfo {
    std::uint8_t written_before = 0;  // eM n may already hold a written value when this starts
    std::uint8_t written_by = 0;      // eM n written by this instruction's exec clause
};

// What the analysis finds in a shader's microcode.
struct UcodeAnalysis {
    std::string disassembly;
    std::uint32_t cf_pair_count = 0;  // control-flow pairs before the first ALU or fetch slot
    std::set<std::uint32_t> labels;   // targets of loops, calls and jumps
    std::uint32_t register_bound = 0;  // one past the highest statically addressed register
    bool register_dynamic_addressing = false;
    UcodeConstantUsage constants;
    std::uint32_t interpolators_written = 0;
    std::uint32_t point_size_edge_flag_kill_vertex_written = 0;
    std::uint32_t color_targets_written = 0;
    bool writes_depth = false;
    bool kills_pixels = false;
    bool uses_texture_fetch_results = false;
    std::vector<UcodeVertexBinding> vertex_bindings;
    std::vector<UcodeTextureBinding> texture_bindings;
    std::uint8_t export_data_written = 0;
    std::uint8_t export_data_at_end = 0;
    // One entry per control-flow instruction; empty when no eM register is written.
    std::vector<UcodeMemExportInfo> cf_export_data;
    std::set<std::uint32_t> memexport_stream_constants;
};

// Reads slot `index` of `microcode`, or returns false when its words lie past the end.
bool ReadUcodeSlot(const std::vector<std::uint32_t>& microcode, std::uint32_t index, UcodeSlot& slot);

class Shader {
public:
    class Translation {
    public:
        Translation(Shader& shader, std::uint64_t modification) : shader_(shader), modification_(modification) {}
        virtual ~Translation() = default;
        Translation(const Translation&) = delete;
        Translation& operator=(const Translation&) = delete;

        Shader& shader() const { return shader_; }
        std::uint64_t modification() const { return modification_; }
        bool is_valid() const { return is_valid_; }
        bool is_translated() const { return is_translated_; }
        const std::vector<TranslationError>& errors() const { return errors_; }
        const std::vector<std::uint8_t>& translated_binary() const { return translated_binary_; }
        const std::string& host_disassembly() const { return host_disassembly_; }
        void set_host_disassembly(std::string text) { host_disassembly_ = std::move(text); }

        // Writes "shader_<hash>_<modification>.<prefix>.bin.<vert|frag>" and, when there is a host
        // disassembly, its text beside it; nothing (two empty paths) for an invalid translation.
        // Filesystem errors of making the folder are thrown as std::filesystem::filesystem_error.
        std::pair<std::filesystem::path, std::filesystem::path> WriteDump(const std::filesystem::path& folder,
                                                                          std::string_view prefix) const;

    private:
        friend class ShaderTranslator;
        Shader& shader_;
        const std::uint64_t modification_;
        bool is_valid_ = false;
        bool is_translated_ = false;
        std::vector<TranslationError> errors_;
        std::vector<std::uint8_t> translated_binary_;
        std::string host_disassembly_;
    };

    // Copies `word_count` words; with `byte_swap` each is byte-swapped (the game's microcode is big-endian).
    Shader(ShaderType type, std::uint64_t hash, const std::uint32_t* microcode, std::size_t word_count,
           bool byte_swap);
    virtual ~Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    ShaderType type() const { return type_; }
    std::uint64_t hash() const { return hash_; }
    const std::vector<std::uint32_t>& microcode() const { return microcode_; }

    // Runs the analysis once. On malformed microcode (a clause past the end, a vertex fetch constant
    // past the 96, an unknown fetch opcode) the shader stays not analysed and analysis_error() says
    // what and where; nothing is thrown.
    void AnalyzeUcode(rex::string::StringBuffer& scratch);
    bool is_ucode_analyzed() const { return is_ucode_analyzed_; }
    const std::string& analysis_error() const { return analysis_error_; }

    // The results; empty until the analysis succeeded.
    const UcodeAnalysis& analysis() const { return analysis_; }
    const std::string& ucode_disassembly() const { return analysis_.disassembly; }

    // The interpolators a pixel shader reads, given SQ_PROGRAM_CNTL and SQ_CONTEXT_MISC; the
    // parameter-generation interpolator goes to `param_gen_interpolator` (0xFFFFFFFF when none).
    std::uint32_t PixelInputMask(std::uint32_t sq_program_cntl, std::uint32_t sq_context_misc,
                                 std::uint32_t& param_gen_interpolator) const;

    // The translation for `modification`, created on first request; it stays at one address for
    // the shader's life.
    Translation& FindOrAddTranslation(std::uint64_t modification, bool* created = nullptr);

    // Writes "shader_<hash>.ucode.bin.<vert|frag>" (the words in host order) and, once analysed, the
    // disassembly "shader_<hash>.ucode.<vert|frag>". Filesystem errors of making the folder are
    // thrown as std::filesystem::filesystem_error; a file that cannot be opened is skipped.
    std::pair<std::filesystem::path, std::filesystem::path> WriteUcodeDump(const std::filesystem::path& folder) const;

protected:
    virtual std::unique_ptr<Translation> NewTranslation(std::uint64_t modification);

private:
    const ShaderType type_;
    const std::uint64_t hash_;
    std::vector<std::uint32_t> microcode_;

    bool analysis_attempted_ = false;
    bool is_ucode_analyzed_ = false;
    std::string analysis_error_;
    UcodeAnalysis analysis_;

    std::unordered_map<std::uint64_t, std::unique_ptr<Translation>> translations_;
};

}  // namespace rex::graphics
