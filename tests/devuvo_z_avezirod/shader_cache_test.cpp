// The shader cache's caller-thread side without a device: analysis once per (hash, type), analysis
// failures, stored-shader hashing, what reaches the pipeline storage, and the pure rules it is set up by.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <xxhash.h>

#include "renderer_device_fixture.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "storage.h"
#include "tests/support/temp_folder.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace devuvo_z_avezirod {
namespace {

using namespace xenos_test;
using test::kError;
using test::RendererLog;
using test::GuestWords;

// Takes an unsigned index so that the tests here use the form that reads float constants, not the
// register form that a negative value selects.
std::vector<std::uint32_t> PositionShader(std::uint32_t constant) { return test::PositionShader(static_cast<int>(constant)); }

// An exec whose clause runs past the end of the microcode.
std::vector<std::uint32_t> PastTheEndShader() {
    UcodeAssembler a;
    ExecOptions options;
    // The clause holds one instruction but the exec claims five.
    options.count = 5;
    a.ExecEnd({InClause(Alu())}, options);
    return GuestWords(a);
}

// Makes a new folder from the running test's name and a counter, so repeated calls in one process
// do not collide. It must be called from inside a test, because current_test_info() is null
// elsewhere.
std::filesystem::path UniqueFolder() {
    static int next = 0;
    const std::filesystem::path path =
        stagefire::test::ProcessTempFolder() / (::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                std::to_string(next++));
    std::filesystem::create_directories(path);
    return path;
}

// Opened in binary mode so that files compare byte for byte. A file that cannot be opened gives an
// empty string.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Needs no device: these tests never call Initialize, so requested translations stay queued. Only
// the shared log has to be emptied between tests.
class ShaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override { RendererLog::Get().Clear(); }
};

TEST(ShaderCacheRules, WorkerCountVersionAndNames) {
    struct Workers {
        unsigned hardware;
        int workers;
    };
    // Zero is what the standard library reports when it cannot tell the hardware's thread count,
    // and it still has to give a worker. The rows place the step to two workers between 3 and 4
    // threads, with 15 still giving two.
    for (const Workers row : {Workers{0, 1}, {1, 1}, {3, 1}, {4, 2}, {15, 2}}) {
        EXPECT_EQ(AutomaticWorkerCount(row.hardware), row.workers) << row.hardware;
    }
    struct Version {
        std::uint32_t api;
        std::uint32_t spirv;
    };
    const auto api = [](std::uint32_t major, std::uint32_t minor) { return major << 22 | minor << 12; };
    // Versions from 1.2 up give SPIR-V 1.5, including a higher major with minor 0. 1.1 gives 1.3,
    // and anything lower falls back to 1.0.
    for (const Version row : {Version{api(1, 3), 0x10500}, {api(1, 2), 0x10500}, {api(2, 0), 0x10500},
                              {api(1, 1), 0x10300}, {api(1, 0), 0x10000}, {api(0, 5), 0x10000}}) {
        EXPECT_EQ(SpirvVersionForApi(row.api), row.spirv) << std::hex << row.api;
    }
    EXPECT_EQ(HostShaderName("VS ", 0x0123456789ABCDEFull, 0), "VS 81985529216486895 mod 0");
    // All 64 bits of the modification are printed as an unsigned number, so the largest value does
    // not turn into -1.
    EXPECT_EQ(HostShaderName("Motion VS ", 1, 0xFFFFFFFFFFFFFFFFull), "Motion VS 1 mod 18446744073709551615");
}

TEST_F(ShaderCacheTest, AnalysesOncePerHashAndType) {
    ShaderCache cache;
    const std::vector<std::uint32_t> words = PositionShader(1);
    // Starts as true so that the check below proves a successful Get writes false.
    bool failed = true;
    rex::graphics::SpirvShader* vertex = cache.Get(0, words.data(), words.size(), 42, &failed);
    ASSERT_NE(vertex, nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(cache.Get(0, words.data(), words.size(), 42), vertex);
    // The same words and hash under the other type make a separate entry, since the type is part
    // of the key.
    rex::graphics::SpirvShader* pixel = cache.Get(1, words.data(), words.size(), 42);
    ASSERT_NE(pixel, nullptr);
    EXPECT_NE(pixel, vertex);
    EXPECT_EQ(pixel->type(), rex::graphics::ShaderType::kPixel);
    // Three calls to Get caused two analyses; the repeated vertex call was answered from the
    // cache.
    EXPECT_EQ(cache.TakeStats().analyses, 2u);
    EXPECT_EQ(cache.TakeStats().analyses, 0u) << "taking the stats zeroes them";
    EXPECT_EQ(cache.Find(0, 42), vertex);
    EXPECT_EQ(cache.Find(0, 43), nullptr);
    // Still two after looking up the unknown hash 43, so Find does not add entries.
    EXPECT_EQ(cache.shader_count(), 2u);
    // The shader holds host-order words.
    EXPECT_EQ(vertex->microcode()[0], __builtin_bswap32(words[0]));
}

TEST_F(ShaderCacheTest, FailedAnalysisReportsOnce) {
    ShaderCache cache;
    const std::vector<std::uint32_t> words = PastTheEndShader();
    // Analyses the same words outside the cache, to confirm that they fail and to obtain the error
    // text that the cache's message must contain.
    rex::graphics::SpirvShader probe(rex::graphics::ShaderType::kVertex, 7, words.data(), words.size(), true);
    rex::string::StringBuffer text;
    probe.AnalyzeUcode(text);
    ASSERT_FALSE(probe.is_ucode_analyzed());

    bool failed = false;
    EXPECT_EQ(cache.Get(0, words.data(), words.size(), 0xABCDEF, &failed), nullptr);
    EXPECT_TRUE(failed);
    const std::string line = "[devuvo_z_avezirod] vertex shader 0000000000ABCDEF (" + std::to_string(words.size()) +
                             " dwords): analysis failed: " + probe.analysis_error();
    EXPECT_EQ(RendererLog::Get().Count(kError, line), 1) << RendererLog::Get().All();
    EXPECT_EQ(cache.TakeStats().analyses, 1u);

    RendererLog::Get().Clear();
    // The failure is remembered: the second Get returns null without analysing or logging again.
    // `failed` is false this time, so it marks only the call in which the analysis failed, and
    // callers must check the pointer as well.
    EXPECT_EQ(cache.Get(0, words.data(), words.size(), 0xABCDEF, &failed), nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 0);
    EXPECT_EQ(cache.TakeStats().analyses, 0u);
}

TEST_F(ShaderCacheTest, StoredShadersAreHashedByTheirWords) {
    ShaderCache cache;
    const std::vector<std::uint32_t> words = PositionShader(3);
    // The hash covers the words in guest byte order, as they are passed in, and the length is in
    // bytes.
    const std::uint64_t hash = XXH3_64bits(words.data(), words.size() * 4);
    rex::graphics::SpirvShader* stored = cache.GetStored(1, words.data(), words.size());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->hash(), hash);
    // A stored shader and one requested under this hash share an entry, so loading stored shaders
    // first saves the analysis later.
    EXPECT_EQ(cache.Get(1, words.data(), words.size(), hash), stored);
    EXPECT_EQ(cache.TakeStats().analyses, 1u);
}

// First fills a storage through a cache and reads it back, then replays those records through a
// second cache and checks that replaying writes nothing.
TEST_F(ShaderCacheTest, RecordsReachTheStorageOnceAndReplaysNever) {
    const std::filesystem::path folder = UniqueFolder();
    const std::vector<std::uint32_t> first = PositionShader(1);
    const std::vector<std::uint32_t> second = PositionShader(2);
    {
        PipelineStorage storage;
        std::vector<StoredShader> shaders;
        std::vector<StoredTranslation> translations;
        std::vector<PipelineKey> pipelines;
        ASSERT_TRUE(storage.Open(folder / "first.pipelines", shaders, translations, pipelines));
        ShaderCache cache;
        cache.set_storage(&storage);
        rex::graphics::SpirvShader* shader = cache.Get(0, first.data(), first.size(), 11);
        ASSERT_NE(shader, nullptr);
        cache.Get(0, first.data(), first.size(), 11);
        // Fails analysis, so it must leave no shader record.
        EXPECT_EQ(cache.Get(0, PastTheEndShader().data(), PastTheEndShader().size(), 12), nullptr);
        bool pending = false;
        // Without workers the request stays pending, yet it is recorded as soon as it is asked
        // for. Modification 5 is asked for twice and 6 once, which makes two records.
        cache.RequestTranslation(*shader, 5, pending);
        EXPECT_TRUE(pending);
        cache.RequestTranslation(*shader, 5, pending);
        cache.RequestTranslation(*shader, 6, pending);
        storage.Flush();
    }
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
    ASSERT_TRUE(ReadPipelineStorage(folder / "first.pipelines", shaders, translations, pipelines));
    ASSERT_EQ(shaders.size(), 1u) << "one record per analysed shader; none for a failed analysis";
    EXPECT_EQ(shaders[0].hash, 11u);
    EXPECT_EQ(shaders[0].microcode, first);
    ASSERT_EQ(translations.size(), 2u);
    EXPECT_EQ(translations[0].modification, 5u);
    EXPECT_EQ(translations[1].modification, 6u);

    // A later run replays into a fresh storage before attaching it: only what is new afterwards is written.
    PipelineStorage storage;
    std::vector<StoredShader> none_shaders;
    std::vector<StoredTranslation> none_translations;
    std::vector<PipelineKey> none_pipelines;
    const std::filesystem::path replayed = folder / "replayed.pipelines";
    ASSERT_TRUE(storage.Open(replayed, none_shaders, none_translations, none_pipelines));
    // What a newly opened storage holds before any record, kept as the baseline for the comparison
    // after the replay.
    const std::string empty = FileBytes(replayed);
    ShaderCache cache;
    for (const StoredShader& stored : shaders) {
        cache.GetStored(stored.type, stored.microcode.data(), stored.microcode.size());
    }
    for (const StoredTranslation& stored : translations) {
        // GetStored keys the shader by the hash of its words, not by the made-up 11 it was
        // recorded under, so the lookup has to compute that hash.
        rex::graphics::SpirvShader* shader = cache.Find(stored.type, XXH3_64bits(first.data(), first.size() * 4));
        ASSERT_NE(shader, nullptr);
        bool pending = false;
        cache.RequestTranslation(*shader, stored.modification, pending);
    }
    // Attached only after the replay, because a cache with a storage records each new shader and
    // translation, and the replayed ones would be written again.
    cache.set_storage(&storage);
    storage.Flush();
    EXPECT_EQ(FileBytes(replayed), empty);

    cache.Get(0, second.data(), second.size(), 21);
    storage.Flush();
    std::vector<StoredShader> after;
    ASSERT_TRUE(ReadPipelineStorage(replayed, after, none_translations, none_pipelines));
    // Only the shader first seen after attaching is in the file; the replayed one is not.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].hash, 21u);
}

}  // namespace
}  // namespace devuvo_z_avezirod
