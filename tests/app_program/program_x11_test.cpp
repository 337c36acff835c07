// The program's starts that open the window, under the test's own X server.
#include <gtest/gtest.h>

#include "program_fixture.h"

namespace stagefire::test {
namespace {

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
    EXPECT_TRUE(run.Journaled("stub.install_tap_gate"));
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

}  // namespace
}  // namespace stagefire::test
