#pragma once
// A thread that the system may refuse to start (a limit on threads or processes, an address space too
// full for its stack): std::thread's constructor throws then, and an exception that nobody catches
// ends the process in std::terminate with its reason on stderr only. Here the refusal is a value, with
// the reason, for the caller to log and to act on (go on without an optional worker, or end in order).
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// The running thread, or none with `why` saying what the system answered.
template <typename Function, typename... Arguments>
std::optional<std::thread> StartThread(std::string& why, Function&& function, Arguments&&... arguments) {
    try {
        return std::thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
    } catch (const std::system_error& error) {
        why = error.what();
        return std::nullopt;
    }
}

}  // namespace platform
