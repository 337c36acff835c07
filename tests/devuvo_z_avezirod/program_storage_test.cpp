// Two runs of the program with the renderer on, as a player starts it twice: the first leaves its
// pipeline storage and the driver's pipeline cache in the cache folder, records queued after its last
// frame end among them, and the second reads both and finds every shader, translation and pipeline its
// draws need stored, adding none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage.h"
#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RendererProgram, ASecondRunReadsTheFirstsStorageAndCacheAndStoresNothingNew) {
    ProgramFolder program;
    program.WriteGameFiles();
    const fs::path base = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E";
    const fs::path storage = base.string() + ".pipelines";
    const fs::path cache = base.string() + ".vkcache";
    const std::vector<std::string> renderer_on = {"--devuvo_z_avezirod=true"};
    const std::map<std::string, std::string> one_second = {{"STAGEFIRE_STAND_IN_RUN_MS", "1000"}};

    const ProgramRun first = program.Run(renderer_on, one_second);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    std::vector<devuvo_z_avezirod::StoredShader> shaders;
    std::vector<devuvo_z_avezirod::StoredTranslation> translations;
    std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
    ASSERT_TRUE(devuvo_z_avezirod::ReadPipelineStorage(storage, shaders, translations, pipelines)) << first.output;
    EXPECT_FALSE(shaders.empty());
    EXPECT_FALSE(translations.empty());
    EXPECT_FALSE(pipelines.empty());
    EXPECT_TRUE(first.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and {} "
                                         "pipelines added in this run",
                                         storage.string(), shaders.size(), translations.size(), pipelines.size())))
        << first.output;
    EXPECT_TRUE(first.Logged("[devuvo_z_avezirod] pipeline cache saved at the run's end: ")) << first.output;
    ASSERT_TRUE(fs::is_regular_file(cache)) << first.output;
    const std::string cache_bytes = FileText(cache);
    EXPECT_FALSE(cache_bytes.empty());
    const std::string storage_bytes = FileText(storage);

    const ProgramRun second = program.Run(renderer_on, one_second);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and "
                                          "{} pipelines from earlier runs; pipeline cache {} KB",
                                          storage.string(), shaders.size(), translations.size(), pipelines.size(),
                                          cache_bytes.size() / 1024)))
        << second.output;
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: 0 shaders, 0 translations and 0 "
                                          "pipelines added in this run",
                                          storage.string())))
        << second.output;
    // The driver took the first run's bytes, and this run changed nothing in them.
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline cache {}: unchanged in this run, not saved "
                                          "again",
                                          cache.string())))
        << second.output;
    EXPECT_EQ(FileText(storage), storage_bytes);
    EXPECT_EQ(FileText(cache), cache_bytes);
}

}  // namespace
}  // namespace stagefire::test
