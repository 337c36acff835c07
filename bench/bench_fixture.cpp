#include "bench_fixture.h"

#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace stagefire::bench {
namespace {

// A fixture may make another one (a frame on a window), so the lock may be taken again by its holder.
std::recursive_mutex held_mutex;
std::vector<std::pair<std::type_index, std::shared_ptr<void>>> held;  // in the order they were made

}  // namespace

namespace detail {

MakeLock::MakeLock() { held_mutex.lock(); }
MakeLock::~MakeLock() { held_mutex.unlock(); }

std::optional<void*> FindHeld(const std::type_info& type) {
    for (const auto& [held_type, fixture] : held) {
        if (held_type == std::type_index(type)) return fixture.get();
    }
    return std::nullopt;
}

void* Hold(const std::type_info& type, std::shared_ptr<void> fixture) {
    held.emplace_back(std::type_index(type), std::move(fixture));
    return held.back().second.get();
}

}  // namespace detail

void ReleaseFixtures() {
    std::lock_guard lock(held_mutex);
    while (!held.empty()) {
        // Out of the list before it goes, so that a fixture's tear-down finds a list without itself.
        std::shared_ptr<void> last = std::move(held.back().second);
        held.pop_back();
        last.reset();
    }
}

}  // namespace stagefire::bench
