// Drives the launcher core the way the launcher's entry does, for the tests that need a process of
// its own: a save, a crash, a stalled main loop, an exit() while the launcher's threads run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <thread>

#include "launcher/options/options.h"
#include "launcher/shell/log.h"
#include "launcher/shell/orderly_exit.h"
#include "launcher/shell/tasks.h"
#include "launcher/shell/watchdog.h"

namespace {

// A real store through a null pointer, which the undefined-behaviour checker must not stop first.
__attribute__((no_sanitize("undefined"), noinline)) void WriteThroughNull() {
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// Counted down when the watchdog has made its first pass: its thread reads the clock once each pass,
// so its second reading comes after the first pass is done.
std::latch g_watchdog_passed{1};
// Counted down by the task once it has logged that it runs.
std::latch g_task_runs{1};

std::int64_t ClockThatTellsOfThePasses() {
    static std::atomic<int> readings{0};
    if (launcher::OnWatchdogThread() && readings.fetch_add(1) == 1) g_watchdog_passed.count_down();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Usage() {
    std::fprintf(stderr, "usage: launcher_core_probe save DIR | crash DIR | stall DIR MS | exit DIR CODE main|task\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::filesystem::path folder = argv[2];
    if (std::strcmp(argv[1], "save") == 0) {
        launcher::StartLogging(folder);
        launcher::Log("probe: save");
        const launcher::Options options = launcher::Options::Load(folder);
        return options.Save() ? 0 : 1;
    }
    if (std::strcmp(argv[1], "crash") == 0) {
        launcher::StartLogging(folder);
        WriteThroughNull();
        return 0;
    }
    if (std::strcmp(argv[1], "stall") == 0 && argc >= 4) {
        const long milliseconds = std::strtol(argv[3], nullptr, 10);
        launcher::StartLogging(folder);
        launcher::StartWatchdog(0);
        launcher::Heartbeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        launcher::Heartbeat();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        launcher::StopWatchdog();
        return 0;
    }
    if (std::strcmp(argv[1], "exit") == 0 && argc >= 5) {
        // As the entry runs: the log, the orderly exit, the watchdog, the last steps, and a background
        // task at work; then exit() with the code, on the entry's thread or on the task's ("task": the
        // entry's loop comes round meanwhile; "task-stuck": it never does).
        const int code = static_cast<int>(std::strtol(argv[3], nullptr, 10));
        const bool stuck = std::strcmp(argv[4], "task-stuck") == 0;
        const bool from_task = stuck || std::strcmp(argv[4], "task") == 0;
        launcher::StartLogging(folder);
        launcher::InstallOrderlyExit();
        launcher::SetWatchdogClock(ClockThatTellsOfThePasses);
        launcher::StartWatchdog(0);
        launcher::Heartbeat();
        launcher::SetLastSteps([] { launcher::Log("probe: last steps"); });
        launcher::Task<int> task;
        task.Start(
            "the probe's task",
            [code, from_task] {
                launcher::Log("probe: the task runs");
                if (from_task) {
                    g_watchdog_passed.wait();
                    std::exit(code);
                }
                g_task_runs.count_down();
                std::this_thread::sleep_for(std::chrono::seconds(30));
                return 0;
            },
            [](std::string) { return 1; });
        // The exit comes once the watchdog has made a pass and the task runs, however slow the machine:
        // each hands that over. The task that exits itself leaves this thread waiting.
        g_watchdog_passed.wait();
        if (stuck) std::this_thread::sleep_for(std::chrono::seconds(30));
        for (int turn = 0; from_task && turn < 3000; ++turn) {
            launcher::TakeHandedOverEnd();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        g_task_runs.wait();
        std::exit(code);
    }
    return Usage();
}
