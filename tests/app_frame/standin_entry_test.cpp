// The stand-in title's entry on a guest thread of a real runtime: its word through the guest stack,
// its run time from the environment, the scene's frames it runs and journals meanwhile, and its early
// end once the title is terminated.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "app_frame_class/stand_in_game_folder.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_d3d.h"
#include "generated/standin/standin_scene.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/runtime.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// The first journal line that begins with `prefix`, waiting up to `timeout` for it; empty when none came.
std::string WaitForJournal(const std::filesystem::path& journal, std::string_view prefix,
                           std::chrono::seconds timeout) {
    return stagefire::test::WaitForFileLine(
               journal, [prefix](const std::string& line) { return line.starts_with(prefix); }, timeout)
        .value_or("");
}

TEST(StandInEntry, RunsItsTimeOrUntilTheTitleIsTerminatedAndReturnsZero) {
    struct Case {
        const char* run_ms;  // STAGEFIRE_STAND_IN_RUN_MS
        bool terminate;
        const char* entry_line;
        const char* exit_line;
        std::uint32_t least_frames;
    };
    const Case kCases[] = {
        {"0", false, "standin.entry stack_word ok run_ms 0", "standin.exit elapsed", 0},
        // Not a number: the default, ten steps of 10 ms.
        {"soon", false, "standin.entry stack_word ok run_ms 100", "standin.exit elapsed", 1},
        {"60000", true, "standin.entry stack_word ok run_ms 60000", "standin.exit terminated", 1},
    };
    constexpr std::uint32_t kCallsPerFrame = standin::kSceneCallsPerFrame;
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.run_ms);
        const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / ("standin-" + std::to_string(++run));
        frame_test::WriteStandInGameFolder(folder / "game");
        const std::filesystem::path journal = folder / "journal.txt";
        const stagefire::test::ScopedEnvironment environment(
            {}, {{"REXTEST_JOURNAL", journal.string()}, {"STAGEFIRE_STAND_IN_RUN_MS", std::string(c.run_ms)}});

        rex::Runtime runtime(folder / "game", folder / "user", "", "", "");
        ASSERT_EQ(runtime.Setup(TitleImageInfo(), {}), rex::X_STATUS_SUCCESS);
        ASSERT_EQ(runtime.LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
        rex::system::object_ref<rex::system::XThread> thread = runtime.PrepareModuleLaunch();
        ASSERT_TRUE(thread);
        thread->context()->r3.u64 = 7;
        ASSERT_EQ(thread->Resume(), rex::X_STATUS_SUCCESS);

        EXPECT_EQ(WaitForJournal(journal, "standin.entry", 10s), c.entry_line);
        if (c.terminate) {
            // Ended while its frames run, once the first is made.
            EXPECT_EQ(WaitForJournal(journal, "standin.frame", 10s), "standin.frame 1");
            runtime.kernel_state()->TerminateTitle();
        }
        // Well within the 60 s run when the termination ends it early.
        EXPECT_EQ(WaitForJournal(journal, "standin.exit", 10s), c.exit_line);
        if (!c.terminate) {
            // A terminated title's waits fail at once, so only an entry that ran its time is waited for.
            ASSERT_EQ(thread->Wait(0, 0, false, nullptr), rex::X_STATUS_SUCCESS);
            EXPECT_EQ(thread->context()->r3.u64, 0u);
        } else {
            // The title's thread writes its memory without telling anyone: it is read once the thread's
            // signal says its entry returned.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!thread->signaled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(thread->signaled());
        }
        std::uint8_t* base = runtime.memory()->virtual_membase();
        const auto calls = [&] { return ppc::LoadU32(base, standin::kD3DCallLog); };
        // Whole frames only: the title's end is seen between frames.
        EXPECT_GE(calls(), c.least_frames * kCallsPerFrame);
        EXPECT_EQ(calls() % kCallsPerFrame, 0u);
        // The first frame is journaled, and none that was not run.
        EXPECT_EQ(WaitForJournal(journal, "standin.frame", 0s), c.least_frames > 0 ? "standin.frame 1" : "");
        EXPECT_NE(ppc::LoadU32(base, standin::kDevicePointer), 0u);
    }
}

}  // namespace
