#pragma once
// Set-up that the library's repeated calls of one benchmark share: made by the first call that asks
// for it, and torn down once that benchmark has been measured (RunInRounds releases every held
// fixture after each benchmark). Each benchmark thus finds the process as the one before it found it:
// no Dear ImGui context, SDL subsystem, window or device of another benchmark is left behind, and the
// order and the number of rounds do not matter.
#include <memory>
#include <optional>
#include <typeinfo>

namespace stagefire::bench {
namespace detail {
// The held fixture of `type` (null when it could not be made), or nothing before it was made.
std::optional<void*> FindHeld(const std::type_info& type);
// Holds `fixture` as the one of `type`; returns it.
void* Hold(const std::type_info& type, std::shared_ptr<void> fixture);
// Held while a fixture is looked up and made, so that the threads of one benchmark make it once.
class MakeLock {
public:
    MakeLock();
    ~MakeLock();
    MakeLock(const MakeLock&) = delete;
    MakeLock& operator=(const MakeLock&) = delete;
};
}  // namespace detail

// The running benchmark's fixture of type T: `make()` (a std::unique_ptr<T>, null when it cannot be
// made) on the first call, the same object or the same null on every later call until released.
template <typename T, typename Make>
T* Held(Make make) {
    detail::MakeLock lock;
    if (const auto held = detail::FindHeld(typeid(T))) return static_cast<T*>(*held);
    std::shared_ptr<T> made(make());
    return static_cast<T*>(detail::Hold(typeid(T), std::move(made)));
}

// Destroys every held fixture, the latest made first.
void ReleaseFixtures();

}  // namespace stagefire::bench
