#pragma once
// A graphics system for the renderer's start-up: each of the renderer's operations can be absent, the
// installed callbacks are kept, and a thread of its own stands in for the command processor's, which
// calls the signal gate and the swap callback.
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include "runtime/ui/presenter.h"
#include "support/null_graphics_system.h"

namespace devuvo_z_avezirod::test {

// Counts how often a window takes it on and gives it back.
class CountingPresenter final : public rex::ui::Presenter {
public:
    bool AttachToWindow(rex::ui::Window&) override {
        ++attached;
        return true;
    }
    void DetachFromWindow() override { ++detached; }
    void Paint(rex::ui::Window&) override {}
    int attached = 0;
    int detached = 0;
};

class FakeGraphicsSystem final : public stagefire::test::NullGraphicsSystem {
public:
    rex::ui::Presenter* presenter() override { return &presenter_; }
    bool SetHostRendering(bool enabled) override {
        host_rendering = enabled;
        return offers_host_rendering;
    }
    bool SetOcclusionQueryCallback(rex::system::OcclusionQueryCallback callback, void* user) override {
        if (!offers_occlusion) return false;
        occlusion = {callback, user};
        return true;
    }
    bool SetSignalGate(rex::system::SignalGateCallback callback, void*) override {
        if (!offers_gate) return false;
        gate = callback;
        return true;
    }
    bool GetSwapCounters(std::uint64_t* issued, std::uint64_t* executed) override {
        swap_counter_reads.fetch_add(1);
        if (!offers_swap_counters) return false;
        *issued = swaps_issued;
        *executed = swaps_executed;
        return true;
    }
    void SetSwapCallback(rex::system::SwapCallback callback, void* user) override { swap_callback = {callback, user}; }

    // Runs `work` on a thread of its own, as the command processor's thread would.
    template <typename Work>
    static void OnProcessorThread(Work&& work) {
        std::thread processor(std::forward<Work>(work));
        processor.join();
    }

    bool offers_host_rendering = true;
    bool offers_occlusion = true;
    bool offers_gate = true;
    bool offers_swap_counters = true;
    std::uint64_t swaps_issued = 0;
    std::uint64_t swaps_executed = 0;
    // The renderer asks for the counters once at its start and once for each present it captures.
    std::atomic<std::uint64_t> swap_counter_reads{0};

    bool host_rendering = true;
    std::pair<rex::system::OcclusionQueryCallback, void*> occlusion{nullptr, nullptr};
    rex::system::SignalGateCallback gate = nullptr;
    std::pair<rex::system::SwapCallback, void*> swap_callback{nullptr, nullptr};
    CountingPresenter presenter_;
};

}  // namespace devuvo_z_avezirod::test
