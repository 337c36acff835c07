// The whole frame in this process: the stand-in title on a runtime's guest thread makes its scene's
// calls through the hook wrappers and the real call entry; the renderer, started on a window under
// the test's Xvfb with a fake graphics system and the title's profile, captures, queues, executes,
// resolves and presents them. What the X server then shows is compared with the scene's CPU model.
//
// The renderer starts once per process: ctest runs each test in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_frame_class/stand_in_game_folder.h"
#include "app_program/x11_window_tool.h"
#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "draw.h"
#include "fake_graphics_system.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_d3d.h"
#include "generated/standin/standin_scene.h"
#include "renderer_device_fixture.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/runtime.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "runtime/ui/window.h"
#include "src/renderer_profile.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "support/standin_picture.h"
#include "support/temp_folder.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;
using namespace std::chrono_literals;
using stagefire::test::PictureRect;

// One way of running the frame: the renderer's thread and swaps, its scale, the window.
struct Row {
    bool threaded = false;
    bool with_swaps = false;
    const char* resolution_scale = "1";
    int window_width = 1280, window_height = 720;
    // The 16:9 image with bars in a window of another shape, rather than the output filled.
    bool bars = false;
    PictureRect frame = {0, 0, 1280, 720};  // where the frame lies in the window
};

// What the renderer uses to its end: kept until the process exits, after the renderer's exit
// handlers stopped its queue and let its device go, since a threaded renderer may still read the
// title's memory and present into the window after a test ends.
struct Title {
    rex::ui::SDLWindowedAppContext app;
    std::unique_ptr<rex::ui::Window> window;
    FakeGraphicsSystem graphics;
    std::unique_ptr<rex::Runtime> runtime;
    rex::system::object_ref<rex::system::XThread> thread;
};

Title& TheTitle() {
    static Title title;
    return title;
}

class RendererFrame : public testing::Test {
protected:
    void SetUp() override {
        static bool started = false;
        if (started) GTEST_SKIP() << "one renderer start per process; ctest runs each test alone";
        started = true;
        // Kept loaded, so that the leak checker can name what they keep to the end.
        for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libdbus-1.so.3",
                                 "libGLX_mesa.so.0", "swrast_dri.so"}) {
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
        RendererLog::Get().Clear();
        device_testing::SetCreateInfoHook([](gfx::EngineVkCreateInfo& info) { info.EnableValidation = true; });
    }

    // Starts the title for `run_ms` with the renderer on as `row` says, on a window of the row's size.
    void Start(const Row& row, int run_ms) {
        Title& t = TheTitle();
        ASSERT_TRUE(t.app.Initialize());
        t.window = rex::ui::Window::Create(t.app, "Stagefire");
        ASSERT_NE(t.window, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
        t.window->SetDesiredLogicalSize(row.window_width, row.window_height);
        ASSERT_TRUE(t.window->Open());

        keys_.emplace_back("devuvo_z_avezirod", "true");
        keys_.emplace_back("devuvo_z_avezirod_antialiasing", "off");
        keys_.emplace_back("devuvo_z_avezirod_thread", row.threaded ? "true" : "false");
        keys_.emplace_back("devuvo_z_avezirod_present_with_swaps", row.with_swaps ? "true" : "false");
        keys_.emplace_back("devuvo_z_avezirod_resolution_scale", row.resolution_scale);
        keys_.emplace_back("devuvo_z_avezirod_fill_screen", row.bars ? "false" : "true");
        t.graphics.offers_gate = row.threaded;
        with_swaps_ = row.with_swaps;

        folder_ = stagefire::test::ProcessTempFolder() / "frame";
        frame_test::WriteStandInGameFolder(folder_ / "game");
        environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
            std::initializer_list<const char*>{},
            std::map<std::string, std::optional<std::string>>{
                {"REXTEST_JOURNAL", (folder_ / "journal.txt").string()},
                {"STAGEFIRE_STAND_IN_RUN_MS", std::to_string(run_ms)}});
        t.runtime = std::make_unique<rex::Runtime>(folder_ / "game", folder_ / "user", "", "", "");
        ASSERT_EQ(t.runtime->Setup(TitleImageInfo(), {}), rex::X_STATUS_SUCCESS);
        ASSERT_EQ(t.runtime->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
        static const Profile profile = stagefire::MakeRendererProfile();
        devuvo_z_avezirod::Initialize(profile, &t.graphics, t.window.get(), folder_ / "cache");
        ASSERT_TRUE(RendererOn()) << RendererLog::Get().All();
        swap_counter_reads_at_start_ = t.graphics.swap_counter_reads.load();
        t.thread = t.runtime->PrepareModuleLaunch();
        ASSERT_TRUE(t.thread);
        ASSERT_EQ(t.thread->Resume(), rex::X_STATUS_SUCCESS);
        if (with_swaps_) swapper_ = std::thread([this] { ExecuteSwaps(); });
    }

    void TearDown() override {
        Title& t = TheTitle();
        if (t.runtime) {
            t.runtime->kernel_state()->TerminateTitle();
            WaitForJournal("standin.exit", 30s);
        }
        stop_swaps_ = true;
        if (swapper_.joinable()) swapper_.join();
        // The renderer leaves its draw path to the process's end, when a title's memory is gone; here the
        // title's memory lasts to the end, so the draw path goes now, once nothing executes commands.
        if (t.runtime && !renderer::State().queue.Stop()) renderer::draw_path.reset();
        if (!IsSkipped()) {
            EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod]"), 0) << RendererLog::Get().All();
        }
        device_testing::SetCreateInfoHook(nullptr);
    }

    // The frames the title finished: whole frames of its wrapped calls.
    std::uint32_t FramesMade() const {
        std::uint8_t* base = TheTitle().runtime->memory()->virtual_membase();
        return ppc::LoadU32(base, standin::kD3DCallLog) / standin::kSceneCallsPerFrame;
    }

    // The fake graphics system's command processor: each swap the title issued counts as executed
    // soon after, as a GPU that keeps up would report them. It learns of a swap when the renderer
    // captures the present and asks for the counters, not from the title's memory, which the title's
    // thread writes without telling anyone.
    void ExecuteSwaps() {
        Title& t = TheTitle();
        while (!stop_swaps_) {
            const std::uint64_t swaps = t.graphics.swap_counter_reads.load() - swap_counter_reads_at_start_;
            if (t.graphics.swap_callback.first) t.graphics.swap_callback.first(t.graphics.swap_callback.second, swaps);
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits for a journal line that begins with `prefix`.
    bool WaitForJournal(const std::string& prefix, std::chrono::seconds timeout) const {
        return stagefire::test::WaitForFileLine(
                   folder_ / "journal.txt", [&](const std::string& line) { return line.starts_with(prefix); }, timeout)
            .has_value();
    }

    // Waits for a journal line that begins with `prefix` for as long as the title runs (its own run
    // length ends it): on a loaded machine under a sanitizer its frames come slowly, and no time chosen
    // for a machine of some speed tells a slow title from one that will never get there.
    bool WaitForJournalWhileTheTitleRuns(const std::string& prefix) const {
        while (!WaitForJournal(prefix, 1s)) {
            if (WaitForJournal("standin.exit", 0s)) return WaitForJournal(prefix, 0s);
        }
        return true;
    }

    // Looks at the window until it shows `model` or `timeout` passed; the last difference.
    stagefire::test::PictureDifference WaitForPicture(const stagefire::test::ModelPicture& model,
                                                      std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        stagefire::test::PictureDifference difference;
        for (;;) {
            stagefire::test::WindowImage image;
            std::string error;
            const unsigned long window = TheTitle().window->native_handle().window;
            if (!stagefire::test::CaptureWindow(window, image, error)) {
                difference.differing = 1;
                difference.first = error;
            } else if (image.width != model.width || image.height != model.height) {
                difference.differing = 1;
                difference.first = fmt::format("a {}x{} window", image.width, image.height);
            } else {
                difference = stagefire::test::ComparePicture(model, image.rgb, 3);
            }
            if (difference.differing == 0 || std::chrono::steady_clock::now() >= deadline) return difference;
            std::this_thread::sleep_for(250ms);
        }
    }

    // The whole picture once the pipelines are ready, and the renderer's statistics from frame 600 on.
    void ExpectTheScene(const Row& row) {
        ASSERT_TRUE(WaitForJournalWhileTheTitleRuns("standin.frame 600")) << RendererLog::Get().All();
        const stagefire::test::ModelPicture model =
            stagefire::test::ModelScenePicture(row.window_width, row.window_height, row.frame);
        const stagefire::test::PictureDifference difference = WaitForPicture(model, 60s);
        EXPECT_EQ(difference.differing, 0u) << difference.first << " of " << difference.compared << " compared";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        constexpr const char* kStatistics = "[devuvo_z_avezirod] renderer: frame 600: 1 clears, 2 resolves (0 skipped)";
        while (RendererLog::Get().CountContaining(kInfo, kStatistics) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, kStatistics), 1) << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().CountContaining(
                      kInfo, "[devuvo_z_avezirod] renderer: frame 600: 8 draw calls, 8 drawn, 0 without targets, 0 failed"),
                  1)
            << RendererLog::Get().All();
        // The copy's texture is the scene resolve's texture, found among the resolved ones; the textured
        // quad's comes from guest memory. Both draws bind through the same pixel shader, so as many times.
        int draw_lines = 0;
        for (const LogLine& line : RendererLog::Get().Lines()) {
            if (!line.text.starts_with("[devuvo_z_avezirod] renderer: frame 600: 8 draw calls")) continue;
            ++draw_lines;
            const std::size_t at = line.text.find("; textures: ");
            ASSERT_NE(at, std::string::npos) << line.text;
            unsigned resolved = 0, guest = 0, placeholders = 0;
            ASSERT_EQ(std::sscanf(line.text.c_str() + at, "; textures: %u resolved, %u guest, %u placeholders", &resolved,
                                  &guest, &placeholders),
                      3)
                << line.text;
            EXPECT_GT(resolved, 0u) << line.text;
            EXPECT_EQ(resolved, guest) << line.text;
            EXPECT_EQ(placeholders, 0u) << line.text;
        }
        EXPECT_EQ(draw_lines, 1);
    }

    std::filesystem::path folder_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
    std::list<ScopedKey> keys_;
    bool with_swaps_ = false;
    std::uint64_t swap_counter_reads_at_start_ = 0;
    std::atomic<bool> stop_swaps_{false};
    std::thread swapper_;
};

// Each call the capture follows reaches the executor as its command: unthreaded, every draw of a frame
// is handed to the draw path as it is made, and the clear and the resolve into the front buffer show
// in the window where no shape lies.
TEST_F(RendererFrame, EveryFramesDrawsReachTheDrawPathAndTheResolveIsPresented) {
    // Long enough for a second frame after a first that translates its shaders and compiles its
    // pipelines on the game's thread: that took 3 s on a loaded machine under ThreadSanitizer.
    Start({}, 8000);
    ASSERT_TRUE(WaitForJournal("standin.exit elapsed", 60s)) << RendererLog::Get().All();
    ASSERT_EQ(TheTitle().thread->Wait(0, 0, false, nullptr), rex::X_STATUS_SUCCESS);
    const std::uint32_t frames = FramesMade();
    ASSERT_GE(frames, 2u);
    ASSERT_TRUE(renderer::draw_path);
    // The frame end takes the draw path's counts; the first frame's statistics line shows them.
    EXPECT_EQ(RendererLog::Get().CountContaining(
                  kInfo, fmt::format("[devuvo_z_avezirod] renderer: frame 1: {} draw calls,", standin::kSceneDrawsPerFrame)),
              1)
        << RendererLog::Get().All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod] renderer: frame 1: 1 clears, 2 resolves "
                                                        "(0 skipped); 2 render targets, 2 resolve targets"),
              1)
        << RendererLog::Get().All();

    // The pixels of the clear colour, where no shape lies; the picture rows check the shapes.
    stagefire::test::ModelPicture model = stagefire::test::ModelScenePicture(1280, 720, {0, 0, 1280, 720});
    std::uint64_t clear_pixels = 0;
    for (std::size_t i = 0; i < model.shape.size(); ++i) {
        model.compared[i] = model.compared[i] && model.shape[i] == -1;
        clear_pixels += model.compared[i] ? 1 : 0;
    }
    const stagefire::test::PictureDifference difference = WaitForPicture(model, 20s);
    EXPECT_EQ(difference.compared, clear_pixels);
    EXPECT_EQ(difference.differing, 0u) << difference.first;
}

// The picture rows: each the whole scene, as the CPU model draws it.
TEST_F(RendererFrame, Unthreaded) {
    const Row row;
    Start(row, 300000);
    ExpectTheScene(row);
}

TEST_F(RendererFrame, Threaded) {
    Row row;
    row.threaded = true;
    Start(row, 300000);
    ExpectTheScene(row);
}

TEST_F(RendererFrame, ThreadedWithSwaps) {
    Row row;
    row.threaded = true;
    row.with_swaps = true;
    Start(row, 300000);
    ExpectTheScene(row);
}

TEST_F(RendererFrame, ResolutionScale2) {
    Row row;
    row.resolution_scale = "2";
    Start(row, 300000);
    ExpectTheScene(row);
}

// Letterboxed with black bars above and below.
TEST_F(RendererFrame, Window960x600) {
    Row row;
    row.window_width = 960;
    row.window_height = 600;
    row.bars = true;
    row.frame = {0, 30, 960, 540};
    Start(row, 300000);
    ExpectTheScene(row);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
