/*
 * Starts programs with fork and execve and keeps a record through which they can be waited for,
 * ended or read from. Start fills a SpawnRequest and hands it to a single long-lived thread, which
 * forks the child and passes back its pid and descriptors. Failures between fork and exec travel
 * as an errno through a close-on-exec status pipe, where end of file without data means that the
 * exec worked. A suspended child blocks on a gate socket before its exec until Resume writes one
 * byte. Close either kills the child's group or leaves the running child to the spawner thread for
 * reaping.
 */
#include "platform/sdl3/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// A start, prepared in full by the caller so that the forked child touches no allocator.
struct SpawnRequest {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string folder;
    ChildOptions options;

    // From here on the fields are results: Spawn fills them, and Start moves the descriptors into
    // the ChildProcess, which then closes them.
    pid_t pid = 0;
    int pidfd = -1;
    int gate_fd = -1;
    int status_fd = -1;
    int output_fd = -1;
    int error = 0;
    // Read and written under the Spawner's mutex_; it releases the caller waiting in Run.
    bool done = false;
};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    // With -1 left behind, closing the same variable again does nothing, so cleanup paths may
    // overlap.
    fd = -1;
}

// Reads exactly `size` bytes unless the writer closes first; gives the number read.
std::size_t ReadFull(int fd, void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Everything below up to the end of ExecChild runs in a forked child: system calls only.
[[noreturn]] void WriteErrnoAndExit(int status_fd, int error) {
    [[maybe_unused]] const ssize_t n = write(status_fd, &error, sizeof error);
    // _exit, not exit: the child holds copies of the launcher's exit handlers and unflushed stdio
    // buffers, which must not run or be written twice.
    _exit(127);
}

// Closes every descriptor from 3 up except the two kept ones, so the child inherits nothing of the
// launcher's (its log, the X connection, other children's pipes).
void CloseInheritedDescriptors(int keep_a, int keep_b) {
    // In ascending order the gaps can be closed as ranges: keeping 5 and 9 closes 3-4, 6-8 and
    // everything from 10 up. A kept value of -1 (no gate) is skipped by the loop.
    if (keep_a > keep_b) std::swap(keep_a, keep_b);
    unsigned next = 3;
    for (const int keep : {keep_a, keep_b}) {
        if (keep < 0 || static_cast<unsigned>(keep) < next) continue;
        if (static_cast<unsigned>(keep) > next) close_range(next, static_cast<unsigned>(keep) - 1, 0);
        next = static_cast<unsigned>(keep) + 1;
    }
    close_range(next, ~0U, 0);
}

[[noreturn]] void ExecChild(const char* program, char* const* argv, char* const* envp, const char* folder,
                            int status_fd, int gate_fd, int output_fd) {
    // Signal dispositions set to ignore and the blocked mask survive exec; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // The kernel refuses this for SIGKILL and SIGSTOP, which cannot be changed anyway, so the
    // result is not looked at.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);

    if (output_fd >= 0) {
        // This has to come before the inherited descriptors are closed, because output_fd is not
        // among the kept ones. The copy made by dup2 does not carry close-on-exec, so it stays
        // open in the new program.
        if (dup2(output_fd, STDOUT_FILENO) < 0) WriteErrnoAndExit(status_fd, errno);
        close(output_fd);
    }
    CloseInheritedDescriptors(status_fd, gate_fd);
    if (gate_fd >= 0) {
        char go = 0;
        ssize_t n;
        do {
            // Blocks until Resume sends its byte, or returns 0 once the launcher's end of the
            // socket pair is closed.
            n = read(gate_fd, &go, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) _exit(127);  // the record was closed without Resume
        close(gate_fd);
    }
    if (folder[0] != '\0' && chdir(folder) != 0) WriteErrnoAndExit(status_fd, errno);
    execve(program, argv, envp);
    // Reached only when execve failed; on success the close-on-exec status pipe closes by itself
    // and the reader sees end of file.
    WriteErrnoAndExit(status_fd, errno);
}

// The pointers lead into the strings of `texts`, so the vector must stay alive and unchanged while
// they are used. The final null is the end mark execve expects.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs on the spawner thread. For a child that is not suspended it returns only once the exec has
// succeeded or failed, so request.error tells the real outcome; for a suspended one that answer is
// left to Resume.
void Spawn(SpawnRequest& request) {
    std::vector<char*> argv = PointersTo(request.argv);
    std::vector<char*> envp = PointersTo(request.environment);
    const ChildOptions& options = request.options;

    int status[2] = {-1, -1};
    int gate[2] = {-1, -1};  // a socket pair, so that Resume after the child died raises no SIGPIPE
    int output[2] = {-1, -1};
    // Usable only until descriptors are handed to the request: it closes both ends of all three
    // pairs, and those not yet opened are still -1.
    auto fail = [&](int error) {
        request.error = error;
        for (int* pair : {status, gate, output}) {
            CloseFd(pair[0]);
            CloseFd(pair[1]);
        }
    };
    if (pipe2(status, O_CLOEXEC) != 0) return fail(errno);
    if (options.suspended && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) return fail(errno);
    if (options.capture_output && pipe2(output, O_CLOEXEC) != 0) return fail(errno);

    // Taken before the fork so that the child can compare it with getppid.
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0) return fail(errno);
    if (pid == 0) {
        close(status[0]);
        if (gate[1] >= 0) close(gate[1]);
        if (output[0] >= 0) close(output[0]);
        if (options.detached) {
            // Double fork: the grandchild is reparented at once, so nobody has to reap it.
            setsid();
            const pid_t grandchild = fork();
            if (grandchild < 0) {
                // The launcher reads a pid first and an error second, so a 0 stands in for the pid
                // to keep that order.
                const pid_t no_pid = 0;
                [[maybe_unused]] const ssize_t n = write(status[1], &no_pid, sizeof no_pid);
                WriteErrnoAndExit(status[1], errno);
            }
            // The middle process is done; its exit is what the waitpid in the launcher's detached
            // branch collects.
            if (grandchild > 0) _exit(0);
            const pid_t self = getpid();
            // Sent before ExecChild can write an error, so the pid is first in the pipe.
            [[maybe_unused]] const ssize_t n = write(status[1], &self, sizeof self);
        } else {
            setpgid(0, 0);
            if (options.kill_with_launcher) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != launcher) _exit(127);  // the launcher went before the signal was armed
            }
        }
        ExecChild(request.program.c_str(), argv.data(), envp.data(), request.folder.c_str(), status[1], gate[0],
                  output[1]);
    }

    // The launcher must drop its own write ends: while one is open, reads from the status or
    // output pipe never reach end of file.
    CloseFd(status[1]);
    CloseFd(gate[0]);
    CloseFd(output[1]);
    request.output_fd = std::exchange(output[0], -1);

    if (options.detached) {
        pid_t grandchild = 0;
        const bool have_pid = ReadFull(status[0], &grandchild, sizeof grandchild) == sizeof grandchild;
        int error = 0;
        // Waits for the grandchild's exec: end of file means success, a whole int is the errno of
        // what failed.
        const bool failed = ReadFull(status[0], &error, sizeof error) == sizeof error;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        CloseFd(status[0]);
        if (!have_pid || failed || grandchild <= 0) {
            CloseFd(request.output_fd);
            // Without an errno the grandchild vanished before it could report, or never sent its
            // pid; ECHILD stands for that.
            request.error = failed ? error : ECHILD;
            return;
        }
        request.pid = grandchild;
        return;
    }

    // Both sides set the group, so that a kill of the group right after Start cannot miss the child.
    setpgid(pid, pid);
    request.pid = pid;
    // Becomes readable when the child ends, which lets poll wait for it with a timeout. Where the
    // call fails this is -1, and Wait falls back to short sleeps.
    request.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (options.suspended) {
        // Reading the status pipe now would block for good, since the child cannot exec before the
        // gate opens; both ends go to the record for Resume.
        request.gate_fd = std::exchange(gate[1], -1);
        request.status_fd = std::exchange(status[0], -1);
        return;
    }
    int error = 0;
    const bool failed = ReadFull(status[0], &error, sizeof error) == sizeof error;
    CloseFd(status[0]);
    if (failed) {
        // The child exits right after reporting, so this wait is short; it leaves no zombie and
        // the caller gets no pid.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        CloseFd(request.pidfd);
        CloseFd(request.output_fd);
        request.pid = 0;
        request.error = error;
    }
}

// Every child is forked by this one thread, which lives as long as the launcher: a death signal
// follows the thread that forked, so a child forked by a task thread would die with that task.
// It also reaps the children whose records were closed while they ran.
class Spawner {
public:
    static Spawner& Instance() {
        static Spawner* spawner = new Spawner();  // never destroyed: its thread runs until exit
        return *spawner;
    }

    // Blocks until the spawner thread has handled the request. The queue holds a bare pointer to
    // the caller's object, which is sound only because this does not return before `done` is set.
    void Run(SpawnRequest& request) {
        std::unique_lock lock(mutex_);
        requests_.push_back(&request);
        Wake();
        done_.wait(lock, [&] { return request.done; });
    }

    // Takes over both the reaping of the child and the ownership of `pidfd`, which Loop closes.
    void Adopt(pid_t pid, int pidfd) {
        std::lock_guard lock(mutex_);
        adopting_.emplace_back(pid, pidfd);
        Wake();
    }

private:
    Spawner() : wake_fd_(eventfd(0, EFD_CLOEXEC)) {
        // The thread takes no signals: they belong to the launcher's own threads.
        sigset_t all, previous;
        sigfillset(&all);
        // A new thread inherits the mask of its creator, so signals are blocked around its
        // creation and then restored. ExecChild clears the mask again for the children.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([this] { Loop(); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void Wake() {
        // The eventfd adds up the writes, so several wakes may be answered by one read; Loop
        // therefore takes everything queued each time.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }

    void Loop() {
        std::vector<std::pair<pid_t, int>> adopted;  // this thread's alone
        for (;;) {
            std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
            for (const auto& child : adopted) fds.push_back({child.second, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
                std::deque<SpawnRequest*> requests;
                {
                    std::lock_guard lock(mutex_);
                    // The queue is emptied in one step and the lock released before forking, so
                    // other threads can queue requests while Spawn waits for an exec.
                    requests.swap(requests_);
                    for (auto& child : adopting_) adopted.push_back(child);
                    adopting_.clear();
                }
                for (SpawnRequest* request : requests) {
                    Spawn(*request);
                    std::lock_guard lock(mutex_);
                    // Once the lock is released the caller may return from Run and destroy the
                    // request, so it must not be touched after this.
                    request->done = true;
                }
                // The waiting callers share one condition variable, and each checks its own
                // request, so all of them have to be woken.
                done_.notify_all();
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                // Matched by descriptor, not by index: `adopted` may have grown since `fds` was
                // built, and erasing shifts its entries.
                for (auto it = adopted.begin(); it != adopted.end(); ++it) {
                    if (it->second != fds[i].fd) continue;
                    // 0 means still running, so the entry stays. A reaped pid or an error both end
                    // the watch.
                    if (waitpid(it->first, nullptr, WNOHANG) != 0) {
                        close(it->second);
                        adopted.erase(it);
                    }
                    break;
                }
            }
        }
    }

    const int wake_fd_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<SpawnRequest*> requests_;               // guarded by mutex_
    std::vector<std::pair<pid_t, int>> adopting_;      // guarded by mutex_
};

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    // Folders usually carry execute bits as well, hence the check for a regular file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ResolveProgram(const std::string& program) {
    if (program.empty()) return {};
    // A name with a slash is returned unchecked; if it cannot be run, that shows later as an errno
    // from access or execve.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        // With PATH "/a::/b" the candidates for "x" are "/a/x", "./x" and "/b/x". Without a
        // further colon substr takes the whole rest, and the search ends after that folder.
        const auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        if (folder.empty()) folder = ".";  // an empty PATH entry is the current folder
        std::string candidate(folder);
        candidate.append("/").append(program);
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        folders.remove_prefix(colon + 1);
    }
}

std::vector<std::string> EnvironmentNow() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

std::filesystem::path FindProgram(const std::filesystem::path& program) {
    return ResolveProgram(program.string());
}

ChildProcess::~ChildProcess() { Close(); }

// The assignment starts with Close, so this relies on the members already holding their empty
// values.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Close();
        // Emptying `other` leaves its destructor no child to kill and no descriptor to close.
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
        gate_fd_ = std::exchange(other.gate_fd_, -1);
        status_fd_ = std::exchange(other.status_fd_, -1);
        output_fd_ = std::exchange(other.output_fd_, -1);
        kill_with_launcher_ = std::exchange(other.kill_with_launcher_, false);
        detached_ = std::exchange(other.detached_, false);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        end_signal_ = std::exchange(other.end_signal_, std::nullopt);
        terminate_code_ = std::exchange(other.terminate_code_, std::nullopt);
        start_error_ = std::exchange(other.start_error_, 0);
    }
    return *this;
}

bool ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, ChildOptions options) {
    // A record holds one child at a time; an earlier one is killed or handed to the spawner first,
    // as its options say.
    Close();
    start_error_ = 0;
    // The detached path in Spawn arms no death signal and returns no gate, so neither option could
    // be honoured.
    if (options.detached && (options.kill_with_launcher || options.suspended)) {
        start_error_ = EINVAL;
        return false;
    }
    SpawnRequest request;
    // The PATH search happens here because the forked child calls plain execve, which does none.
    request.program = ResolveProgram(program.string());
    if (request.program.empty()) {
        start_error_ = ENOENT;
        return false;
    }
    // A suspended child runs its program only at Resume; what can be known now is said now.
    if (options.suspended) {
        if (access(request.program.c_str(), X_OK) != 0) {
            start_error_ = errno;
            return false;
        }
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            start_error_ = error ? error.value() : ENOTDIR;
            return false;
        }
    }
    // The program sees its name as the caller gave it, not the path found through PATH.
    request.argv.push_back(program.string());
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.environment = EnvironmentNow();
    request.folder = folder.string();
    request.options = options;
    Spawner::Instance().Run(request);
    if (request.error != 0) {
        start_error_ = request.error;
        return false;
    }
    pid_ = request.pid;
    pidfd_ = request.pidfd;
    gate_fd_ = request.gate_fd;
    status_fd_ = request.status_fd;
    output_fd_ = request.output_fd;
    kill_with_launcher_ = options.kill_with_launcher;
    detached_ = options.detached;
    return true;
}

bool ChildProcess::Resume() {
    // Works once per suspended start: the gate is closed below, and a child that was not suspended
    // has none.
    if (gate_fd_ < 0) return false;
    const char go = 1;
    const bool sent = send(gate_fd_, &go, 1, MSG_NOSIGNAL) == 1;
    CloseFd(gate_fd_);
    int error = 0;
    // Blocks until the child's exec succeeds (end of file) or its errno arrives, as Spawn does for
    // a child that is not suspended.
    const bool failed = ReadFull(status_fd_, &error, sizeof error) == sizeof error;
    CloseFd(status_fd_);
    if (!sent || failed) {
        start_error_ = failed ? error : ECHILD;
        // The child has ended or is about to, so this reaps it and records its exit code.
        Wait(-1);
        return false;
    }
    return true;
}

// After Terminate(3) a death by SIGKILL is recorded as exit code 3 with no end signal. The same
// death without Terminate gives 137 and end signal 9, and a child that managed to exit by itself
// keeps its own code.
void ChildProcess::Reap(int status) {
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    exit_code_ = terminate_code_ && killed ? *terminate_code_ : ExitCodeOf(status);
    if (WIFSIGNALED(status) && !(terminate_code_ && killed)) end_signal_ = WTERMSIG(status);
    CloseFd(pidfd_);
}

// A negative timeout waits without limit, and 0 checks once. True also comes back for a record
// with no child and for a detached one, where no exit code is set.
bool ChildProcess::Wait(int timeout_ms) {
    if (pid_ <= 0 || detached_ || exit_code_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            Reap(status);
            return true;
        }
        if (reaped < 0 && errno != EINTR) {  // reaped elsewhere: nothing more can be learned
            exit_code_ = terminate_code_.value_or(1);
            CloseFd(pidfd_);
            return true;
        }
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a whole millisecond left counts as time up.
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(left.count());
        }
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            // The result does not matter: the loop asks waitpid again and works out the time left
            // afresh, so an early wake does no harm.
            poll(&fd, 1, wait_ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms < 0 ? 10 : std::min(wait_ms, 10)));
        }
    }
}

ChildWait ChildProcess::WaitForExitOrReadable(int fd, int timeout_ms, int other_fd) const {
    if (!Running()) return ChildWait::Exited;
    // poll ignores negative descriptors, so a missing pidfd or an unused `fd` or `other_fd` needs
    // no special case.
    pollfd fds[3] = {{pidfd_, POLLIN, 0}, {fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
    const int ready = poll(fds, 3, timeout_ms);
    if (ready <= 0) return ChildWait::TimedOut;
    // The exit takes precedence when both are ready, so output may still be waiting in a pipe when
    // Exited is returned.
    if (fds[0].revents != 0) return ChildWait::Exited;
    return ChildWait::Readable;
}

bool ChildProcess::AskToEnd() {
    if (!Running()) return false;
    // Goes to the child alone, not to its group, and may be caught or ignored; it does not wait
    // for the end.
    return kill(pid_, SIGTERM) == 0;
}

bool ChildProcess::Terminate(int exit_code) {
    if (!Running()) return false;
    // A child that has ended but was not waited for keeps its own code.
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so a later Wait still gets its status. si_pid stays
    // 0 while the child runs.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        // The child is gone, but processes it started may live on in its group.
        kill(-pid_, SIGKILL);
        return false;
    }
    // Only stored here; Reap applies it once the death by SIGKILL is seen.
    terminate_code_ = exit_code;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);  // in case the child left the group it was started in
    return true;
}

// Reads until every holder of the pipe's write end has closed it, so a process that inherited the
// child's stdout can keep this waiting after the child has ended. The descriptor is closed
// afterwards, and a second call gives an empty string.
std::string ChildProcess::ReadAllOutput() {
    std::string output;
    if (output_fd_ < 0) return output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    CloseFd(output_fd_);
    return output;
}

void ChildProcess::Close() {
    CloseFd(gate_fd_);  // a suspended child that was never resumed ends at once
    CloseFd(status_fd_);
    CloseFd(output_fd_);
    if (pid_ > 0 && !detached_) {
        if (kill_with_launcher_) {
            // Sent even when the child's exit is already known, so that processes left in its
            // group end too.
            kill(-pid_, SIGKILL);
            if (!exit_code_) {
                kill(pid_, SIGKILL);
                while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        } else if (!exit_code_) {
            if (pidfd_ >= 0) {
                // The child runs on, and the spawner thread reaps it when it ends, so closing the
                // record neither blocks nor leaves a zombie.
                Spawner::Instance().Adopt(pid_, std::exchange(pidfd_, -1));
            }
        }
    }
    CloseFd(pidfd_);
    // start_error_ is not reset with the rest, so the reason for a failed start outlives Close;
    // Start clears it.
    pid_ = 0;
    kill_with_launcher_ = false;
    detached_ = false;
    exit_code_.reset();
    end_signal_.reset();
    terminate_code_.reset();
}

}  // namespace platform
