// The draw path's set-up on lavapipe under the validation layer: the collaborators it makes, its
// constant buffers, the alpha-to-coverage line, the failed steps that stop it, and its storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "draw.h"
#include "drawpath_fixture.h"
#include "gfx/thread_pool.h"
#include "gfx_test_device.h"
#include "guest_memory.h"
#include "pipelines.h"
#include "primitives.h"
#include "renderer_device_fixture.h"
#include "rex/graphics/gpu_register_file.h"
#include "runtime_memory/invalidation_recorder.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "storage.h"
#include "targets.h"
#include "texture_bindings.h"
#include "support/temp_folder.h"

namespace devuvo_z_avezirod::test {
namespace {

class DrawPathSetupTest : public DrawPathTest {};

TEST_F(DrawPathSetupTest, MakesEveryCollaboratorAndItsConstantBuffers) {
    ScopedKey atc("devuvo_z_avezirod_alpha_to_coverage", "dither");
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(path->device(), device.get());
    EXPECT_EQ(path->render_scale()[0], 2.0f);
    EXPECT_EQ(path->render_scale()[1], 1.5f);
    ASSERT_NE(path->guest_memory(), nullptr);
    EXPECT_NE(path->guest_memory()->buffer(), nullptr);
    ASSERT_NE(path->primitives(), nullptr);
    EXPECT_NE(path->primitives()->converted_buffer(), nullptr);
    EXPECT_NE(path->shader_cache(), nullptr);
    EXPECT_NE(path->guest_textures(), nullptr);
    EXPECT_NE(path->texture_bindings(), nullptr);
    EXPECT_NE(path->pipeline_cache(), nullptr);

    struct Case {
        gfx::Buffer* buffer;
        const char* name;
        std::uint64_t size;
    };
    const Case buffers[] = {
        {path->system_constants(), "DevuvoZAvezirod system constants", 536},
        {path->bool_loop_constants(), "DevuvoZAvezirod bool/loop constants", 160},
        {path->fetch_constants(), "DevuvoZAvezirod fetch constants", 768},
        {path->motion_constants(), "DevuvoZAvezirod motion constants", 16},
    };
    for (const Case& c : buffers) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.buffer, nullptr);
        const gfx::BufferDesc& desc = c.buffer->GetDesc();
        EXPECT_EQ(desc.Name, c.name);
        EXPECT_EQ(desc.Size, c.size);
        EXPECT_EQ(desc.BindFlags, gfx::BIND_UNIFORM_BUFFER);
        EXPECT_EQ(desc.Usage, gfx::USAGE_DYNAMIC);
        EXPECT_EQ(desc.CPUAccessFlags, gfx::CPU_ACCESS_WRITE);
        EXPECT_EQ(desc.ImmediateContextMask, 1u);
    }

    // The counts read the collaborators; the last resolved read is taken once.
    EXPECT_EQ(path->shader_count(), 0u);
    EXPECT_EQ(path->pipeline_count(), 0u);
    EXPECT_EQ(path->guest_texture_loads(), 0u);
    EXPECT_EQ(path->guest_textures_live(), 0u);
    path->texture_bindings()->last_packed_resolve_address = 0x1F000;
    EXPECT_EQ(path->TakeLastResolvedRead(), 0x1F000u);
    EXPECT_EQ(path->TakeLastResolvedRead(), 0u);

    EXPECT_FALSE(path->atc_blend_allowed());
    EXPECT_FALSE(path->atc_blend_always());
    EXPECT_EQ(RendererLog::Get().Count(
                  kInfo, "[devuvo_z_avezirod] alpha to coverage: the shader's 2x2 dither, as at 1x on the console"),
              1)
        << RendererLog::Get().All();
    ExpectCleanLog();
}

TEST_F(DrawPathSetupTest, AGuestMemoryThatCannotBeMadeStopsTheSetUp) {
    device->render_device->InjectCreationFailure(gfx::ObjectKind::Buffer);
    EXPECT_FALSE(Initialize());
    EXPECT_NE(path->guest_memory(), nullptr);
    EXPECT_EQ(path->primitives(), nullptr);
    EXPECT_EQ(path->shader_cache(), nullptr);
    EXPECT_EQ(path->guest_textures(), nullptr);
    EXPECT_EQ(path->pipeline_cache(), nullptr);
    EXPECT_EQ(path->system_constants(), nullptr);
    EXPECT_EQ(path->TakeLastResolvedRead(), 0u);
    EXPECT_EQ(path->shader_count(), 0u);
    EXPECT_EQ(path->guest_texture_live_bytes(), 0u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "primitive processing"), 0);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "alpha to coverage"), 0);
    // The destructor frees the guest memory that was made; the sanitizer configuration checks it.
    path.reset();
    RendererLog::Get().Clear();
}

TEST_F(DrawPathSetupTest, ALaterStepThatFailsStopsTheSetUpThere) {
    struct Case {
        const char* what;
        int step;
        gfx::ObjectKind kind;  // the step's first object of this kind fails
        int primitive_lines;
    };
    const Case cases[] = {
        {"the primitives' built-in indices", 3, gfx::ObjectKind::Buffer, 1},
        {"a placeholder of the texture bindings", 6, gfx::ObjectKind::Texture, 0},
        {"the system constants", 7, gfx::ObjectKind::Buffer, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RendererLog::Get().Clear();
        const std::uint64_t live_before = device->render_device->GetCounters().LiveObjects;
        int last_step = 0;
        EXPECT_FALSE(Initialize({}, [&](int step) {
            last_step = step;
            if (step == c.step) device->render_device->InjectCreationFailure(c.kind);
        }));
        EXPECT_EQ(last_step, c.step) << "no later step begins";
        // By step: what each of steps 3 to 8 makes.
        const bool made[] = {
            path->primitives() != nullptr,
            path->shader_cache() != nullptr,
            path->guest_textures() != nullptr,
            path->texture_bindings() != nullptr,
            path->bool_loop_constants() != nullptr,
            path->pipeline_cache() != nullptr,
        };
        for (int step = 3; step <= 8; ++step) EXPECT_EQ(made[step - 3], step <= c.step) << "step " << step;
        EXPECT_EQ(path->system_constants(), nullptr);
        EXPECT_EQ(RendererLog::Get().Count(kError, "[devuvo_z_avezirod] could not initialize primitive processing"),
                  c.primitive_lines);
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 1 + c.primitive_lines)
            << "besides the layer's own line, only the primitive step logs\n"
            << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "alpha to coverage"), 0);
        // The destructor frees what was made.
        path.reset();
        device->context->Flush();
        device->context->FinishFrame();
        device->render_device->ReleaseStaleResources(true);
        EXPECT_EQ(device->render_device->GetCounters().LiveObjects, live_before);
    }
    RendererLog::Get().Clear();
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A storage base of the test's own: "<folder>/devuvo_z_avezirod/51A70C3E".
class DrawPathStorageTest : public DrawPathSetupTest {
protected:
    void SetUp() override {
        DrawPathSetupTest::SetUp();
        folder = stagefire::test::ProcessTempFolder() /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        base = folder / "devuvo_z_avezirod" / "51A70C3E";
        cache_file = base;
        cache_file += ".vkcache";
        storage_file = base;
        storage_file += ".pipelines";
    }
    // Frame ends until a save starts, at most `limit`; the number of frame ends it took, 0 for none.
    // A save that fails at once can be over before saving() is asked; its saver has called the save
    // hook before that, so the hook's count tells of it as well.
    std::uint32_t FramesUntilSave(std::uint32_t limit) {
        std::atomic<int> started{0};
        path->set_save_hook([&started] { started.fetch_add(1); });
        std::uint32_t frames = 0;
        for (std::uint32_t frame = 1; frame <= limit && frames == 0; ++frame) {
            path->EndFrameStorage();
            if (path->saving() || started.load() > 0) frames = frame;
        }
        path->JoinSaver();
        path->set_save_hook({});
        return frames;
    }
    int SavedLines() const { return RendererLog::Get().CountContaining(kInfo, "pipeline cache saved: "); }
    // The hash of a vertex shader the open storage now holds, 0 when it cannot be analysed.
    std::uint64_t StoreShader(int constant) {
        const std::vector<std::uint32_t> words = PositionShader(constant);
        const rex::graphics::SpirvShader* shader =
            path->shader_cache()->GetStored(0, words.data(), static_cast<std::uint32_t>(words.size()));
        return shader ? shader->hash() : 0;
    }

    std::filesystem::path folder, base, cache_file, storage_file;
};

TEST_F(DrawPathStorageTest, WithoutABasePathNothingIsReadOrWritten) {
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(path->pipeline_state_cache(), nullptr);
    EXPECT_TRUE(path->pipeline_cache_path().empty());
    EXPECT_EQ(path->storage(), nullptr);
    path->CountNewPipeline();
    EXPECT_EQ(FramesUntilSave(700), 0u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "pipeline storage"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, TheCacheIsSavedAfterQuietFramesAndReadBackByTheNextRun) {
    ASSERT_TRUE(Initialize(base));
    ASSERT_NE(path->pipeline_state_cache(), nullptr);
    EXPECT_EQ(path->pipeline_cache_path(), cache_file);
    ASSERT_NE(path->storage(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(storage_file));
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] pipeline storage " + storage_file.string() +
                                                  ": 0 shaders, 0 translations and 0 pipelines from earlier runs; "
                                                  "pipeline cache 0 KB"),
              1)
        << RendererLog::Get().All();

    // A new pipeline in every frame holds the save back; the 600th quiet frame end starts it, the end of
    // the frame that made the last pipeline being the first.
    for (int frame = 0; frame < 1000; ++frame) {
        path->CountNewPipeline();
        path->EndFrameStorage();
        ASSERT_FALSE(path->saving()) << frame;
    }
    EXPECT_EQ(FramesUntilSave(700), 599u);
    ASSERT_EQ(SavedLines(), 1) << RendererLog::Get().All();
    const std::vector<std::uint8_t> saved = FileBytes(cache_file);
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, path->pipeline_state_cache()->GetData());
    EXPECT_FALSE(std::filesystem::exists(cache_file.string() + ".tmp"));

    // The next save waits for 18,000 frame ends since the last one started.
    path->CountNewPipeline();
    EXPECT_EQ(FramesUntilSave(20000), 18000u) << "counted from the frame end that started the first";
    ExpectCleanLog();

    // The next run starts from the saved bytes.
    path.reset();
    RendererLog::Get().Clear();
    ASSERT_TRUE(Initialize(base));
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "pipeline cache " + std::to_string(saved.size() / 1024) +
                                                            " KB"),
              1)
        << RendererLog::Get().All();
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, AFailedSaveLeavesTheOldCacheAndIsRetriedAfterQuietFrames) {
    std::filesystem::create_directories(base.parent_path());
    const std::string old_bytes = "not a pipeline cache of this device";
    std::ofstream(cache_file, std::ios::binary) << old_bytes;
    ASSERT_TRUE(Initialize(base));
    // Bytes of no device of this kind: the layer starts the cache empty, and says so.
    ASSERT_NE(path->pipeline_state_cache(), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(
                  kInfo, "pipeline cache \"DevuvoZAvezirod pipeline cache\": the stored data are not this device's"),
              1)
        << RendererLog::Get().All();
    RendererLog::Get().Clear();

    struct Case {
        const char* name;
        std::filesystem::path blocker;  // a non-empty folder where a file must go
    };
    const Case cases[] = {
        {"the .tmp cannot be written", cache_file.string() + ".tmp"},
        {"the rename cannot replace", cache_file},
    };
    path->CountNewPipeline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove_all(cache_file, ignored);
        std::filesystem::remove_all(cache_file.string() + ".tmp", ignored);
        if (c.blocker != cache_file) std::ofstream(cache_file, std::ios::binary) << old_bytes;
        std::filesystem::create_directories(c.blocker / "inside");
        const std::uint32_t frames = FramesUntilSave(20000);
        EXPECT_NE(frames, 0u);
        EXPECT_EQ(SavedLines(), 0);
        if (c.blocker != cache_file) {
            const std::vector<std::uint8_t> now = FileBytes(cache_file);
            EXPECT_EQ(std::string(now.begin(), now.end()), old_bytes);
        }
        std::filesystem::remove_all(c.blocker);
        // The failure counts as a new pipeline: 600 quiet frame ends later the save is tried again.
        EXPECT_EQ(FramesUntilSave(700), 600u);
        EXPECT_EQ(SavedLines(), 1) << RendererLog::Get().All();
        RendererLog::Get().Clear();
        path->CountNewPipeline();
    }
}

TEST_F(DrawPathStorageTest, ARejectedCacheIsReplacedByTheRunsFirstSaveWithoutNewPipelines) {
    std::filesystem::create_directories(base.parent_path());
    std::ofstream(cache_file, std::ios::binary) << std::string(4096, 'g');
    ASSERT_TRUE(Initialize(base));
    ASSERT_NE(path->pipeline_state_cache(), nullptr);
    EXPECT_FALSE(path->pipeline_state_cache()->took_initial_data());
    // No pipeline is made this run; the refused bytes are replaced all the same, once the frames are quiet.
    EXPECT_EQ(FramesUntilSave(700), 600u);
    EXPECT_EQ(FileBytes(cache_file), path->pipeline_state_cache()->GetData());
    EXPECT_EQ(SavedLines(), 1) << RendererLog::Get().All();
    EXPECT_EQ(FramesUntilSave(20000), 0u) << "one save is enough";
    RendererLog::Get().Clear();  // the layer's line about the refused bytes

    // The next run takes what this one saved.
    path.reset();
    ASSERT_TRUE(Initialize(base));
    EXPECT_TRUE(path->pipeline_state_cache()->took_initial_data());
    EXPECT_EQ(FramesUntilSave(700), 0u);
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, AnEmptyCacheFileStartsAnEmptyCacheThatIsSavedLater) {
    std::filesystem::create_directories(base.parent_path());
    std::ofstream(cache_file, std::ios::binary).flush();
    ASSERT_TRUE(Initialize(base));
    ASSERT_NE(path->pipeline_state_cache(), nullptr);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "from earlier runs; pipeline cache 0 KB"), 1);
    path->CountNewPipeline();
    EXPECT_EQ(FramesUntilSave(700), 600u);
    EXPECT_EQ(FileBytes(cache_file), path->pipeline_state_cache()->GetData());
    EXPECT_FALSE(FileBytes(cache_file).empty());
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, ADestructorDuringASaveWaitsForIt) {
    ASSERT_TRUE(Initialize(base));
    // The saver waits before it writes until the destructor is about to run, at most ten seconds: a
    // quick save could otherwise be over before the test looks.
    std::atomic<bool> destroying{false};
    path->set_save_hook([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!destroying.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    path->CountNewPipeline();
    for (std::uint32_t frame = 0; frame < DrawPath::kQuietFramesBeforeSave && !path->saving(); ++frame) {
        path->EndFrameStorage();
    }
    ASSERT_TRUE(path->saving());
    const std::vector<std::uint8_t> expected = path->pipeline_state_cache()->GetData();
    destroying.store(true);
    path.reset();
    EXPECT_EQ(FileBytes(cache_file), expected);
    EXPECT_EQ(SavedLines(), 1) << RendererLog::Get().All();
}

TEST_F(DrawPathStorageTest, StoredPipelinesAreReplayedAtMost64PerFrameEnd) {
    // A first run stores a vertex shader and 200 pipelines drawn with it alone, and two whose shaders
    // were never stored.
    ASSERT_TRUE(Initialize(base));
    const std::uint64_t hash = StoreShader(2);
    ASSERT_NE(hash, 0u);
    const GamePipelineDescription description = OneTargetDescription();
    for (std::uint32_t i = 0; i < 200; ++i) {
        PipelineKey key{hash, 0, 0, 0, description};
        key.description.blend[0].write_mask = 0xF;
        key.description.reserved1[0] = static_cast<std::uint8_t>(i);
        key.description.reserved1[1] = static_cast<std::uint8_t>(i >> 8);
        // The last draws to a depth-stencil target of D24S8.
        if (i == 199) key.description.depth_format = gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
        path->storage()->AddPipeline(key);
    }
    path->storage()->AddPipeline(PipelineKey{hash + 1, 0, 0, 0, description});  // no such vertex shader
    path->storage()->AddPipeline(PipelineKey{hash, 0, 0x1234, 0, description});  // no such pixel shader
    path->EndFrameStorage();
    path.reset();

    // The next run is on a device without D24S8, whose targets hold depth and stencil as D32S8.
    device.reset();
    mask_.HiddenFormats = {gfx::TEX_FORMAT_D24_UNORM_S8_UINT};
    device = Make();
    ASSERT_TRUE(created);
    RendererLog::Get().Clear();
    ASSERT_TRUE(Initialize(base));
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, ": 1 shaders, 0 translations and 202 pipelines from earlier "
                                                        "runs; pipeline cache "),
              1)
        << RendererLog::Get().All();
    ASSERT_EQ(path->pending_stored_count(), 200u);
    int d24s8 = 0, d32s8 = 0;
    for (const StoredPipeline& stored : path->pending_stored()) {
        EXPECT_EQ(stored.pixel_shader, nullptr) << "a pixel hash of 0 is no pixel shader";
        d24s8 += stored.description.depth_format == gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
        d32s8 += stored.description.depth_format == gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    }
    EXPECT_EQ(d24s8, 0);
    EXPECT_EQ(d32s8, 1);
    rex::graphics::SpirvShader* replayed = path->shader_cache()->Find(0, hash);
    ASSERT_NE(replayed, nullptr);
    bool pending = false;
    ASSERT_NE(Settle([&](bool& p) { return path->shader_cache()->RequestTranslation(*replayed, 0, p); }, pending),
              nullptr);
    ASSERT_FALSE(pending);

    const std::size_t left[] = {136, 72, 8, 0};
    for (int frame = 0; frame < 4; ++frame) {
        path->EndFrameStorage();
        EXPECT_EQ(path->pending_stored_count(), left[frame]) << frame;
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "the 200 stored pipelines created in "), frame == 3 ? 1 : 0)
            << frame;
    }
    path->EndFrameStorage();
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "stored pipelines created in "), 1) << "once per run";
    device->context->WaitForIdle();
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, AStoredPipelineWhoseTranslationFailsIsDroppedWithoutAPipeline) {
    ASSERT_TRUE(Initialize(base));
    const std::uint64_t hash = StoreShader(3);
    ASSERT_NE(hash, 0u);
    GamePipelineDescription description = OneTargetDescription();
    for (std::uint8_t i = 0; i < 3; ++i) {
        description.reserved1[0] = i;
        path->storage()->AddPipeline(PipelineKey{hash, 0, 0, 0, description});
    }
    path->EndFrameStorage();
    path.reset();

    // The next run's translations all fail.
    RendererLog::Get().Clear();
    ASSERT_TRUE(Initialize(base, [&](int step) {
        if (step != 4) return;
        path->shader_cache()->set_translator_factory([](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
            return std::make_unique<FixtureTranslator>(Behaviour::kFail, std::vector<std::uint32_t>{}, nullptr);
        });
    }));
    ASSERT_EQ(path->pending_stored_count(), 3u);
    rex::graphics::SpirvShader* replayed = path->shader_cache()->Find(0, hash);
    ASSERT_NE(replayed, nullptr);
    bool pending = true;
    EXPECT_EQ(Settle([&](bool& p) { return path->shader_cache()->RequestTranslation(*replayed, 0, p); }, pending),
              nullptr);
    ASSERT_FALSE(pending);
    path->EndFrameStorage();
    EXPECT_EQ(path->pending_stored_count(), 0u);
    EXPECT_EQ(path->pipeline_count(), 0u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "the 3 stored pipelines created in "), 1)
        << RendererLog::Get().All();
    RendererLog::Get().Clear();  // the translation's failure lines
}

// The run's end writes the records queued since the last frame end and saves the driver's cache: always
// when no file held one, later only when its bytes are not those it loaded.
TEST_F(DrawPathStorageTest, TheRunsEndWritesWhatWasQueuedAndSavesTheCacheWhenItChanged) {
    const auto storage_line = [&](int shaders, int pipelines) {
        return fmt::format("[devuvo_z_avezirod] pipeline storage {}: {} shaders, 0 translations and {} pipelines "
                           "added in this run",
                           storage_file.string(), shaders, pipelines);
    };
    const auto saved_lines = [] {
        return RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod] pipeline cache saved at the run's end: ");
    };

    // A first run queues a shader and a pipeline after its last frame end.
    ASSERT_TRUE(Initialize(base));
    const std::uint64_t hash = StoreShader(4);
    ASSERT_NE(hash, 0u);
    path->storage()->AddPipeline(PipelineKey{hash, 0, 0, 0, OneTargetDescription()});
    path->KeepForTheNextRun();
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
    ASSERT_TRUE(ReadPipelineStorage(storage_file, shaders, translations, pipelines));
    EXPECT_EQ(shaders.size(), 1u);
    EXPECT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(RendererLog::Get().Count(kInfo, storage_line(1, 1)), 1) << RendererLog::Get().All();
    EXPECT_EQ(saved_lines(), 1) << RendererLog::Get().All();
    const std::vector<std::uint8_t> saved = FileBytes(cache_file);
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, path->pipeline_state_cache()->GetData());
    EXPECT_FALSE(std::filesystem::exists(cache_file.string() + ".tmp"));
    path.reset();

    // The next run loads both and compiles the stored pipeline through the cache: saved again only when
    // that changed the driver's bytes.
    RendererLog::Get().Clear();
    ASSERT_TRUE(Initialize(base));
    EXPECT_TRUE(path->pipeline_state_cache()->took_initial_data());
    ASSERT_EQ(path->pending_stored_count(), 1u);
    rex::graphics::SpirvShader* replayed = path->shader_cache()->Find(0, hash);
    ASSERT_NE(replayed, nullptr);
    bool pending = false;
    ASSERT_NE(Settle([&](bool& p) { return path->shader_cache()->RequestTranslation(*replayed, 0, p); }, pending),
              nullptr);
    path->EndFrameStorage();
    ASSERT_EQ(path->pending_stored_count(), 0u);
    ASSERT_EQ(path->pipeline_count(), 1u);
    if (gfx::ThreadPool* pool = device->render_device->GetShaderCompilationThreadPool()) pool->WaitForAllTasks();
    const bool changed = path->pipeline_state_cache()->GetData() != saved;
    std::filesystem::remove(cache_file);
    path->KeepForTheNextRun();
    EXPECT_EQ(RendererLog::Get().Count(kInfo, storage_line(0, 0)), 1) << RendererLog::Get().All();
    EXPECT_EQ(saved_lines(), changed ? 1 : 0) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().Count(kInfo, "[devuvo_z_avezirod] pipeline cache " + cache_file.string() +
                                                  ": unchanged in this run, not saved again"),
              changed ? 0 : 1)
        << RendererLog::Get().All();
    EXPECT_EQ(std::filesystem::exists(cache_file), changed);
    ExpectCleanLog();
}

TEST_F(DrawPathStorageTest, TheRunsEndReplacesRefusedBytesAndSaysWhenItCannotWrite) {
    std::filesystem::create_directories(base.parent_path());
    std::ofstream(cache_file, std::ios::binary) << std::string(4096, 'g');
    ASSERT_TRUE(Initialize(base));
    ASSERT_FALSE(path->pipeline_state_cache()->took_initial_data());
    RendererLog::Get().Clear();  // the layer's line about the refused bytes
    path->KeepForTheNextRun();
    EXPECT_EQ(FileBytes(cache_file), path->pipeline_state_cache()->GetData());
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod] pipeline cache saved at the run's end: "),
              1)
        << RendererLog::Get().All();
    path.reset();

    // Refused again, with a folder where the new bytes would go: the old file stays, and the line says so.
    std::ofstream(cache_file, std::ios::binary) << std::string(4096, 'g');
    std::filesystem::create_directories(cache_file.string() + ".tmp/inside");
    ASSERT_TRUE(Initialize(base));
    RendererLog::Get().Clear();
    path->KeepForTheNextRun();
    EXPECT_EQ(FileBytes(cache_file), std::vector<std::uint8_t>(4096, 'g'));
    const std::string temporary = cache_file.string() + ".tmp";
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] pipeline cache: cannot write " +
                                                     cache_file.string() + " (" + temporary + " is a folder, not a "
                                                     "file: left as it is, nothing written); the next run starts with "
                                                     "the one before"),
              1)
        << RendererLog::Get().All();
    path.reset();

    // A folder where the cache itself goes: nothing is written beside it, and there is no cache before
    // this one for the next run to start with.
    std::filesystem::remove_all(temporary);
    std::filesystem::remove(cache_file);
    std::filesystem::create_directories(cache_file / "inside");
    ASSERT_TRUE(Initialize(base));
    RendererLog::Get().Clear();
    path->KeepForTheNextRun();
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "the failed write stayed behind";
    EXPECT_TRUE(std::filesystem::is_directory(cache_file / "inside"));
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] pipeline cache: cannot write " +
                                                     cache_file.string() + " (" + cache_file.string() +
                                                     " is a folder, not a file: left as it is); the next run starts "
                                                     "without one"),
              1)
        << RendererLog::Get().All();
    path.reset();
    std::filesystem::remove_all(cache_file);
}

TEST_F(DrawPathStorageTest, NoSecondSaverStartsWhileOneRuns) {
    ASSERT_TRUE(Initialize(base));
    // The saver waits before it writes until the frame ends below are done, at most ten seconds.
    std::atomic<bool> frames_done{false};
    std::atomic<bool> saver_waited_out{false};
    path->set_save_hook([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!frames_done.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        saver_waited_out.store(!frames_done.load());
    });
    path->CountNewPipeline();
    for (std::uint32_t frame = 0; frame < DrawPath::kQuietFramesBeforeSave && !path->saving(); ++frame) {
        path->EndFrameStorage();
    }
    ASSERT_TRUE(path->saving());

    // A waiting saver must neither be joined nor joined by a second: the frame ends go on past the next
    // save the policy would start. A frame end that waited would wait for the saver's deadline.
    path->CountNewPipeline();
    for (std::uint32_t frame = 0; frame < DrawPath::kFramesBetweenSaves + DrawPath::kQuietFramesBeforeSave; ++frame) {
        path->EndFrameStorage();
    }
    EXPECT_TRUE(path->saving());
    EXPECT_EQ(SavedLines(), 0);
    frames_done.store(true);
    path->JoinSaver();
    EXPECT_FALSE(saver_waited_out.load()) << "a frame end waited for the running saver";
    EXPECT_EQ(FileBytes(cache_file), path->pipeline_state_cache()->GetData());
    EXPECT_EQ(SavedLines(), 1) << "one save, however many frame ends passed while it ran";
    ExpectCleanLog();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
