// Drives the launcher core the way the launcher's entry does, for the tests that need a process of
// its own: a save, a crash, a stalled main loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "launcher/options/options.h"
#include "launcher/shell/log.h"
#include "launcher/shell/watchdog.h"

namespace {

// A real store through a null pointer, which the undefined-behaviour checker must not stop first.
__attribute__((no_sanitize("undefined"), noinline)) void WriteThroughNull() {
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

int Usage() {
    std::fprintf(stderr, "usage: launcher_core_probe save DIR | crash DIR | stall DIR MS\n");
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
    return Usage();
}
