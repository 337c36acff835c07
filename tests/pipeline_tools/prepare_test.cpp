// The prepare mode on lavapipe under the validation layer, with the landed translator: the progress
// lines, the merged storage, the jobs of stored pipelines, the Vulkan pipeline cache made again, the
// stamp, linking from parts, and a cache or stamp that cannot be written.
#include <xxhash.h>

#include <cstring>

#include "pipeline_list.h"
#include "shader_cache_fixtures.h"
#include "storage.h"
#include "tools_fixture.h"

namespace devuvo_z_avezirod::tools_test {
namespace {

using pipeline_files_test::ChunkChain;
using pipeline_files_test::ContainerBytes;
using pipeline_files_test::Deflated;
using pipeline_files_test::ReadBytes;
using pipeline_files_test::WriteBytes;

// Builds a pixel shader of one instruction, which adds registers 0 and 1 and writes all four
// components to export 0. That fits the single colour target described by KeyOf.
std::vector<std::uint32_t> ColorShader() {
    xenos_test::UcodeAssembler a;
    a.ExecEnd({xenos_test::InClause(
        xenos_test::Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, xenos_test::Reg(0)).Source(2, xenos_test::Reg(1)))});
    return test::GuestWords(a);
}

// Hashes the bytes of the words, hence the size times four. Shader records, translations and
// pipeline keys refer to each other through this number, so all of them have to use it in the same
// way.
std::uint64_t HashOf(const std::vector<std::uint32_t>& words) { return XXH3_64bits(words.data(), words.size() * 4); }

// Builds a pipeline key in which just the two hashes and the culling vary. Two keys with the same
// shaders thus differ in nothing but cull_mode, which the test of linked parts relies on.
PipelineKey KeyOf(std::uint64_t vertex, std::uint64_t pixel, gfx::CULL_MODE cull) {
    PipelineKey key;
    // Clears the whole key, padding included, before any field is set. Fields not named below are
    // then zero, and equal keys have equal bytes.
    std::memset(&key, 0, sizeof(key));
    key.vertex_shader_hash = vertex;
    key.pixel_shader_hash = pixel;
    GamePipelineDescription& d = key.description;
    d.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    d.target_count = 1;
    // One sample is a valid count. The test of the damaged list turns it into 0 to make a record
    // that has to be dropped.
    d.sample_count = 1;
    d.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    d.cull_mode = cull;
    d.depth_clip = 1;
    d.depth_function = gfx::COMPARISON_FUNC_ALWAYS;
    d.blend[0].write_mask = 0xF;
    return key;
}

// A vertex and a pixel shader, the vertex translation, two pipelines of them, and one pipeline whose
// pixel shader is not stored, in the storage at `path`.
void StoreTwoPipelines(const fs::path& path) {
    const std::vector<std::uint32_t> vertex = test::PositionShader(2), pixel = ColorShader();
    const std::uint64_t vertex_hash = HashOf(vertex), pixel_hash = HashOf(pixel);
    PipelineStorage storage;
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
    // A failed ASSERT leaves just this function, and the calling test would go on unless it checks
    // for fatal failures.
    ASSERT_TRUE(storage.Open(path, shaders, translations, pipelines));
    storage.AddShader(0, vertex_hash, vertex.data(), static_cast<std::uint32_t>(vertex.size()));
    storage.AddShader(1, pixel_hash, pixel.data(), static_cast<std::uint32_t>(pixel.size()));
    // The pixel shader gets no stored translation. The preparation derives it from the pipelines,
    // so it reports two translations although the storage holds one.
    storage.AddTranslation(0, vertex_hash, 0);
    storage.AddPipeline(KeyOf(vertex_hash, pixel_hash, gfx::CULL_MODE_NONE));
    storage.AddPipeline(KeyOf(vertex_hash, pixel_hash, gfx::CULL_MODE_BACK));
    // No shader with the hash 0x5EED is stored, so this pipeline can be neither compiled nor put
    // in a list. The totals below count two pipelines, not three.
    storage.AddPipeline(KeyOf(vertex_hash, 0x5EED, gfx::CULL_MODE_NONE));
    storage.Flush();
}

class PrepareMode : public ToolFixture<test::RendererDeviceTest> {
protected:
    // Writes `list` with the make-list mode from another machine's storage of two pipelines.
    void MakeListFromAnotherMachine(const fs::path& list) {
        // The source lies apart from base(".pipelines"), so the storage of the run itself stays as
        // it was. The shader file of the game must already hold both shaders when this is called.
        const fs::path source = root_ / "elsewhere.pipelines";
        StoreTwoPipelines(source);
        // The keys select the mode of MakeList. They end with this function, so that the next call
        // of MakeList in the test can prepare instead of making another list.
        ScopedKey output("devuvo_z_avezirod_make_pipeline_list", list.string());
        ScopedKey inputs("devuvo_z_avezirod_pipeline_list_inputs", source.string());
        ASSERT_EQ(MakeList(profile_, root_, cache_root_), 0) << RendererLog::Get().All();
    }
};

std::vector<std::string> ProgressWords(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    // Keeps the text before the first space. For a line without a space find returns npos, and
    // substr then keeps the whole line.
    for (const std::string& line : lines) words.push_back(line.substr(0, line.find(' ')));
    return words;
}

TEST_F(PrepareMode, AnEmptyStorageWithoutAListEndsDoneAndStamped) {
    const auto keys = PrepareKeys();
    // The running program's own name, in the program folder the test set.
    const std::string program_name = rex::filesystem::GetExecutablePath().filename().string();
    WriteBytes(program_ / program_name, "program");
    WriteBytes(program_ / "rexruntime.so", "runtime");
    // 2048000 bytes are 2000 KB of 1024 bytes, the number in the log line below. The content is no
    // pipeline cache, so nothing in it can be reused.
    WriteBytes(base(".vkcache"), std::string(2'048'000, 'x'));
    // Two hardware threads are raised to the floor of the thread split, which is why the summary
    // below says 4 threads.
    tools_testing::SetHardwareThreads(2);
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0) << RendererLog::Get().All();
    // With no jobs at all the run still passes through each stage once, with a total of 0, and
    // counts as a success.
    EXPECT_EQ(lines_, (std::vector<std::string>{"starting 0 0\n", "compiling 0 0\n", "saving 0 0\n", "done 0 0\n"}));
    EXPECT_EQ(ReadBytes(progress()), "done 0 0\n");
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] prepare_pipelines: the pipeline cache of 2000 KB "
                                              "made again"),
              1)
        << RendererLog::Get().All();
    EXPECT_NE(ReadBytes(base(".vkcache")).size(), 2'048'000u) << "this run's cache replaced it";
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "0 translations and 0 pipelines made in"), 1);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "(0 failed) with 4 threads"), 1) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "no pipeline list ("), 1);
    // The stamp: the program and its runtime library, no list, and the driver of this machine's device.
    const std::unique_ptr<Device> device = Make();
    ASSERT_TRUE(created);
    // The whole stamp is compared, so an extra line, such as one for the list that does not exist,
    // would fail. With a single library there is no question of order.
    EXPECT_EQ(ReadBytes(base(".prepared")),
              "devuvo_z_avezirod prepared 1\nfile " + FileStamp(program_ / program_name) + " " + program_name +
                  "\nfile " + FileStamp(program_ / "rexruntime.so") + " rexruntime.so\ndriver " +
                  device->GpuIdentity() + "\n");
}

TEST_F(PrepareMode, StoredPipelinesAreCompiledOnceEachAndLinkedFromParts) {
    const auto keys = PrepareKeys();
    // Without this key the log would have no parts to count. It is set before the run because
    // MakeList reads the settings.
    ScopedKey libraries("devuvo_z_avezirod_pipeline_library", "on");
    StoreTwoPipelines(base(".pipelines"));
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0) << RendererLog::Get().All();
    // Two translations (vertex and pixel) and two pipelines; "compiling" lines at most every 100 ms.
    ASSERT_GE(lines_.size(), 4u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(lines_.front(), "starting 0 0\n");
    // The total is known before the first job finishes: 2 translations + 2 pipelines = 4.
    EXPECT_EQ(lines_[1], "compiling 0 4\n");
    EXPECT_EQ(lines_[lines_.size() - 2], "saving 4 4\n");
    EXPECT_EQ(lines_.back(), "done 4 4\n");
    // The range leaves out the first line and the last two. What remains has to be compiling lines
    // only, as their numbers depend on timing and cannot be fixed here.
    for (const std::string& word : ProgressWords({lines_.begin() + 1, lines_.end() - 2})) EXPECT_EQ(word, "compiling");
    EXPECT_TRUE(CompilingLinesApart());
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "2 translations and 2 pipelines made in"), 1)
        << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "(0 failed)"), 1);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "2 pipelines with the resource signature, 0 with their own layout"), 1);
    // The culling is dynamic in linked pipelines: the second pipeline's parts are all the first's.
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod] prepare_pipelines: linked from parts (D132): "
                                                        "4 parts made, 4 reused, 2 pipelines linked, 0 made whole"),
              1)
        << RendererLog::Get().All();
    // The header of a Vulkan pipeline cache has four 32-bit fields and a UUID of 16 bytes, 16 + 16
    // = 32 in all. How much data follows it is up to the driver.
    EXPECT_GE(ReadBytes(base(".vkcache")).size(), 32u) << "at least the driver's header";
}

// What a preparation made is kept only in the driver's cache, and the launcher trusts the stamp: when
// either cannot be written (a folder in its place or in the place of its ".tmp") the run fails, says
// which file, and leaves no stamp behind the cache it could not write.
TEST_F(PrepareMode, ACacheOrStampThatCannotBeWrittenFailsThePreparation) {
    const auto keys = PrepareKeys();
    const struct {
        const char* blocked;  // the file in whose place a folder stands
        const char* reason;
        const char* named;    // the file the log names
    } cases[] = {
        {".vkcache", "cannot write the pipeline cache", ".vkcache"},
        {".vkcache.tmp", "cannot write the pipeline cache", ".vkcache"},
        {".prepared", "cannot write the preparation stamp", ".prepared"},
        {".prepared.tmp", "cannot write the preparation stamp", ".prepared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        std::error_code ignored;
        // All four paths are cleared on every turn, since an earlier case can leave a good cache
        // behind when just its stamp was blocked.
        for (const char* suffix : {".vkcache", ".vkcache.tmp", ".prepared", ".prepared.tmp"}) {
            fs::remove_all(base(suffix), ignored);
        }
        // A folder with something in it can be neither overwritten as a file nor replaced by a
        // rename, so the write fails without any change of permissions.
        fs::create_directories(base(c.blocked) / "inside");
        lines_.clear();
        RendererLog::Get().Clear();
        EXPECT_EQ(MakeList(profile_, root_, cache_root_), 1);
        EXPECT_EQ(lines_.back(), std::string("failed 0 0 ") + c.reason + "\n") << ::testing::PrintToString(lines_);
        // The progress file has to end with the same failure line that the recorder saw last.
        EXPECT_EQ(ReadBytes(progress()), lines_.back());
        // The text ends with a colon and a space because the detail after it differs between the
        // cases and is not compared.
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, std::string("[devuvo_z_avezirod] prepare_pipelines: ") +
                                                                 c.reason + " " + base(c.named).string() + ": "),
                  1)
            << RendererLog::Get().All();
        // In one case a folder stands at the path of the stamp itself, so a test for mere
        // existence would find it. Only a regular file would be a stamp.
        EXPECT_FALSE(fs::is_regular_file(base(".prepared"))) << "no stamp says this preparation is current";
        fs::remove_all(base(c.blocked));
    }
    RendererLog::Get().Clear();  // the failures' error lines
}

// The stamp of a good preparation does not outlive a later one that fails: the launcher, which reads
// only the stamp, would never prepare again. Nothing of the failed write stays beside the cache.
TEST_F(PrepareMode, AFailedPreparationAfterAGoodOneLeavesNoStamp) {
    const auto keys = PrepareKeys();
    // The first run has to succeed and leave its stamp, or the check for a missing stamp at the
    // end would prove nothing.
    ASSERT_EQ(MakeList(profile_, root_, cache_root_), 0) << RendererLog::Get().All();
    ASSERT_TRUE(fs::is_regular_file(base(".prepared")));
    // The good cache has to go first, as create_directories cannot make a folder where a file
    // stands.
    fs::remove(base(".vkcache"));
    fs::create_directories(base(".vkcache") / "inside");
    lines_.clear();
    RendererLog::Get().Clear();

    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 1);
    EXPECT_EQ(lines_.back(), "failed 0 0 cannot write the pipeline cache\n") << ::testing::PrintToString(lines_);
    // The second run writes no stamp of its own, so the one from the first run has to be removed
    // by it. Leaving the old file alone would not be enough.
    EXPECT_FALSE(fs::exists(base(".prepared"))) << "the earlier run's stamp says this preparation is current";
    EXPECT_FALSE(fs::exists(base(".vkcache.tmp"))) << "the failed write stayed behind";
    // The failed run must not clear its way by deleting what stands at the path of the cache.
    EXPECT_TRUE(fs::is_directory(base(".vkcache") / "inside"));
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "cannot write the pipeline cache " + base(".vkcache").string() +
                                                             ": " + base(".vkcache").string() + " is a folder"),
              1)
        << RendererLog::Get().All();
    fs::remove_all(base(".vkcache"));
    RendererLog::Get().Clear();  // the failure's error line
}

TEST_F(PrepareMode, TranslationsThatFailFinishAndThePipelinesNeedingThemFail) {
    const auto keys = PrepareKeys();
    StoreTwoPipelines(base(".pipelines"));
    // The translator fails for every shader, whatever the features and parameters. It needs no
    // gate because it never waits, and its one word is just the SPIR-V magic number.
    tools_testing::SetTranslatorFactory([](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
        return std::make_unique<test::FixtureTranslator>(test::Behaviour::kFail, std::vector<std::uint32_t>{0x07230203},
                                                         nullptr);
    });
    // Failed jobs do not fail the preparation: the exit code is still 0.
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0);
    // The factory stays set beyond this call, so it is taken back as soon as the run is over and
    // other runs get the real translator.
    tools_testing::SetTranslatorFactory({});
    // A failed job counts as finished. Otherwise the progress would stop short of its total and
    // never show 4 of 4.
    EXPECT_EQ(lines_.back(), "done 4 4\n");
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "2 translations and 2 pipelines made in"), 1);
    // The 2 are the two pipelines that need the failed translations; the translations themselves
    // are not added to this number.
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "(2 failed)"), 1) << RendererLog::Get().All();
    RendererLog::Get().Clear();  // the translator's refusals are the point
}

TEST_F(PrepareMode, AListOfAnotherTitleIsLeftOutAndTheStorageStillPrepared) {
    const auto keys = PrepareKeys();
    StoreTwoPipelines(base(".pipelines"));
    PipelineList other;
    // The list gets the file name the program looks for but another title inside, so it is the
    // title in the content that decides. The warning prints it in hexadecimal.
    other.title_id = 0x12345678;
    const fs::path list = program_ / "51A70C3E.pipelines.list";
    ASSERT_TRUE(WritePipelineList(other, list));
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] prepare_pipelines: " + list.string() +
                                                     " is another title's (12345678); not used"),
              1)
        << RendererLog::Get().All();
    // The four jobs come from the storage alone: two translations and two pipelines. The foreign
    // list costs a warning and nothing else.
    EXPECT_EQ(lines_.back(), "done 4 4\n");
}

TEST_F(PrepareMode, TheListBesideTheProgramIsRebuiltAndMergedIntoTheStorageOnce) {
    // The game's file holds both shaders, one in each compressed chunk; a list is made from another
    // machine's storage.
    const std::vector<std::uint32_t> vertex = test::PositionShader(2), pixel = ColorShader();
    const std::string first = "head" + ContainerBytes(pipeline_files_test::kVertexMarker, vertex);
    const std::string second = ContainerBytes(pipeline_files_test::kPixelMarker, pixel);
    // The second chunk carries the uncompressed size of the first as its last value. The shaders
    // are not visible in the raw bytes of the file, so it has to be unpacked before the search.
    WriteBytes(root_ / "shaders.bin",
               ChunkChain({{Deflated(first), static_cast<std::uint32_t>(first.size()), 0},
                           {Deflated(second), static_cast<std::uint32_t>(second.size()),
                            static_cast<std::uint32_t>(first.size())}}));
    const fs::path list = program_ / "51A70C3E.pipelines.list";
    // The list is made before PrepareKeys sets the keys of the other mode. The macro stops the
    // test if an ASSERT inside the helper failed, which would otherwise end only the helper.
    ASSERT_NO_FATAL_FAILURE(MakeListFromAnotherMachine(list));
    const auto keys = PrepareKeys();
    // The second run meets a storage that already holds the content of the list. It has to report
    // the same rebuild, yet add nothing.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RendererLog::Get().Clear();
        ClearLines();
        EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0);
        EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] prepare_pipelines: list " + list.string() +
                                                      ": 2 of 2 shaders rebuilt from the game's files (0 not found, 0 "
                                                      "with another hash), 1 translations, 2 pipelines"),
                  1)
            << RendererLog::Get().All();
        // The compiling lines between these two vary with timing, so just the ends and the spacing
        // are checked.
        EXPECT_EQ(lines_.front(), "starting 0 0\n");
        EXPECT_EQ(lines_.back(), "done 4 4\n");
        EXPECT_TRUE(CompilingLinesApart());
        std::vector<StoredShader> shaders;
        std::vector<StoredTranslation> translations;
        std::vector<PipelineKey> pipelines;
        ASSERT_TRUE(ReadPipelineStorage(base(".pipelines"), shaders, translations, pipelines));
        // The same numbers are expected after both runs: 2 shaders, 1 translation and 2 pipelines.
        // Merging without a check for known records would double them in the second. The pipeline
        // with the unknown pixel shader never got into the list.
        EXPECT_EQ(shaders.size(), 2u);
        EXPECT_EQ(translations.size(), 1u);
        EXPECT_EQ(pipelines.size(), 2u);
    }
    // The space before the name and the newline after it make sure that it is the complete last
    // field of a line, and that the stamp covers the list.
    EXPECT_NE(ReadBytes(base(".prepared")).find(" 51A70C3E.pipelines.list\n"), std::string::npos);
}

TEST_F(PrepareMode, ADamagedListIsUsedUpToTheDamageAndADamagedRecordIsDropped) {
    const std::vector<std::uint32_t> vertex = test::PositionShader(2), pixel = ColorShader();
    WriteBytes(root_ / "shaders.bin", ContainerBytes(pipeline_files_test::kVertexMarker, vertex) +
                                          ContainerBytes(pipeline_files_test::kPixelMarker, pixel));
    const fs::path list = program_ / "51A70C3E.pipelines.list";
    ASSERT_NO_FATAL_FAILURE(MakeListFromAnotherMachine(list));
    // The last pipeline's sample count becomes 0, and an unknown tag with bytes after it ends the list.
    std::string bytes = ReadBytes(list);
    // The length before the damage is kept, because the warning has to name it as the point up to
    // which the list was used.
    const std::size_t kept = bytes.size();
    // The last record takes 129 bytes, and the index goes 1 + 32 + 27 = 60 bytes into it, which is
    // kept - 69. A change in the layout of a stored pipeline moves this byte, and the numbers have
    // to follow.
    bytes[kept - 129 + 1 + 32 + 27] = 0;
    // One byte for the tag and 40 after it make the 41 unused bytes that the warning reports.
    bytes += "Q" + std::string(40, '\x11');
    WriteBytes(list, bytes);
    const auto keys = PrepareKeys();
    RendererLog::Get().Clear();
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0);
    EXPECT_EQ(RendererLog::Get().Count(kWarning, fmt::format("[devuvo_z_avezirod] prepare_pipelines: list {} is damaged "
                                                             "after {} bytes; the 41 bytes after that are not used, the "
                                                             "records before them are",
                                                             list.string(), kept)),
              1)
        << RendererLog::Get().All();
    // The pipeline left over still needs both shaders, so 2 translations + 1 pipeline give the 3
    // jobs in the last progress line.
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "2 translations and 1 pipelines made in"), 1)
        << RendererLog::Get().All();
    // The two kinds of damage are handled apart: the tail ends the reading of the list, while the
    // record with 0 samples is read and then dropped by itself.
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "(D131); 1 damaged records dropped"), 1);
    EXPECT_EQ(lines_.back(), "done 3 3\n");
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
    ASSERT_TRUE(ReadPipelineStorage(base(".pipelines"), shaders, translations, pipelines));
    EXPECT_EQ(pipelines.size(), 1u) << "the damaged record is not merged";
    ExpectCleanLog();
}

TEST_F(PrepareMode, ASlowTranslationReportsItsProgressAtMostEveryTenthOfASecond) {
    const auto keys = PrepareKeys();
    const std::vector<std::uint32_t> vertex = test::PositionShader(2);
    {
        // The storage holds a single translation and no pipeline, so the run has exactly one job.
        // The inner block ends the object before MakeList opens the same file.
        PipelineStorage storage;
        std::vector<StoredShader> shaders;
        std::vector<StoredTranslation> translations;
        std::vector<PipelineKey> pipelines;
        ASSERT_TRUE(storage.Open(base(".pipelines"), shaders, translations, pipelines));
        storage.AddShader(0, HashOf(vertex), vertex.data(), static_cast<std::uint32_t>(vertex.size()));
        storage.AddTranslation(0, HashOf(vertex), 0);
        storage.Flush();
    }
    // The one translation waits until the third "compiling" line has been written, however fast the
    // run polls: a line per poll would bring the three within a few milliseconds.
    test::Gate gate;
    int compiling = 0;
    // This recorder takes the place of the usual one, so it has to call Record itself or lines_
    // would stay empty. The counter rises only for compiling lines, and the gate opens on the
    // third.
    tools_testing::SetProgressRecorder([&](const std::string& line) {
        Record(line);
        if (line.rfind("compiling ", 0) == 0 && ++compiling == 3) gate.Open();
    });
    const std::vector<std::uint32_t> words =
        CompileGlsl(0, "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }", "waiting vertex fixture");
    // An empty result means that the shader did not compile, and the run would then test something
    // else.
    ASSERT_FALSE(words.empty());
    tools_testing::SetTranslatorFactory([&](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
        // The translator waits on the gate through a pointer, so the gate has to live until
        // MakeList has returned.
        return std::make_unique<test::FixtureTranslator>(test::Behaviour::kWait, words, &gate);
    });
    EXPECT_EQ(MakeList(profile_, root_, cache_root_), 0) << RendererLog::Get().All();
    tools_testing::SetTranslatorFactory({});
    // One starting line, three compiling lines, one saving and one done line make six. More
    // compiling lines may appear after the gate opens.
    ASSERT_GE(lines_.size(), 6u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(lines_.front(), "starting 0 0\n");
    // With six lines the index runs over 1, 2 and 3. Each has to say 0 of 1, as the only job is
    // held back while they are written.
    for (std::size_t i = 1; i + 2 < lines_.size(); ++i) EXPECT_EQ(lines_[i], "compiling 0 1\n") << i;
    EXPECT_EQ(lines_[lines_.size() - 2], "saving 1 1\n");
    EXPECT_EQ(lines_.back(), "done 1 1\n");
    // The count of lines alone would also be met by a burst, so the time between them is checked
    // as well.
    EXPECT_TRUE(CompilingLinesApart());
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "1 translations and 0 pipelines made in"), 1)
        << RendererLog::Get().All();
}

}  // namespace
}  // namespace devuvo_z_avezirod::tools_test
