#pragma once
// Runs a context's message loop until a condition holds or a time is up: a ticker thread asks the UI
// thread to check the condition every few milliseconds.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "runtime/ui/sdl_windowed_app_context.h"

namespace rex::ui::test {

inline bool PumpUntil(SDLWindowedAppContext& context, std::function<bool()> done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    struct State {
        std::atomic<bool> finished{false};
        bool result = false;
    };
    auto state = std::make_shared<State>();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::thread ticker([&context, state, deadline, done] {
        while (!state->finished.load()) {
            context.CallInUIThread([&context, state, deadline, done] {
                if (state->finished.load()) return;
                const bool met = done();
                if (met || std::chrono::steady_clock::now() > deadline) {
                    state->result = met;
                    state->finished = true;
                    context.QuitFromUIThread();
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    context.RunMainMessageLoop();
    state->finished = true;
    ticker.join();
    return state->result;
}

}  // namespace rex::ui::test
