#pragma once
// The plugin's command processor: a thread that executes the primary ring that guest code submits
// through the submission block (runtime/gpu/command_ring.h), into the packet executor's registers,
// and offers each executed draw packet to the installed draw observer. For the program's renderer it
// calls the signal gate before each read-position write-back and each swap it executes, counts the
// guest's swaps and answers occlusion queries into guest memory.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "gpu_plugin/callback_slot.h"
#include "gpu_plugin/packet_executor.h"
#include "runtime/gpu/graphics_system.h"

namespace gpu_plugin {

struct ProcessorCounts {
    std::uint64_t ring_packets = 0;
    ExecutorCounts executor;
};

class CommandProcessor : private PacketExecutor::DrawHandler {
public:
    // `memory_base` answers guest memory when guest code names a ring (none: the ring is not taken).
    // None when the processor's thread cannot start, and `why` says what the system answered.
    static std::unique_ptr<CommandProcessor> Create(std::function<std::uint8_t*()> memory_base, std::string& why);
    ~CommandProcessor();  // stops and joins the thread
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // The submission block's registers, by offset; any thread.
    std::uint32_t ReadRegister(std::uint32_t offset);
    void WriteRegister(std::uint32_t offset, std::uint32_t value);

    // Installs, or with a null callback removes, the draw observer. A removal returns once no callback
    // runs and none will start (except when the callback itself removes it).
    bool SetDrawObserver(rex::system::DrawObserverCallback callback, const void* user);
    // The renderer's hooks, each installed or (null) removed like the observer. The gate is called at
    // the processor's signals; the swap callback after each swap marker with the executed count; the
    // occlusion callback for each query's sample count.
    void SetSignalGate(rex::system::SignalGateCallback gate);
    void SetSwapCallback(rex::system::SwapCallback callback, void* user);
    void SetOcclusionQueryCallback(rex::system::OcclusionQueryCallback callback, void* user);
    // Swaps counted issued by guest code and executed by the processor.
    void SwapCounters(std::uint64_t* issued, std::uint64_t* executed) const;

    // Waits until the ring is executed up to its write pointer; false after `timeout_ms`.
    bool WaitIdle(int timeout_ms);
    ProcessorCounts counts();

private:
    struct Ring {
        std::uint8_t* base = nullptr;  // guest memory of the ring's set-up
        std::uint32_t address = 0;     // physical
        std::uint32_t dwords = 0;
        std::uint32_t write = 0;
        std::uint32_t read = 0;
        std::uint32_t read_back = 0;
        std::uint64_t generation = 0;  // grows with each new ring base
    };
    // The analysis of one shader's microcode, kept for the run.
    struct Analysis {
        std::optional<rex::system::ShaderConstantUse> constants;
        bool memexport = false;
    };

    explicit CommandProcessor(std::function<std::uint8_t*()> memory_base);
    void Run();
    void ExecuteRing(const Ring& ring);
    void OnDraw(std::uint32_t packet_address, std::uint32_t packet_end) override;
    void OnSampleCountAddress(std::uint32_t address) override;
    void OnSwapMarker() override;
    void CallGate();
    bool OnProcessorThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    const Analysis& AnalysisOf(int stage, const BoundMicrocode& microcode);

    const std::function<std::uint8_t*()> memory_base_;

    std::mutex ring_mutex_;
    std::condition_variable ring_changed_;
    Ring ring_;               // guarded by ring_mutex_
    bool stop_ = false;       // guarded by ring_mutex_
    ProcessorCounts counts_;  // guarded by ring_mutex_

    CallbackSlot<rex::system::DrawObserverCallback, const void*> observer_;
    CallbackSlot<rex::system::SignalGateCallback, void*> gate_;
    CallbackSlot<rex::system::SwapCallback, void*> swap_callback_;
    CallbackSlot<rex::system::OcclusionQueryCallback, void*> occlusion_;
    std::atomic<std::uint64_t> swaps_issued_{0};
    std::atomic<std::uint64_t> swaps_executed_{0};

    // The thread's own.
    std::unique_ptr<PacketExecutor> executor_;
    std::map<std::pair<int, std::uint64_t>, Analysis> analyses_;

    std::thread thread_;  // last: started by Create once everything above stands
};

}  // namespace gpu_plugin
