// The tool modes without a device: the thread split, the progress lines, the file stamps and the
// preparation stamp, the prepare mode's refusals, and the make-list mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xxhash.h>

#include <cstring>
#include <set>
#include <sstream>

#include "pipeline_list.h"
#include "storage.h"
#include "tools_fixture.h"

namespace devuvo_z_avezirod::tools_test {
namespace {

using pipeline_files_test::ContainerBytes;
using pipeline_files_test::kPixelMarker;
using pipeline_files_test::ReadBytes;
using pipeline_files_test::WriteBytes;

// The split never gives fewer than four threads, and the rows pin where the share of the workers
// grows. A hardware count of 0 is a case of its own because std::thread::hardware_concurrency may
// return 0 when the number is unknown.
TEST(ToolThreadSplit, TotalWorkersAndPoolFollowTheHardwareThreads) {
    struct Case {
        unsigned hardware;
        ToolThreads expected;
    };
    // In each row workers and pool add up to total. Hardware counts 0 to 4 share the floor of 4 =
    // 2 + 2; from 5 on total equals the hardware count. The workers stay at 2 up to the row for 16
    // and are 4 from the row for 29, where 29 - 4 leaves 25 for the pool.
    constexpr Case kCases[] = {
        {0, {4, 2, 2}},    {1, {4, 2, 2}},    {2, {4, 2, 2}},    {4, {4, 2, 2}},    {5, {5, 2, 3}},
        {8, {8, 2, 6}},    {11, {11, 2, 9}},  {12, {12, 2, 10}}, {16, {16, 2, 14}}, {29, {29, 4, 25}},
        {30, {30, 4, 26}}, {32, {32, 4, 28}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hardware);
        const ToolThreads t = SplitThreads(c.hardware);
        EXPECT_EQ(t.total, c.expected.total);
        EXPECT_EQ(t.workers, c.expected.workers);
        EXPECT_EQ(t.pool, c.expected.pool);
    }
}

TEST_F(ToolModes, ProgressLinesReplaceTheFileWhole) {
    // The two numbers are the finished and the total jobs, and the optional last argument is a
    // reason put after them. The whole file is compared after each call, so a writer that appended
    // would show the first line again in the second check.
    WriteProgress(progress(), "compiling", 3, 10);
    EXPECT_EQ(ReadBytes(progress()), "compiling 3 10\n");
    WriteProgress(progress(), "failed", 0, 0, "no Vulkan device");
    EXPECT_EQ(ReadBytes(progress()), "failed 0 0 no Vulkan device\n");
    // A temporary file left beside the progress file would mean that the new content was written
    // there and never moved into place.
    EXPECT_FALSE(fs::exists(progress().string() + ".tmp"));
    WriteProgress({}, "done", 1, 1);  // no progress file: nothing written, nothing recorded
    // The recorder receives the same text as the file, newline included, so other tests can check
    // the whole sequence while the file keeps just its last line.
    EXPECT_EQ(lines_, (std::vector<std::string>{"compiling 3 10\n", "failed 0 0 no Vulkan device\n"}));
}

// A stamp is the size in bytes, a space, and the modification time in 100 ns ticks. Here
// 1704067200 s plus the 11644473600 s between 1601 and 1970 makes 13348540800 s, which is
// 133485408000000000 ticks; the half second adds 5000000.
TEST_F(ToolModes, FileStampsCountHundredNanosecondsSince1601) {
    const fs::path file = root_ / "stamped";
    WriteBytes(file, "12345");
    // 2024-01-01T00:00:00.5Z.
    const timespec times[2] = {{1704067200, 500000000}, {1704067200, 500000000}};
    // This has to come after the write, which would set the modification time to now. The two
    // entries are the access and the modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(FileStamp(file), "5 133485408005000000");
    // The link has its own size, the length of the path it holds, and its own recent time. An
    // equal stamp therefore shows that the target was measured.
    const fs::path link = root_ / "link";
    fs::create_symlink(file, link);
    EXPECT_EQ(FileStamp(link), "5 133485408005000000") << "links are followed";
    // A missing file gives an empty stamp rather than an error, so a caller can tell it from an
    // existing file of size 0, whose stamp starts with "0 ".
    EXPECT_EQ(FileStamp(root_ / "missing"), "");
}

TEST_F(ToolModes, TheStampNamesTheExecutableTheRuntimeLibrariesAndTheList) {
    // The last two names are there to be left out: librex.so does not begin with "rex", and
    // rex.txt is not a shared library. REXRUNTIME.SO has to be found in spite of its upper case,
    // and keeps its spelling in the stamp.
    for (const char* name : {"StagefireRecomp", "REXRUNTIME.SO", "rexgpu-xenos.so", "librex.so", "rex.txt"}) {
        WriteBytes(program_ / name, name);
    }
    const fs::path list = program_ / "51A70C3E.pipelines.list";
    const std::string identity = "10005 0000 00000001 000102030405060708090a0b0c0d0e0f";
    // The pass without a list must come first, because the second pass writes the list into the
    // same folder and nothing removes it.
    for (const bool with_list : {false, true}) {
        SCOPED_TRACE(with_list ? "with a list" : "without a list");
        if (with_list) WriteBytes(list, "XNPL");
        std::istringstream stamp(PreparationStamp(program_ / "StagefireRecomp", list, identity));
        std::vector<std::string> lines;
        for (std::string line; std::getline(stamp, line);) lines.push_back(line);
        // The header, the program, two libraries and the driver make five lines, and the list adds
        // a sixth. This is an assertion that stops the test because the fixed indices below rely
        // on the count.
        ASSERT_EQ(lines.size(), with_list ? 6u : 5u);
        EXPECT_EQ(lines.front(), "devuvo_z_avezirod prepared 1");
        EXPECT_EQ(lines[1], "file " + FileStamp(program_ / "StagefireRecomp") + " StagefireRecomp");
        // The libraries in the order the folder lists them: compared as a set.
        const std::set<std::string> libraries = {lines[2], lines[3]};
        // A set also drops equal lines, so one library named twice would leave a single element
        // and fail here.
        EXPECT_EQ(libraries, (std::set<std::string>{"file " + FileStamp(program_ / "REXRUNTIME.SO") + " REXRUNTIME.SO",
                                                     "file " + FileStamp(program_ / "rexgpu-xenos.so") +
                                                         " rexgpu-xenos.so"}));
        // The list comes after the libraries and before the driver, which stays last in both
        // passes.
        if (with_list) {
            EXPECT_EQ(lines[4], "file " + FileStamp(list) + " 51A70C3E.pipelines.list");
        }
        EXPECT_EQ(lines.back(), "driver " + identity);
    }
}

TEST_F(ToolModes, PrepareRefusesWithItsReason) {
    // The keys are set on top of those from PrepareKeys. A row may leave out trailing members,
    // which then take the defaults given here, so a new flag belongs at the end.
    struct Case {
        const char* reason;
        std::vector<std::pair<const char*, const char*>> keys;
        std::uint32_t title = kTitle;
        bool no_cache_root = false;
        bool cache_folder_is_a_file = false;
        bool storage_is_a_folder = false;  // a storage that exists but cannot be read, left as it is
    };
    // "no pipeline storage" is reached in two ways: by an empty cache root and by the storage key
    // being off. The order of the last two rows matters, since the setup of the final one clears
    // away the file that the row before it leaves behind.
    const Case kCases[] = {
        {"the profile names no title", {}, 0, false, false},
        {"DevuvoZAvezirod is off: the Xenos path draws", {{"devuvo_z_avezirod", "false"}}, kTitle, false, false},
        {"no pipeline storage", {}, kTitle, true, false},
        {"no pipeline storage", {{"devuvo_z_avezirod_pipeline_storage", "false"}}, kTitle, false, false},
        {"devuvo_z_avezirod_scale_in_constants is off", {{"devuvo_z_avezirod_scale_in_constants", "false"}}, kTitle,
         false, false},
        {"cannot write the pipeline storage", {}, kTitle, false, true},
        {"cannot read the pipeline storage", {}, kTitle, false, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reason);
        const auto keys = PrepareKeys();
        // Locals are destroyed in reverse order, so the overrides of a case go before the base
        // keys they were laid over. Swapping the two declarations would reverse that.
        std::vector<std::unique_ptr<ScopedKey>> more;
        for (const auto& [name, value] : c.keys) more.push_back(std::make_unique<ScopedKey>(name, value));
        // With a plain file at the path of the cache folder, no folder can be created there and no
        // file beneath it.
        if (c.cache_folder_is_a_file) {
            fs::remove_all(cache_folder());
            WriteBytes(cache_folder(), "a file");
        }
        // The child folder makes the storage path a folder that is not empty, which neither a
        // plain remove nor a rename of a file over it can replace. It also gives the check below
        // something to find again.
        if (c.storage_is_a_folder) {
            fs::remove_all(cache_folder());
            fs::create_directories(base(".pipelines") / "inside");
        }
        // Both are cleared after the setup and before the run, so the exact comparisons below see
        // what this one run wrote.
        ClearLines();
        RendererLog::Get().Clear();
        // The title is assigned for each case, so the 0 of the first row does not carry over to
        // the next.
        profile_.title_id = c.title;
        EXPECT_EQ(MakeList(profile_, root_, c.no_cache_root ? fs::path() : cache_root_), 1);
        // A refusal still begins with "starting", and its reason follows the counts 0 0. The
        // recorder sees both lines, while the progress file below holds just the second.
        EXPECT_EQ(lines_, (std::vector<std::string>{"starting 0 0\n", std::string("failed 0 0 ") + c.reason + "\n"}));
        EXPECT_EQ(ReadBytes(progress()), std::string("failed 0 0 ") + c.reason + "\n");
        EXPECT_EQ(RendererLog::Get().Count(kError, std::string("[devuvo_z_avezirod] prepare_pipelines: ") + c.reason), 1)
            << RendererLog::Get().All();
        // A refused run must leave no stamp, since a stamp marks a preparation as done, and no
        // pipeline cache either.
        if (!c.cache_folder_is_a_file) {
            EXPECT_FALSE(fs::exists(base(".prepared")));
            EXPECT_FALSE(fs::exists(base(".vkcache")));
        }
        // The unreadable storage has to survive untouched. The details go to a warning of their
        // own that names the path, apart from the error line with the short reason.
        if (c.storage_is_a_folder) {
            EXPECT_TRUE(fs::is_directory(base(".pipelines") / "inside"));
            EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "pipeline storage " + base(".pipelines").string() +
                                                                       ": cannot be read (a folder, not a file)"),
                      1)
                << RendererLog::Get().All();
        }
    }
}

TEST_F(ToolModes, WithoutAVulkanDeviceThePreparationFails) {
    const auto keys = PrepareKeys();
    // A child of its own: the loader reads where its drivers are when it first starts.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The path names no existing driver manifest, so the Vulkan loader finds no driver. _exit
    // carries the result of MakeList out as the exit status without running the exit handlers and
    // stream flushes copied from the parent, which would otherwise happen twice.
    if (child == 0) {
        ::setenv("VK_DRIVER_FILES", (root_ / "no_such_driver.json").c_str(), 1);
        ::_exit(MakeList(profile_, root_, cache_root_));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit. A child killed by a signal is caught
    // here instead of giving a misleading number.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadBytes(progress()), "failed 0 0 no Vulkan device\n");
    EXPECT_FALSE(fs::exists(base(".prepared")));
    EXPECT_FALSE(fs::exists(base(".vkcache")));
}

TEST(ToolReplay, OnlyD24S8WithoutDeviceSupportBecomesD32S8) {
    struct Case {
        gfx::TEXTURE_FORMAT stored;
        bool d24s8;
        gfx::TEXTURE_FORMAT compiled;
    };
    // The first row is the single one whose format changes. The second has the same format with
    // device support, and the other three show that formats other than D24S8 pass through even
    // without it.
    constexpr Case kCases[] = {
        {gfx::TEX_FORMAT_D24_UNORM_S8_UINT, false, gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT},
        {gfx::TEX_FORMAT_D24_UNORM_S8_UINT, true, gfx::TEX_FORMAT_D24_UNORM_S8_UINT},
        {gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT, false, gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT},
        {gfx::TEX_FORMAT_D32_FLOAT, false, gfx::TEX_FORMAT_D32_FLOAT},
        {gfx::TEX_FORMAT_UNKNOWN, false, gfx::TEX_FORMAT_UNKNOWN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.d24s8 ? " with D24S8" : " without"));
        GamePipelineDescription stored;
        // Every byte gets a pattern other than zero before the format is set, so the memcmp below
        // notices any other field that the replay changed, even one it merely reset to zero.
        std::memset(&stored, 0x5A, sizeof(stored));
        stored.depth_format = c.stored;
        GamePipelineDescription expected = stored;
        expected.depth_format = c.compiled;
        const GamePipelineDescription compiled = ReplayedDescription(stored, c.d24s8);
        EXPECT_EQ(std::memcmp(&compiled, &expected, sizeof(expected)), 0);
    }
}

// The make-list mode, on a game file that holds one pixel shader and storages that name it.
class MakeListMode : public ToolModes {
protected:
    // The base setup runs first because the files below are written under root_.
    void SetUp() override {
        ToolModes::SetUp();
        pixel_ = pipeline_files_test::GuestWords(std::vector<std::uint32_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
        // The four bytes of "head" put the container at offset 4, so the shader has to be searched
        // for and is not simply at the start of the file.
        WriteBytes(root_ / "shaders.bin", "head" + ContainerBytes(kPixelMarker, pixel_));
        storage_ = root_ / "stored.pipelines";
        PipelineStorage storage;
        std::vector<StoredShader> shaders;
        std::vector<StoredTranslation> translations;
        std::vector<PipelineKey> pipelines;
        ASSERT_TRUE(storage.Open(storage_, shaders, translations, pipelines));
        // The length is in bytes: six words of four bytes make 24. The storage names a shader by
        // this hash, so the translation below has to use the same value.
        const std::uint64_t hash = XXH3_64bits(pixel_.data(), pixel_.size() * 4);
        // The first argument is the shader type, 1 for pixel and 0 for vertex, as in the entries
        // of the list.
        storage.AddShader(1, hash, pixel_.data(), static_cast<std::uint32_t>(pixel_.size()));
        storage.AddTranslation(1, hash, 7);
        // MakeList opens the storage by its path, so the records have to be in the file before
        // this object goes away.
        storage.Flush();
    }
    // Sets the output and input keys for one call of MakeList and returns its exit code. The
    // result is computed before the two keys are destroyed, so they hold for the whole run. Inputs
    // are separated by "|".
    int Run(const std::string& inputs, const fs::path& output) {
        ScopedKey list("devuvo_z_avezirod_make_pipeline_list", output.string());
        ScopedKey with("devuvo_z_avezirod_pipeline_list_inputs", inputs);
        RendererLog::Get().Clear();
        return MakeList(profile_, root_, cache_root_);
    }
    // The make-list summary line for a list written from the one storage.
    static void ExpectSummary(const fs::path& output, const std::string& counts) {
        EXPECT_EQ(RendererLog::Get().Count(
                      kInfo, "[devuvo_z_avezirod] make_pipeline_list: " + output.string() + " from 1 storages: " + counts),
                  1)
            << RendererLog::Get().All();
    }
    // Returns an AssertionResult rather than a bool, so that ASSERT_TRUE prints the error text of
    // the reader when the list cannot be read.
    static ::testing::AssertionResult Written(const fs::path& output, PipelineList& list) {
        std::string error;
        if (ReadPipelineList(list, output, error)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << error;
    }
    std::vector<std::uint32_t> pixel_;
    fs::path storage_;
};

TEST_F(MakeListMode, AListFromStoragesBetweenEmptyInputs) {
    const fs::path output = root_ / "out.pipelines.list";
    // Both tool keys: only the list is made.
    ScopedKey prepare("devuvo_z_avezirod_prepare_pipelines", progress().string());
    // Split at the bars, this gives an empty input, the storage and two more empty ones. The
    // summary says "from 1 storages", so the empty ones are skipped and not treated as missing
    // files.
    EXPECT_EQ(Run("|" + storage_.string() + "||", output), 0) << RendererLog::Get().All();
    ExpectSummary(output, "1 of 1 shaders (1 pixel, 0 vertex; 0 not in the game's files, 0 of them vertex shaders "
                          "patched beyond their vertex layout), 1 translations and 0 pipelines (0 and 0 left out with "
                          "their shaders)");
    PipelineList list;
    ASSERT_TRUE(Written(output, list));
    EXPECT_EQ(list.title_id, kTitle);
    EXPECT_EQ(list.shaders.size(), 1u);
    // The prepare key is set too, and its run would write "starting" at once. No progress file and
    // no recorded line show that it did not begin.
    EXPECT_FALSE(fs::exists(progress()));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(MakeListMode, TheSummaryCountsFoundPatchedAndLeftOutShaders) {
    using pipeline_files_test::Fetch;
    using pipeline_files_test::VertexShader;
    // The game holds two vertex shaders. The storage holds a copy of the first whose fetches differ in
    // stride and offset (patched), and one of the second whose fetch differs in its predicate condition,
    // which no patch can mend.
    xenos_test::VertexFetch unconditional = Fetch(94, 2, 16), conditional = Fetch(94, 2, 16);
    unconditional.predicate = false;
    conditional.predicate = true;
    const std::vector<std::uint32_t> game_vertex = VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16));
    const std::vector<std::uint32_t> game_predicated = VertexShader(Fetch(95, 4, 0), unconditional);
    // Against game_vertex just the second and third arguments change: 4 and 0 become 12 and -3, 2
    // and 16 become 7 and 1000. The words and so the hash differ, yet the shader can be made from
    // the game's copy with patches.
    const std::vector<std::uint32_t> patched = VertexShader(Fetch(95, 12, -3), Fetch(94, 7, 1000));
    const std::vector<std::uint32_t> beyond = VertexShader(Fetch(95, 4, 0), conditional);
    // This replaces the file from SetUp, so the pixel shader has to be written again for the first
    // storage record to be found.
    WriteBytes(root_ / "shaders.bin", "head" + ContainerBytes(kPixelMarker, pixel_) +
                                          ContainerBytes(pipeline_files_test::kVertexMarker, game_vertex) +
                                          ContainerBytes(pipeline_files_test::kVertexMarker, game_predicated));
    const auto hash = [](const std::vector<std::uint32_t>& words) { return XXH3_64bits(words.data(), words.size() * 4); };
    {
        // Opens the storage that SetUp wrote and adds to it, which is how the run comes to count
        // three shaders: one pixel and these two. The block ends the object before Run reads the
        // file.
        PipelineStorage storage;
        std::vector<StoredShader> shaders;
        std::vector<StoredTranslation> translations;
        std::vector<PipelineKey> pipelines;
        ASSERT_TRUE(storage.Open(storage_, shaders, translations, pipelines));
        for (const std::vector<std::uint32_t>* words : {&patched, &beyond}) {
            storage.AddShader(0, hash(*words), words->data(), static_cast<std::uint32_t>(words->size()));
            storage.AddTranslation(0, hash(*words), 3);
        }
        // The pipelines share the pixel shader and differ in the vertex shader, so leaving out one
        // vertex shader costs exactly one pipeline.
        storage.AddPipeline(pipeline_files_test::MakeKey(hash(patched), hash(pixel_), 1));
        storage.AddPipeline(pipeline_files_test::MakeKey(hash(beyond), hash(pixel_), 2));
        storage.Flush();
    }
    const fs::path output = root_ / "counted.pipelines.list";
    EXPECT_EQ(Run(storage_.string(), output), 0) << RendererLog::Get().All();
    // Of the three stored shaders the pixel one and the patched one are kept. The third takes its
    // translation and its pipeline with it, which leaves 2 of 3 translations and 1 of 2 pipelines.
    ExpectSummary(output, "2 of 3 shaders (1 pixel, 1 vertex; 1 not in the game's files, 1 of them vertex shaders "
                          "patched beyond their vertex layout), 2 translations and 1 pipelines (1 and 1 left out with "
                          "their shaders)");
    PipelineList list;
    ASSERT_TRUE(Written(output, list));
    ASSERT_EQ(list.shaders.size(), 2u);
    ASSERT_EQ(list.pipelines.size(), 1u);
    // The pipeline keeps the hash of the stored shader, not that of the game's copy it is rebuilt
    // from.
    EXPECT_EQ(list.pipelines[0].vertex_shader_hash, hash(patched));
    for (const ListShader& shader : list.shaders) {
        SCOPED_TRACE(shader.type);
        // Each entry names the copy in the game's files to start from. The pixel shader is found
        // unchanged, so its copy hash is its own and it needs no patches; the vertex shader
        // carries some.
        EXPECT_EQ(shader.game_copy_hash, shader.type == 0 ? hash(game_vertex) : hash(pixel_));
        EXPECT_EQ(shader.patches.empty(), shader.type == 1);
    }
}

TEST_F(MakeListMode, EachFailureHasItsLineAndLeavesTheListAlone) {
    const fs::path output = root_ / "kept.pipelines.list";
    // This text is not a list at all, so any write to the file by a failing run would show in the
    // comparison at the end of each turn.
    WriteBytes(output, "the list from before");
    struct Case {
        const char* what;
        std::string inputs;
        fs::path output;
        std::uint32_t title = kTitle;
        std::uint32_t shader_files = 1;
        bool game_file = true;
        std::string line;
    };
    const std::string no_inputs =
        "[devuvo_z_avezirod] make_pipeline_list: no inputs, or the profile names no title or shader files";
    // The first three rows share one message. The missing input stands after a good storage, which
    // shows that one bad input fails the whole run instead of giving a list made from the rest.
    const Case kCases[] = {
        {"no inputs", "||", output, kTitle, 1, true, no_inputs},
        {"no title", storage_.string(), output, 0, 1, true, no_inputs},
        {"no shader files", storage_.string(), output, kTitle, 0, true, no_inputs},
        {"a missing input", storage_.string() + "|" + (root_ / "gone.pipelines").string(), output, kTitle, 1, true,
         "[devuvo_z_avezirod] pipeline list: " + (root_ / "gone.pipelines").string() +
             " is missing or of another version"},
        {"no game file", storage_.string(), output, kTitle, 1, false,
         "[devuvo_z_avezirod] make_pipeline_list: none of the game's shader files could be read"},
        {"no output folder", storage_.string(), root_ / "absent" / "x.list", kTitle, 1, true,
         "[devuvo_z_avezirod] make_pipeline_list: cannot write " + (root_ / "absent" / "x.list").string()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Title and file count are set on every turn, so the 0 of an earlier row is gone by the
        // next.
        profile_.title_id = c.title;
        profile_.shader_file_count = c.shader_files;
        // The game file is moved away for this one run and moved back below, because the row after
        // it needs the file again.
        if (!c.game_file) fs::rename(root_ / "shaders.bin", root_ / "moved.bin");
        EXPECT_EQ(Run(c.inputs, c.output), 1);
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, c.line), 1) << RendererLog::Get().All();
        if (!c.game_file) fs::rename(root_ / "moved.bin", root_ / "shaders.bin");
        EXPECT_EQ(ReadBytes(output), "the list from before");
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::tools_test
