// The renderer's start-up on lavapipe under the test's Xvfb, on a runtime window and a graphics system
// whose operations can each be absent. A start that reaches the queue starts its thread once per
// process, so each of those runs in a child of its own (this program, one case); the parent checks the
// children's exit and their failures, and runs the starts that stop early itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "executor.h"
#include "fake_graphics_system.h"
#include "log_latch.h"
#include "platform/known_folders.h"
#include "renderer.h"
#include "renderer_device_fixture.h"
#include "renderer_hooks.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "runtime/ui/window.h"
#include "src/renderer_profile.h"
#include "support/run_command.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace renderer = devuvo_z_avezirod::renderer;

// Drives the renderer's initialization against a fake graphics system and checks, after each
// start, the log lines, the renderer's global state and what the fake was handed. RendererInitTest
// builds the window and switches the renderer on; RendererInitChild reuses it for the full starts.
// RENDERER_INIT_CHILD decides the role of the process: unset, the early stops run and one test
// relaunches this executable for each listed child case; set, those tests skip and the filter
// picks one child test. Keys and the fake's offers_ fields must be set before Start, so that
// Initialize sees them.
const char* ChildCase() {
    const char* name = std::getenv("RENDERER_INIT_CHILD");
    // An unset variable reads as the empty string, so callers test the role with *ChildCase(): a
    // terminating zero means the parent.
    return name ? name : "";
}

// A key of the SDK's that this runtime does not have, registered for one test.
rex::cvar::FlagRegistrar BoolKey(const std::string& name, bool value) {
    // Shared because both lambdas outlive this call inside the entry: they hold the same bool, so
    // the text that parse accepts is what print gives next.
    auto stored = std::make_shared<bool>(value);
    rex::cvar::FlagEntry entry;
    entry.name = name;
    entry.type = rex::cvar::FlagType::kBool;
    entry.category = "test";
    entry.parse = [stored](std::string_view text) {
        // Only the two exact words are taken; another text, such as "1", is refused and leaves the
        // stored value as it was.
        if (text != "true" && text != "false") return false;
        *stored = text == "true";
        return true;
    };
    entry.print = [stored] { return std::string(*stored ? "true" : "false"); };
    entry.default_text = value ? "true" : "false";
    return rex::cvar::FlagRegistrar(std::move(entry));
}

// A Clear of colour target 0, a `size` x `size` surface at EDRAM base `base`, to 0.25 grey.
void CommitClear(std::uint32_t size, std::uint32_t base) {
    RenderQueue& queue = renderer::State().queue;
    RenderCommand& command = queue.Acquire();
    command.kind = RenderCommandKind::kClear;
    command.arguments[1] = 1;
    // The base also goes into the first field, so clears at different bases name different
    // surfaces: base 16 gives 0x1010, base 128 gives 0x1080.
    command.surfaces[0] = {0x1000 + base, 640, base, size, size, 0};
    command.has_clear_color = 1;
    // The colour travels as raw float bits: 0x3E800000 has exponent field 125 and a zero mantissa,
    // which is 2^-2 = 0.25.
    for (std::uint32_t& c : command.clear_color) c = 0x3E800000;
    queue.Commit();
}

// Gives each test a window, a fake graphics system and the renderer's key set to true. The order
// of the members matters: they are destroyed in reverse, so the keys go first, then the window,
// then the fake whose presenter the window may still point to, and the app context last.
class RendererInitTest : public testing::Test {
protected:
    // Made once per suite; a test that needs a profile lacking something changes a copy, so the
    // shared one stays complete.
    static void SetUpTestSuite() { profile_ = stagefire::MakeRendererProfile(); }
    void SetUp() override {
        // Kept loaded, so that the leak checker can name what they keep to the end.
        for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libdbus-1.so.3",
                                 "libGLX_mesa.so.0", "swrast_dri.so"}) {
            // RTLD_NODELETE keeps a library mapped even after its last dlclose. The result is not
            // checked, so a library absent from the machine does not fail the test.
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        }
        // The log is shared by the whole process; lines left by an earlier test would upset the
        // exact counts below.
        RendererLog::Get().Clear();
        // Has to be set before Start, because the hook acts while a device is being created.
        device_testing::SetCreateInfoHook([](gfx::EngineVkCreateInfo& info) { info.EnableValidation = true; });
        ASSERT_TRUE(app_.Initialize());
        window_ = rex::ui::Window::Create(app_, "renderer");
        ASSERT_NE(window_, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
        window_->SetDesiredLogicalSize(320, 180);
        ASSERT_TRUE(window_->Open());
        keys_.emplace_back("devuvo_z_avezirod", "true");
    }
    void TearDown() override {
        // Errors from the graphics layer fail a test here whatever its body checked; the count
        // covers what was logged since the last Clear.
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "graphics layer"), 0) << RendererLog::Get().All();
        // GoogleTest calls TearDown even when SetUp skipped, as it does for the child suite in the
        // parent, so nothing here may rely on window_ being set.
        device_testing::SetCreateInfoHook(nullptr);
    }
    bool Start() { return renderer::Initialize(profile_, &graphics_, window_.get(), "/tmp/unused-root"); }
    static int Count(int level, const std::string& text) { return RendererLog::Get().Count(level, text); }
    static bool Logged(const std::string& part) { return RendererLog::Get().CountContaining(kInfo, part) > 0; }
    static std::string All() { return RendererLog::Get().All(); }

    static Profile profile_;
    rex::ui::SDLWindowedAppContext app_;
    FakeGraphicsSystem graphics_;  // its presenter outlives the window
    std::unique_ptr<rex::ui::Window> window_;
    // A std::list builds each key in place and does not move it when another is added or removed.
    std::list<ScopedKey> keys_;
};
Profile RendererInitTest::profile_;

constexpr const char* kOff = "[devuvo_z_avezirod] renderer: needs the graphics system and the game's window; off";

TEST_F(RendererInitTest, StartsThatStopEarly) {
    if (*ChildCase()) GTEST_SKIP() << "the parent's";
    // Added after SetUp's "true", this entry overrides it until pop_back. A renderer that is
    // switched off must not log an info line either.
    keys_.emplace_back("devuvo_z_avezirod", "false");
    EXPECT_FALSE(Start());
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "[devuvo_z_avezirod]"), 0) << All();
    keys_.pop_back();

    Profile incomplete = profile_;
    incomplete.device_layout.command_buffer_write = -1;
    EXPECT_FALSE(renderer::Initialize(incomplete, &graphics_, window_.get(), ""));
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "command_buffer_write"), 1) << All();
    // The unary plus turns each captureless lambda into a function pointer; without it the three
    // have different types and the braced list has no common element type. The height bits count
    // as lacking at 0, the other two fields at -1.
    for (auto lacking : {+[](Profile& p) { p.object_layout.texture_fetch = -1; },
                         +[](Profile& p) { p.object_layout.surface_size = -1; },
                         +[](Profile& p) { p.object_layout.height_bits = 0; }}) {
        // Cleared on each pass, so that the count of exactly 1 belongs to this field alone.
        RendererLog::Get().Clear();
        Profile lacks = profile_;
        lacking(lacks);
        EXPECT_FALSE(renderer::Initialize(lacks, &graphics_, window_.get(), ""));
        EXPECT_EQ(Count(kWarning, "[devuvo_z_avezirod] renderer: the profile's object layout lacks the texture or "
                                  "surface fields; off"),
                  1)
            << All();
    }
    RendererLog::Get().Clear();
    EXPECT_FALSE(renderer::Initialize(profile_, nullptr, window_.get(), ""));
    EXPECT_FALSE(renderer::Initialize(profile_, &graphics_, nullptr, ""));
    // Both starts, without a graphics system and without a window, give the same line, hence 2.
    EXPECT_EQ(Count(kError, kOff), 2) << All();
    EXPECT_EQ(graphics_.presenter_.attached, 0) << "nothing touched the window";
    EXPECT_FALSE(renderer::State().has_device);
}

// A start that fails late must undo its earlier steps: the window gets its presenter back, and the
// device, the blitter's pipelines and has_device are as if no start had happened.
TEST_F(RendererInitTest, AGraphicsSystemThatKeepsDrawingGivesTheWindowBack) {
    if (*ChildCase()) GTEST_SKIP() << "the parent's";
    window_->SetPresenter(&graphics_.presenter_);
    graphics_.offers_host_rendering = false;
    EXPECT_FALSE(Start());
    EXPECT_EQ(Count(kError,
                    "[devuvo_z_avezirod] renderer: the graphics system cannot turn host rendering off (SDK patch "
                    "missing?); the Xenos path draws"),
              1)
        << All();
    EXPECT_FALSE(graphics_.host_rendering) << "it was asked";
    EXPECT_EQ(window_->presenter(), &graphics_.presenter_);
    // The counts trace the exchange: attached is 1 after SetPresenter above, detached is 1 when
    // the renderer takes the window, and attached is 2 when the presenter returns.
    EXPECT_EQ(graphics_.presenter_.detached, 1);
    EXPECT_EQ(graphics_.presenter_.attached, 2) << "given back after the renderer took it";
    EXPECT_EQ(renderer::device, nullptr);
    EXPECT_EQ(renderer::blitter.pipeline_count(), 0u);
    EXPECT_FALSE(renderer::State().has_device);
}

// Each start of a child, with the failures it reports; the parent runs them.
TEST(RendererInit, EachFullStartInAProcessOfItsOwn) {
    if (*ChildCase()) GTEST_SKIP() << "the parent's";
    // A new RendererInitChild test must be added here by its exact name, or the parent does not
    // run it. The last case ends in its own std::exit(3); a GoogleTest run returns 0 or 1, so 3
    // shows that this exit was reached.
    const struct {
        const char* name;
        int exit_code;
    } children[] = {{"Unthreaded", 0}, {"ThreadOff", 0}, {"NoSwapCounters", 0}, {"Everything", 0},
                    {"ExitWhileTheRenderThreadIsHeld", 3}};
    const std::string self = platform::ExecutablePath().string();
    // Under the leak checker the children check no leaks: the driver's code made at run time keeps
    // allocations to the end that cannot be named. The parent makes the same device and objects.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The sanitizer lets a later option override an earlier one, so detect_leaks=0 goes after the
    // inherited list. With the variable unset nothing is added to the command.
    const std::string options = sanitizer ? std::string("ASAN_OPTIONS='") + sanitizer + ":detect_leaks=0' " : "";
    for (const auto& child : children) {
        const stagefire::test::CommandResult run = stagefire::test::RunCommand(
            options + "RENDERER_INIT_CHILD=" + child.name + " '" + self + "' --gtest_filter=RendererInitChild." +
            child.name + " 2>&1");
        EXPECT_EQ(run.exit_code, child.exit_code) << child.name << "\n" << run.output;
        // The exit code alone is not enough: the case that exits with 3 would do so even after a
        // failed EXPECT, which shows only in the output.
        for (const char* bad : {"Failure", "Sanitizer", "runtime error", "Segmentation"}) {
            EXPECT_EQ(run.output.find(bad), std::string::npos) << child.name << "\n" << run.output;
        }
    }
}

class RendererInitChild : public RendererInitTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so the parent opens no window here, and
        // GoogleTest does not run the body afterwards.
        if (!*ChildCase()) GTEST_SKIP() << "a child's";
        RendererInitTest::SetUp();
    }
};

// The gate decides the threading: without it the renderer falls back to the game's render thread,
// and present_with_swaps, though asked for by its key, falls with it.
TEST_F(RendererInitChild, Unthreaded) {
    keys_.emplace_back("devuvo_z_avezirod_present_with_swaps", "true");
    // Has to stay in scope to the end of the test: the start sets this key to false, and the test
    // reads it back by name.
    const rex::cvar::FlagRegistrar store_shaders = BoolKey("store_shaders", true);
    graphics_.offers_gate = false;
    graphics_.offers_occlusion = false;
    ASSERT_TRUE(Start()) << All();
    EXPECT_EQ(Count(kInfo, "[devuvo_z_avezirod] store_shaders set to false: the SDK's shader storage is for the "
                           "Xenos path"),
              1)
        << All();
    EXPECT_EQ(rex::cvar::GetFlagByName("store_shaders"), "false");
    for (const char* warning :
         {"[devuvo_z_avezirod] the command processor has no signal gate (SDK patch 0006 missing): the renderer runs "
          "on the game's render thread",
          "[devuvo_z_avezirod] devuvo_z_avezirod_present_with_swaps needs the renderer's own thread: frames are shown "
          "when the game calls Present",
          "[devuvo_z_avezirod] occlusion queries not measured (SDK patch 0003 missing, or no device support)"}) {
        EXPECT_EQ(Count(kWarning, warning), 1) << warning << "\n" << All();
    }
    EXPECT_EQ(Count(kInfo, "[devuvo_z_avezirod] renderer on: the SDK runs the command buffer for synchronization "
                           "only; the renderer runs on the game's render thread; frames are shown when the game "
                           "calls Present"),
              1)
        << All();
    const renderer::RendererState& state = renderer::State();
    EXPECT_FALSE(state.threaded || state.present_with_swaps || state.occlusion_queries_measured);
    EXPECT_EQ(graphics_.gate, nullptr);
    EXPECT_EQ(graphics_.swap_callback.first, nullptr);
    // The command executes inside Commit, on this thread.
    CommitClear(64, 0);
    EXPECT_EQ(renderer::Executor().clears, 1u);
    EXPECT_EQ(renderer::render_targets.target_count(), 1u);
}

// Here a key, not an absent operation, turns the thread off. The start then has no use for the
// gate and must not warn about it, but present_with_swaps still warns.
TEST_F(RendererInitChild, ThreadOff) {
    keys_.emplace_back("devuvo_z_avezirod_thread", "false");
    keys_.emplace_back("devuvo_z_avezirod_present_with_swaps", "true");
    // A key set to false is reported at info level, unlike the warning in Unthreaded, where the
    // operation itself is absent.
    const rex::cvar::FlagRegistrar occlusion = BoolKey("occlusion_query_enable", false);
    ASSERT_TRUE(Start()) << All();
    EXPECT_EQ(Count(kInfo, "[devuvo_z_avezirod] occlusion queries not measured (occlusion_query_enable = false): the "
                           "command processor's fake sample count, as on the Xenos path"),
              1)
        << All();
    EXPECT_EQ(graphics_.occlusion.first, nullptr);
    EXPECT_EQ(Count(kWarning, "[devuvo_z_avezirod] devuvo_z_avezirod_present_with_swaps needs the renderer's own "
                              "thread: frames are shown when the game calls Present"),
              1)
        << All();
    EXPECT_EQ(RendererLog::Get().CountContaining(kWarning, "signal gate"), 0) << "not even probed";
    EXPECT_FALSE(renderer::State().threaded);
}

// The thread and presenting with swaps are separate: without the counters the gate is still
// installed and only the swap callback is given up.
TEST_F(RendererInitChild, NoSwapCounters) {
    keys_.emplace_back("devuvo_z_avezirod_present_with_swaps", "true");
    graphics_.offers_swap_counters = false;
    ASSERT_TRUE(Start()) << All();
    EXPECT_EQ(Count(kWarning, "[devuvo_z_avezirod] the command processor does not count the guest's swaps (SDK patch "
                              "0008 missing): frames are shown when the game calls Present"),
              1)
        << All();
    EXPECT_TRUE(renderer::State().threaded);
    EXPECT_FALSE(renderer::State().present_with_swaps);
    EXPECT_EQ(graphics_.swap_callback.first, nullptr);
    EXPECT_EQ(graphics_.gate, &renderer::OnSignalGate);
}

TEST_F(RendererInitChild, Everything) {
    keys_.emplace_back("devuvo_z_avezirod_present_with_swaps", "true");
    // The two counters differ so that they cannot be mixed up unnoticed: 5 must arrive in
    // last_swap and 4 in guest_executed_swaps.
    graphics_.swaps_issued = 5;
    graphics_.swaps_executed = 4;
    window_->SetPresenter(&graphics_.presenter_);
    ASSERT_TRUE(Start()) << All();
    EXPECT_EQ(Count(kInfo, "[devuvo_z_avezirod] renderer on: the SDK runs the command buffer for synchronization "
                           "only; the renderer runs on a thread of its own (D71); frames are shown when the command "
                           "processor executes their swaps (D86)"),
              1)
        << All();
    EXPECT_TRUE(Logged("[devuvo_z_avezirod] render scale ")) << All();
    EXPECT_EQ(window_->presenter(), nullptr) << "the SDK's presenter stops drawing to the window";
    EXPECT_FALSE(graphics_.host_rendering);
    renderer::RendererState& state = renderer::State();
    EXPECT_TRUE(state.threaded && state.present_with_swaps && state.occlusion_queries_measured && state.has_device);
    EXPECT_EQ(state.last_swap, 5u);
    EXPECT_EQ(state.guest_executed_swaps.load(), 4u);
    EXPECT_EQ(graphics_.gate, &renderer::OnSignalGate);
    EXPECT_EQ(graphics_.swap_callback.first, &renderer::OnGuestSwap);
    EXPECT_EQ(graphics_.occlusion.first, &OcclusionQueries::Answer);
    EXPECT_EQ(graphics_.occlusion.second, &renderer::occlusion_queries);
    // The sample scale is the product of the two axes' render scales, 4 at 2 by 2; CameraWidening
    // below is their quotient, 1 at 2 by 2.
    EXPECT_DOUBLE_EQ(renderer::occlusion_queries.sample_scale(), double{state.render_scale[0]} * state.render_scale[1]);
    EXPECT_TRUE(renderer::frame_time_queries.exist);
    EXPECT_TRUE(renderer::frame_time_queries.open);
    for (const auto& query : renderer::frame_time_queries.queries) EXPECT_TRUE(query);
    EXPECT_DOUBLE_EQ(renderer::CameraWidening(), double{state.render_scale[0]} / state.render_scale[1]);
    ASSERT_TRUE(renderer::register_file);

    // The gate returns only once what was committed before it has executed: the render thread is held
    // inside the first clear while more follow.
    auto latch = std::make_shared<LineLatch>("DevuvoZAvezirod color 64x64");
    // The latch is a log sink that holds the thread logging this text, so it must be added before
    // the clear that creates the 64x64 target.
    rex::AddSink(latch);
    CommitClear(64, 0);
    ASSERT_TRUE(latch->AwaitHeld());
    // These eight, at bases 16 to 128, are 32x32, so they do not match the latch's text. They wait
    // behind the held clear: 1 + 8 = 9, the count expected when the gate returns.
    for (std::uint32_t i = 1; i <= 8; ++i) CommitClear(32, 16 * i);
    std::atomic<bool> gate_returned{false};
    // Needs no atomic, as it is read only after join; gate_returned is read while the thread still
    // runs.
    std::uint32_t clears_at_return = 0;
    std::thread processor([&] {
        graphics_.gate();
        clears_at_return = renderer::Executor().clears;
        gate_returned = true;
    });
    // The timing cannot fail a gate that waits, since the first clear does not finish before
    // Release; the sleep only gives a gate that returns early time to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gate_returned.load());
    latch->Release();
    processor.join();
    EXPECT_EQ(clears_at_return, 9u);

    // The guest's swaps reach the state from the command processor's thread.
    FakeGraphicsSystem::OnProcessorThread([&] { graphics_.swap_callback.first(graphics_.swap_callback.second, 6); });
    // The callback passes a total, not an increment: 4 becomes 6, not 10.
    EXPECT_EQ(state.guest_executed_swaps.load(), 6u);
}

// The render thread is held inside a command for 1.5 s, past the second the exit handler waits for it;
// it then goes on to use the renderer's device. Exit must end the process before destroying that
// device: a handler registered first, which runs last, keeps an exit that goes on alive meanwhile.
TEST_F(RendererInitChild, ExitWhileTheRenderThreadIsHeld) {
    // In numbers: the handler's wait ends at about 1 s, the command wakes at 1.5 s, and an exit
    // that went on would sleep here until about 4 s, so the Flush would meet a destroyed device in
    // a live process.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
    renderer::device = std::make_unique<Device>();
    ASSERT_TRUE(renderer::device->Create(nullptr, false, 1));
    renderer::TearDownAtExitBeforeTheDriver();
    // Static, so that the lambda below can use it without a capture.
    static std::atomic<bool> entered{false};
    renderer::State().queue.Start(
        true,
        [](RenderCommand&) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            renderer::device->context->Flush();
        },
        {});
    // The command is left unfilled, because the function given to Start ignores its contents.
    renderer::State().queue.Acquire();
    renderer::State().queue.Commit();
    while (!entered) std::this_thread::yield();
    // Reached only once the render thread is inside the command. std::exit does not unwind the
    // stack, so neither this test's locals nor TearDown run their clean-up.
    std::exit(3);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
