#pragma once
// The guest system's state for one runtime: the title, the object table, the kernel modules, guest
// memory and the managers of achievements and content. kernel_state() answers the one that stands.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "runtime/kernel/kernel_module.h"
#include "runtime/kernel/object_table.h"
#include "runtime/kernel/xobject.h"

namespace rex {
class Runtime;
}
namespace rex::memory {
class Memory;
}

namespace rex::system {

class AchievementManager;
namespace xam {
class ContentManager;
}

class KernelState {
public:
    // Becomes kernel_state() until it is destroyed or another one is made.
    KernelState(Runtime* runtime, memory::Memory* memory);
    ~KernelState();
    KernelState(const KernelState&) = delete;
    KernelState& operator=(const KernelState&) = delete;

    Runtime* runtime() const { return runtime_; }
    memory::Memory* memory() const { return memory_; }
    util::ObjectTable* object_table() { return &object_table_; }
    AchievementManager* achievement_manager() const { return achievement_manager_.get(); }
    xam::ContentManager* content_manager() const { return content_manager_.get(); }

    std::uint32_t title_id() const { return title_id_.load(std::memory_order_acquire); }
    void set_title_id(std::uint32_t title_id) { title_id_.store(title_id, std::memory_order_release); }

    // Marks the title terminated and wakes every kernel wait, which then fails; returns at once. Guest
    // code sees it at its next kernel call.
    void TerminateTitle();
    bool IsTitleTerminated() const { return terminated_.load(std::memory_order_acquire); }

    // The module of that name with a reference taken, or none.
    object_ref<KernelModule> GetKernelModule(std::string_view name);
    // Adds a module (the kernel initialiser does, for "xboxkrnl.exe" and "xam.xex").
    void RegisterKernelModule(object_ref<KernelModule> module);

    // The one lock and condition of every kernel wait, so that a signal or the termination wakes them all.
    std::mutex& wait_mutex() { return wait_mutex_; }
    std::condition_variable& wait_condition() { return wait_condition_; }
    // Waits in progress, counted under wait_mutex(): the destructor lets them leave before the lock goes.
    int& active_waits() { return active_waits_; }

    // Objects may outlive their kernel state (a guest thread finishing after the runtime is gone): they
    // reach the table and the wait lock only while this says the state stands.
    struct Lifetime {
        std::mutex mutex;
        bool alive = true;  // guarded by mutex
    };
    const std::shared_ptr<Lifetime>& lifetime() const { return lifetime_; }

private:
    Runtime* const runtime_;
    memory::Memory* const memory_;
    util::ObjectTable object_table_;
    std::atomic<std::uint32_t> title_id_{0};  // written by the loader on the UI thread, read anywhere
    std::atomic<bool> terminated_{false};     // set once, under wait_mutex_ so no waiter misses it
    std::mutex wait_mutex_;
    std::condition_variable wait_condition_;
    int active_waits_ = 0;  // guarded by wait_mutex_
    const std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    std::mutex modules_mutex_;
    std::vector<object_ref<KernelModule>> modules_;  // guarded by modules_mutex_
    std::unique_ptr<AchievementManager> achievement_manager_;
    std::unique_ptr<xam::ContentManager> content_manager_;
};

// The kernel state that stands, or null before a runtime's set-up and after its end.
KernelState* kernel_state();

}  // namespace rex::system
