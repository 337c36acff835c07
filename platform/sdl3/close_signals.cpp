/*
 * Turns SIGTERM and SIGINT into two things a loop can look at: the number of the first signal and
 * an eventfd that becomes readable. The handler stays within atomics and write, which a signal
 * handler may use.
 */
#include "platform/sdl3/close_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform {
namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_fd{-1};

void OnCloseSignal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    // Swapped in only while still 0, so a SIGINT after a SIGTERM leaves SIGTERM on record.
    g_signal.compare_exchange_strong(none, signal_number);
    const std::uint64_t one = 1;
    if (const int fd = g_fd.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
    errno = saved_errno;
}

}  // namespace

void CatchCloseSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Created before the handlers go in, so the first signal already finds a descriptor to
        // write to.
        g_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        struct sigaction action {};
        action.sa_handler = OnCloseSignal;
        sigemptyset(&action.sa_mask);
        // Restarted, so that a close asked in the middle of a read or a write does not fail it.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    });
}

int CloseSignal() { return g_signal.load(); }

int CloseSignalFd() { return g_fd.load(); }

}  // namespace platform
