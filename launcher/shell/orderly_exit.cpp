#include "launcher/shell/orderly_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "launcher/shell/log.h"
#include "launcher/shell/watchdog.h"
#include "platform/close_signals.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// How long a thread that handed the end over waits for the entry's thread to carry it out.
constexpr auto kHandOverWait = 10s;

// Set once by InstallOrderlyExit before any other thread runs.
pthread_t g_entry_thread{};
std::atomic<bool> g_returning{false};
std::function<void()> g_last_steps;        // the entry's thread only
std::atomic<bool> g_last_steps_set{false};  // whether the entry's loop is there to take a hand-over
std::atomic<bool> g_entry_ending{false};    // the entry's thread has begun the end
std::atomic<int> g_handed_over{-1};        // the code of an end handed over, -1 while none

bool OnEntryThread() { return pthread_equal(pthread_self(), g_entry_thread) != 0; }

[[noreturn]] void EndProcess(int code) {
    std::fflush(nullptr);
    // The background tasks and the workers end here with the process; the static destructors, which
    // would meet them still running, are left out.
    _exit(code);
}

[[noreturn]] void EndOnEntryThread(int code) {
    // A step of the end that meets the same fault again comes back here: nothing orderly is left.
    if (g_entry_ending.exchange(true)) EndProcess(code);
    Log("closing: the process is ending (code %d)", code);
    if (std::function<void()> steps = std::move(g_last_steps)) steps();
    if (!OnWatchdogThread()) StopWatchdog();
    Log("closed");
    EndProcess(code);
}

[[noreturn]] void HandOver(int code) {
    int none = -1;
    g_handed_over.compare_exchange_strong(none, code);
    if (!g_last_steps_set.load()) {
        Log("closing: the process is ending (code %d), asked on another thread; nothing is left to save", code);
        EndProcess(code);
    }
    Log("closing: the process is ending (code %d), asked on another thread: the launcher's own thread ends it",
        code);
    platform::WakeCloseWaiters();
    const auto limit = std::chrono::steady_clock::now() + kHandOverWait;
    while (std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    Log("closing: the launcher's thread did not take the end within %lld s; the options are not saved",
        static_cast<long long>(kHandOverWait.count()));
    EndProcess(code);
}

void OnExit(int status, void*) {
    if (g_returning.load()) return;
    EndInOrder(status);
}

}  // namespace

void InstallOrderlyExit() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_entry_thread = pthread_self();
        on_exit(&OnExit, nullptr);
    });
}

void SetLastSteps(std::function<void()> steps) {
    const bool set = static_cast<bool>(steps);
    g_last_steps = std::move(steps);
    if (set) on_exit(&OnExit, nullptr);
    g_last_steps_set.store(set);
}

void EndInOrder(int code) {
    if (OnEntryThread()) EndOnEntryThread(code);
    HandOver(code);
}

void TakeHandedOverEnd() {
    if (const int code = g_handed_over.load(); code >= 0) EndOnEntryThread(code);
}

void MarkReturning() { g_returning.store(true); }

}  // namespace launcher
