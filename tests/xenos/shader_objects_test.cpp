// Shader objects: the byte-swapping constructor, translations kept at one address, and the dumps.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rex/graphics/cvar_cache.h"
#include "runtime/cvar.h"
#include "tests/xenos/support/log_capture.h"
#include "tests/xenos/support/recording_translator.h"
#include "tests/xenos/support/shader_fixtures.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing dump shows up as a mismatch against the non-empty contents expected here.
std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Owns a path, not a folder: the constructor removes leftovers and creates nothing, so code that
// writes here has to make the folder itself, and a test can take its absence as proof that nothing
// was written. The process id separates parallel runs and the counter separates objects alive
// together, such as the two in the Dumps test.
class TempFolder {
public:
    TempFolder() {
        path_ = fs::temp_directory_path() / ("xenos_objects_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++));
        fs::remove_all(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Sets `dump_shaders` for the test's life.
class DumpShadersSetting {
public:
    explicit DumpShadersSetting(const std::string& value) { Set(value); }
    // Clears the setting instead of restoring an earlier value, so two of these must not overlap:
    // the end of the inner one would switch dumping off for the outer one.
    ~DumpShadersSetting() { Set(""); }

private:
    static void Set(const std::string& value) {
        rex::cvar::SetFlagByName("dump_shaders", value);
        // Without this step readers of the cached setting would go on seeing the old folder, as
        // CachedSettingFollowsInvalidation shows.
        rex::cvar::InvalidateCachedValues();
    }
};

UcodeAssembler SmallProgram() {
    UcodeAssembler assembler;
    assembler.ExecEnd({InClause(Alu().Vector("add").VectorDest(2).VectorMask(0xF))});
    return assembler;
}

TEST(XenosShaderObjects, ConstructorSwapsTheGamesBytes) {
    const UcodeAssembler assembler = SmallProgram();
    const std::vector<std::uint32_t> words = assembler.Words();
    const std::vector<std::uint8_t> bytes = assembler.BigEndianBytes();
    // The 32-byte alignment makes offset 0 a fully aligned source and offset 4 one that is aligned
    // only for 32-bit words, so the copying is tried in both situations.
    alignas(32) std::uint8_t buffer[256] = {};
    ASSERT_LE(bytes.size() + 4, sizeof(buffer));
    for (std::size_t offset : {std::size_t{0}, std::size_t{4}}) {
        SCOPED_TRACE(offset);
        std::memcpy(buffer + offset, bytes.data(), bytes.size());
        const auto* source = reinterpret_cast<const std::uint32_t*>(buffer + offset);
        Shader swapped(ShaderType::kPixel, 1, source, words.size(), true);
        EXPECT_EQ(swapped.microcode(), words);
        Shader kept(ShaderType::kPixel, 1, source, words.size(), false);
        EXPECT_NE(kept.microcode(), words);
    }
}

TEST(XenosShaderObjects, TranslationsKeepTheirAddress) {
    const auto shader = MakeShader(ShaderType::kVertex, SmallProgram().Words());
    bool created = false;
    Shader::Translation& first = shader->FindOrAddTranslation(0x1234, &created);
    EXPECT_TRUE(created);
    for (std::uint64_t other = 0; other < 64; ++other) {
        // 0x1234 is 4660, outside 0 to 63, so each pass adds a new entry while `first` is still
        // held. References handed out earlier have to survive that growth.
        shader->FindOrAddTranslation(other);  // enough to rehash the table
    }
    // `created` is still true from the first call, so the false checked next shows that a lookup
    // writes the flag too.
    Shader::Translation& again = shader->FindOrAddTranslation(0x1234, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(again.modification(), 0x1234u);
    EXPECT_EQ(&again.shader(), shader.get());
    EXPECT_FALSE(again.is_valid());
    EXPECT_FALSE(again.is_translated());
    EXPECT_NE(dynamic_cast<SpirvShader::SpirvTranslation*>(&again), nullptr);
}

TEST(XenosShaderObjects, Dumps) {
    TempFolder folder;
    const std::vector<std::uint32_t> words = SmallProgram().Words();

    // Before the analysis: the words, and no disassembly.
    const auto before = MakeShader(ShaderType::kPixel, words, 0x0123456789ABCDEF);
    // Neither the temporary folder nor `early` exists yet, so reading the file back also shows
    // that the dump creates missing parents. The name carries the hash as 16 hex digits and an
    // ending chosen by shader type.
    const auto [early_binary, early_text] = before->WriteUcodeDump(folder.path() / "early");
    EXPECT_EQ(early_binary.filename(), "shader_0123456789ABCDEF.ucode.bin.frag");
    EXPECT_TRUE(early_text.empty());
    EXPECT_EQ(ReadBytes(early_binary), std::string(reinterpret_cast<const char*>(words.data()), 4 * words.size()));

    // Analysed with `dump_shaders` set: both files written by the analysis.
    {
        DumpShadersSetting setting(folder.path().string());
        const auto vertex = AnalyzedShader(ShaderType::kVertex, words, 0xFEDCBA9876543210);
        ASSERT_TRUE(vertex->is_ucode_analyzed());
        const fs::path binary = folder.path() / "shader_FEDCBA9876543210.ucode.bin.vert";
        const fs::path text = folder.path() / "shader_FEDCBA9876543210.ucode.vert";
        EXPECT_EQ(ReadBytes(binary), std::string(reinterpret_cast<const char*>(words.data()), 4 * words.size()));
        EXPECT_EQ(ReadBytes(text), vertex->ucode_disassembly());
        EXPECT_FALSE(vertex->ucode_disassembly().empty());
    }

    // A shader of no words writes no dump, even with the setting.
    {
        // A second folder is needed because `folder` already holds dumps by now; the check is that
        // this path does not come into being. The setting is declared after it and so is cleared
        // before the folder is removed.
        TempFolder empty_folder;
        DumpShadersSetting setting(empty_folder.path().string());
        const auto empty = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{}, 7);
        EXPECT_TRUE(empty->is_ucode_analyzed());
        EXPECT_FALSE(fs::exists(empty_folder.path()));
    }

    // An invalid translation writes nothing and makes no folder.
    const auto shader = AnalyzedShader(ShaderType::kPixel, words, 5);
    const auto [binary, text] = shader->FindOrAddTranslation(9).WriteDump(folder.path() / "translations", "spirv");
    EXPECT_TRUE(binary.empty());
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(fs::exists(folder.path() / "translations"));

    // A valid translation: its bytes, and its host disassembly when it has one.
    RecordingTranslator translator;
    Shader::Translation& valid = shader->FindOrAddTranslation(0xABC);
    ASSERT_TRUE(translator.TranslateAnalyzedShader(valid));
    const auto [valid_binary, no_text] = valid.WriteDump(folder.path() / "translations", "spirv");
    EXPECT_EQ(valid_binary.filename(), "shader_0000000000000005_0000000000000ABC.spirv.bin.frag");
    EXPECT_EQ(ReadBytes(valid_binary), std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(no_text.empty());
    valid.set_host_disassembly("; text");
    // The second dump goes over the first in the same folder; with a disassembly set it also
    // returns a text path, named like the binary one without `.bin`.
    const auto [again_binary, with_text] = valid.WriteDump(folder.path() / "translations", "spirv");
    EXPECT_EQ(with_text.filename(), "shader_0000000000000005_0000000000000ABC.spirv.frag");
    EXPECT_EQ(ReadBytes(with_text), "; text");
}

TEST(XenosShaderObjects, AnUnusableDumpFolderLeavesTheShaderUsable) {
    TempFolder folder;
    fs::create_directories(folder.path());
    const fs::path regular_file = folder.path() / "not_a_folder";
    // A regular file as the parent makes creating the folder fail whoever runs the test, whereas a
    // permission bit would not stop root.
    std::ofstream(regular_file) << "x";
    LogCapture log;
    DumpShadersSetting setting((regular_file / "dumps").string());
    const auto first = AnalyzedShader(ShaderType::kPixel, SmallProgram().Words(), 1);
    const auto second = AnalyzedShader(ShaderType::kVertex, SmallProgram().Words(), 2);
    EXPECT_TRUE(first->is_ucode_analyzed());
    EXPECT_TRUE(first->analysis_error().empty());
    EXPECT_TRUE(second->is_ucode_analyzed());
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);  // once per run
    EXPECT_EQ(lines[0].rfind("Shader dump failed: ", 0), 0u) << lines[0];
}

TEST(XenosShaderObjects, CachedSettingFollowsInvalidation) {
    rex::cvar::SetFlagByName("dump_shaders", "first");
    rex::cvar::InvalidateCachedValues();
    EXPECT_EQ(CvarDumpShaders(), "first");
    rex::cvar::SetFlagByName("dump_shaders", "second");
    EXPECT_EQ(CvarDumpShaders(), "first");  // cached until the next generation
    rex::cvar::InvalidateCachedValues();
    EXPECT_EQ(CvarDumpShaders(), "second");
    // The flag is shared by the whole process, so the test leaves it empty for the others.
    rex::cvar::SetFlagByName("dump_shaders", "");
    rex::cvar::InvalidateCachedValues();
    EXPECT_EQ(CvarDumpShaders(), "");
}

}  // namespace
