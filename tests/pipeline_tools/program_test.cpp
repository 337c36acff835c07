// Both tool modes as runs of the built program in a copy of its folder: each ends with exit code 0
// and leaves its files where the launcher looks for them, or ends with exit code 1 and says why when it
// cannot.
#include <gtest/gtest.h>
#include <xxhash.h>

#include "pipeline_files_fixtures.h"
#include "pipeline_list.h"
#include "support/program_fixture.h"
#include "storage.h"

namespace {

namespace fs = std::filesystem;
using pipeline_files_test::ReadBytes;
using pipeline_files_test::WriteBytes;

// A game shader file with one pixel shader and a storage that holds it, in the program's folder: what
// the make-list mode makes a list of one shader from. The storage's path.
fs::path WriteAGameShaderAndItsStorage(const stagefire::test::ProgramFolder& program) {
    const std::vector<std::uint32_t> pixel =
        pipeline_files_test::GuestWords(std::vector<std::uint32_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    const std::string game_file = "head" + pipeline_files_test::ContainerBytes(pipeline_files_test::kPixelMarker, pixel);
    stagefire::test::WriteFileBytes(program.path() / "assets" / "data" / "fxfiles" / "MaterialLibrary.bin.xen",
                                    std::vector<std::uint8_t>(game_file.begin(), game_file.end()));
    const fs::path storage_path = program.path() / "stored.pipelines";
    devuvo_z_avezirod::PipelineStorage storage;
    std::vector<devuvo_z_avezirod::StoredShader> shaders;
    std::vector<devuvo_z_avezirod::StoredTranslation> translations;
    std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
    EXPECT_TRUE(storage.Open(storage_path, shaders, translations, pipelines));
    storage.AddShader(1, XXH3_64bits(pixel.data(), pixel.size() * 4), pixel.data(),
                      static_cast<std::uint32_t>(pixel.size()));
    storage.Flush();
    return storage_path;
}

TEST(ToolProgram, MakeListWritesTheListFromAStorage) {
    stagefire::test::ProgramFolder program;
    const fs::path storage_path = WriteAGameShaderAndItsStorage(program);
    const fs::path list = program.path() / "51A70C3E.pipelines.list";
    const stagefire::test::ProgramRun run =
        program.Run({"--devuvo_z_avezirod_make_pipeline_list=" + list.string(),
                     "--devuvo_z_avezirod_pipeline_list_inputs=" + storage_path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Logged("[devuvo_z_avezirod] make_pipeline_list: " + list.string() + " from 1 storages: 1 of 1 shaders"))
        << run.output;
    devuvo_z_avezirod::PipelineList read;
    std::string error;
    ASSERT_TRUE(devuvo_z_avezirod::ReadPipelineList(read, list, error)) << error;
    EXPECT_EQ(read.title_id, 0x51A70C3Eu);
    EXPECT_EQ(read.shaders.size(), 1u);
}

TEST(ToolProgram, PrepareWritesProgressStampAndCache) {
    stagefire::test::ProgramFolder program;
    const fs::path progress = program.path() / "51A70C3E.prepare_progress";
    const stagefire::test::ProgramRun run =
        program.Run({"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_prepare_pipelines=" + progress.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadBytes(progress), "done 0 0\n") << run.output;
    const fs::path base = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E";
    const std::string stamp = ReadBytes(base.string() + ".prepared");
    EXPECT_EQ(stamp.rfind("devuvo_z_avezirod prepared 1\nfile ", 0), 0u) << stamp;
    EXPECT_NE(stamp.find(" StagefireRecomp\n"), std::string::npos) << stamp;
    EXPECT_NE(stamp.find("\ndriver "), std::string::npos) << stamp;
    EXPECT_TRUE(fs::exists(base.string() + ".vkcache"));
    EXPECT_TRUE(fs::exists(base.string() + ".pipelines"));
}

// A folder where the driver's cache goes: the run prepared nothing the game could use, and says so in
// its exit code, its progress file and its log.
TEST(ToolProgram, PrepareFailsWhenTheDriversCacheCannotBeWritten) {
    stagefire::test::ProgramFolder program;
    const fs::path progress = program.path() / "51A70C3E.prepare_progress";
    const fs::path base = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E";
    const fs::path cache = base.string() + ".vkcache";
    fs::create_directories(cache / "inside");
    const stagefire::test::ProgramRun run =
        program.Run({"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_prepare_pipelines=" + progress.string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(ReadBytes(progress), "failed 0 0 cannot write the pipeline cache\n") << run.output;
    EXPECT_TRUE(run.Logged("[devuvo_z_avezirod] prepare_pipelines: cannot write the pipeline cache " + cache.string() +
                           ": "))
        << run.output;
    EXPECT_FALSE(fs::exists(base.string() + ".prepared"));
    EXPECT_TRUE(fs::is_directory(cache / "inside"));
}

// The files a tool mode is told to write, given as symlinks: one that leads on to a file elsewhere is
// written through and stays a link; one that leads to itself is refused with a line and exit code 1,
// and stays as it was.
TEST(ToolProgram, OutputsThatAreSymlinksAreWrittenThroughOrRefused) {
    const struct {
        const char* name;
        bool prepare;  // else make list
        bool loop;     // else a link to a file in another folder
    } cases[] = {
        {"progress file, a link to a file", true, false},
        {"progress file, a link to itself", true, true},
        {"pipeline list, a link to a file", false, false},
        {"pipeline list, a link to itself", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stagefire::test::ProgramFolder program;
        const fs::path storage_path = WriteAGameShaderAndItsStorage(program);
        const fs::path output = program.path() / (c.prepare ? "51A70C3E.prepare_progress" : "51A70C3E.pipelines.list");
        const fs::path target = program.path() / "elsewhere" / "written";
        fs::create_directories(target.parent_path());
        WriteBytes(target, "before");
        fs::create_symlink(c.loop ? output.filename() : target, output);
        const fs::path link_text = fs::read_symlink(output);

        const stagefire::test::ProgramRun run =
            c.prepare ? program.Run({"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_prepare_pipelines=" + output.string()})
                      : program.Run({"--devuvo_z_avezirod_make_pipeline_list=" + output.string(),
                                     "--devuvo_z_avezirod_pipeline_list_inputs=" + storage_path.string()});
        ASSERT_TRUE(fs::is_symlink(output)) << run.output;
        EXPECT_EQ(fs::read_symlink(output), link_text);
        EXPECT_FALSE(fs::exists(output.string() + ".tmp")) << run.output;
        if (c.loop) {
            EXPECT_EQ(run.exit_code, 1) << run.output;
            const std::string line = c.prepare ? "[devuvo_z_avezirod] prepare_pipelines: cannot write the progress file "
                                               : "[devuvo_z_avezirod] make_pipeline_list: cannot write ";
            EXPECT_TRUE(run.Logged(line + output.string() + ": " + output.string() + " is a symlink loop")) << run.output;
            EXPECT_EQ(ReadBytes(target), "before");
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.output;
            const std::string written = ReadBytes(target);
            if (c.prepare) {
                EXPECT_EQ(written, "done 0 0\n") << run.output;
            } else {
                EXPECT_EQ(written.substr(0, 4), "XNPL") << run.output;
            }
        }
    }
}

}  // namespace
