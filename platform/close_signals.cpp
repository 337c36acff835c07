#include "platform/close_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_signal{0};
std::atomic<unsigned> g_count{0};
std::atomic<int> g_fd{-1};
std::atomic<bool> g_second_ends_at_once{false};  // set once, before the handlers are installed

void EndAtOnce(int signal_number) {
    static const char kLine[] = "a second close signal came while the program closes: it ends at once\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    std::_Exit(128 + signal_number);
}

void OnCloseSignal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    if (g_count.fetch_add(1) >= 1 && g_second_ends_at_once.load()) EndAtOnce(signal_number);
    WakeCloseWaiters();
    errno = saved_errno;
}

}  // namespace

void CatchCloseSignals(SecondCloseSignal second) {
    static std::once_flag installed;
    std::call_once(installed, [second] {
        g_second_ends_at_once.store(second == SecondCloseSignal::kEndsAtOnce);
        g_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        struct sigaction action {};
        action.sa_handler = OnCloseSignal;
        sigemptyset(&action.sa_mask);
        // One handler at a time: two signals at once still count as two.
        for (const int signal_number : kCloseSignals) sigaddset(&action.sa_mask, signal_number);
        // Restarted, so that a close asked in the middle of a read or a write does not fail it.
        action.sa_flags = SA_RESTART;
        for (const int signal_number : kCloseSignals) sigaction(signal_number, &action, nullptr);
    });
}

int CloseSignal() { return g_signal.load(); }

unsigned CloseSignalCount() { return g_count.load(); }

int CloseSignalFd() { return g_fd.load(); }

void WakeCloseWaiters() {
    // Only a write: safe in a signal handler.
    const std::uint64_t one = 1;
    if (const int fd = g_fd.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
}

}  // namespace platform
