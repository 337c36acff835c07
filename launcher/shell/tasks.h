#pragma once
// One-shot background tasks: a body run on a thread of its own with copies of its inputs, whose
// result the UI thread takes once it is ready, never waiting for it except when closing. A body that
// throws gives its task's failure record instead, so that taking a result never rethrows on the UI
// thread.
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "launcher/shell/log.h"

namespace launcher {

template <typename Result>
class Task {
public:
    // `failure(text)` makes the record a body that threw gives; `name` is the task's name for the log.
    template <typename Body, typename Failure>
    void Start(const char* name, Body body, Failure failure) {
        future_ = std::async(std::launch::async, [name, body = std::move(body), failure = std::move(failure)]() {
            try {
                return body();
            } catch (const std::exception& error) {
                Log("%s failed: %s", name, error.what());
                return failure(std::string(error.what()));
            } catch (...) {
                Log("%s failed: %s", name, "an unknown error");
                return failure(std::string("an unknown error"));
            }
        });
    }

    // Started and its result not yet taken.
    bool Pending() const { return future_.valid(); }
    bool Running() const {
        return Pending() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    bool Finished() const { return Pending() && !Running(); }
    // Only when finished.
    Result Take() { return future_.get(); }
    // Blocks until the body has returned.
    void Wait() const {
        if (Pending()) future_.wait();
    }

private:
    std::future<Result> future_;
};

}  // namespace launcher
