#pragma once
// Child processes of the launcher: the game, its run modes, another game's launcher, the dialog
// and file-opening helpers. Arguments travel as an argv vector, never through a shell, so a path
// holding quotes, ';' or "$(...)" arrives as it stands.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChildOptions {
    // The child dies with the launcher (a death signal), and closing its record kills its whole
    // process group, so whatever it left in the group ends too.
    bool kill_with_launcher = false;
    // The child waits before running its program until Resume.
    bool suspended = false;
    // The child runs in a session of its own, outlives the launcher and is nobody's to reap; its
    // record keeps only its pid. Not combined with the two above.
    bool detached = false;
    // The child's standard output goes to a pipe that ReadAllOutput drains.
    bool capture_output = false;
};

enum class ChildWait { Exited, Readable, TimedOut };

// Where a program runs from: a name with a slash as it stands, else the first executable file of
// that name on PATH, as a shell would find it; empty when there is none.
std::filesystem::path FindProgram(const std::filesystem::path& program);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Closes any earlier child of this record, then starts `program` with `arguments` as argv[1..]
    // in `folder` (empty: the launcher's own), with the launcher's environment and no descriptor
    // beyond the standard three. A program without a slash is looked up on PATH. False when it
    // cannot run; StartError() then holds the errno (ENOENT for a missing program).
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& folder, ChildOptions options);
    int StartError() const { return start_error_; }

    // Lets a suspended child run its program. False when it was not suspended or its program
    // failed to run (StartError() says why; the child has then ended).
    bool Resume();

    // Waits up to `timeout_ms` (negative: without limit) for the child to end. True once it has
    // ended, and when there is no child to wait for (none started, or detached).
    bool Wait(int timeout_ms);

    // Waits up to `timeout_ms` for the child to end or `fd` (or `other_fd`, when not -1) to become
    // readable, whichever is first. Exited does not reap: Wait(0) does.
    ChildWait WaitForExitOrReadable(int fd, int timeout_ms, int other_fd = -1) const;

    // Once the child has ended and was waited for: its exit status; 128 + the signal number when a
    // signal ended it; the given code after Terminate.
    std::optional<int> ExitCode() const { return exit_code_; }
    // Once the child has ended and was waited for: the signal that ended it, none when it exited by
    // itself or after Terminate. An exit code of 137 alone cannot tell `exit(137)` from SIGKILL.
    std::optional<int> EndSignal() const { return end_signal_; }

    // Asks the child to end (SIGTERM), as the desktop asks a program that is to close: a program
    // that takes the request closes as if its window's close button were pressed. False when there
    // is no running child to ask.
    bool AskToEnd();

    // Kills the child and its process group. ExitCode then gives `exit_code`. False when the child
    // had already ended (its own code stands) or there is none.
    bool Terminate(int exit_code);

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exit_code_ && !detached_; }

    // The output of a child started with capture_output, read until the child closes it.
    std::string ReadAllOutput();

    // Forgets the child: kills its group when it was started with kill_with_launcher, else leaves
    // it running and lets the launcher reap it when it ends.
    void Close();

private:
    void Reap(int status);

    pid_t pid_ = 0;
    int pidfd_ = -1;
    int gate_fd_ = -1;    // write end of a suspended child's start gate
    int status_fd_ = -1;  // read end of the pipe that carries an exec failure's errno
    int output_fd_ = -1;
    bool kill_with_launcher_ = false;
    bool detached_ = false;
    std::optional<int> exit_code_;
    std::optional<int> end_signal_;
    std::optional<int> terminate_code_;
    int start_error_ = 0;
};

}  // namespace platform
