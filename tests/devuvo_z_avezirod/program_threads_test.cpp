// The program with the renderer on when the system stops giving it threads, as it does once a limit on
// threads or on address space is reached: each start that it refuses, from the first of the program's
// threads to the last, either leaves the game running, and drawing, without that worker or ends the
// start with 1, the reason in logs/stagefire.log (where the launcher sends the player), and never aborts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_lines.h"
#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(RendererProgramThreads, EveryRefusedThreadEndsInOrderOrLeavesTheGameRunning) {
    // The preloaded library says each refusal on stderr; the program's own threads are far fewer than
    // this, so the last starts see no refusal at all.
    constexpr int kMostStarts = 48;
    const std::string sanitizer_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    bool all_started = false;
    for (int allowed = 0; allowed <= kMostStarts && !all_started; ++allowed) {
        SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
        ProgramFolder program;
        program.WriteGameFiles();
        program.set_time_limit(120);
        const ProgramRun run = program.Run(
            {"--devuvo_z_avezirod=true"},
            {{"STAGEFIRE_STAND_IN_RUN_MS", "300"},
             {"LD_PRELOAD", STAGEFIRE_THREAD_START_LIMIT},
             {"STAGEFIRE_TEST_THREAD_STARTS", std::to_string(allowed)},
             // A sanitizer's runtime must come first in the process; the preloaded library goes before it.
             {"ASAN_OPTIONS", sanitizer_options.empty() ? "" : sanitizer_options + ":verify_asan_link_order=0"}});
        const std::size_t refused = Count(run.output, "thread start refused");
        all_started = refused == 0;
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << "\n" << run.output;
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
        const std::string log = FileText(program.path() / "logs" / "stagefire.log");
        const bool said = log.find("cannot start") != std::string::npos || log.find("could not start") != std::string::npos;
        if (run.exit_code == 1) {
            EXPECT_TRUE(said) << "the reason is not in the log\n" << log;
        }
        if (refused > 0) {
            EXPECT_TRUE(said) << "a refusal went unsaid\n" << run.output;
        }
        // A game that goes on still draws: no refused worker leaves the renderer without its draw path.
        if (run.exit_code == 0) {
            EXPECT_TRUE(run.Journaled("renderer.present first")) << run.output;
            EXPECT_EQ(log.find("draws are skipped"), std::string::npos) << log;
            EXPECT_FALSE(run.Journaled("renderer.teardown no draw path") || run.Journaled("renderer.finish_run no draw path"))
                << log;
        }
    }
    EXPECT_TRUE(all_started) << "the program started more than " << kMostStarts << " threads of its own";
}

}  // namespace
}  // namespace stagefire::test
