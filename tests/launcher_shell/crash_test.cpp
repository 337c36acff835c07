/*
 * Each test crashes or calls the crash filter inside a death-test child, with its own fresh
 * folder, and then reads from the parent the log and report the child left on disk. The child's
 * memory is gone by then, so its exit status and those files are the whole evidence. Signal
 * handlers set before StartLogging play the part of earlier handlers, which must still be reached
 * after the report is written.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/shell/log.h"
#include "tests/launcher_shell/test_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::FreshFolder;
using test::ReadBytes;
using test::ReadLines;

// Under AddressSanitizer its own SEGV handler comes before ours and ends the process its way.
bool DiedBy(int signal_number, int status) {
#if defined(__SANITIZE_ADDRESS__)
    (void)signal_number;
    (void)status;
    return true;
#else
    // WTERMSIG has a meaning only when WIFSIGNALED holds, so that test comes first.
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
#endif
}

// A real store through a null pointer, which the undefined-behaviour checker must not stop first.
__attribute__((no_sanitize("undefined"), noinline)) void WriteThroughNull() {
    // The pointer itself is volatile too, so the compiler must read it at run time and cannot
    // reason from its being null.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The folder is fresh, so the child's run is 001. The signal appears as eight hex digits: SIGSEGV,
// 11, gives 0x0000000B.
void ExpectCrashLeftItsReport(const fs::path& folder, int signal_number) {
    const std::vector<std::string> lines = ReadLines(folder / "logs" / "launcher_001.log");
    char expected[96];
    std::snprintf(expected, sizeof(expected), "crashed: exception 0x%08X at 0x", signal_number);
    // Exactly one such line is wanted: two would mean that one crash was reported twice.
    ASSERT_EQ(CountContaining(lines, expected), 1) << ReadBytes(folder / "logs" / "launcher_001.log");
    EXPECT_EQ(CountContaining(lines, "; writing launcher_001_crash.dmp"), 1);
    const std::string report = ReadBytes(folder / "logs" / "launcher_001_crash.dmp");
    EXPECT_NE(report.find("kind: crash"), std::string::npos);
    EXPECT_NE(report.find("signal: " + std::to_string(signal_number) + " ("), std::string::npos) << report;
    EXPECT_NE(report.find("rip = 0x"), std::string::npos);
    // The leading newline ties the match to the start of a line.
    const std::size_t backtrace = report.find("\nbacktrace (");
    ASSERT_NE(backtrace, std::string::npos);
    // At least one frame line after the heading.
    const std::size_t heading_end = report.find('\n', backtrace + 1);
    ASSERT_NE(heading_end, std::string::npos);
    // More than heading_end + 2 bytes means at least two follow the heading's newline, so a lone
    // blank line is not enough.
    EXPECT_GT(report.size(), heading_end + 2);
}

TEST(CrashDeathTest, NullWriteEndsBySignalAndLeavesAReport) {
    const fs::path folder = FreshFolder("crash_null");
    EXPECT_EXIT(
        {
            StartLogging(folder);
            Log("before the crash");
            WriteThroughNull();
        },
        [](int status) { return DiedBy(SIGSEGV, status); }, "");
    ExpectCrashLeftItsReport(folder, SIGSEGV);
    EXPECT_TRUE(ReadBytes(folder / "logs" / "launcher_001_crash.dmp").find("fault address: (nil)") != std::string::npos);
}

TEST(CrashDeathTest, AbortEndsBySignalAndLeavesAReport) {
    const fs::path folder = FreshFolder("crash_abort");
    EXPECT_EXIT(
        {
            StartLogging(folder);
            std::abort();
        },
        [](int status) { return DiedBy(SIGABRT, status); }, "");
    ExpectCrashLeftItsReport(folder, SIGABRT);
}

fs::path g_marker;
void EarlierHandler(int signal_number) {
    // open, write and close may be called in a signal handler; streams may not.
    const int fd = open(g_marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "reached", 7);
        close(fd);
    }
    // With the default action back, the same signal raised again ends the process instead of
    // entering this handler once more.
    signal(signal_number, SIG_DFL);
}

TEST(CrashDeathTest, HandlerInstalledBeforeIsStillReached) {
    const fs::path folder = FreshFolder("crash_chain");
    // Set outside the death-test statement because both sides need it: the child writes the file,
    // the parent reads it.
    g_marker = folder / "earlier";
    EXPECT_EXIT(
        {
            signal(SIGSEGV, EarlierHandler);
            StartLogging(folder);
            WriteThroughNull();
        },
        [](int status) { return DiedBy(SIGSEGV, status); }, "");
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(ReadBytes(g_marker), "reached");
#endif
    ExpectCrashLeftItsReport(folder, SIGSEGV);
}

int g_earlier_calls = 0;
void CountingHandler(int, siginfo_t*, void*) { ++g_earlier_calls; }

// CrashFilter is called directly, without a real signal, and CountingHandler returns, so the child
// lives on to make the second call. Removing the first dump in between makes a second one visible.
// The child passes its verdict out as its exit code.
TEST(CrashDeathTest, SecondCallWritesNothingButStillForwards) {
    const fs::path folder = FreshFolder("crash_twice");
    EXPECT_EXIT(
        {
            struct sigaction counting {};
            counting.sa_sigaction = CountingHandler;
            counting.sa_flags = SA_SIGINFO;
            sigaction(SIGBUS, &counting, nullptr);
            StartLogging(folder);
            siginfo_t info{};
            info.si_signo = SIGBUS;
            CrashFilter(SIGBUS, &info, nullptr);
            fs::remove(folder / "logs" / "launcher_001_crash.dmp");
            CrashFilter(SIGBUS, &info, nullptr);
            const bool no_second_dump = !fs::exists(folder / "logs" / "launcher_001_crash.dmp");
            _exit(g_earlier_calls == 2 && no_second_dump ? 0 : 1);  // no destructors: they would remove the folder
        },
        testing::ExitedWithCode(0), "");
    // The log shows the other half: two calls, one line. The zeroed siginfo_t gives the address
    // (nil).
    const std::vector<std::string> lines = ReadLines(folder / "logs" / "launcher_001.log");
    EXPECT_EQ(CountContaining(lines, "crashed: exception 0x00000007 at (nil)"), 1);
}

}  // namespace
}  // namespace launcher
