// A draw up to its pipeline on lavapipe under the validation layer, with the real shader cache,
// primitive processor and pipeline cache: which draws are refused and how each is counted, the draw
// log, the waits for translations and pipelines on a clock of the test's own, the lookup caches, the
// translations' modifications and the tiled pass's register overrides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devuvo_z_avezirod.h"
#include "draw_lookup.h"
#include "drawpath_draw_fixture.h"
#include "gfx/thread_pool.h"
#include "pipelines.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "rex/graphics/shader_modification.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "storage.h"
#include "support/temp_folder.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace regs = rex::graphics::registers;
namespace reg = rex::graphics::draw_util::reg;
using rex::graphics::ShaderModification;
using rex::graphics::SpirvShader;
using namespace std::chrono_literals;

constexpr const char* kVertexExport = "[devuvo_z_avezirod] a vertex shader uses memory export: not supported yet";
constexpr const char* kPixelExport = "[devuvo_z_avezirod] a pixel shader uses memory export: not supported yet";
constexpr const char* kSampleCounts = "[devuvo_z_avezirod] color and depth targets with different sample counts";
constexpr const char* kScales =
    "[devuvo_z_avezirod] color and depth targets at different scales (one reduced, D49, a shadow map, D92, or a native "
    "reduced copy of the screen, D127)";

// Depth tested (less) and written.
constexpr std::uint32_t kDepthTestedAndWritten = 0x2 | 0x4 | 1u << 4;

// The modifications of the fixture's draw: its vertex shader writes interpolator 0 and its pixel
// shader reads r0 only; neither addresses registers dynamically.
ShaderModification FixtureVertexModification(const rex::graphics::ShaderTranslator& translator,
                                             std::uint32_t point_clip_mode) {
    const ShaderModification defaults(translator.DefaultVertexModification(0, 0));
    ShaderModification modification;
    modification.set_vs_register_count(defaults.vs_register_count())
        .set_vs_host_stage(defaults.vs_host_stage())
        .set_vs_interpolators(1)
        .set_vs_point_clip_mode(point_clip_mode);
    return modification;
}
ShaderModification FixturePixelModification(const rex::graphics::ShaderTranslator& translator,
                                            std::uint32_t depth_mode) {
    ShaderModification modification(translator.DefaultPixelModification(0));
    modification.set_ps_interpolators(1).set_ps_centroid(0).set_ps_depth_mode(depth_mode);
    return modification;
}

// The fixture's shaders with the keys of their translations in the lookup.
struct TranslationKeys {
    SpirvShader* vertex = nullptr;
    SpirvShader* pixel = nullptr;
    std::uint64_t vertex_modification = 0;
    std::uint64_t pixel_modification = 0;
};

class DrawExecuteTest : public TriangleDrawTest {
protected:
    void TearDown() override {
        // The lookups and pipelines point into the replaced cache: it goes after the path.
        if (device && device->context) device->context->WaitForIdle();
        path.reset();
        replaced_cache.reset();
        TriangleDrawTest::TearDown();
    }

    // The counters of two draws in a row: what a refusal counts, and that it counts again.
    DrawCounts CountsOfTwoDraws() {
        return CountsOf([&] {
            DrawOnce();
            DrawOnce();
        });
    }

    // Analyses the fixture's shaders and sets the point clip mode so that the draw's two translations
    // fall into slots of their own. A translation's slot follows its shader's address, and the draw's
    // two modifications agree in every bit the slot sees: without this the two share a slot whenever
    // the shaders' addresses do, as two shaders a multiple of 1024 bytes apart always do, and the pixel
    // translation then replaces the vertex one. Point clip modes 0 and 1 never give the vertex
    // translation the same slot, so one of them keeps it off the pixel translation's.
    void SeparateTranslationSlots(TranslationKeys& keys) {
        ShaderCache& cache = *path->shader_cache();
        const auto analysed = [&](std::uint32_t type, const ShaderProgram& program) {
            return cache.Get(type, program.microcode.data(), static_cast<std::uint32_t>(program.microcode.size()),
                             program.hash);
        };
        keys.vertex = analysed(0, vertex);
        keys.pixel = analysed(1, pixel);
        ASSERT_TRUE(keys.vertex && keys.pixel);
        ASSERT_NE(ShaderLookup::SlotOf(vertex.hash, 0), ShaderLookup::SlotOf(pixel.hash, 1));
        keys.pixel_modification = FixturePixelModification(*cache.translator(), 1).value();
        const std::uint32_t pixel_slot = TranslationLookup::SlotOf(keys.pixel, keys.pixel_modification);
        std::uint32_t clip_mode = 0;
        keys.vertex_modification = FixtureVertexModification(*cache.translator(), clip_mode).value();
        if (TranslationLookup::SlotOf(keys.vertex, keys.vertex_modification) == pixel_slot) {
            clip_mode = 1;
            keys.vertex_modification = FixtureVertexModification(*cache.translator(), clip_mode).value();
        }
        ASSERT_NE(TranslationLookup::SlotOf(keys.vertex, keys.vertex_modification), pixel_slot);
        regs()[regs::PA_CL_CLIP_CNTL] = clip_mode << 14;
    }

    // An empty shader cache in the path's: a draw that asks it analyses its shaders anew and waits for
    // translations again.
    ShaderCache* UseAnEmptyShaderCache() {
        auto empty = std::make_unique<ShaderCache>();
        if (!empty->Initialize(*device->render_device, {1.0f, 1.0f}, true, 1)) return nullptr;
        ShaderCache* asked = empty.get();
        replaced_cache = path->UseShaderCache(std::move(empty));
        return asked;
    }

    std::unique_ptr<ShaderCache> replaced_cache;
};

struct Rejection {
    const char* name;
    std::function<void()> arrange;
    const char* warning;  // given once over all the case's draws; null: none
    DrawCounts counts;    // of two draws
};

TEST_F(DrawExecuteTest, RefusedDrawsCountOnlyWhatTheirStepCounts) {
    HostTarget multisampled_depth = *depth;
    multisampled_depth.sample_count = 4;
    HostTarget* const reduced_color =
        render_targets->Get({0x1000, kTargetSize, 0, kTargetSize, kTargetSize, 0}, TargetKind::kReduced);
    ASSERT_NE(reduced_color, nullptr);
    const Rejection kCases[] = {
        {"the copy mode", [this] { regs()[regs::RB_MODECONTROL] = 6; }, nullptr, {.draw_calls = 2}},
        {"an empty vertex program", [this] { vertex = ShaderProgram{}; }, nullptr,
         {.draw_calls = 2}},
        {"vertex memory export", [this] { vertex = ProgramOf(VertexWords(true)); }, kVertexExport,
         {.draw_calls = 2}},
        {"pixel memory export", [this] { pixel = ProgramOf(PixelWords(0, true)); }, kPixelExport,
         {.draw_calls = 2}},
        {"no target",
         [this] {
             for (HostTarget*& target : targets) target = nullptr;
         },
         nullptr, {.draw_calls = 2, .without_targets = 2}},
        {"tessellated quads kept as quads",
         [this] {
             regs()[regs::VGT_OUTPUT_PATH_CNTL] = 1;
             regs()[regs::VGT_DRAW_INITIATOR] = 13 | 2u << 6 | 1u << 8 | 4u << 16;
         },
         "[devuvo_z_avezirod] host primitive type 13 not supported", {.draw_calls = 2, .failed = 2}},
        {"colour and depth sample counts differ",
         [&] {
             regs()[reg::RB_DEPTHCONTROL] = kDepthTestedAndWritten;
             targets[4] = &multisampled_depth;
         },
         kSampleCounts, {.draw_calls = 2, .failed = 2}},
        {"a reduced colour target over a render-scale depth target",
         [&] {
             regs()[reg::RB_DEPTHCONTROL] = kDepthTestedAndWritten;
             targets[0] = reduced_color;
         },
         kScales, {.draw_calls = 2, .failed = 2}},
    };
    for (const Rejection& c : kCases) {
        SCOPED_TRACE(c.name);
        SetTriangleRegisters();
        vertex = ProgramOf(VertexWords());
        pixel = ProgramOf(PixelWords());
        targets[0] = color;
        targets[4] = depth;
        c.arrange();
        RendererLog::Get().Clear();
        // Shaders of the case are translated first, so that what follows is the step that refuses it.
        path->wait_for_pipelines = false;
        ASSERT_TRUE(SettleTranslations());
        EXPECT_EQ(CountsOfTwoDraws(), c.counts);
        if (c.warning) {
            EXPECT_EQ(RendererLog::Get().Count(kWarning, c.warning), 1) << RendererLog::Get().All();
        }
        EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "[devuvo_z_avezirod]"), c.warning ? 1 : 0)
            << RendererLog::Get().All();
        ExpectCleanLog();
    }
}

TEST_F(DrawExecuteTest, IndicesPastGuestMemoryFailInPrimitiveProcessing) {
    regs()[regs::VGT_DRAW_INITIATOR] = 4 | 0u << 6 | 64u << 16;
    regs()[regs::VGT_DMA_BASE] = 0x1FFFFFF0;
    regs()[regs::VGT_DMA_SIZE] = 64;
    EXPECT_EQ(CountsOfTwoDraws(), (DrawCounts{.draw_calls = 2, .failed = 2}));
    EXPECT_EQ(RendererLog::Get().Count(kWarning, "[devuvo_z_avezirod] primitive processing failed (primitive type 4)"),
              1)
        << RendererLog::Get().All();
    // The processor's own line for each draw, and no other error: nothing reached the device.
    const int bounds = RendererLog::Get().CountContaining(
        kError, "Index buffer at 0x1FFFFFF0, 0x80 bytes required, is out of the physical memory bounds");
    EXPECT_EQ(bounds, 2) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), bounds) << RendererLog::Get().All();
    RendererLog::Get().Clear();
}

TEST_F(DrawExecuteTest, APipelineThatFailsToCompileFailsEveryDraw) {
    device->render_device->InjectCreationFailure(gfx::ObjectKind::Pipeline);
    // The draw that first finds its translations starts the pipeline; its compilation fails.
    ASSERT_TRUE(SettleTranslations());
    device->render_device->GetShaderCompilationThreadPool()->WaitForAllTasks();
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait);
        path->wait_for_pipelines = wait;
        EXPECT_EQ(CountsOfTwoDraws(), (DrawCounts{.draw_calls = 2, .failed = 2}));
    }
    EXPECT_EQ(path->pipeline_count(), 1u);
    // The layer's line and the pipeline cache's, once each; the pipeline exists, so no creation warning.
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "creation failed (injected)"), 1) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "failed to compile"), 1) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 2) << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "pipeline creation failed"), 0);
    RendererLog::Get().Clear();
}

TEST_F(DrawExecuteTest, AProgramWhoseAnalysisFailedIsTracedToItsLoad) {
    // The control-flow slot alone: its clause lies past the end of the microcode.
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("add").Export(62).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0)))});
    const std::vector<std::uint32_t> host_words = a.Words();
    std::vector<std::uint32_t> guest_words = GuestWords(a);
    guest_words.resize(3);
    vertex = ProgramOf(guest_words);
    vertex.kind = 5;
    vertex.immediate = true;
    EXPECT_EQ(CountsOfTwoDraws(), (DrawCounts{.draw_calls = 2, .failed = 2}));
    const std::string origin =
        fmt::format("[devuvo_z_avezirod] the vertex program came from IM_LOAD_IMMEDIATE at 0x10000 (packet 0x20000) "
                    "in {}: {:08X} {:08X} {:08X}",
                    CallName(5), host_words[0], host_words[1], host_words[2]);
    // Once: the shader cache reports the failure only to the draw that analysed it.
    EXPECT_EQ(RendererLog::Get().Count(kError, origin), 1) << RendererLog::Get().All();
    RendererLog::Get().Clear();
}

TEST_F(DrawExecuteTest, TheDrawLogNumbersTheFirstDrawsPastPrimitiveProcessing) {
    ScopedKey draw_log("devuvo_z_avezirod_draw_log", "3");
    path->wait_for_pipelines = false;
    const ShaderProgram no_pixel_program;
    // Refused by the primitive processor: not logged.
    regs()[regs::VGT_DRAW_INITIATOR] = 4 | 64u << 16;
    regs()[regs::VGT_DMA_BASE] = 0x1FFFFFF0;
    regs()[regs::VGT_DMA_SIZE] = 64;
    DrawOnce();
    RendererLog::Get().Clear();
    regs()[regs::VGT_DMA_BASE] = 0;
    regs()[regs::VGT_DMA_SIZE] = 0;
    for (std::uint32_t count : {3u, 6u, 9u, 12u}) {
        regs()[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | count << 16;
        path->Draw(vertex, count == 6 ? no_pixel_program : pixel, {}, targets, false);
    }
    std::vector<std::string> logged;
    for (const LogLine& line : RendererLog::Get().Lines()) {
        if (line.text.starts_with("[devuvo_z_avezirod] draw ")) logged.push_back(line.text);
    }
    const auto expected = [&](std::uint32_t number, std::uint32_t count, std::uint64_t pixel_hash) {
        return fmt::format("[devuvo_z_avezirod] draw {}: VGT_DRAW_INITIATOR {:08X} DMA base 00000000 size 00000000; "
                           "guest 4 x{} -> host 4 x{}, index buffer type 0, VS type 0, VS {:016X} PS {:016X}",
                           number, 0x84 | count << 16, count, count, vertex.hash, pixel_hash);
    };
    EXPECT_EQ(logged,
              (std::vector<std::string>{expected(1, 3, pixel.hash), expected(2, 6, 0), expected(3, 9, pixel.hash)}));
}

// A shader cache whose translations wait on a latch until the test opens it.
class HeldTranslationTest : public DrawExecuteTest {
protected:
    void SetUp() override {
        DrawExecuteTest::SetUp();
        if (HasFatalFailure()) return;
        auto cache = std::make_unique<ShaderCache>();
        const std::vector<std::uint32_t> words = CompileGlsl(0, "void main() { gl_Position = vec4(0); }", "held");
        cache->set_translator_factory([this, words](const auto&, const auto&) {
            return std::make_unique<FixtureTranslator>(Behaviour::kWait, words, &gate);
        });
        ASSERT_TRUE(cache->Initialize(*device->render_device, {1.0f, 1.0f}, true, 1));
        replaced = path->UseShaderCache(std::move(cache));
        UseTestClock();
    }
    void TearDown() override {
        gate.Open();
        replaced.reset();  // no draw found anything in it
        DrawExecuteTest::TearDown();
    }

    Gate gate;
    std::unique_ptr<ShaderCache> replaced;
};

TEST_F(HeldTranslationTest, APendingTranslationSkipsTheDrawOrIsWaitedForAtMostThreeSeconds) {
    struct Case {
        bool wait;
        bool steady;
        std::uint32_t sleeps;
    };
    constexpr Case kCases[] = {{false, false, 0}, {false, true, 0}, {true, false, 15000}, {true, true, 15000}};
    const ShaderProgram no_pixel_program;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.wait << ", steady " << c.steady);
        path->wait_for_pipelines = c.wait;
        path->steady_pass = c.steady;
        clock.sleeps = 0;
        clock.slept = {};
        const DrawCounts counts = CountsOf([&] { path->Draw(vertex, no_pixel_program, {}, targets, false); });
        EXPECT_EQ(counts, (DrawCounts{.draw_calls = 1,
                                      .skipped_translating = 1,
                                      .steady_skips = c.steady ? 1u : 0u}));
        // Polled every 200 microseconds up to three seconds, then skipped as if it had not waited.
        EXPECT_EQ(clock.sleeps, c.sleeps);
        EXPECT_EQ(clock.slept, c.sleeps * 200us);
    }
    EXPECT_EQ(path->stats.waited_ms, 0.0);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "for its pipeline (D101)"), 0);
}

class PipelineWaitTest : public DrawExecuteTest {
protected:
    void SetUp() override {
        DrawExecuteTest::SetUp();
        if (HasFatalFailure()) return;
        pool = device->render_device->GetShaderCompilationThreadPool();
        ASSERT_NE(pool, nullptr);
        pool->Hold(true);
        held = true;
        UseTestClock();
    }
    void TearDown() override {
        if (held) pool->Hold(false);
        DrawExecuteTest::TearDown();
    }
    gfx::ThreadPool* pool = nullptr;
    bool held = false;
};

TEST_F(PipelineWaitTest, WaitsForAPipelineAreCountedAndLongOnesLogged) {
    struct Case {
        std::uint32_t blend;        // a description of its own for each case
        std::chrono::microseconds compiled_after;
        DrawCounts counts;
        const char* line;  // null: no line
    };
    constexpr auto kNever = std::chrono::microseconds::max();
    const Case kCases[] = {
        {0x00010001, 40ms, {.draw_calls = 1, .waited = 1}, nullptr},
        {0x00010004, 60ms, {.draw_calls = 1, .waited = 1},
         "[devuvo_z_avezirod] a draw waited 60 ms for its pipeline (D101): target 64x64, drawn on 7 frames"},
        {0x00010005, kNever, {.draw_calls = 1, .skipped_compiling = 1, .waited = 1},
         "[devuvo_z_avezirod] a draw waited 3000 ms for its pipeline (D101): target 64x64, drawn on 7 frames"},
    };
    color->frames_in_a_row = 7;
    double total_ms = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.blend);
        regs()[0x2201] = c.blend;
        // Translated, and its pipeline queued on the held pool.
        ASSERT_TRUE(SettleTranslations());
        ASSERT_EQ(path->pipeline_count(), static_cast<std::size_t>(&c - kCases + 1));
        RendererLog::Get().Clear();
        clock.slept = {};
        clock.on_sleep = [&] {
            if (held && clock.slept >= c.compiled_after) {
                pool->Hold(false);
                pool->WaitForAllTasks();
                held = false;
            }
        };
        path->wait_for_pipelines = true;
        const DrawStats before = path->stats;
        EXPECT_EQ(CountsOf([&] { DrawOnce(); }), c.counts);
        const double waited_ms = path->stats.waited_ms - before.waited_ms;
        const double expected_ms = c.compiled_after == kNever ? 3000.0 : c.compiled_after.count() / 1000.0;
        EXPECT_DOUBLE_EQ(waited_ms, expected_ms);
        total_ms += expected_ms;
        EXPECT_DOUBLE_EQ(path->stats.waited_ms, total_ms);
        EXPECT_DOUBLE_EQ(path->stats.waited_ms_max, std::max(before.waited_ms_max, expected_ms));
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "for its pipeline (D101)"), c.line ? 1 : 0)
            << RendererLog::Get().All();
        if (c.line) {
            EXPECT_EQ(RendererLog::Get().Count(kInfo, c.line), 1) << RendererLog::Get().All();
        }
        clock.on_sleep = nullptr;
        path->wait_for_pipelines = false;
        if (!held) {
            pool->Hold(true);
            held = true;
        }
    }
    pool->Hold(false);
    held = false;
}

TEST_F(DrawExecuteTest, TheTiledPassDrawsIntoTheWholeTargetAndTheGamesRegistersComeBack) {
    constexpr std::uint32_t kOffset = 0x00200040;
    constexpr std::uint32_t kTopLeft = 0x80100020;
    constexpr std::uint32_t kBottomRight = 0x01000200;
    constexpr std::uint32_t kSurface = kTargetSize | 2u << 16;  // 4x MSAA as the game set it
    struct Case {
        bool tiled;
        bool throws;
    };
    constexpr Case kCases[] = {{false, false}, {true, false}, {true, true}, {false, true}};
    UseTestClock();
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tiled " << c.tiled << ", throws " << c.throws);
        regs()[regs::PA_SC_WINDOW_OFFSET] = kOffset;
        regs()[regs::PA_SC_WINDOW_SCISSOR_TL] = kTopLeft;
        regs()[regs::PA_SC_WINDOW_SCISSOR_BR] = kBottomRight;
        regs()[regs::RB_SURFACE_INFO] = kSurface;
        std::uint32_t seen[4] = {};
        clock.on_now = [&] {
            for (std::uint32_t i = 0; i < 3; ++i) seen[i] = regs()[regs::PA_SC_WINDOW_OFFSET + i];
            seen[3] = regs()[regs::RB_SURFACE_INFO];
            if (c.throws) throw std::runtime_error("the clock fails");
        };
        if (c.throws) {
            EXPECT_THROW(DrawOnce(c.tiled), std::runtime_error);
        } else {
            DrawOnce(c.tiled);
        }
        const std::uint32_t during[4] = {c.tiled ? 0u : kOffset, c.tiled ? 0x80000000u : kTopLeft,
                                         c.tiled ? 0x20002000u : kBottomRight, kTargetSize};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], during[i]) << i;
        EXPECT_EQ(regs()[regs::PA_SC_WINDOW_OFFSET], kOffset);
        EXPECT_EQ(regs()[regs::PA_SC_WINDOW_SCISSOR_TL], kTopLeft);
        EXPECT_EQ(regs()[regs::PA_SC_WINDOW_SCISSOR_BR], kBottomRight);
        EXPECT_EQ(regs()[regs::RB_SURFACE_INFO], kSurface);
    }
}

TEST_F(DrawExecuteTest, ARepeatedDrawAsksTheShaderCacheNothing) {
    TranslationKeys keys;
    ASSERT_NO_FATAL_FAILURE(SeparateTranslationSlots(keys));
    ASSERT_TRUE(DrawUntilSubmitted());
    // The keys are the draw's.
    bool created = true;
    keys.vertex->FindOrAddTranslation(keys.vertex_modification, &created);
    EXPECT_FALSE(created);
    keys.pixel->FindOrAddTranslation(keys.pixel_modification, &created);
    EXPECT_FALSE(created);

    ShaderCache* asked = UseAnEmptyShaderCache();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(CountsUpToSubmission(), DrawCounts{.draw_calls = 1});
    EXPECT_EQ(asked->shader_count(), 0u);
    // A pixel program it has not seen is asked for.
    pixel = ProgramOf(PixelWords(3));
    EXPECT_EQ(CountsOf([&] { DrawOnce(); }), (DrawCounts{.draw_calls = 1, .skipped_translating = 1}));
    EXPECT_EQ(asked->shader_count(), 1u);
}

TEST_F(DrawExecuteTest, ATranslationWhoseSlotAnotherTookIsAskedForAgain) {
    TranslationKeys keys;
    ASSERT_NO_FATAL_FAILURE(SeparateTranslationSlots(keys));
    ASSERT_TRUE(DrawUntilSubmitted());
    // The alpha test takes the early depth tests away: a pixel modification that differs only in a bit
    // the slot does not see, so its translation replaces the first one in the lookup.
    const std::uint64_t late_tests = FixturePixelModification(*path->shader_cache()->translator(), 0).value();
    ASSERT_EQ(TranslationLookup::SlotOf(keys.pixel, late_tests),
              TranslationLookup::SlotOf(keys.pixel, keys.pixel_modification));
    regs()[regs::RB_COLORCONTROL] = 1u << 3 | 6;  // alpha test, greater or equal
    ASSERT_TRUE(DrawUntilSubmitted());
    bool created = true;
    keys.pixel->FindOrAddTranslation(late_tests, &created);
    EXPECT_FALSE(created);
    regs()[regs::RB_COLORCONTROL] = 0;

    // The first draw again: its shaders and its vertex translation are found, its pixel translation
    // is asked for, and the empty cache has it pending.
    ShaderCache* asked = UseAnEmptyShaderCache();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(CountsUpToSubmission(), (DrawCounts{.draw_calls = 1, .skipped_translating = 1}));
    EXPECT_EQ(asked->shader_count(), 0u);
}

TEST_F(DrawExecuteTest, ANewPipelineIsStoredOnceWithItsShadersAndModifications) {
    const std::filesystem::path base = stagefire::test::ProcessTempFolder() /
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name() / "51A70C3E";
    std::filesystem::remove_all(base.parent_path());
    std::filesystem::create_directories(base.parent_path());
    path.reset();
    ASSERT_TRUE(Initialize(base));
    ASSERT_NE(path->storage(), nullptr);
    RendererLog::Get().Clear();

    // With a pixel shader, then depth-only without one; each drawn twice.
    ASSERT_TRUE(DrawUntilSubmitted());
    ASSERT_TRUE(DrawUntilSubmitted());
    const ShaderProgram with_pixel = pixel;
    pixel = ShaderProgram{};
    regs()[reg::RB_DEPTHCONTROL] = kDepthTestedAndWritten;
    ASSERT_TRUE(DrawUntilSubmitted());
    ASSERT_TRUE(DrawUntilSubmitted());
    path->storage()->Flush();

    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> keys;
    ASSERT_TRUE(ReadPipelineStorage(std::filesystem::path(base.string() + ".pipelines"), shaders, translations, keys));
    ASSERT_EQ(keys.size(), 2u);
    struct Case {
        const char* name;
        std::uint64_t pixel_hash;
        gfx::TEXTURE_FORMAT color_format;
        std::uint8_t depth_test;
    };
    const Case kCases[] = {{"with a pixel shader", with_pixel.hash, gfx::TEX_FORMAT_RGBA8_UNORM, 0},
                           {"depth-only", 0, gfx::TEX_FORMAT_UNKNOWN, 1}};
    ShaderCache& cache = *path->shader_cache();
    for (std::size_t i = 0; i < 2; ++i) {
        const Case& c = kCases[i];
        const PipelineKey& key = keys[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key.vertex_shader_hash, vertex.hash);
        EXPECT_EQ(key.pixel_shader_hash, c.pixel_hash);
        EXPECT_EQ(key.description.vertex_shader, nullptr);
        EXPECT_EQ(key.description.pixel_shader, nullptr);
        EXPECT_EQ(key.description.color_formats[0], c.color_format);
        EXPECT_EQ(key.description.depth_test, c.depth_test);
        // The modifications are those the draw's translations were made with.
        bool created = true;
        cache.Find(0, vertex.hash)->FindOrAddTranslation(key.vertex_shader_modification, &created);
        EXPECT_FALSE(created);
        if (c.pixel_hash != 0) {
            cache.Find(1, c.pixel_hash)->FindOrAddTranslation(key.pixel_shader_modification, &created);
            EXPECT_FALSE(created);
        } else {
            EXPECT_EQ(key.pixel_shader_modification, 0u);
        }
    }
}

TEST_F(DrawExecuteTest, TranslationsGetTheSharedInterpolatorsAndNoCentroidsUnderTheOverride) {
    // The game draws the surface with 4x MSAA and asks for centroids; the draw itself is single-sampled.
    regs()[regs::RB_SURFACE_INFO] = kTargetSize | 2u << 16;
    regs()[regs::SQ_CONTEXT_MISC] = 0;
    regs()[regs::PA_CL_CLIP_CNTL] = 1u << 14;
    path->wait_for_pipelines = false;
    DrawOnce();
    ShaderCache& cache = *path->shader_cache();
    SpirvShader* vs = cache.Find(0, vertex.hash);
    SpirvShader* ps = cache.Find(1, pixel.hash);
    ASSERT_TRUE(vs && ps);
    const rex::graphics::ShaderTranslator& translator = *cache.translator();
    const ShaderModification vertex_expected = FixtureVertexModification(translator, 1);
    const ShaderModification pixel_expected = FixturePixelModification(translator, 1);
    ShaderModification pixel_with_centroid = pixel_expected;
    pixel_with_centroid.set_ps_centroid(1);
    struct Case {
        const char* name;
        SpirvShader* shader;
        ShaderModification modification;
        bool requested;
    };
    const Case kCases[] = {{"vertex", vs, vertex_expected, true},
                           {"pixel", ps, pixel_expected, true},
                           {"pixel with centroids", ps, pixel_with_centroid, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool created = false;
        c.shader->FindOrAddTranslation(c.modification.value(), &created);
        EXPECT_EQ(!created, c.requested);
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
