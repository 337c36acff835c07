/*
 * Sets up the guest system's state, publishes it as the current one and takes it down in order.
 * The constructor builds the managers before publishing; the destructor withdraws the state, marks
 * its lifetime dead, terminates the title to wake the kernel waits and stays until they have left.
 * Modules sit in a list with its own lock and are found by name.
 */
#include "runtime/kernel/kernel_state.h"

#include <algorithm>

#include "runtime/achievements/achievement_manager.h"
#include "runtime/content/content_manager.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/runtime.h"

namespace rex::system {
namespace {

std::atomic<KernelState*> current_kernel_state{nullptr};

}  // namespace

KernelState::KernelState(Runtime* runtime, memory::Memory* memory) : runtime_(runtime), memory_(memory) {
    const std::filesystem::path user_data = runtime_ ? runtime_->user_data_root() : std::filesystem::path();
    achievement_manager_ = std::make_unique<AchievementManager>(this, user_data);
    content_manager_ = std::make_unique<xam::ContentManager>(this, user_data);
    current_kernel_state.store(this, std::memory_order_release);
}

KernelState::~KernelState() {
    KernelState* self = this;
    // Clears the pointer only if it still names this state; a newer one that has taken over stays
    // current.
    current_kernel_state.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    {
        std::lock_guard lock(lifetime_->mutex);
        lifetime_->alive = false;
    }
    // Wake whoever still waits, and let them leave, before the lock they wait with goes.
    TerminateTitle();
    {
        std::unique_lock lock(wait_mutex_);
        wait_condition_.wait(lock, [&] { return active_waits_ == 0; });
    }
    std::lock_guard lock(modules_mutex_);
    modules_.clear();
}

void KernelState::TerminateTitle() {
    // The destructor calls this even after an earlier termination; the check spares the journal a
    // second entry.
    if (!terminated_.load(std::memory_order_acquire)) seam::Journal("kernel.terminate_title");
    {
        std::lock_guard lock(wait_mutex_);
        terminated_.store(true, std::memory_order_release);
    }
    wait_condition_.notify_all();
}

object_ref<KernelModule> KernelState::GetKernelModule(std::string_view name) {
    object_ref<KernelModule> module;
    {
        std::lock_guard lock(modules_mutex_);
        const auto found = std::find_if(modules_.begin(), modules_.end(),
                                        [&](const object_ref<KernelModule>& m) { return m->name() == name; });
        // The reference is taken under the lock, so the module stays alive for the caller even if
        // the list is cleared right after.
        if (found != modules_.end()) module = *found;
    }
    seam::JournalFormat("kernel.module", "{} {}", name, module ? "found" : "none");
    return module;
}

void KernelState::RegisterKernelModule(object_ref<KernelModule> module) {
    // Null is dropped here because GetKernelModule calls name() on the entries without a check.
    if (!module) return;
    std::lock_guard lock(modules_mutex_);
    modules_.push_back(std::move(module));
}

KernelState* kernel_state() { return current_kernel_state.load(std::memory_order_acquire); }

}  // namespace rex::system
