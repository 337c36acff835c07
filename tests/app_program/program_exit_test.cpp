// The program's end with the renderer on, as a player meets it: the stand-in title runs its frames and
// returns, or the window is closed while frames are drawn, and every run must end with exit code 0 and
// no signal. A fault that strikes one run in seven needs many runs to show, so the title's own ends run
// forty times, several programs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/file_lines.h"
#include "support/program_fixture.h"
#include "x11_window_tool.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

constexpr int kParallelPrograms = 4;
constexpr int kRunsEach = 10;
constexpr int kClosedRuns = 4;
constexpr auto kWindowWait = 30s;
const std::vector<std::string> kRendererOn = {"--devuvo_z_avezirod=true"};

struct Ending {
    int exit_code = -1;
    bool drawing = false;       // the renderer was on
    bool completed = false;     // "Execution complete" logged
    bool title_returned = false;
    bool renderer_stopped = false;  // before the runtime went
    std::string output;
};

constexpr const char* kRendererOnLine = "[devuvo_z_avezirod] renderer on: ";

// The renderer's teardown journaled after the title ended and before the runtime was deleted.
bool StoppedBeforeTheRuntime(const ProgramRun& run) {
    const int stopped = run.JournalIndex("renderer.teardown");
    return stopped > run.JournalIndex("standin.exit") && stopped < run.JournalIndex("app.teardown 9 runtime");
}

Ending EndingOf(const ProgramRun& run) {
    Ending ending;
    ending.exit_code = run.exit_code;
    ending.drawing = run.Logged(kRendererOnLine);
    ending.completed = run.Logged("Execution complete");
    ending.title_returned = run.Journaled("standin.exit elapsed");
    ending.renderer_stopped = StoppedBeforeTheRuntime(run);
    ending.output = run.output;
    return ending;
}

TEST(ProgramExit, EveryRunWithTheRendererOnEndsWithZeroWhenTheTitleReturns) {
    std::vector<std::unique_ptr<ProgramFolder>> programs;
    for (int p = 0; p < kParallelPrograms; ++p) {
        programs.push_back(std::make_unique<ProgramFolder>());
        programs.back()->WriteGameFiles();
    }
    std::vector<std::vector<Ending>> endings(kParallelPrograms);
    std::vector<std::thread> players;
    for (int p = 0; p < kParallelPrograms; ++p) {
        players.emplace_back([&, p] {
            for (int r = 0; r < kRunsEach; ++r) endings[p].push_back(EndingOf(programs[p]->Run(kRendererOn)));
        });
    }
    for (std::thread& player : players) player.join();

    int runs = 0;
    for (const std::vector<Ending>& each : endings) {
        for (const Ending& ending : each) {
            SCOPED_TRACE(++runs);
            EXPECT_EQ(ending.exit_code, 0) << ending.output;
            EXPECT_TRUE(ending.drawing) << ending.output;
            EXPECT_TRUE(ending.completed) << ending.output;
            EXPECT_TRUE(ending.title_returned) << ending.output;
            EXPECT_TRUE(ending.renderer_stopped) << ending.output;
        }
    }
    EXPECT_EQ(runs, kParallelPrograms * kRunsEach);
}

TEST(ProgramExit, ClosingTheWindowDuringAFrameEndsWithZero) {
    ProgramFolder program;
    program.WriteGameFiles();
    for (int r = 0; r < kClosedRuns; ++r) {
        SCOPED_TRACE(r);
        bool framed = false;
        bool closed = false;
        std::string error;
        std::thread player([&] {
            // Frames are drawn every 10 ms from the first on: the close lands while one is in flight.
            framed = WaitForFileLine(
                         program.journal_file(), [](const std::string& line) { return line == "standin.frame 1"; },
                         kWindowWait)
                         .has_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * r));
            closed = CloseWindowByTitle("Stagefire", kWindowWait, error);
        });
        const ProgramRun run = program.Run(kRendererOn, {{"STAGEFIRE_STAND_IN_RUN_MS", "60000"}});
        player.join();
        EXPECT_TRUE(framed) << run.output;
        EXPECT_TRUE(closed) << error;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(run.Logged(kRendererOnLine)) << run.output;
        EXPECT_TRUE(run.Logged("Title terminated; hard-exiting process.")) << run.output;
    }
}

}  // namespace
}  // namespace stagefire::test
