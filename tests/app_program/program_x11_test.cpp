// The program's starts that open the window, under the test's own X server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/program_fixture.h"
#include "support/file_lines.h"
#include "x11_window_tool.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

// Long enough that only the test's own action ends the title.
const std::map<std::string, std::string> kLongTitle = {{"STAGEFIRE_STAND_IN_RUN_MS", "10000"}};
constexpr auto kWindowWait = 20s;

bool WaitForJournalLine(const std::filesystem::path& journal, const std::string& line,
                        std::chrono::milliseconds timeout) {
    const auto written = [&](const std::string& journaled) { return journaled == line; };
    return WaitForFileLine(journal, written, timeout).has_value();
}

TEST(ProgramWindow, NormalStartRunsTheModuleAndTearsDownInOrder) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Logged("Initializing shader storage for title 51A70C3E...")) << run.output;
    EXPECT_TRUE(run.Logged("[stagefire] Title exited. launch_path='' flags=0x0 launch_data=0 bytes"));
    EXPECT_TRUE(run.Logged("Execution complete"));
    EXPECT_TRUE(run.Journaled("app.initialize runtime"));
    EXPECT_TRUE(run.Journaled("ui.window.title Stagefire"));
    EXPECT_TRUE(run.Journaled("input.tap_gate set"));
    EXPECT_FALSE(run.Journaled("stub.")) << "a stand-in still answers for the game's own code";
    // The plugin's presenter and drawer provider give the overlays their drawer and binds.
    EXPECT_TRUE(run.Journaled("ui.drawer.create"));
    EXPECT_TRUE(run.Journaled("ui.bind.register bind_debug_overlay"));
    EXPECT_TRUE(run.Journaled("ui.window.presenter attach"));
    // The stand-in's entry reached its guest stack and ran its default time to the end.
    EXPECT_TRUE(run.Journaled("standin.entry stack_word ok run_ms 100"));
    EXPECT_TRUE(run.Journaled("standin.exit elapsed"));
    int previous = -1;
    for (int step = 1; step <= 9; ++step) {
        SCOPED_TRACE(step);
        const int index = run.JournalIndex("app.teardown " + std::to_string(step) + " ");
        EXPECT_GT(index, previous);
        previous = index;
    }
    EXPECT_GT(run.JournalIndex("app.watcher.joined"), run.JournalIndex("app.teardown 7 "));
}

TEST(ProgramWindow, RuntimeFailuresEndWithOne) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun setup = program.Run({}, {{"REXTEST_FAULTS", "runtime.setup"}});
    EXPECT_EQ(setup.exit_code, 1);
    EXPECT_TRUE(setup.Logged("Runtime setup failed: C0000001")) << setup.output;
    EXPECT_FALSE(setup.Journaled("ui.message_box"));

    const ProgramRun load = program.Run({}, {{"REXTEST_FAULTS", "runtime.load_xex"}, {"REXTEST_BOX_ANSWERS", "ok"}});
    EXPECT_EQ(load.exit_code, 1);
    EXPECT_TRUE(load.Journaled("ui.message_box type=2 Failed to load XEX (game:\\default.xex): ")) << load.output;
}

TEST(ProgramWindow, AWindowTheServerRefusesEndsTheStartWithOne) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({"--window_width=99999999"}, kLongTitle);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(run.Logged("Failed to create window")) << run.output;
    EXPECT_TRUE(run.Journaled("app.initialize presentation_failed")) << run.output;
    // The game did not go on without a window.
    EXPECT_FALSE(run.Journaled("app.initialize runtime")) << run.output;
    EXPECT_FALSE(run.Logged("Execution complete")) << run.output;
}

TEST(ProgramWindow, PluginWithoutPresenterOrDrawerProviderOpensTheWindowWithoutOverlays) {
    struct Case {
        const char* fault;
        bool window_presenter;  // a presenter without a drawer provider still draws the window
    };
    constexpr Case kCases[] = {{"gpu.no_presenter", false}, {"gpu.no_provider", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fault);
        ProgramFolder program;
        program.WriteGameFiles();
        const ProgramRun run = program.Run({}, {{"REXTEST_FAULTS", c.fault}});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(run.Journaled("ui.window.open"));
        EXPECT_TRUE(run.Journaled("app.initialize runtime"));
        EXPECT_EQ(run.Journaled("ui.window.presenter attach"), c.window_presenter);
        EXPECT_FALSE(run.Journaled("ui.drawer.create"));
        EXPECT_FALSE(run.Journaled("ui.bind.register"));
    }
}

TEST(ProgramWindow, ClosingTheWindowEndsTheProcessAtOnceWithZero) {
    ProgramFolder program;
    program.WriteGameFiles();
    bool title_running = false;
    bool closed = false;
    std::string error;
    std::thread player([&] {
        // Closed while the title runs, so its termination has something to end.
        title_running =
            WaitForJournalLine(program.journal_file(), "standin.entry stack_word ok run_ms 10000", kWindowWait);
        closed = CloseWindowByTitle("Stagefire", kWindowWait, error);
    });
    const ProgramRun run = program.Run({}, kLongTitle);
    player.join();
    EXPECT_TRUE(title_running);
    ASSERT_TRUE(closed) << error;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::size_t closing = run.output.find("Window closing, shutting down...");
    const std::size_t terminated = run.output.find("Title terminated; hard-exiting process.");
    ASSERT_NE(closing, std::string::npos) << run.output;
    ASSERT_NE(terminated, std::string::npos) << run.output;
    EXPECT_LT(closing, terminated);
    EXPECT_GE(run.JournalIndex("app.closing"), 0);
    EXPECT_GT(run.JournalIndex("kernel.terminate_title"), run.JournalIndex("app.closing"));
    // The hard exit skips the teardown and the loop's end.
    EXPECT_FALSE(run.Journaled("app.teardown"));
    EXPECT_FALSE(run.Journaled("ui.context.loop_end"));
}

// Without the renderer's key the stand-in's frames go through the wrappers with the gate closed, and
// nothing draws into the game's window.
TEST(ProgramWindow, WithTheRendererOffTheWindowStaysBlack) {
    ProgramFolder program;
    program.WriteGameFiles();
    bool framed = false;
    bool captured = false;
    WindowImage image;
    std::string error;
    std::thread player([&] {
        framed = WaitForJournalLine(program.journal_file(), "standin.frame 1", kWindowWait);
        // Time for a picture to show, had anything drawn one.
        std::this_thread::sleep_for(300ms);
        captured = CaptureWindowByTitle("Stagefire", kWindowWait, image, error);
        CloseWindowByTitle("Stagefire", kWindowWait, error);
    });
    const ProgramRun run = program.Run({}, kLongTitle);
    player.join();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_TRUE(framed) << run.output;
    ASSERT_TRUE(captured) << error;
    ASSERT_GT(image.width, 0);
    std::size_t lit = 0;
    for (const std::uint8_t channel : image.rgb) lit += channel != 0 ? 1 : 0;
    EXPECT_EQ(lit, 0u) << "of " << image.width << "x" << image.height;
    EXPECT_FALSE(run.Logged("[devuvo_z_avezirod] renderer on")) << run.output;
}

TEST(ProgramWindow, ResizedWiderWindowGivesTheUltrawideFixItsAspectFactor) {
    ProgramFolder program;
    program.WriteGameFiles();
    bool resized = false;
    std::string error;
    std::thread player([&] {
        resized = ResizeWindowByTitle("Stagefire", 640, 240, kWindowWait, error);
        // The close follows the resize in the window's event queue, so the program has seen the new size.
        std::this_thread::sleep_for(300ms);
        CloseWindowByTitle("Stagefire", kWindowWait, error);
    });
    const ProgramRun run = program.Run({"--stagefire_ultrawide=true"}, kLongTitle);
    player.join();
    ASSERT_TRUE(resized) << error;
    EXPECT_TRUE(run.Logged("[ultrawide] output 640x240: aspect factor 1.5000")) << run.output;
    EXPECT_FALSE(run.Logged("[ultrawide] output 1280x720")) << "16:9 gives no factor, so no change to log";
}

// The renderer starts on the game's window as a new user turns it on: the plugin offers every hook,
// so the renderer runs on a thread of its own, with the guest's swaps when asked.
TEST(ProgramWindow, TheRendererStartsOnItsOwnThread) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({"--devuvo_z_avezirod=true"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Logged("[devuvo_z_avezirod] render scale ")) << run.output;
    EXPECT_TRUE(run.Logged("[devuvo_z_avezirod] renderer on: the SDK runs the command buffer for synchronization only; "
                           "the renderer runs on a thread of its own (D71); frames are shown when the game calls "
                           "Present"))
        << run.output;
    EXPECT_TRUE(run.Journaled("gpu.offer host_rendering yes"));
    EXPECT_TRUE(run.Journaled("gpu.offer signal_gate yes"));
    EXPECT_FALSE(run.Logged("[error] [core] [devuvo_z_avezirod]")) << run.output;

    const ProgramRun swaps = program.Run({"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_present_with_swaps=true"});
    EXPECT_EQ(swaps.exit_code, 0) << swaps.output;
    EXPECT_TRUE(swaps.Logged("on a thread of its own (D71); frames are shown when the command processor executes "
                             "their swaps (D86)"))
        << swaps.output;
    EXPECT_TRUE(swaps.Journaled("gpu.offer swap_callback yes"));
}

}  // namespace
}  // namespace stagefire::test
