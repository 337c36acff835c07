// The launcher program as a player runs it: copied alone into a fresh folder, started, and closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sdl3/child_process.h"
#include "tests/support/file_lines.h"

namespace {

namespace fs = std::filesystem;

// Runs the launcher binary as a child process and judges it from outside: by its exit code, the
// files it leaves and the text of its log. SetUp gives a test its own temporary folder with a copy
// of the program, and TearDown removes the folder with whatever the run wrote there. A test calls
// Start, waits through child_ for the process to end, and then reads the finished log. One test
// ends a running program by signal; the other lets it fail at startup for want of a display.
class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/launcher_program_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        program_ = folder_ / "StagefireLauncher";
        fs::copy_file(STAGEFIRE_LAUNCHER_PROGRAM, program_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path LogFile() const { return folder_ / "logs" / "launcher_001.log"; }

    // Starts the program with its standard error going to "stderr.txt" in its folder.
    void Start() {
        // The exec replaces the shell with the launcher, so child_.Pid() is the launcher itself
        // and a signal sent there does not stop at sh. The paths arrive as $0 and $1, quoted, so
        // spaces in them do no harm.
        ASSERT_TRUE(child_.Start("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", program_.string(),
                                             (folder_ / "stderr.txt").string()},
                                 folder_, {}))
            << child_.StartError();
    }

    bool WaitForLogLine(const std::string& line, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (stagefire::test::FileText(LogFile()).find(line) != std::string::npos) return true;
            // A program that has already ended will log nothing more, so the wait gives up now
            // instead of using up the whole limit.
            if (child_.Wait(0)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    fs::path folder_;
    fs::path program_;
    platform::ChildProcess child_;
};

TEST_F(LauncherProgram, AskedToEndItClosesInOrderAndSavesTheOptions) {
    // The desktop's request, and the end of the terminal session the launcher was started from.
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one folder. Left in place, the first run's log would satisfy the wait
        // for "page: Play" at once, and its options file would pass the check at the end.
        fs::remove_all(folder_ / "logs");
        fs::remove(folder_ / "stagefire_options.toml");
        Start();
        ASSERT_TRUE(WaitForLogLine("page: Play", std::chrono::seconds(60))) << stagefire::test::FileText(LogFile());
        // Let the first frame reach the screen before the close is asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(child_.Pid(), c.signal), 0);
        ASSERT_TRUE(child_.Wait(30000));
        EXPECT_EQ(child_.ExitCode(), 0);

        const std::string log = stagefire::test::FileText(LogFile());
        // Each search begins where the previous line was found, so the loop checks the order as
        // well as the presence; other lines may stand between.
        std::size_t at = 0;
        for (const char* line : {"closing: the system asked", "] closing\n", "options saved",
                                 "closing: ImGui and OpenGL done", "closed"}) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = found;
        }
        EXPECT_TRUE(fs::is_regular_file(folder_ / "stagefire_options.toml"));
        EXPECT_EQ(log.find("error shown"), std::string::npos) << log;
    }
}

TEST_F(LauncherProgram, WithoutADisplayItSaysWhyAndEndsWithOne) {
    const char* display = getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = display ? display : "";
    ASSERT_EQ(setenv("DISPLAY", "", 1), 0);
    Start();
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(child_.Wait(30000));
    EXPECT_EQ(child_.ExitCode(), 1);

    const std::string log = stagefire::test::FileText(LogFile());
    const std::size_t shown = log.find("error shown: ");
    ASSERT_NE(shown, std::string::npos) << log;
    // The label "error shown: " is 13 characters long. With the label at 40 and the line's end at
    // 60, the text is the 60 - 40 - 13 = 7 characters from 53 on.
    const std::string text = log.substr(shown + 13, log.find('\n', shown) - shown - 13);
    // An empty text would be found in any string, and the check of standard error below would
    // prove nothing.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(stagefire::test::FileText(folder_ / "stderr.txt").find(text), std::string::npos) << stagefire::test::FileText(folder_ / "stderr.txt");
    EXPECT_FALSE(fs::exists(folder_ / "stagefire_options.toml"));
}

}  // namespace
