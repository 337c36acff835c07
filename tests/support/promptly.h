#pragma once
// Runs work that must not block (a reader or writer meeting a FIFO, say); when it has not returned
// within 20 s the test program ends with a line saying so instead of hanging the suite.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace stagefire::test {

template <typename Work>
void Promptly(Work&& work) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!done.load()) {
            std::fprintf(stderr, "a reader or writer did not return within 20 s\n");
            std::_Exit(1);
        }
    });
    work();
    done.store(true);
    watchdog.join();
}

}  // namespace stagefire::test
