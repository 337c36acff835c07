/*
 * Runs PipelinePreparation against a fake game program whose script decides what it reports and
 * how it ends. Results are read from three sides: the progress the object returns, the lines added
 * to the launcher's log, and the process list, where a marker argument identifies the child. The
 * later tests end the owner instead of the run, once by its destructor and once by killing a
 * separate launcher process, and expect the child to be gone in both cases.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "launcher/setup/pipeline_preparation.h"
#include "launcher/setup/pipelines.h"
#include "launcher/shell/log.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using State = PipelinePreparationState;

// A file that cannot be opened gives an empty string, while a read that fails later can throw,
// which ProcessWithArgumentRuns catches.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the whole log of this run, so a test notes the length beforehand and looks at what was
// added after it. The number is padded to three digits: run 7 reads launcher_007.log.
std::string LogText() {
    char name[32];
    std::snprintf(name, sizeof name, "launcher_%03d.log", RunNumber());
    return ReadFile(LogsFolder() / name);
}

// True while some process of this machine has `argument` in its argument list.
bool ProcessWithArgumentRuns(const std::string& argument) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string arguments;
        try {
            arguments = ReadFile(entry.path() / "cmdline");
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended between the listing and the read (ESRCH)
        }
        // Arguments in cmdline each end with a zero byte. Including it in the search keeps a
        // marker ending in preparation_1 from matching one that ends in preparation_10. Entries
        // that are not processes read as empty and cannot match.
        if (arguments.find(argument + '\0') != std::string::npos) return true;
    }
    return false;
}

// Gives up after 20 seconds and returns the progress as it stands, so a run that is stuck shows up
// as Running in the caller's comparison.
PipelineProgress WaitUntilEnded(const PipelinePreparation& preparation) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (preparation.Progress().state == State::Running && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return preparation.Progress();
}

class Preparation : public testing::Test {
protected:
    // Logging is started once for the whole suite, and the tests share one log file.
    static void SetUpTestSuite() {
        const fs::path logs = stagefire::test::ProcessTempFolder() / "log";
        fs::create_directories(logs);
        StartLogging(logs);
    }
};

TEST_F(Preparation, RunsTheGameAndJudgesByTheLastWord) {
    struct Case {
        const char* name;
        const char* script;  // nullptr: no program in the folder
        bool skip;           // once the run shows its first progress
        int deadline_ms;
        State result;
        const char* log;
    };
    // The last word reported decides, not the exit code or the counts: "done 480 480" followed by
    // exit 7 is Compiled, while "saving 2 2" is Failed although its counts are complete. The wait
    // of 700 ms keeps the first run alive long enough for the 5 ms polling to see 120 of 480.
    // "after 1." accepts any time from 1.0 up to just under 2 seconds for the deadline of 1000 ms.
    const Case cases[] = {
        {"done, then another exit code", "compiling 120 480;wait 700;done 480 480;exit 7", false, 20000,
         State::Compiled, "pipelines: compiled after "},
        {"last word saving", "compiling 1 2;saving 2 2", false, 20000, State::Failed, "pipelines: failed after "},
        {"failure message", "failed 0 9 no device", false, 20000, State::Failed, "s: no device\n"},
        {"no progress file", "exit 0", false, 20000, State::Failed, "pipelines: failed after "},
        {"skipped", "compiling 3 9;hang", true, 20000, State::Skipped, "pipelines: skipped by the player after "},
        {"deadline", "compiling 3 9;hang", false, 1000, State::Failed, "pipelines: failed after 1."},
        {"no program", nullptr, false, 20000, State::Failed, "pipelines: failed after 0.0 s: exec 2\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path install = stagefire::test::ProcessTempFolder() / ("preparation_" + std::to_string(index++));
        fs::create_directories(install);
        if (c.script) fs::copy_file(FAKE_STAGEFIRE, install / "StagefireRecomp");
        const fs::path cache = PipelineCacheFolder(install);
        const fs::path progress_file = cache / "51A70C3E.prepare_progress";
        fs::create_directories(cache);
        // If this line were believed, the case without a progress file would come out as Compiled
        // instead of Failed.
        std::ofstream(progress_file) << "done 1 1\n";  // a stale file of an earlier run must not count
        const fs::path record = install / "record";
        // The install path differs for each case, so the marker cannot match a child of another
        // one.
        const std::string marker = "--fake_marker=" + install.string();
        // "--two words" contains a blank and has to reach the program as a single argument.
        const std::vector<std::string> arguments{"--fake_record=" + record.string(), "--two words",
                                                 std::string("--fake_prepare=") + (c.script ? c.script : ""), marker};
        const std::size_t log_start = LogText().size();

        PipelinePreparation preparation;
        preparation.SetDeadline(std::chrono::milliseconds(c.deadline_ms));
        preparation.Start(install, arguments);
        bool seen_mid_run = false;
        for (PipelineProgress now = preparation.Progress(); now.state == State::Running; now = preparation.Progress()) {
            // A total above 0 means the child has reported. The flag keeps the checks and the skip
            // to the first such moment, as the counts move on afterwards.
            if (now.total > 0 && !seen_mid_run) {
                seen_mid_run = true;
                if (std::string(c.name).starts_with("done")) {
                    EXPECT_EQ(now.done, 120u);
                    EXPECT_EQ(now.total, 480u);
                }
                if (c.skip) preparation.Skip();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The loop above is left when the state is no longer Running, so this returns at once with
        // the final result.
        const PipelineProgress end = WaitUntilEnded(preparation);
        EXPECT_EQ(end.state, c.result);
        EXPECT_FALSE(fs::exists(progress_file)) << "the progress file is removed after the run";
        EXPECT_FALSE(ProcessWithArgumentRuns(marker)) << "the child is gone once the run has ended";
        const std::string log = LogText().substr(log_start);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // Without a program nothing was run, so there is no record to compare.
        if (!c.script) {
            EXPECT_EQ(end.message, "exec 2");
            continue;
        }
        // The game got the launcher's arguments as they stood, then the switch with the absolute path.
        const std::string expected_record = "arg " + arguments[0] + "\narg --two words\narg " + arguments[2] +
                                            "\narg " + marker + "\narg --devuvo_z_avezirod_prepare_pipelines=" +
                                            fs::absolute(progress_file).string() + "\ncwd " + install.string() + "\n";
        // The comparison covers the expected beginning, and whatever the program recorded after it
        // is ignored.
        EXPECT_EQ(ReadFile(record).substr(0, expected_record.size()), expected_record);
        EXPECT_NE(log.find("pipelines: compiling them first: \"" + (install / "StagefireRecomp").string() +
                           "\" \"" + arguments[0] + "\" \"--two words\""),
                  std::string::npos)
            << log;
        preparation.Reset();
        EXPECT_EQ(preparation.Progress().state, State::Idle);
    }
}

TEST_F(Preparation, DestroyingTheOwnerStopsARunningPreparation) {
    const fs::path install = stagefire::test::ProcessTempFolder() / "preparation_destroyed";
    fs::create_directories(install);
    fs::copy_file(FAKE_STAGEFIRE, install / "StagefireRecomp");
    const std::string marker = "--fake_marker=" + install.string();
    const std::size_t log_start = LogText().size();
    {
        PipelinePreparation preparation;
        preparation.Start(install, {"--fake_prepare=hang", marker});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The child needs a moment to appear in the process list. Waiting for it matters, because
        // the check after the block would pass trivially if it had never started.
        while (!ProcessWithArgumentRuns(marker) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(ProcessWithArgumentRuns(marker));
        EXPECT_EQ(preparation.Progress().state, State::Running);
    }
    // Checked without waiting: the destructor has to return after the child is gone, not merely
    // ask it to stop.
    EXPECT_FALSE(ProcessWithArgumentRuns(marker));
    // The launcher's end (a close signal's among them) is not the player's skip.
    const std::string log = LogText().substr(log_start);
    EXPECT_NE(log.find("pipelines: stopped as the launcher closes after "), std::string::npos) << log;
    EXPECT_EQ(log.find("skipped by the player"), std::string::npos) << log;
}

// SIGKILL cannot be caught, so no destructor of the launcher runs here and the child has to end
// without its help.
TEST_F(Preparation, TheGameEndsWithAKilledLauncher) {
    const fs::path install = stagefire::test::ProcessTempFolder() / "preparation_killed";
    fs::create_directories(install);
    fs::copy_file(FAKE_STAGEFIRE, install / "StagefireRecomp");
    const std::string marker = "--fake_marker=" + install.string();
    // A launcher of its own whose preparation never ends by itself, until that process is killed.
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    // The forked copy goes straight to another program. Should that fail, _exit leaves without
    // running the exit handlers or flushing the buffers inherited from the test.
    if (launcher == 0) {
        ::execl(STAND_IN_LAUNCHER, STAND_IN_LAUNCHER, install.c_str(), "--fake_prepare=hang", marker.c_str(), nullptr);
        ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ProcessWithArgumentRuns(marker) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The launcher is killed before the assertion can return, or it would be left running after a
    // failure.
    if (!ProcessWithArgumentRuns(marker)) ::kill(launcher, SIGKILL);
    ASSERT_TRUE(ProcessWithArgumentRuns(marker));
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    // The game is the launcher's child and not this test's, so it cannot be waited for with
    // waitpid; the process list is polled for up to 5 seconds instead.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ProcessWithArgumentRuns(marker) && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(ProcessWithArgumentRuns(marker)) << "the preparation run outlived the launcher";
}

}  // namespace
