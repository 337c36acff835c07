/*
 * Starts the separate probe program once per scenario in a folder emptied beforehand, then judges
 * it from outside by its wait status and by the files it leaves there. A real child process is
 * needed because the scenarios end in a crash or in exit(), which would take the test runner down
 * with them. RunProbe blocks until the child has ended, so the logs and dumps are read only after
 * their writer is gone. The log and dump names carry 001, the number expected in an emptied
 * folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/options/options.h"
#include "tests/launcher_shell/test_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::FreshFolder;
using test::ReadBytes;
using test::ReadLines;

// Runs the probe with the arguments; its wait status. Its standard error goes to `error_file` when
// one is given.
int RunProbe(const std::vector<std::string>& arguments, const fs::path& error_file = {}) {
    // The child takes the branch below and leaves it through execv or _exit, so it does not return
    // into the test runner.
    const pid_t child = fork();
    if (child == 0) {
        if (!error_file.empty()) {
            const int fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit skips the static destructors copied from the parent. Among them is the one in
            // TestFolder, which would delete the folder the parent is still using. Code 126 means
            // the redirection failed, and 127 below means execv failed.
            if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
        }
        // execv takes an array of non-const char pointers, hence the casts. The array borrows the
        // strings of `arguments`, which outlive the call. argv[0] is the program path by
        // convention, so the probe sees its own arguments from index 1.
        std::vector<char*> argv{const_cast<char*>(LAUNCHER_CORE_PROBE)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(LAUNCHER_CORE_PROBE, argv.data());
        // Reached only when execv fails, since on success the probe has replaced this process
        // image.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// True when one of the lines holds `text` anywhere in it, so callers can leave out the varying
// start of a log line. An empty log gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(LauncherCoreProbe, SaveWritesTheOptionsAndANumberedLog) {
    const fs::path folder = FreshFolder("probe_save");
    const int status = RunProbe({"save", folder.string()});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> log = ReadLines(folder / "logs" / "launcher_001.log");
    ASSERT_EQ(log.size(), 1u);
    // Only the end is compared, because what stands before the "]" is not fixed by this test.
    EXPECT_TRUE(log[0].ends_with("] probe: save"));
    // The probe ran on this machine's displays and Vulkan loader, as this process sees them.
    const std::string saved = ReadBytes(folder / "stagefire_options.toml");
    // A round trip: the saved file is loaded and formatted again, and must come out byte for byte
    // the same. A value lost or changed by either direction shows up here.
    EXPECT_EQ(saved, FormatOptionsText(Options::Load(folder)));
    EXPECT_TRUE(saved.starts_with("# Stagefire Launcher options (\"StagefireLauncher\"): written whenever a\r\n"));
}

TEST(LauncherCoreProbe, CrashDiesBySegvLeavingItsReport) {
    const fs::path folder = FreshFolder("probe_crash");
    const int status = RunProbe({"crash", folder.string()});
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer handles the fault itself and exits with an error code, so death by signal
    // is checked only in builds without its macro. The check after the #endif holds in both kinds
    // of build.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 0x0000000B is 11, the number of SIGSEGV, which the dump gives in decimal. The address after
    // "at 0x" differs between runs and is left out.
    EXPECT_TRUE(Contains(ReadLines(folder / "logs" / "launcher_001.log"), "crashed: exception 0x0000000B at 0x"));
    EXPECT_NE(ReadBytes(folder / "logs" / "launcher_001_crash.dmp").find("signal: 11 (SIGSEGV)"), std::string::npos);
}

TEST(LauncherCoreProbe, StallIsLoggedDumpedAndRecovers) {
    const fs::path folder = FreshFolder("probe_stall");
    // The last argument is the stall's length in milliseconds. At 4000 it passes the watchdog's
    // limit of 3 s by one second.
    const int status = RunProbe({"stall", folder.string(), "4000"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> log = ReadLines(folder / "logs" / "launcher_001.log");
    EXPECT_TRUE(Contains(log, "watchdog: the main loop has not come round for 3 s; writing a dump"));
    EXPECT_TRUE(Contains(log, "watchdog: launcher_001_stall.dmp written"));
    // The probe stalls for 4 s; a busy machine may wake it a little late.
    const std::string again = "watchdog: the main loop came round again, after ";
    double stalled = 0;
    for (const std::string& line : log) {
        // atof reads the number right after the phrase and stops at the first character that is no
        // part of it, so "4.0 s" gives 4.0. Without such a line `stalled` stays 0 and the lower
        // bound below fails.
        if (const auto at = line.find(again); at != std::string::npos) stalled = std::atof(line.c_str() + at + again.size());
    }
    EXPECT_GE(stalled, 4.0);
    EXPECT_LT(stalled, 6.0);
    const std::string report = ReadBytes(folder / "logs" / "launcher_001_stall.dmp");
    EXPECT_NE(report.find("kind: stall"), std::string::npos);
    EXPECT_NE(report.find("backtrace of the main thread ("), std::string::npos) << report;
}

TEST(LauncherCoreProbe, ExitWhileTheThreadsRunEndsWithItsCodeAndNoCrash) {
    struct Case {
        const char* from;  // the thread that calls exit(), and whether the entry's loop comes round
        int code;
        bool last_steps;  // they run on the entry's thread, handed over to it by another
    };
    // Distinct nonzero codes show that the code passed to exit() reaches the parent, rather than a
    // default or the 126 and 127 of RunProbe.
    const Case cases[] = {{"main", 3, true}, {"task", 42, true}, {"task-stuck", 43, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const fs::path folder = FreshFolder(std::string("probe_exit_") + c.from);
        // The file lies inside the folder just made by FreshFolder, so it has to be named after
        // that call, which clears the folder.
        const fs::path error_file = folder / "stderr.txt";
        const int status = RunProbe({"exit", folder.string(), std::to_string(c.code), c.from}, error_file);
        // WEXITSTATUS means something only after a normal exit, so the test stops here otherwise
        // and prints the signal together with what the probe wrote to standard error.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << ReadBytes(error_file);
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        // "terminate called" is how the GNU C++ library announces std::terminate, for instance
        // when a thread object is destroyed while still joinable.
        EXPECT_EQ(ReadBytes(error_file).find("terminate called"), std::string::npos) << ReadBytes(error_file);
        EXPECT_FALSE(fs::exists(folder / "logs" / "launcher_001_crash.dmp")) << "no crash, no crash report";
        const std::vector<std::string> log = ReadLines(folder / "logs" / "launcher_001.log");
        EXPECT_TRUE(Contains(log, "probe: the task runs"));
        EXPECT_TRUE(Contains(log, "closing: the process is ending (code " + std::to_string(c.code) + ")"));
        EXPECT_EQ(Contains(log, "probe: last steps"), c.last_steps);
        // back() on an empty vector is undefined, so an empty log ends the test first.
        ASSERT_FALSE(log.empty());
        // An entry that never comes round is waited for a while, and then the process ends without it.
        EXPECT_TRUE(log.back().ends_with(c.last_steps ? "] closed" : "the options are not saved")) << log.back();
    }
}

}  // namespace
}  // namespace launcher
