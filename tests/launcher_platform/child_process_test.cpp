// The launcher's child processes: arguments and folder arrive unchanged, exit codes read as the
// launcher expects, suspended starts wait, and the kill-with-launcher and detached kinds behave.
#include "platform/sdl3/child_process.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using launcher_platform_test::ParentOf;
using launcher_platform_test::ProcessGone;
using launcher_platform_test::ReadFile;
using launcher_platform_test::TemporaryFolder;
using launcher_platform_test::WaitUntil;
using namespace std::chrono_literals;

// The build must define this macro as the path of the helper program; the first argument a test
// passes selects what the helper does, such as "exit" with a code or "record" with a file.
constexpr const char* kFixture = LAUNCHER_PLATFORM_FIXTURE_CHILD;

// The fields keep the order in which the helper wrote them, so arguments can be compared as a
// whole list, its own "record" and file path included.
struct Record {
    std::string cwd;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

// Fields end with a NUL rather than a line break, because an argument may itself hold a line
// break. Each starts with a four-character tag that is cut off: "arg=a;b" gives "a;b", and a bare
// "arg=" gives an empty argument that still counts. Text after the last NUL is dropped.
Record ReadRecord(const std::filesystem::path& file) {
    Record record;
    const std::string text = ReadFile(file);
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        const std::string field = text.substr(start, end - start);
        if (field.starts_with("cwd=")) record.cwd = field.substr(4);
        if (field.starts_with("arg=")) record.arguments.push_back(field.substr(4));
        if (field.starts_with("env=")) record.environment.push_back(field.substr(4));
        start = end + 1;
    }
    return record;
}

// The wait's result is not passed on; atoi gives 0 for text without a number. Callers must check
// for a value above 0 before using it, since kill with pid 0 would signal the test's own process
// group.
pid_t WaitForPidFile(const std::filesystem::path& file) {
    WaitUntil([&] { return std::filesystem::exists(file); }, 5s);
    return static_cast<pid_t>(std::atoi(ReadFile(file).c_str()));
}

TEST(ChildProcess, ArgumentsFolderAndEnvironmentArriveUnchanged) {
    TemporaryFolder folder;
    // The quotes, the semicolon and the $(x) would change or split this name if a shell ever read
    // it.
    const std::filesystem::path work = folder.path() / "a folder with 'quotes' and ; $(x)";
    std::filesystem::create_directories(work);
    const std::filesystem::path file = folder.path() / "record";
    // Each of these would arrive altered if the command line were joined and split again or read
    // by a shell: blanks split, $HOME expands, the empty one vanishes. "$(touch pwned)" would also
    // leave a file in the working folder, which is checked for at the end.
    const std::vector<std::string> tricky = {
        "with blanks here", "\"double\" and 'single' quotes", "a;b; rm -rf x", "$(touch pwned)", "`id`", "",
        "--install_content=/media/My Packages/dlc one.pkg", "line\nbreak", "$HOME"};
    std::vector<std::string> arguments = {"record", file.string()};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    // This must come before Start, as the child gets its environment when it is started.
    ASSERT_EQ(setenv("LAUNCHER_PLATFORM_TEST_VALUE", "a value; $(not run)", 1), 0);

    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(kFixture, arguments, work, {})) << child.StartError();
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(child.ExitCode(), 0);

    const Record record = ReadRecord(file);
    EXPECT_EQ(record.cwd, work.string());
    EXPECT_EQ(record.arguments, arguments);
    EXPECT_NE(std::find(record.environment.begin(), record.environment.end(),
                        "LAUNCHER_PLATFORM_TEST_VALUE=a value; $(not run)"),
              record.environment.end());
    EXPECT_FALSE(std::filesystem::exists(work / "pwned"));
    unsetenv("LAUNCHER_PLATFORM_TEST_VALUE");
}

TEST(ChildProcess, ExitCodesReadAsTheLauncherExpects) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        int exit_code;
    };
    // A child ended by a signal reads as 128 plus the signal's number, the way a shell reports it:
    // SIGSEGV is 11 and gives 139, SIGTERM is 15 and gives 143. Plain codes pass through up to
    // 255. The bare "sh" has no slash, so it has to be looked up on PATH.
    const Case cases[] = {
        {"success", kFixture, {"exit", "0"}, 0},
        {"three", kFixture, {"exit", "3"}, 3},
        {"highest", kFixture, {"exit", "255"}, 255},
        {"segmentation fault", "/bin/sh", {"-c", "kill -SEGV $$"}, 128 + SIGSEGV},
        {"terminated", "/bin/sh", {"-c", "kill -TERM $$"}, 128 + SIGTERM},
        {"found on PATH", "sh", {"-c", "exit 42"}, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of starting must give the same code, so holding the child back may not disturb
        // how its exit is read.
        for (const bool suspended : {false, true}) {
            platform::ChildProcess child;
            platform::ChildOptions options{.suspended = suspended};
            ASSERT_TRUE(child.Start(c.program, c.arguments, {}, options)) << child.StartError();
            // Without Resume the held child would never run, and the Wait below would time out.
            if (suspended) {
                ASSERT_TRUE(child.Resume());
            }
            ASSERT_TRUE(child.Wait(10000));
            EXPECT_EQ(child.ExitCode(), c.exit_code) << "suspended " << suspended;
        }
    }
}

TEST(ChildProcess, StartFailsWithTheSystemError) {
    TemporaryFolder folder;
    const std::filesystem::path not_executable = folder.path() / "plain.txt";
    // A file created this way has no execute permission, so running it fails with EACCES rather
    // than ENOENT.
    std::ofstream(not_executable) << "text";
    struct Case {
        const char* name;
        std::string program;
        std::filesystem::path folder;
        int error;
    };
    // In the last case the program itself is fine, so ENOTDIR can only come from entering the
    // working folder.
    const Case cases[] = {
        {"missing program", (folder.path() / "StagefireRecomp").string(), {}, ENOENT},
        {"missing on PATH", "no-such-program-anywhere", {}, ENOENT},
        {"not executable", not_executable.string(), {}, EACCES},
        {"folder is a file", "/bin/true", not_executable, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A suspended start must report the error from Start as well, not leave it to be found at
        // Resume.
        for (const bool suspended : {false, true}) {
            platform::ChildProcess child;
            platform::ChildOptions options{.suspended = suspended};
            EXPECT_FALSE(child.Start(c.program, {}, c.folder, options)) << "suspended " << suspended;
            EXPECT_EQ(child.StartError(), c.error) << "suspended " << suspended;
            EXPECT_EQ(child.Pid(), 0);
        }
    }
}

TEST(ChildProcess, SuspendedChildRunsOnlyAfterResume) {
    TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "record";
    platform::ChildProcess child;
    platform::ChildOptions options{.kill_with_launcher = true, .suspended = true};
    ASSERT_TRUE(child.Start(kFixture, {"record", file.string()}, {}, options));
    // These 300 ms give a child that was not really held time to write its record, so the missing
    // file below means something.
    EXPECT_FALSE(child.Wait(300));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(child.Resume());
    ASSERT_TRUE(child.Wait(10000));
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(ChildProcess, ClosingASuspendedChildEndsItWithoutRunning) {
    TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "record";
    pid_t pid = 0;
    {
        platform::ChildProcess child;
        platform::ChildOptions options{.suspended = true};
        ASSERT_TRUE(child.Start(kFixture, {"record", file.string()}, {}, options));
        // The pid is copied out because the object is destroyed at the end of this block, and that
        // destruction is what should end the child.
        pid = child.Pid();
    }
    // The file is looked for only after the process is gone; checked earlier, it could still
    // appear later.
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 5s));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ChildProcess, TerminateEndsTheGroupAndGivesTheCode) {
    TemporaryFolder folder;
    const std::filesystem::path pid_file = folder.path() / "grandchild";
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(kFixture, {"grandchild", pid_file.string()}, {}, {}));
    // Once the pid file exists the grandchild is running, so Terminate has a real group to end and
    // not just the direct child.
    const pid_t grandchild = WaitForPidFile(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(child.Wait(200)) << "a sleeper must time out";
    EXPECT_TRUE(child.Terminate(7));
    ASSERT_TRUE(child.Wait(5000));
    // The code given to Terminate is reported, not 128 plus a signal number. The later
    // Terminate(9) returns false and must leave the 7 in place.
    EXPECT_EQ(child.ExitCode(), 7);
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }, 2s));
    EXPECT_FALSE(child.Terminate(9)) << "an ended child has nothing to terminate";
    EXPECT_EQ(child.ExitCode(), 7);
}

TEST(ChildProcess, TerminateKeepsTheCodeOfAChildThatHadEnded) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(kFixture, {"exit", "5"}, {}, {}));
    // The child's end is observed from outside, without Wait, so that Terminate is the first to
    // meet a child that has already ended. It must then keep the real code, 5, and not report 1.
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(child.Pid()); }, 5s));
    EXPECT_FALSE(child.Terminate(1));
    ASSERT_TRUE(child.Wait(5000));
    EXPECT_EQ(child.ExitCode(), 5);
}

TEST(ChildProcess, ClosingAKillWithLauncherRecordEndsItsGroup) {
    TemporaryFolder folder;
    const std::filesystem::path pid_file = folder.path() / "grandchild";
    pid_t child_pid = 0;
    pid_t grandchild = 0;
    {
        platform::ChildProcess child;
        platform::ChildOptions options{.kill_with_launcher = true};
        ASSERT_TRUE(child.Start(kFixture, {"grandchild", pid_file.string()}, {}, options));
        child_pid = child.Pid();
        grandchild = WaitForPidFile(pid_file);
        ASSERT_GT(grandchild, 0);
    }
    // There is no waiting here: the destructor may return only once the child itself has ended.
    // The grandchild is not this process's own child, so it is given up to 2 seconds.
    EXPECT_TRUE(ProcessGone(child_pid));
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }, 2s));
}

TEST(ChildProcess, KilledWithTheLauncherEvenWhenStartedFromAThreadThatEnded) {
    TemporaryFolder folder;
    const std::filesystem::path pid_file = folder.path() / "sleeper";
    platform::ChildProcess intermediate;
    ASSERT_TRUE(intermediate.Start(kFixture, {"spawn-from-thread", pid_file.string()}, {}, {}));
    const pid_t sleeper = WaitForPidFile(pid_file);
    ASSERT_GT(sleeper, 0);
    // The starting thread has ended by now; the sleeper must not have gone with it.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ProcessGone(sleeper));
    EXPECT_EQ(ParentOf(sleeper), intermediate.Pid());

    // SIGKILL cannot be caught, so the intermediate process gets no chance to clean up, and the
    // sleeper has to end without its help.
    ASSERT_EQ(kill(intermediate.Pid(), SIGKILL), 0);
    ASSERT_TRUE(intermediate.Wait(5000));
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(sleeper); }, 1s));
    // If the expectation failed, the sleeper is ended here so that it does not outlive the test
    // run.
    if (!ProcessGone(sleeper)) kill(sleeper, SIGKILL);
}

TEST(ChildProcess, DetachedChildOutlivesItsStarterAndLeavesNoZombie) {
    TemporaryFolder folder;
    const std::filesystem::path pid_file = folder.path() / "sleeper";
    platform::ChildProcess starter;
    ASSERT_TRUE(starter.Start(kFixture, {"spawn-detached", pid_file.string()}, {}, {}));
    // The starter has to be gone before the sleeper is examined, otherwise the test would not show
    // that the sleeper outlives it.
    ASSERT_TRUE(starter.Wait(10000));
    EXPECT_EQ(starter.ExitCode(), 0);
    const pid_t sleeper = WaitForPidFile(pid_file);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(ProcessGone(sleeper)) << "the detached child ended with its starter";
    // getsid gives -1 for a process that no longer exists, which would also differ, so this relies
    // on the check above that the sleeper is still alive.
    EXPECT_NE(getsid(sleeper), getsid(0)) << "a session of its own";
    kill(sleeper, SIGKILL);

    // Started from here: its parent is gone at once, so it is never this process's zombie.
    platform::ChildProcess detached;
    platform::ChildOptions options{.detached = true};
    ASSERT_TRUE(detached.Start(kFixture, {"exit", "0"}, {}, options));
    const pid_t pid = detached.Pid();
    ASSERT_GT(pid, 0);
    // Wait with no time to spare must succeed for a detached child whether or not it has ended
    // yet; its real end is checked separately below.
    EXPECT_TRUE(detached.Wait(0));
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 5s));
    EXPECT_NE(ParentOf(pid), getpid());
}

TEST(ChildProcess, WaitForExitOrReadableWakesForEither) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(kFixture, {"sleep"}, {}, {}));
    EXPECT_EQ(child.WaitForExitOrReadable(fds[0], 100), platform::ChildWait::TimedOut);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // The byte stays unread in the pipe, and that is what keeps the descriptor readable.
    EXPECT_EQ(child.WaitForExitOrReadable(fds[0], 5000), platform::ChildWait::Readable);
    // A second descriptor wakes it as well (the first one drained).
    char drained = 0;
    // With the first pipe emptied, only the second one can cause the next wake-up.
    ASSERT_EQ(read(fds[0], &drained, 1), 1);
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    EXPECT_EQ(child.WaitForExitOrReadable(fds[0], 100, other[0]), platform::ChildWait::TimedOut);
    ASSERT_EQ(write(other[1], "x", 1), 1);
    EXPECT_EQ(child.WaitForExitOrReadable(fds[0], 5000, other[0]), platform::ChildWait::Readable);
    ASSERT_TRUE(child.Terminate(1));
    // Passing -1 means there is no descriptor to watch, so only the child's end can wake the call.
    EXPECT_EQ(child.WaitForExitOrReadable(-1, 5000), platform::ChildWait::Exited);
    EXPECT_TRUE(child.Wait(0));
    for (const int fd : {fds[0], fds[1], other[0], other[1]}) close(fd);
}

TEST(ChildProcess, AskToEndSendsTheCloseRequestOnlyToARunningChild) {
    platform::ChildProcess child;
    EXPECT_FALSE(child.AskToEnd()) << "no child";
    ASSERT_TRUE(child.Start(kFixture, {"sleep"}, {}, {}));
    EXPECT_TRUE(child.AskToEnd());
    ASSERT_TRUE(child.Wait(5000));
    EXPECT_EQ(child.ExitCode(), 128 + SIGTERM) << "it ended by the request";
    EXPECT_FALSE(child.AskToEnd()) << "an ended child is not asked again";
}

TEST(ChildProcess, ProbeReportsTheChildsExit) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int exit_code;
    };
    // The probe's own code stays 0 even if the program it ran crashed; that shows in its output,
    // 139 being 128 + 11. Only a failed start gives 1. In the second case sh takes the argument
    // after the script as $0, so "sh" is not printed and the format repeats for the two arguments
    // left.
    const Case cases[] = {
        {{"run", "/bin/sh", "-c", "kill -SEGV $$"}, "exit=139\n", 0},
        {{"run", "/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a \"b\" $(c)", "; d"}, "a \"b\" $(c)|; d|exit=0\n", 0},
        {{"run", "/no/such/program"}, "error=No such file or directory (2)\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        platform::ChildProcess probe;
        platform::ChildOptions options{.capture_output = true};
        ASSERT_TRUE(probe.Start(LAUNCHER_PLATFORM_PROBE, c.arguments, {}, options));
        // The output is read to its end before Wait, because a child that fills the pipe blocks
        // until someone reads it.
        EXPECT_EQ(probe.ReadAllOutput(), c.output);
        ASSERT_TRUE(probe.Wait(10000));
        EXPECT_EQ(probe.ExitCode(), c.exit_code);
    }
}

}  // namespace
