#include "launcher/shell/orderly_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "launcher/shell/log.h"
#include "launcher/shell/watchdog.h"

namespace launcher {
namespace {

// Set once by InstallOrderlyExit before any other thread runs.
pthread_t g_entry_thread{};
std::atomic<bool> g_returning{false};
std::atomic<bool> g_exiting{false};
std::function<void()> g_last_steps;  // the entry's thread only

void OnExit(int status, void*) {
    if (g_returning.load()) return;
    // A second exit() on another thread while the first one closes: the first one ends the process.
    if (g_exiting.exchange(true)) {
        for (;;) pause();
    }
    const bool entry_thread = pthread_equal(pthread_self(), g_entry_thread) != 0;
    Log("closing: the process is ending (code %d)%s", status, entry_thread ? "" : ", asked on another thread");
    if (entry_thread) {
        if (std::function<void()> steps = std::move(g_last_steps)) steps();
    } else {
        Log("closing: the options are not saved from that thread; the game ends with the launcher");
    }
    if (!OnWatchdogThread()) StopWatchdog();
    Log("closed");
    std::fflush(nullptr);
    // The background tasks and the workers end here with the process; the static destructors, which
    // would meet them still running, are left out.
    _exit(status);
}

}  // namespace

void InstallOrderlyExit() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_entry_thread = pthread_self();
        on_exit(&OnExit, nullptr);
    });
}

void SetLastSteps(std::function<void()> steps) { g_last_steps = std::move(steps); }

void MarkReturning() { g_returning.store(true); }

}  // namespace launcher
